// JSON read and printed straight from its text, for answers too large to
// hold as a tree: JSONView finds members and elements in checked text, and
// normalizeJSON / printJSON write exactly what encodeJSON / indentJSON write
// for the tree decodeJSON would read from that text, without building it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"

namespace zelvora {

// The kind of a JSON value; None for a missing one.
enum class JSONKind { None, String, List, Boolean, Null, Object, Number };

// One JSON value inside text that was checked once (no white space around
// it). A view is two pointers' worth: copy it freely; the text must outlive
// it. An empty view stands for a missing value.
class JSONView {
 public:
  JSONView() = default;

  // Checks text as decodeJSON does (one value, white space around it
  // allowed, numbers within a double's range) with the same errors.
  static Result<JSONView> check(std::string_view text);
  // The same for the first value of text; what follows it is not examined.
  static Result<JSONView> checkPrefix(std::string_view text);
  // Text known to hold one well-formed value (white space around it
  // allowed), such as a model's toJSON.
  static JSONView trusted(std::string_view text);
  // Text that normalizeJSON wrote: keys sorted and unique, every token in
  // the writer's form, so lookups stop early and printing copies tokens.
  static JSONView normalized(std::string_view text) { return JSONView(text, true); }

  std::string_view text() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool isNormalized() const { return normalized_; }
  JSONKind kind() const;
  bool isObject() const { return kind() == JSONKind::Object; }
  bool isArray() const { return kind() == JSONKind::List; }
  bool isString() const { return kind() == JSONKind::String; }
  bool isNumber() const { return kind() == JSONKind::Number; }
  bool isNull() const { return kind() == JSONKind::Null; }

  // The value under key; a repeated key gives its last value, as decodeJSON
  // keeps it. Empty when this is not an object or has no such member.
  JSONView member(std::string_view key) const;
  // Every member in text order (repeated keys included), keys unescaped.
  std::vector<std::pair<std::string, JSONView>> members() const;
  // Every element of a list, in order; none for any other value.
  std::vector<JSONView> elements() const;

  // The text of a string value, escapes resolved; "" for any other value.
  std::string str() const;
  // A number as a double; 0 for any other value.
  double number() const;
  // The value as decodeJSON reads it (null for an empty view). Meant for
  // small values: a large one is better printed with printJSON.
  nlohmann::json tree() const;

 private:
  JSONView(std::string_view text, bool normalized) : text_(text), normalized_(normalized) {}
  std::string_view text_;
  bool normalized_ = false;
};

struct JSONPrintOptions {
  // As indentJSON: every member on its own line starting with prefix and
  // one indent per level. Both empty: the compact form of encodeJSON.
  std::string_view prefix;
  std::string_view indent;
  bool escapeHTML = false;
  // True: object keys in byte order, a repeated key printed once with its
  // last value, as a decoded tree holds them. False: members as written,
  // for text a typed model wrote in its declared order.
  bool sortKeys = true;
  // The literal -0 printed as 0, as a reader that takes it for an integer
  // would keep it (the ordered trees models are re-read into for printing).
  bool integerMinusZero = false;
  // The nesting level the value is printed at, so that it can be placed
  // inside an enclosing value printed by the caller.
  int depth = 0;
};

// Receives printed text piece by piece (pieces of some 64 KiB); returns
// false when it could not take it, which stops the printing.
using JSONSink = std::function<bool(std::string_view)>;

// Prints the value of v the way indentJSON (or encodeJSON) prints the tree
// decodeJSON reads from it: strings re-escaped, numbers as
// formatJSONNumber writes them, integers exact. Nothing is held but the
// piece being filled and one list of members per open object. False when
// the sink refused a piece.
bool printJSON(const JSONView& v, const JSONPrintOptions& how, const JSONSink& sink);
// The same into a string.
std::string printJSON(const JSONView& v, const JSONPrintOptions& how);

// A member of a top-level object that normalizeJSON takes from elsewhere.
struct JSONReplacement {
  std::string key;
  JSONView value;
  bool integerMinusZero = false;  // as JSONPrintOptions, for this value
};

// encodeJSON(decodeJSON(text), false) without the tree: one compact line,
// keys in byte order and unique, tokens in the writer's form. Errors are
// decodeJSON's.
Result<std::string> normalizeJSON(std::string_view text);
// The same for a checked value. replace substitutes members of a top-level
// object: the value of each member named there is taken from the given view
// instead (a key the object does not have is not added).
std::string normalizeJSON(const JSONView& v, const std::vector<JSONReplacement>& replace = {});

}  // namespace zelvora
