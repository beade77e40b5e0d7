#include "zelvora/json.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "utf8.h"
#include "zelvora/format.h"

namespace zelvora {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' && !(escapeHTML && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hexDigits[b >> 4];
          out += hexDigits[b & 0xF];
      }
      ++i;
      start = i;
      continue;
    }
    auto [r, n] = utf8::decode(s, i);
    if (r == utf8::runeError && n == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      i += n;
      start = i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(start, i - start));
      out += "\\u202";
      out += hexDigits[r & 0xF];
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out += '"';
}

template <class J>
void appendScalar(std::string& out, const J& v, bool escapeHTML) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::string:
      appendString(out, v.template get_ref<const std::string&>(), escapeHTML);
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += formatJSONNumber(nlohmann::json(v.template get<double>()));
      break;
    case nlohmann::json::value_t::binary: {
      // Not produced by the program; written as the list of its bytes.
      out += '[';
      bool first = true;
      for (auto byte : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(static_cast<unsigned>(byte));
      }
      out += ']';
      break;
    }
    default:
      break;
  }
}

template <class J>
void encode(std::string& out, const J& v, bool escapeHTML) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      appendString(out, it.key(), escapeHTML);
      out += ':';
      encode(out, it.value(), escapeHTML);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      encode(out, e, escapeHTML);
    }
    out += ']';
  } else {
    appendScalar(out, v, escapeHTML);
  }
}

void newline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
  out += '\n';
  out.append(prefix);
  for (int i = 0; i < depth; ++i) out.append(indent);
}

template <class J>
void encodeIndent(std::string& out, const J& v, std::string_view prefix, std::string_view indent, bool escapeHTML,
                  int depth) {
  if (v.is_object() && !v.empty()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      newline(out, prefix, indent, depth + 1);
      appendString(out, it.key(), escapeHTML);
      out += ": ";
      encodeIndent(out, it.value(), prefix, indent, escapeHTML, depth + 1);
    }
    newline(out, prefix, indent, depth);
    out += '}';
  } else if (v.is_array() && !v.empty()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      newline(out, prefix, indent, depth + 1);
      encodeIndent(out, e, prefix, indent, escapeHTML, depth + 1);
    }
    newline(out, prefix, indent, depth);
    out += ']';
  } else {
    encode(out, v, escapeHTML);
  }
}

// The decoder. Its messages follow the wire format's usual reader, which
// treats the end of the input as a space: "-" fails with "invalid character
// ' ' in numeric literal", "[" with "unexpected end of JSON input".
class decoder {
 public:
  explicit decoder(std::string_view s) : s_(s) {}

  Result<nlohmann::json> run() {
    nlohmann::json v;
    if (!value(v)) return fail(err_);
    skipSpace();
    if (i_ < s_.size()) {
      syntax(s_[i_], "after top-level value");
      return fail(err_);
    }
    if (!late_.empty()) return fail(late_);
    return v;
  }

 private:
  static constexpr int maxDepth = 10000;

  static std::string quoteChar(unsigned char c) {
    if (c == '\'') return R"('\'')";
    if (c == '"') return R"('"')";
    std::string one;
    utf8::append(one, c);
    std::string q = quote(one);
    return "'" + q.substr(1, q.size() - 2) + "'";
  }

  bool syntax(char c, std::string_view context) {
    err_ = "invalid character " + quoteChar(static_cast<unsigned char>(c)) + " " + std::string(context);
    return false;
  }
  bool unexpectedEnd() {
    err_ = "unexpected end of JSON input";
    return false;
  }
  // The byte at i_, or a space at the end of the input.
  char cur() const { return i_ < s_.size() ? s_[i_] : ' '; }
  bool atEnd() const { return i_ >= s_.size(); }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool value(nlohmann::json& out) {
    skipSpace();
    if (atEnd()) return unexpectedEnd();
    char c = s_[i_];
    switch (c) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't': return literal(out, "true", nlohmann::json(true));
      case 'f': return literal(out, "false", nlohmann::json(false));
      case 'n': return literal(out, "null", nlohmann::json(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return syntax(c, "looking for beginning of value");
    }
  }

  bool enter() {
    if (++depth_ > maxDepth) {
      err_ = "exceeded max depth";
      return false;
    }
    return true;
  }

  bool object(nlohmann::json& out) {
    ++i_;
    if (!enter()) return false;
    out = nlohmann::json::object();
    skipSpace();
    if (atEnd()) return unexpectedEnd();
    if (s_[i_] == '}') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      if (s_[i_] != '"') return syntax(s_[i_], "looking for beginning of object key string");
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (atEnd()) return unexpectedEnd();
      if (s_[i_] != ':') return syntax(s_[i_], "after object key");
      ++i_;
      nlohmann::json v;
      if (!value(v)) return false;
      out[key] = std::move(v);
      skipSpace();
      if (atEnd()) return unexpectedEnd();
      if (s_[i_] == '}') {
        ++i_;
        --depth_;
        return true;
      }
      if (s_[i_] != ',') return syntax(s_[i_], "after object key:value pair");
      ++i_;
      skipSpace();
      if (atEnd()) return unexpectedEnd();
    }
  }

