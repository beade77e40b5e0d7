#include "zelvora/json.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "jsontext.h"
#include "zelvora/format.h"
#include "zelvora/utf8.h"

namespace zelvora {

namespace {

// ---- Writing ------------------------------------------------------------------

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


// Where the indented form breaks its lines; the compact form has none.
struct Layout {
  std::string_view prefix;
  std::string_view indent;
};

// Writes v without recursion, so that values as deep as memory allows can
// be written from any thread.
template <class J>
void writeTree(std::string& out, const J& root, const Layout* layout, bool escapeHTML) {
  struct Frame {
    const J* node;
    typename J::const_iterator it;
  };
  std::vector<Frame> stack;
  auto newline = [&](std::size_t depth) {
    out += '\n';
    out.append(layout->prefix);
    for (std::size_t i = 0; i < depth; ++i) out.append(layout->indent);
  };
  // Writes x whole, or opens it when it is a container with members.
  auto begin = [&](const J& x) {
    if ((x.is_object() || x.is_array()) && !x.empty()) {
      out += x.is_object() ? '{' : '[';
      stack.push_back({&x, x.cbegin()});
    } else if (x.is_object()) {
      out += "{}";
    } else if (x.is_array()) {
      out += "[]";
    } else {
      appendScalar(out, x, escapeHTML);
    }
  };
  begin(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.node->cend()) {
      const bool object = f.node->is_object();
      stack.pop_back();
      if (layout != nullptr) newline(stack.size());
      out += object ? '}' : ']';
      continue;
    }
    if (f.it != f.node->cbegin()) out += ',';
    if (layout != nullptr) newline(stack.size());
    if (f.node->is_object()) {
      appendString(out, f.it.key(), escapeHTML);
      out += layout != nullptr ? ": " : ":";
    }
    const J& child = *f.it;
    ++f.it;
    begin(child);  // may grow the stack; f is not used after this
  }
}

// ---- Reading ------------------------------------------------------------------

// A byte shown the way the reader's messages show it: 'x', '\n', '\x00'.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string r;
  utf8::append(r, char32_t(c));
  std::string q = quote(r);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

Error syntaxError(unsigned char c, std::string_view context) {
  return Error("invalid character " + quoteChar(c) + " " + std::string(context));
}

Error endOfInput() { return Error("unexpected end of JSON input"); }

Error tooDeep() {
  return Error("JSON value nested deeper than " + std::to_string(MaxJSONDepth) + " levels",
               std::make_shared<JSONTooDeep>());
}

bool isIntegerLiteral(std::string_view s);

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks one value starting at s[i] (white space before it allowed) and
// returns the offset after it. Open containers are kept on a stack of their
// own, never on the call stack. Text that ends inside a number, literal or
// escape is reported as if a space followed it. With badNumber, the first
// number too large for a double (in text order) is put there, the way
// buildTree would report it; the text is still checked to its end.
Result<std::size_t> scanValue(std::string_view s, std::size_t i, std::optional<Error>* badNumber = nullptr) {
  std::vector<char> stack;
  const std::size_t n = s.size();
  auto ws = [&] {
    while (i < n && codec::isSpace(s[i])) ++i;
  };
  auto scanString = [&]() -> Status {
    ++i;  // opening quote
    while (true) {
      if (i >= n) return std::unexpected(endOfInput());
      unsigned char c = s[i];
      if (c == '"') {
        ++i;
        return {};
      }
      if (c < 0x20) return std::unexpected(syntaxError(c, "in string literal"));
      if (c == '\\') {
        ++i;
        if (i >= n) return std::unexpected(syntaxError(' ', "in string escape code"));
        char e = s[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i + k >= n) return std::unexpected(syntaxError(' ', "in \\u hexadecimal character escape"));
            if (!isHex(s[i + k])) return std::unexpected(syntaxError(s[i + k], "in \\u hexadecimal character escape"));
          }
          i += 5;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return std::unexpected(syntaxError(e, "in string escape code"));
        }
        ++i;
        continue;
      }
      ++i;
    }
  };
  auto scanNumber = [&]() -> Status {
    const std::size_t start = i;
    bool exponent = false;
    if (s[i] == '-') {
      ++i;
      if (i >= n) return std::unexpected(syntaxError(' ', "in numeric literal"));
      if (!isDigit(s[i])) return std::unexpected(syntaxError(s[i], "in numeric literal"));
    }
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < n && isDigit(s[i])) ++i;
    }
    if (i < n && s[i] == '.') {
      ++i;
      if (i >= n) return std::unexpected(syntaxError(' ', "after decimal point in numeric literal"));
      if (!isDigit(s[i])) return std::unexpected(syntaxError(s[i], "after decimal point in numeric literal"));
      while (i < n && isDigit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      exponent = true;
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= n) return std::unexpected(syntaxError(' ', "in exponent of numeric literal"));
      if (!isDigit(s[i])) return std::unexpected(syntaxError(s[i], "in exponent of numeric literal"));
      while (i < n && isDigit(s[i])) ++i;
    }
    // Only an exponent or some 300 digits can leave a double's range.
    if (badNumber != nullptr && !*badNumber && (exponent || i - start > 300)) {
      std::string_view lit = s.substr(start, i - start);
      double d;
      std::int64_t whole;
      std::uint64_t uwhole;
      bool integer = isIntegerLiteral(lit) &&
                     (std::from_chars(lit.data(), lit.data() + lit.size(), whole).ec == std::errc() ||
                      std::from_chars(lit.data(), lit.data() + lit.size(), uwhole).ec == std::errc());
      if (!integer && !codec::readDouble(lit, d)) {
        codec::Ctx ctx;
        *badNumber = codec::typeError(ctx, "number " + std::string(lit), "float64");
      }
    }
    return {};
  };
  auto scanLiteral = [&](std::string_view word) -> Status {
    for (std::size_t k = 1; k < word.size(); ++k) {
      unsigned char got = i + k < n ? s[i + k] : ' ';
      if (got != word[k]) {
        return std::unexpected(
            syntaxError(got, "in literal " + std::string(word) + " (expecting " + quoteChar(word[k]) + ")"));
      }
    }
    i += word.size();
    return {};
  };
  // Reads a key and its colon, leaving i at the value.
  auto scanKey = [&]() -> Status {
    if (i >= n) return std::unexpected(endOfInput());
    if (s[i] != '"') return std::unexpected(syntaxError(s[i], "looking for beginning of object key string"));
    if (auto st = scanString(); !st) return st;
    ws();
    if (i >= n) return std::unexpected(endOfInput());
    if (s[i] != ':') return std::unexpected(syntaxError(s[i], "after object key"));
    ++i;
    return {};
  };

  while (true) {
    // A value begins here.
    ws();
    if (i >= n) return std::unexpected(endOfInput());
    char c = s[i];
    bool done = false;  // a complete value was read
    Status st;
    if (c == '{' || c == '[') {
      if (stack.size() >= static_cast<std::size_t>(MaxJSONDepth)) return std::unexpected(tooDeep());
      stack.push_back(c);
      ++i;
      ws();
      if (i >= n) return std::unexpected(endOfInput());
      if (s[i] == (c == '{' ? '}' : ']')) {
        ++i;
        stack.pop_back();
        done = true;
      } else if (c == '{') {
        st = scanKey();
      }
    } else if (c == '"') {
      st = scanString();
      done = true;
    } else if (c == '-' || isDigit(c)) {
      st = scanNumber();
      done = true;
    } else if (c == 't') {
      st = scanLiteral("true");
      done = true;
    } else if (c == 'f') {
      st = scanLiteral("false");
      done = true;
    } else if (c == 'n') {
      st = scanLiteral("null");
      done = true;
    } else {
      return std::unexpected(syntaxError(c, "looking for beginning of value"));
    }
    if (!st) return std::unexpected(st.error());
    if (!done) continue;
    // After a complete value: close containers or move to the next member.
    while (true) {
      if (stack.empty()) return i;
      ws();
      if (i >= n) return std::unexpected(endOfInput());
      char top = stack.back();
      char d = s[i];
      if (d == ',') {
        ++i;
        if (top == '{') {
          ws();
          if (auto k = scanKey(); !k) return std::unexpected(k.error());
        }
        break;  // next value
      }
      if ((top == '{' && d == '}') || (top == '[' && d == ']')) {
        ++i;
        stack.pop_back();
        continue;
      }
      return std::unexpected(syntaxError(d, top == '{' ? "after object key:value pair" : "after array element"));
    }
  }
}

