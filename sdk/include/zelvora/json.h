// JSON text for nlohmann trees in the service's own wire style: compact or
// indented output with object keys in byte order (insertion order for
// ordered_json models), the usual string escapes, and a decoder that reports
// problems as values, keeps integers exact and never recurses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"

namespace zelvora {

// The deepest nesting of lists and objects that decodeJSON and the response
// models read; deeper text fails with "JSON value nested deeper than 1000
// levels". Well inside what any caller can walk again recursively, even on
// a small thread stack.
inline constexpr int MaxJSONDepth = 1000;

// The nesting depth of v: 0 for a scalar, 1 for [] or {}, and so on.
// Walks without recursion, so any tree can be measured.
std::size_t JSONDepth(const nlohmann::json& v);

// The payload of that error, for callers that tell it from other malformed
// text: err.is<JSONTooDeep>().
struct JSONTooDeep : ErrorPayload {};

// One line, no spaces between tokens. With escapeHTML, "<", ">" and "&" are
// written as \u003c, \u003e and \u0026. U+2028 and U+2029 are always
// escaped; invalid UTF-8 becomes \ufffd.
std::string encodeJSON(const nlohmann::json& v, bool escapeHTML = true);
std::string encodeJSON(const nlohmann::ordered_json& v, bool escapeHTML = true);

// Every array element and object member on its own line, starting with
// prefix and one copy of indent per nesting level; the first line carries no
// prefix and there is no final line feed. Empty containers print as {} / [].
std::string indentJSON(const nlohmann::json& v, std::string_view prefix, std::string_view indent,
                       bool escapeHTML = true);
std::string indentJSON(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                       bool escapeHTML = true);

// A JSON string literal (with its quotes) for s, escaped as encodeJSON does.
std::string encodeJSONString(std::string_view s, bool escapeHTML = true);

// Exactly one JSON value, white space around it allowed. Integer literals
// stay integers (signed, or unsigned above the signed range); other numbers
// are doubles. Invalid UTF-8 inside strings becomes U+FFFD; a repeated key
// keeps its last value. Never throws. Errors read like "unexpected end of
// JSON input" or "invalid character 'x' looking for beginning of value"; a
// number too large for a double fails with "cannot read JSON number 1e400
// into a value of type float64".
Result<nlohmann::json> decodeJSON(std::string_view text);

}  // namespace zelvora
