#include "layout.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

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

int termWidth() {
  constexpr int fallback = 100;
  const char* v = std::getenv("COLUMNS");
  if (v == nullptr || *v == '\0') return fallback;
  std::string_view s(v);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return fallback;
  std::int64_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    if (n > INT_MAX) return fallback;  // does not read as a width
  }
  if (neg || n <= 40) return fallback;
  return static_cast<int>(n);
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
