// The service's check of a request body against the API description the
// program embeds: unknown fields, values outside an enumeration, values of
// the wrong kind and missing required fields, reported as the detail list
// of a 422 reply ({loc, msg, type, input, ctx}).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvora::emulator {

// The problems of body for the endpoint (parse, extract, split, classify,
// edit); an empty array when it passes. loc starts with "body".
nlohmann::json bodyProblems(std::string_view endpoint, const nlohmann::json& body);

}  // namespace zelvora::emulator
