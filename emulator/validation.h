// The service's check of a request body: the body is validated against the
// request schema that the API description gives for the operation, by a
// small JSON Schema validator of its own ($ref, type, enum, const, anyOf,
// oneOf, allOf, properties, required, additionalProperties, items). It
// shares nothing with the program's offline body check, so that a mistake
// in one shows against the other. Problems form the detail list of a 422
// reply ({loc, msg, type, input, ctx}).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvora::emulator {

// The problems of body for a POST to path ("/parse", "/parse_async", ...)
// under the built-in description; an empty array when it passes or the
// description has no JSON body for that path. loc starts with "body".
nlohmann::json bodyProblems(std::string_view path, const nlohmann::json& body);

// The same under any description (tests feed it small ones).
nlohmann::json bodyProblems(const nlohmann::json& description, std::string_view path, const nlohmann::json& body);

}  // namespace zelvora::emulator
