// PDF objects and their syntax, as far as the page counter reads them:
// numbers, names, strings, arrays, dictionaries and references, parsed from
// bytes in memory with a bound on nesting and on the objects one parse
// builds, so hostile input costs at most its own length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::pages {

struct PdfObject {
  enum class Kind : std::uint8_t { Null, Bool, Integer, Real, Name, String, Array, Dict, Ref };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;       // Integer; Bool as 0 or 1; Ref: the object number
  double real = 0;                // Real
  std::uint32_t generation = 0;   // Ref
  std::string text;               // Name (no slash, #xx decoded), String (decoded)
  std::vector<PdfObject> items;   // Array items; Dict values
  std::vector<std::string> keys;  // Dict keys, one for each value

  bool isDict() const { return kind == Kind::Dict; }
  bool isRef() const { return kind == Kind::Ref; }
  bool isName(std::string_view n) const { return kind == Kind::Name && text == n; }
  // The value of key in a dictionary (the last one when it repeats).
  const PdfObject* get(std::string_view key) const;
  // Integer or Real.
  std::optional<double> number() const;
};

enum class ParseStatus {
  Ok,
  Truncated,  // the bytes ended inside the object: more bytes may complete it
  Bad,        // not PDF syntax, or past a bound
};

// A parser over bytes in memory. final says that the bytes are all there
// is, so an object cut off at the end is bad rather than truncated.
class PdfParser {
 public:
  PdfParser(std::string_view bytes, bool final, std::size_t pos = 0)
      : s_(bytes), final_(final), pos_(pos < bytes.size() ? pos : bytes.size()) {}

  // One object; "n g R" becomes a Ref.
  ParseStatus object(PdfObject& out);
  // "n g obj".
  ParseStatus objectHeader(std::uint32_t& number, std::uint32_t& generation);
  // A non-negative integer.
  ParseStatus integer(std::uint64_t& out);
  // Consumes the keyword when it comes next (after white space and
  // comments) as a whole token.
  bool keyword(std::string_view word);
  // After a stream's dictionary: "stream" and its end of line; true when
  // they were there, pos() then being the first byte of the data.
  bool streamKeyword();
  void skipSpace();
  // The next byte after white space and comments, -1 at the end.
  int peek() {
    skipSpace();
    return atEnd() ? -1 : static_cast<unsigned char>(s_[pos_]);
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos < s_.size() ? pos : s_.size(); }
  bool atEnd() const { return pos_ >= s_.size(); }

 private:
  ParseStatus value(PdfObject& out, int depth);
  ParseStatus number(PdfObject& out);
  ParseStatus name(std::string& out);
  ParseStatus literalString(std::string& out);
  ParseStatus hexString(std::string& out);
  ParseStatus cut() const { return final_ ? ParseStatus::Bad : ParseStatus::Truncated; }

  std::string_view s_;
  bool final_ = true;
  std::size_t pos_ = 0;
  std::size_t built_ = 0;  // objects built by this parser
};

// PDF white space and delimiters.
bool pdfSpace(char c);
bool pdfDelimiter(char c);

}  // namespace zelvora::pages
