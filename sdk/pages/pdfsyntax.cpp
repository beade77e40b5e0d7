#include "pages/pdfsyntax.h"

#include <cmath>

namespace zelvora::pages {

namespace {

// Arrays and dictionaries nest at most this deep.
constexpr int kMaxDepth = 64;
// One parser builds at most this many objects (a /Kids array of a quarter
// of a million pages fits).
constexpr std::size_t kMaxBuilt = 1u << 18;
// Strings and names keep at most this many bytes; the rest is read past.
constexpr std::size_t kMaxText = 1u << 16;

bool digit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool pdfSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool pdfDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

const PdfObject* PdfObject::get(std::string_view key) const {
  if (kind != Kind::Dict) return nullptr;
  for (std::size_t i = keys.size(); i-- > 0;)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::optional<double> PdfObject::number() const {
  if (kind == Kind::Integer) return static_cast<double>(integer);
  if (kind == Kind::Real) return real;
  return std::nullopt;
}

void PdfParser::skipSpace() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (pdfSpace(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

bool PdfParser::keyword(std::string_view word) {
  skipSpace();
  if (s_.substr(pos_, word.size()) != word) return false;
  std::size_t end = pos_ + word.size();
  if (end < s_.size() && !pdfSpace(s_[end]) && !pdfDelimiter(s_[end])) return false;
  pos_ = end;
  return true;
}

bool PdfParser::streamKeyword() {
  std::size_t save = pos_;
  skipSpace();
  if (s_.substr(pos_, 6) != "stream") {
    pos_ = save;
    return false;
  }
  pos_ += 6;
  // The data begins after CR LF or LF; a lone CR is taken too.
  if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
  if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
  return true;
}

ParseStatus PdfParser::integer(std::uint64_t& out) {
  skipSpace();
  std::size_t start = pos_;
  out = 0;
  while (pos_ < s_.size() && digit(s_[pos_])) {
    if (out > (UINT64_MAX - 9) / 10) return ParseStatus::Bad;
    out = out * 10 + static_cast<std::uint64_t>(s_[pos_] - '0');
    ++pos_;
  }
  if (pos_ == start) return atEnd() ? cut() : ParseStatus::Bad;
  if (atEnd()) return final_ ? ParseStatus::Ok : ParseStatus::Truncated;  // more digits may follow
  if (!pdfSpace(s_[pos_]) && !pdfDelimiter(s_[pos_])) return ParseStatus::Bad;
  return ParseStatus::Ok;
}

ParseStatus PdfParser::objectHeader(std::uint32_t& number, std::uint32_t& generation) {
  std::uint64_t n = 0, g = 0;
  if (auto st = integer(n); st != ParseStatus::Ok) return st;
  if (auto st = integer(g); st != ParseStatus::Ok) return st;
  skipSpace();
  if (atEnd()) return cut();
  if (!keyword("obj")) return s_.size() - pos_ < 3 ? cut() : ParseStatus::Bad;
  if (n > UINT32_MAX || g > UINT32_MAX) return ParseStatus::Bad;
  number = static_cast<std::uint32_t>(n);
  generation = static_cast<std::uint32_t>(g);
  return ParseStatus::Ok;
}

ParseStatus PdfParser::object(PdfObject& out) {
  out = PdfObject();
  return value(out, 0);
}

ParseStatus PdfParser::number(PdfObject& out) {
  std::size_t start = pos_;
  bool negative = false;
  if (s_[pos_] == '+' || s_[pos_] == '-') {
    negative = s_[pos_] == '-';
    ++pos_;
  }
  bool dot = false, digits = false, overflow = false;
  std::int64_t whole = 0;
  double real = 0, scale = 1;
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (digit(c)) {
      digits = true;
      if (dot) {
        scale /= 10;
        real += (c - '0') * scale;
      } else {
        if (whole > (INT64_MAX - 9) / 10) overflow = true;
        if (!overflow) whole = whole * 10 + (c - '0');
        real = real * 10 + (c - '0');
      }
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
    ++pos_;
  }
  if (atEnd() && !final_) return ParseStatus::Truncated;
  if (!digits && !dot) {
    pos_ = start;
    return ParseStatus::Bad;
  }
  if (!atEnd() && !pdfSpace(s_[pos_]) && !pdfDelimiter(s_[pos_])) return ParseStatus::Bad;
  if (dot || overflow) {
    out.kind = PdfObject::Kind::Real;
    out.real = negative ? -real : real;
    if (!std::isfinite(out.real)) out.real = 0;
    return ParseStatus::Ok;
  }
  out.kind = PdfObject::Kind::Integer;
  out.integer = negative ? -whole : whole;
  if (negative || s_[start] == '+') return ParseStatus::Ok;

  // "n g R": a reference.
  std::size_t after = pos_;
  skipSpace();
  std::size_t genStart = pos_;
  std::uint64_t gen = 0;
  while (pos_ < s_.size() && digit(s_[pos_]) && gen <= UINT32_MAX) gen = gen * 10 + static_cast<std::uint64_t>(s_[pos_++] - '0');
  if (pos_ == genStart || gen > UINT32_MAX) {
    if (atEnd() && !final_) return ParseStatus::Truncated;
    pos_ = after;
    return ParseStatus::Ok;
  }
  skipSpace();
  if (atEnd()) {
    if (!final_) return ParseStatus::Truncated;
    pos_ = after;
    return ParseStatus::Ok;
  }
  bool ref = s_[pos_] == 'R' && (pos_ + 1 >= s_.size() || pdfSpace(s_[pos_ + 1]) || pdfDelimiter(s_[pos_ + 1]));
  if (ref && pos_ + 1 >= s_.size() && !final_) return ParseStatus::Truncated;
  if (!ref || whole > UINT32_MAX) {
    pos_ = after;
    return ParseStatus::Ok;
  }
  ++pos_;
  out.kind = PdfObject::Kind::Ref;
  out.generation = static_cast<std::uint32_t>(gen);
  return ParseStatus::Ok;
}

ParseStatus PdfParser::name(std::string& out) {
  ++pos_;  // '/'
  while (pos_ < s_.size() && !pdfSpace(s_[pos_]) && !pdfDelimiter(s_[pos_])) {
    char c = s_[pos_++];
    if (c == '#' && pos_ + 1 < s_.size() && hexValue(s_[pos_]) >= 0 && hexValue(s_[pos_ + 1]) >= 0) {
      c = static_cast<char>(hexValue(s_[pos_]) * 16 + hexValue(s_[pos_ + 1]));
      pos_ += 2;
    }
    if (out.size() < kMaxText) out += c;
  }
  if (atEnd() && !final_) return ParseStatus::Truncated;
  return ParseStatus::Ok;
}

ParseStatus PdfParser::literalString(std::string& out) {
  ++pos_;  // '('
  int nesting = 1;
  auto put = [&](char c) {
    if (out.size() < kMaxText) out += c;
  };
  while (pos_ < s_.size()) {
    char c = s_[pos_++];
    if (c == '\\') {
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case '\r':
          if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i) v = v * 8 + (s_[pos_++] - '0');
            put(static_cast<char>(v & 0xFF));
          } else {
            put(e);
          }
      }
    } else if (c == '(') {
      ++nesting;
      put(c);
    } else if (c == ')') {
      if (--nesting == 0) return ParseStatus::Ok;
      put(c);
    } else {
      put(c);
    }
  }
  return cut();
}

ParseStatus PdfParser::hexString(std::string& out) {
  ++pos_;  // '<'
  int high = -1;
  while (pos_ < s_.size()) {
    char c = s_[pos_++];
    if (c == '>') {
      if (high >= 0 && out.size() < kMaxText) out += static_cast<char>(high * 16);
      return ParseStatus::Ok;
    }
    if (pdfSpace(c)) continue;
    int v = hexValue(c);
    if (v < 0) return ParseStatus::Bad;
    if (high < 0) {
      high = v;
    } else {
      if (out.size() < kMaxText) out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return cut();
}

ParseStatus PdfParser::value(PdfObject& out, int depth) {
  if (++built_ > kMaxBuilt || depth > kMaxDepth) return ParseStatus::Bad;
  skipSpace();
  if (atEnd()) return cut();
  char c = s_[pos_];
  if (c == '/') {
    out.kind = PdfObject::Kind::Name;
    return name(out.text);
  }
  if (c == '(') {
    out.kind = PdfObject::Kind::String;
    return literalString(out.text);
  }
  if (c == '<') {
    if (pos_ + 1 >= s_.size()) return cut();
    if (s_[pos_ + 1] != '<') {
      out.kind = PdfObject::Kind::String;
      return hexString(out.text);
    }
    pos_ += 2;
    out.kind = PdfObject::Kind::Dict;
    while (true) {
      skipSpace();
      if (atEnd()) return cut();
      if (s_[pos_] == '>') {
        if (pos_ + 1 >= s_.size()) return cut();
        if (s_[pos_ + 1] != '>') return ParseStatus::Bad;
        pos_ += 2;
        return ParseStatus::Ok;
      }
      if (s_[pos_] != '/') return ParseStatus::Bad;
      std::string key;
      if (auto st = name(key); st != ParseStatus::Ok) return st;
      PdfObject v;
      if (auto st = value(v, depth + 1); st != ParseStatus::Ok) return st;
      out.keys.push_back(std::move(key));
      out.items.push_back(std::move(v));
    }
  }
  if (c == '[') {
    ++pos_;
    out.kind = PdfObject::Kind::Array;
    while (true) {
      skipSpace();
      if (atEnd()) return cut();
      if (s_[pos_] == ']') {
        ++pos_;
        return ParseStatus::Ok;
      }
      PdfObject v;
      if (auto st = value(v, depth + 1); st != ParseStatus::Ok) return st;
      out.items.push_back(std::move(v));
    }
  }
  if (c == '+' || c == '-' || c == '.' || digit(c)) return number(out);
  // Keywords.
  std::size_t start = pos_;
  while (pos_ < s_.size() && !pdfSpace(s_[pos_]) && !pdfDelimiter(s_[pos_])) ++pos_;
  if (atEnd() && !final_) return ParseStatus::Truncated;
  std::string_view word = s_.substr(start, pos_ - start);
  if (word == "true" || word == "false") {
    out.kind = PdfObject::Kind::Bool;
    out.integer = word == "true";
    return ParseStatus::Ok;
  }
  if (word == "null") return ParseStatus::Ok;
  pos_ = start;
  return ParseStatus::Bad;
}

}  // namespace zelvora::pages