std::size_t skipString(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size()) {
    const void* q = std::memchr(s.data() + i, '"', s.size() - i);
    if (q == nullptr) return s.size();
    std::size_t at = static_cast<const char*>(q) - s.data();
    // The quote ends the string unless an odd number of backslashes precede it.
    std::size_t k = at;
    while (k > i && s[k - 1] == '\\') --k;
    if ((at - k) % 2 == 0) return at + 1;
    i = at + 1;
  }
  return i;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The code unit of a \uXXXX escape at s[i] (pointing at the backslash), or
// -1 when there is none.
long getU4(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long r = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(s[k])) return -1;
    r = r * 16 + hexValue(s[k]);
  }
  return r;
}

bool isIntegerLiteral(std::string_view s) { return s.find_first_of(".eE") == std::string_view::npos; }

// A scalar value (string, number, true, false, null) as a tree node.
Status scalarTree(std::string_view s, nlohmann::json& out, codec::Ctx& ctx) {
  switch (s[0]) {
    case '"':
      out = codec::unquote(s);
      return {};
    case 't':
      out = true;
      return {};
    case 'f':
      out = false;
      return {};
    case 'n':
      out = nullptr;
      return {};
    default:
      break;
  }
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (isIntegerLiteral(s) && s != "-0") {  // -0 stays a (negative zero) double
    std::int64_t i;
    if (auto [p, ec] = std::from_chars(b, e, i); ec == std::errc() && p == e) {
      out = i;
      return {};
    }
    std::uint64_t u;
    if (auto [p, ec] = std::from_chars(b, e, u); ec == std::errc() && p == e) {
      out = u;
      return {};
    }
  }
  double d;
  if (!codec::readDouble(s, d)) return std::unexpected(codec::typeError(ctx, "number " + std::string(s), "float64"));
  out = d;
  return {};
}

}  // namespace

