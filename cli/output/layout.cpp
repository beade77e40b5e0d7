#include "output/layout.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "zelvora/utf8.h"

namespace {

constexpr char32_t replacementChar = 0xFFFD;

// Decodes the character at s[i]. An invalid or incomplete sequence yields
// U+FFFD with a width of one byte, so every bad byte stands for one
// character.
char32_t decode(std::string_view s, std::size_t i, std::size_t& width) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  width = 1;
  if (c < 0x80) return c;
  std::size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // accepted range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return replacementChar;
  }
  if (i + n > s.size()) return replacementChar;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = b(k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return replacementChar;
    cp = (cp << 6) | (d & 0x3F);
  }
  width = n;
  return cp;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The characters of s, bad bytes as U+FFFD.
std::u32string decodeAll(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (std::size_t i = 0, w = 0; i < s.size(); i += w) r += decode(s, i, w);
  return r;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

void trimRightSpaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Where the escape sequence that text ends inside begins (an escape
// character without a later "m"); text.size() when it ends outside one.
std::size_t openEscapeAt(std::string_view text) {
  std::size_t open = text.size();
  for (std::size_t i = 0, w = 0; i < text.size(); i += w) {
    char32_t c = decode(text, i, w);
    if (open != text.size()) {
      if (c == 'm') open = text.size();
    } else if (c == 0x1B) {
      open = i;
    }
  }
  return open;
}

}  // namespace

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inEscape = false;
  for (std::size_t i = 0, w = 0; i < text.size(); i += w) {
    char32_t c = decode(text, i, w);
    if (inEscape) {
      if (c == 'm') inEscape = false;
      continue;
    }
    if (c == 0x1B) {
      inEscape = true;
      continue;
    }
    if (c == replacementChar && w == 1) {
      appendUTF8(out, c);
    } else {
      out.append(text.substr(i, w));
    }
  }
  return out;
}

int visibleWidth(std::string_view text) {
  std::string bare = stripANSI(text);
  int n = 0;
  for (std::size_t i = 0, w = 0; i < bare.size(); i += w) {
    decode(bare, i, w);
    ++n;
  }
  return n;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = s.size(), end = s.size();
  for (std::size_t i = 0, w = 0; i < s.size(); i += w) {
    if (isSpace(decode(s, i, w))) continue;
    if (begin == s.size()) begin = i;
    end = i + w;
  }
  return s.substr(begin, end - begin);
}

std::string pad(std::string_view text, int width) {
  int visible = visibleWidth(text);
  if (visible >= width) return std::string(text);
  // An escape sequence left open at the end would swallow the spaces: it
  // is invisible anyway, so it goes.
  std::string s(text.substr(0, openEscapeAt(text)));
  s.append(static_cast<std::size_t>(width - visible), ' ');
  return s;
}

std::string wrapText(std::string_view text, int width, int indent) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0, w = 0; i < text.size(); i += w) {
    char32_t c = decode(text, i, w);
    if (isSpace(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  if (words.empty()) return "";

  const std::size_t ind = indent > 0 ? static_cast<std::size_t>(indent) : 0;
  const std::size_t limit = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::string out;
  std::string cur(ind, ' ');
  for (std::string_view word : words) {
    if (cur.size() > ind && cur.size() + word.size() + 1 > limit) {
      trimRightSpaces(cur);
      out += cur;
      out += '\n';
      cur.assign(ind, ' ');
    }
    cur += word;
    cur += ' ';
  }
  trimRightSpaces(cur);
  out += cur;
  return out;
}

namespace {

// COLUMNS read as a decimal integer from its start (leading spaces and a
// sign accepted, anything after the digits ignored); nothing when unset,
// unreadable or beyond an int.
std::optional<std::int64_t> columnsEnv() {
  const char* v = std::getenv("COLUMNS");
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::string_view s(v);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  std::int64_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    if (n > INT_MAX) return std::nullopt;  // does not read as a width
  }
  return neg ? -n : n;
}

// Terminal columns a character takes: two for the wide East Asian ranges
// and emoji, none for combining marks, zero-width characters and variation
// selectors, one otherwise.
int cellWidth(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  struct range {
    char32_t lo, hi;
  };
  static constexpr range wide[] = {
      {0x1100, 0x115F},  {0x2E80, 0x303E},  {0x3041, 0x33FF},  {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF},  {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},  {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& r : wide)
    if (c >= r.lo && c <= r.hi) return 2;
  return 1;
}

}  // namespace

int termWidth() {
  constexpr int fallback = 100;
  auto n = columnsEnv();
  if (!n || *n <= 40) return fallback;
  return static_cast<int>(*n);
}

int liveWidth(int fd) {
  if (auto n = columnsEnv(); n && *n > 0) return static_cast<int>(*n);
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string fitLine(std::string_view text, int width) {
  const int room = std::max(width - 1, 1);
  // First pass: does the whole text fit?
  int total = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto d = zelvora::utf8::decode(text, i);
    i += d.size;
    if (d.rune == 0x1B) {
      while (i < text.size() && text[i] != 'm') ++i;
      if (i < text.size()) ++i;
      continue;
    }
    if (d.rune < 0x20 && d.rune != '\n' && d.rune != '\r' && d.rune != '\t') continue;
    total += d.rune < 0x20 ? 1 : cellWidth(d.rune);
  }
  const bool cut = total > room;
  const int keep = cut ? room - 1 : room;  // room for the ellipsis
  std::string out;
  out.reserve(text.size() + 8);
  int used = 0;
  bool painted = false;
  for (std::size_t i = 0; i < text.size();) {
    auto d = zelvora::utf8::decode(text, i);
    std::size_t at = i;
    i += d.size;
    if (d.rune == 0x1B) {
      while (i < text.size() && text[i] != 'm') ++i;
      if (i < text.size()) ++i;
      std::string_view seq = text.substr(at, i - at);
      painted = seq != "\x1b[0m";
      out += seq;
      continue;
    }
    if (d.rune == '\n' || d.rune == '\r' || d.rune == '\t') {
      d.rune = ' ';
    } else if (d.rune < 0x20) {
      continue;
    }
    int w = cellWidth(d.rune);
    if (used + w > keep) break;
    used += w;
    if (d.rune == ' ' || d.rune == zelvora::utf8::runeError) {
      zelvora::utf8::append(out, d.rune);
    } else {
      out += text.substr(at, d.size);
    }
  }
  if (cut) {
    out += "…";
    if (painted) out += "\x1b[0m";
  }
  return out;
}

std::string truncate(std::string_view text, int limit) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  std::u32string chars = decodeAll(s);
  if (chars.size() <= static_cast<std::size_t>(limit > 0 ? limit : 0)) return s;
  if (limit < 1) return "";
  std::string out;
  for (int k = 0; k < limit - 1; ++k) appendUTF8(out, chars[static_cast<std::size_t>(k)]);
  out += "…";
  return out;
}

void table(std::ostream& w, const style& s, const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  const std::size_t cols = rows.front().size();
  auto cell = [&](std::size_t r, std::size_t c) -> std::string {
    if (c >= rows[r].size()) return "";
    if (r == 0 && !rows[r][c].empty()) return s.bold(s.dim(rows[r][c]));
    return rows[r][c];
  };
  std::vector<int> widths(cols, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < cols && c < rows[r].size(); ++c) {
      widths[c] = std::max(widths[c], visibleWidth(rows[r][c]));
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c < cols; ++c) {
      if (c > 0) line += "  ";
      line += pad(cell(r, c), widths[c]);
    }
    trimRightSpaces(line);
    line += '\n';
    w << line;
  }
}
