// The JSON reader and writers: any bytes either fail to read with an error
// or read into a tree that the compact and the indented writer both turn
// into text that reads back to the same tree. String literals written from
// any bytes read back as text.
#include <string>

#include "check.h"
#include "jsontext.h"
#include "zelvora/json.h"

using namespace zelvora;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);

  auto v = decodeJSON(in);
  // The checker may accept what the reader refuses (a number too large for a
  // double), never the other way round.
  if (v) require(codec::validate(in).has_value(), "decodeJSON read what validate refuses");
  if (v) {
    std::string compact = encodeJSON(*v);
    auto again = decodeJSON(compact);
    require(again.has_value(), "compact output does not read back", compact);
    require(encodeJSON(*again) == compact, "compact output changes on a second pass", compact);
    std::string pretty = indentJSON(*v, "", "  ", false);
    auto fromPretty = decodeJSON(pretty);
    require(fromPretty.has_value(), "indented output does not read back", pretty);
    require(encodeJSON(*fromPretty) == compact, "indented output reads back differently", pretty);
  }

  // Invalid UTF-8 is written as \ufffd, which reads back as U+FFFD itself:
  // from the second pass on, text and literal are fixed.
  auto s = decodeJSON(encodeJSONString(in));
  require(s.has_value() && s->is_string(), "string literal does not read back", encodeJSONString(in));
  std::string literal = encodeJSONString(s->get<std::string>());
  auto again = decodeJSON(literal);
  require(again.has_value() && *again == *s, "string literal reads back as other text", literal);
  return 0;
}
