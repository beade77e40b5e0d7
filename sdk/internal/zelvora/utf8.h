// UTF-8 walking shared by the library, the program and the emulator: the
// character at a byte offset (invalid bytes as U+FFFD, one byte each) and
// the encoding of a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora::utf8 {

inline constexpr char32_t runeError = 0xFFFD;

struct decoded {
  char32_t rune;  // runeError for an invalid sequence
  std::size_t size;  // bytes used; 1 for an invalid sequence, 0 at the end
};

// The character starting at s[i]. Overlong forms, surrogates, values above
// U+10FFFF and cut-off sequences are invalid and use one byte.
inline decoded decode(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {runeError, 0};
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {runeError, 1};
  }
  if (i + n > s.size()) {
    // Still invalid when cut off; one byte either way.
    return {runeError, 1};
  }
  if (b(1) < lo || b(1) > hi) return {runeError, 1};
  for (std::size_t k = 2; k < n; ++k) {
    if (b(k) < 0x80 || b(k) > 0xBF) return {runeError, 1};
  }
  char32_t r;
  if (n == 2) {
    r = (char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F);
  } else if (n == 3) {
    r = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  } else {
    r = (char32_t(c0 & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  return {r, n};
}

inline void append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = runeError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace zelvora::utf8
