#include "zelvora/format.h"

#include <cstdio>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "zelvora/utf8.h"

namespace zelvora {

namespace {

struct runeRange {
  char32_t lo, hi;
};

constexpr runeRange printableRanges[] = {
#include "printable.inc"
};

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  auto it = std::upper_bound(std::begin(printableRanges), std::end(printableRanges), r,
                             [](char32_t v, const runeRange& g) { return v < g.lo; });
  if (it == std::begin(printableRanges)) return false;
  --it;
  return r <= it->hi;
}

constexpr char lowerHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += lowerHex[(v >> (4 * i)) & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = utf8::decode(s, i);
    if (r == utf8::runeError && n == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += n;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

// Writes the fraction v / 10^prec (".12" style, trailing zeros and a zero
// fraction left out) in front of *w, returning v / 10^prec.
std::uint64_t fmtFrac(char* buf, int& w, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void fmtInt(char* buf, int& w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  char buf[40];
  int w = sizeof buf;
  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (neg) u = 0 - u;
  if (u < 1'000'000'000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1'000ULL) {
      buf[--w] = 'n';
      prec = 0;
    } else if (u < 1'000'000ULL) {
      buf[--w] = '\xB5';  // "µ" is C2 B5
      buf[--w] = '\xC2';
      prec = 3;
    } else {
      buf[--w] = 'm';
      prec = 6;
    }
    u = fmtFrac(buf, w, u, prec);
    fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(buf, w, u, 9);
    fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::string formatDurationTrunc(std::chrono::nanoseconds d, std::chrono::nanoseconds unit) {
  if (unit.count() > 0) d -= d % unit;
  return formatDuration(d);
}

namespace {

// The quoting of duration errors: non-ASCII and control bytes as \x.., a
// quote or backslash escaped.
std::string durationQuote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c < ' ') {
      std::size_t width = 1;
      if (c >= 0x80) {
        auto [r, n] = utf8::decode(s, i);
        if (r != utf8::runeError) width = n;
        else if (s.substr(i, 3) == "\xEF\xBF\xBD") width = 3;
      }
      for (std::size_t j = 0; j < width; ++j) {
        out += "\\x";
        appendHex(out, static_cast<unsigned char>(s[i + j]), 2);
      }
      i += width;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
    }
  }
  out += '"';
  return out;
}

constexpr std::uint64_t limit63 = std::uint64_t(1) << 63;

}  // namespace

Result<std::chrono::nanoseconds> parseDuration(std::string_view orig) {
  auto invalid = [&] { return fail("invalid duration " + durationQuote(orig)); };
  std::string_view s = orig;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // Integer part.
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (v > limit63 / 10) return invalid();
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > limit63) return invalid();
    }
    bool pre = i != 0;
    s.remove_prefix(i);
    // Fraction.
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (limit63 - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > limit63) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j != 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    // Unit.
    std::size_t k = 0;
    for (; k < s.size() && !(s[k] == '.' || isDigit(s[k])); ++k) {
    }
    if (k == 0) return fail("missing unit in duration " + durationQuote(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    std::uint64_t unit;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1'000;
    else if (u == "ms") unit = 1'000'000;
    else if (u == "s") unit = 1'000'000'000ULL;
    else if (u == "m") unit = 60'000'000'000ULL;
    else if (u == "h") unit = 3'600'000'000'000ULL;
    else return fail("unknown unit " + durationQuote(u) + " in duration " + durationQuote(orig));
    if (v > limit63 / unit) return invalid();
    v *= unit;
    if (f > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > limit63) return invalid();
    }
    d += v;
    if (d > limit63) return invalid();
  }
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - d));
  if (d > limit63 - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d));
}

std::string formatJSONNumber(double f) {
  if (!std::isfinite(f)) return "null";
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // The shortest digits that read back, from the scientific form
  // "d.ddde±x". The plain form spells those digits out with zeros, so a
  // large value never shows digits nobody wrote: 999999999999999900000, not
  // the binary value's exact 999999999999999868928.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string out;
  if (exp) {
    out.assign(sci.substr(0, e));
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
  }
  std::string digits;  // the significant digits, without sign or point
  std::string_view mant = sci.substr(0, e);
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  for (char c : mant)
    if (c != '.') digits += c;
  if (a == 0) {
    out += '0';
    return out;
  }
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {  // a whole number: the digits, then zeros
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {  // a point inside the digits
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {  // 0.000ddd
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string formatJSONNumber(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (!v.is_number_float()) return v.dump();
  return formatJSONNumber(v.get<double>());
}

std::string formatFixed(double v, int decimals) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  if (n < 0) return "";
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, v);
  big.pop_back();
  return big;
}

}  // namespace zelvora