  bool array(nlohmann::json& out) {
    ++i_;
    if (!enter()) return false;
    out = nlohmann::json::array();
    skipSpace();
    if (atEnd()) return unexpectedEnd();
    if (s_[i_] == ']') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      nlohmann::json v;
      if (!value(v)) return false;
      out.push_back(std::move(v));
      skipSpace();
      if (atEnd()) return unexpectedEnd();
      if (s_[i_] == ']') {
        ++i_;
        --depth_;
        return true;
      }
      if (s_[i_] != ',') return syntax(s_[i_], "after array element");
      ++i_;
    }
  }

  bool literal(nlohmann::json& out, std::string_view word, nlohmann::json v) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k, ++i_) {
      char c = cur();
      if (c != word[k]) {
        return syntax(c, "in literal " + std::string(word) + " (expecting '" + std::string(1, word[k]) + "')");
      }
    }
    out = std::move(v);
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool number(nlohmann::json& out) {
    std::size_t start = i_;
    bool integer = true;
    if (s_[i_] == '-') {
      ++i_;
      if (!isDigit(cur())) return syntax(cur(), "in numeric literal");
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      integer = false;
      ++i_;
      if (!isDigit(cur())) return syntax(cur(), "after decimal point in numeric literal");
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!isDigit(cur())) return syntax(cur(), "in exponent of numeric literal");
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    std::string_view lit = s_.substr(start, i_ - start);
    const char* b = lit.data();
    const char* e = lit.data() + lit.size();
    if (integer && lit != "-0") {
      std::int64_t iv;
      if (auto r = std::from_chars(b, e, iv); r.ec == std::errc() && r.ptr == e) {
        out = iv;
        return true;
      }
      std::uint64_t uv;
      if (auto r = std::from_chars(b, e, uv); r.ec == std::errc() && r.ptr == e) {
        out = uv;
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      std::string copy(lit);
      d = std::strtod(copy.c_str(), nullptr);  // underflow gives zero or a subnormal
    }
    if (d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity()) {
      if (late_.empty()) late_ = "json: cannot unmarshal number " + std::string(lit) + " into Go value of type float64";
      out = nullptr;
      return true;
    }
    out = d;
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits at i_ (after "\u"); false with the message on failure.
  bool hex4(char32_t& r) {
    r = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      int h = hexValue(cur());
      if (h < 0) return syntax(cur(), "in \\u hexadecimal character escape");
      r = (r << 4) | static_cast<char32_t>(h);
    }
    return true;
  }

  // A following "\uXXXX" low surrogate at i_, consumed when it pairs with hi.
  bool lowSurrogate(char32_t hi, char32_t& combined) {
    if (hi < 0xD800 || hi >= 0xDC00) return false;
    if (s_.size() - i_ < 6 || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
    char32_t lo = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hexValue(s_[i_ + 2 + k]);
      if (h < 0) return false;
      lo = (lo << 4) | static_cast<char32_t>(h);
    }
    if (lo < 0xDC00 || lo >= 0xE000) return false;
    combined = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    i_ += 6;
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      if (atEnd()) return unexpectedEnd();
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        char e = cur();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            ++i_;
            char32_t r;
            if (!hex4(r)) return false;
            if (r >= 0xD800 && r <= 0xDFFF) {
              char32_t combined;
              r = lowSurrogate(r, combined) ? combined : utf8::runeError;
            }
            utf8::append(out, r);
            continue;
          }
          default:
            return syntax(e, "in string escape code");
        }
        ++i_;
        continue;
      }
      if (c < 0x20) return syntax(static_cast<char>(c), "in string literal");
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      auto [r, n] = utf8::decode(s_, i_);
      if (r == utf8::runeError && n == 1) {
        utf8::append(out, utf8::runeError);
      } else {
        out.append(s_.substr(i_, n));
      }
      i_ += n;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string err_;
  std::string late_;  // a number out of range; reported when the syntax is fine
};

}  // namespace

std::string encodeJSON(const nlohmann::json& v, bool escapeHTML) {
  std::string out;
  encode(out, v, escapeHTML);
  return out;
}

std::string encodeJSON(const nlohmann::ordered_json& v, bool escapeHTML) {
  std::string out;
  encode(out, v, escapeHTML);
  return out;
}

std::string indentJSON(const nlohmann::json& v, std::string_view prefix, std::string_view indent, bool escapeHTML) {
  std::string out;
  encodeIndent(out, v, prefix, indent, escapeHTML, 0);
  return out;
}

std::string indentJSON(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                       bool escapeHTML) {
  std::string out;
  encodeIndent(out, v, prefix, indent, escapeHTML, 0);
  return out;
}

std::string encodeJSONString(std::string_view s, bool escapeHTML) {
  std::string out;
  appendString(out, s, escapeHTML);
  return out;
}

Result<nlohmann::json> decodeJSON(std::string_view text) { return decoder(text).run(); }

}  // namespace zelvora
