// Reading the JSON bodies of requests: nesting is held to the client
// library's MaxJSONDepth, so that copying, checking and writing a body
// (all recursive) cannot run out of stack on a deep one.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"
#include "zelvora/json.h"

namespace zelvora::emulator {

// The value text holds, or an error: "JSON value nested deeper than 1000
// levels" (with the JSONTooDeep payload) when it
// nests too deep, "not valid JSON" for other malformed text.
Result<nlohmann::json> readRequestJSON(std::string_view text);

}  // namespace zelvora::emulator
