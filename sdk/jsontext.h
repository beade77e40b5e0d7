// The library's one JSON reader (private to sdk/): a scanner that checks
// text once, without recursion and within MaxJSONDepth levels, and helpers
// that then walk the checked text as raw byte ranges or build a tree from
// it. decodeJSON (json.h) and the typed models (jsoncodec.h) both read
// through it. Also the append form of the tree writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"

namespace zelvora::codec {

// ---- Checking -----------------------------------------------------------------

// Checks that text holds exactly one JSON value with optional white space
// around it. Errors read like "unexpected end of JSON input",
// "invalid character 'x' after object key" or "JSON value nested deeper
// than 1000 levels". With numbers, well-formed text whose numbers include
// one too large for a double then fails as buildTree would ("cannot read
// JSON number 1e400 into a value of type float64", the first in text order).
Status validate(std::string_view text, bool numbers = false);
// Checks the first JSON value of text and returns the offset just after it;
// what follows is not examined. numbers as for validate.
Result<std::size_t> validatePrefix(std::string_view text, bool numbers = false);

bool isSpace(char c);
std::string_view trimJSONSpace(std::string_view s);  // JSON white space only

// ---- Walking checked text ---------------------------------------------------
// Each helper below takes a value that validate accepted, without the white
// space around it.

// Offset just after the value that starts at s[i].
std::size_t skipValue(std::string_view s, std::size_t i);
// Calls fn(keyLiteral, value) for each member of the object s, in order;
// keyLiteral is the quoted key as written. Stops when fn returns false.
template <class Fn>
void forEachMember(std::string_view s, Fn&& fn);
// Calls fn(element) for each element of the list s.
template <class Fn>
void forEachElement(std::string_view s, Fn&& fn);
// The text of a string literal: escapes resolved, invalid UTF-8 and lone
// surrogates as U+FFFD.
std::string unquote(std::string_view literal);
// Whether the quoted key literal (as written in the JSON text) equals key.
bool keyEquals(std::string_view literal, std::string_view key);
// "string", "number", "object", "array", "bool" or "null" for the value s.
std::string_view kindName(std::string_view s);

// A number literal as a double; false when its magnitude is too large for
// one (a tiny magnitude reads as zero or a subnormal).
bool readDouble(std::string_view literal, double& out);
// A number literal as a 64-bit integer; false for a fraction, an exponent or
// a value outside the range.
bool readInt64(std::string_view literal, std::int64_t& out);

// ---- Reading into values ----------------------------------------------------

// Where a reading is: strict fails on unknown keys; the path of keys and
// the innermost record name go into type errors.
struct Ctx {
  bool strict = false;
  std::vector<std::string_view> path;
  std::string_view record;
  // When set, the chunk list of a parse result is checked chunk by chunk
  // and its chunks' texts go here instead of into the list
  // (ParseResponse::fromJSONChunkTexts).
  std::vector<std::string_view>* chunkTexts = nullptr;
};

// "cannot read JSON <what> into field <Record>.<path> of type <type>", or
// "into a value of type <type>" outside any record.
Error typeError(const Ctx& ctx, std::string_view what, std::string_view type);

// The value s as a tree, built without recursion: integer literals stay
// exact (signed, or unsigned above the signed range), other numbers are
// doubles, a repeated key keeps its last value. A number too large for a
// double fails with typeError.
Status buildTree(std::string_view s, nlohmann::json& out, Ctx& ctx);

// Appends v as compact JSON (object keys in the tree's order), without
// recursion; "<", ">" and "&" escaped with escapeHTML.
void appendJSON(std::string& out, const nlohmann::json& v, bool escapeHTML = true);
// Appends s as a JSON string literal, escaped as appendJSON escapes strings.
void appendString(std::string& out, std::string_view s, bool escapeHTML);

// ---- Walking templates --------------------------------------------------------

template <class Fn>
void forEachMember(std::string_view s, Fn&& fn) {
  std::size_t i = 1;  // after '{'
  auto ws = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  ws();
  if (i < s.size() && s[i] == '}') return;
  while (i < s.size()) {
    ws();
    std::size_t k = i;
    i = skipValue(s, i);
    std::string_view key = s.substr(k, i - k);
    ws();
    ++i;  // ':'
    ws();
    std::size_t v = i;
    i = skipValue(s, i);
    if (!fn(key, s.substr(v, i - v))) return;
    ws();
    if (i >= s.size() || s[i] == '}') return;
    ++i;  // ','
  }
}

template <class Fn>
void forEachElement(std::string_view s, Fn&& fn) {
  std::size_t i = 1;  // after '['
  auto ws = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  ws();
  if (i < s.size() && s[i] == ']') return;
  while (i < s.size()) {
    ws();
    std::size_t v = i;
    i = skipValue(s, i);
    if (!fn(s.substr(v, i - v))) return;
    ws();
    if (i >= s.size() || s[i] == ']') return;
    ++i;  // ','
  }
}

}  // namespace zelvora::codec
