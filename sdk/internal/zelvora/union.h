// The small JSON probes behind union decoding: the kind of a value, a
// discriminator key, the presence of keys, an object read with its values
// left as raw bytes, and the strict trial reading of a record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvora/error.h"
#include "zelvora/jsonview.h"

namespace zelvora {

// The kind of the first JSON value in json, told by its first byte after
// spaces, tabs, carriage returns and line feeds; None when nothing is left.
JSONKind jsonKind(std::string_view json);

// One member of an object whose value was left as raw JSON bytes. The
// views point into the bytes that were read.
struct RawMember {
  std::string key;  // unescaped
  std::string_view value;
};

// Reads json as one JSON object (white space around it allowed, nothing
// else after it) and returns its members in order, values kept raw; null
// gives no members, any other kind of value an error.
Result<std::vector<RawMember>> readRawObject(std::string_view json);
// Reads json as one JSON list and returns its elements, kept raw (null
// gives none).
Result<std::vector<std::string_view>> readRawList(std::string_view json);

// The string under key in the JSON object json; "" when json is not an
// object, the key is missing or its value is not a string.
std::string jsonDiscriminator(std::string_view json, std::string_view key);

// True when json is an object holding every one of keys (null values count).
bool jsonHasKeys(std::string_view json, std::initializer_list<std::string_view> keys);

// Reads the first JSON value of json into a fresh T by the general record
// rules, but failing on any key T does not list. Bytes after the first
// value are not examined. Defined for every record type of types.h.
template <class T>
std::optional<T> strictUnmarshal(std::string_view json);

}  // namespace zelvora