namespace codec {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimJSONSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

Status validate(std::string_view text, bool numbers) {
  std::optional<Error> badNumber;
  auto end = scanValue(text, 0, numbers ? &badNumber : nullptr);
  if (!end) return std::unexpected(end.error());
  std::size_t i = *end;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size()) return std::unexpected(syntaxError(text[i], "after top-level value"));
  if (badNumber) return std::unexpected(*badNumber);
  return {};
}

Result<std::size_t> validatePrefix(std::string_view text, bool numbers) {
  std::optional<Error> badNumber;
  auto end = scanValue(text, 0, numbers ? &badNumber : nullptr);
  if (end && badNumber) return std::unexpected(*badNumber);
  return end;
}

std::size_t skipValue(std::string_view s, std::size_t i) {
  char c = s[i];
  if (c == '"') return skipString(s, i);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = skipString(s, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size()) {
    char d = s[i];
    if (d == ',' || d == ']' || d == '}' || d == ':' || isSpace(d)) break;
    ++i;
  }
  return i;
}

std::string unquote(std::string_view literal) {
  std::string_view body = literal.substr(1, literal.size() - 2);
  bool simple = true;
  for (char c : body) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
      simple = false;
      break;
    }
  }
  if (simple) return std::string(body);
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    unsigned char c = body[i];
    if (c == '\\') {
      char e = body[i + 1];
      switch (e) {
        case 'b': out += '\b'; i += 2; continue;
        case 'f': out += '\f'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'u': {
          long r = getU4(body, i);
          i += 6;
          if (r >= 0xD800 && r < 0xE000) {
            long r2 = getU4(body, i);
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              utf8::append(out, char32_t(0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00)));
              i += 6;
            } else {
              utf8::append(out, utf8::runeError);
            }
          } else {
            utf8::append(out, char32_t(r));
          }
          continue;
        }
        default:  // '"', '\\', '/'
          out += e;
          i += 2;
          continue;
      }
    }
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    auto d = utf8::decode(body, i);
    if (d.rune == utf8::runeError && d.size == 1) {
      utf8::append(out, utf8::runeError);
    } else {
      out.append(body.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

bool keyEquals(std::string_view literal, std::string_view key) {
  if (literal.size() == key.size() + 2 && literal.substr(1, key.size()) == key) return true;
  // An escaped key spells the same text only when it holds a backslash.
  if (literal.find('\\') == std::string_view::npos) return false;
  return unquote(literal) == key;
}

std::string_view kindName(std::string_view s) {
  switch (s.empty() ? '\0' : s[0]) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

bool readDouble(std::string_view s, double& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Decide between overflow (an error) and underflow (a tiny or zero value).
  std::string copy(s);
  errno = 0;
  double v = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

bool readInt64(std::string_view s, std::int64_t& out) {
  if (!isIntegerLiteral(s)) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

Error typeError(const Ctx& ctx, std::string_view what, std::string_view type) {
  std::string msg = "cannot read JSON ";
  msg += what;
  if (ctx.record.empty() || ctx.path.empty()) {
    msg += " into a value";
  } else {
    msg += " into field ";
    msg += ctx.record;
    for (auto k : ctx.path) {
      msg += '.';
      msg += k;
    }
  }
  msg += " of type ";
  msg += type;
  return Error(std::move(msg));
}

Status buildTree(std::string_view s, nlohmann::json& out, Ctx& ctx) {
  struct Frame {
    nlohmann::json* node;
    std::string key;  // pending key of an object
  };
  std::vector<Frame> stack;
  nlohmann::json root;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto ws = [&] {
    while (i < n && isSpace(s[i])) ++i;
  };
  // Puts v where the next value goes and returns it.
  auto place = [&](nlohmann::json v) -> nlohmann::json* {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack.back();
    if (f.node->is_array()) {
      f.node->push_back(std::move(v));
      return &f.node->back();
    }
    nlohmann::json& slot = (*f.node)[f.key];
    slot = std::move(v);
    return &slot;
  };
  auto readKey = [&] {
    ws();
    std::size_t k = i;
    i = skipValue(s, i);
    stack.back().key = unquote(s.substr(k, i - k));
    ws();
    ++i;  // ':'
  };
  while (true) {
    ws();
    char c = s[i];
    if (c == '{' || c == '[') {
      nlohmann::json* p = place(c == '{' ? nlohmann::json::object() : nlohmann::json::array());
      stack.push_back({p, {}});
      ++i;
      ws();
      if (s[i] == '}' || s[i] == ']') {
        ++i;
        stack.pop_back();
      } else {
        if (c == '{') readKey();
        continue;
      }
    } else {
      std::size_t end = skipValue(s, i);
      nlohmann::json v;
      if (auto st = scalarTree(s.substr(i, end - i), v, ctx); !st) return st;
      place(std::move(v));
      i = end;
    }
    // After a complete value: close containers or go on to the next one.
    bool more = false;
    while (!stack.empty()) {
      ws();
      if (s[i] == ',') {
        ++i;
        if (stack.back().node->is_object()) readKey();
        more = true;
        break;
      }
      ++i;  // '}' or ']'
      stack.pop_back();
    }
    if (!more) break;
  }
  out = std::move(root);
  return {};
}

void appendJSON(std::string& out, const nlohmann::json& v, bool escapeHTML) {
  writeTree(out, v, nullptr, escapeHTML);
}

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
  zelvora::appendString(out, s, escapeHTML);
}

}  // namespace codec

std::string encodeJSON(const nlohmann::json& v, bool escapeHTML) {
  std::string out;
  writeTree(out, v, nullptr, escapeHTML);
  return out;
}

std::string encodeJSON(const nlohmann::ordered_json& v, bool escapeHTML) {
  std::string out;
  writeTree(out, v, nullptr, escapeHTML);
  return out;
}

std::string indentJSON(const nlohmann::json& v, std::string_view prefix, std::string_view indent, bool escapeHTML) {
  std::string out;
  const Layout layout{prefix, indent};
  writeTree(out, v, &layout, escapeHTML);
  return out;
}

std::string indentJSON(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                       bool escapeHTML) {
  std::string out;
  const Layout layout{prefix, indent};
  writeTree(out, v, &layout, escapeHTML);
  return out;
}

std::string encodeJSONString(std::string_view s, bool escapeHTML) {
  std::string out;
  appendString(out, s, escapeHTML);
  return out;
}

std::size_t JSONDepth(const nlohmann::json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [cur, depth] = todo.back();
    todo.pop_back();
    if (!cur->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *cur) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

Result<nlohmann::json> decodeJSON(std::string_view text) {
  if (auto st = codec::validate(text); !st) return std::unexpected(st.error());
  nlohmann::json v;
  codec::Ctx ctx;
  if (auto st = codec::buildTree(codec::trimJSONSpace(text), v, ctx); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace zelvora
