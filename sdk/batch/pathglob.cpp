#include "batch/pathglob.h"

#include <algorithm>

#include "zelvora/utf8.h"

namespace zelvora {

namespace {

// The names between slashes, empty ones left out.
std::vector<std::string_view> namesOf(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.push_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// The size of the character at s[i]: a UTF-8 sequence, or one byte that is
// not one.
std::size_t charSize(std::string_view s, std::size_t i) { return std::max<std::size_t>(1, utf8::decode(s, i).size); }

// Whether the set starting at p[i] (just after "[") holds character c; at
// is set to just past the closing "]". False with at unchanged when the set
// is not closed: the "[" is then a plain character.
bool setHolds(std::string_view p, std::size_t i, char32_t c, std::size_t& at) {
  bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negated) ++i;
  bool holds = false;
  bool first = true;
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    if (p[i] == '\\' && i + 1 < p.size()) ++i;
    auto lo = utf8::decode(p, i);
    i += std::max<std::size_t>(1, lo.size);
    char32_t hi = lo.rune;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '\\' && i + 1 < p.size()) ++i;
      auto h = utf8::decode(p, i);
      i += std::max<std::size_t>(1, h.size);
      hi = h.rune;
    }
    if (c != utf8::runeError && lo.rune <= c && c <= hi) holds = true;
  }
  if (i >= p.size()) return false;
  at = i + 1;
  return holds != negated;
}

// One name against one name of a pattern: "*" backtracks to the last star
// only, which is enough since a star matches any run.
bool nameMatch(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0;
  std::size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        starP = pi;
        starS = si;
        continue;
      }
      const std::size_t n = charSize(s, si);
      if (pc == '?') {
        ++pi;
        si += n;
        continue;
      }
      if (pc == '[') {
        std::size_t after = pi;
        bool held = setHolds(p, pi + 1, utf8::decode(s, si).rune, after);
        if (after != pi) {
          if (held) {
            pi = after;
            si += n;
            continue;
          }
        } else if (s[si] == '[') {  // not a set: a plain "["
          ++pi;
          ++si;
          continue;
        }
      } else {
        if (pc == '\\' && pi + 1 < p.size()) ++pi;
        const std::size_t m = charSize(p, pi);
        if (p.substr(pi, m) == s.substr(si, m)) {
          pi += m;
          si += m;
          continue;
        }
      }
    }
    if (starP == std::string_view::npos) return false;
    pi = starP;
    si = starS += charSize(s, starS);
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view path) {
  const auto p = namesOf(pattern);
  const auto s = namesOf(path);
  // can[i][j]: names i.. of the pattern match names j.. of the path; filled
  // from the ends, so "**" costs no backtracking.
  const std::size_t w = s.size() + 1;
  std::vector<char> can((p.size() + 1) * w, 0);
  can[p.size() * w + s.size()] = 1;
  for (std::size_t i = p.size(); i-- > 0;) {
    for (std::size_t j = s.size() + 1; j-- > 0;) {
      bool m;
      if (p[i] == "**")
        m = can[(i + 1) * w + j] || (j < s.size() && can[i * w + j + 1]);
      else
        m = j < s.size() && can[(i + 1) * w + j + 1] && nameMatch(p[i], s[j]);
      can[i * w + j] = m;
    }
  }
  return can[0];
}

bool pathFilter::takesFile(std::string_view path) const {
  auto matches = [&](const std::string& g) { return globMatch(g, path); };
  if (!include.empty() && std::none_of(include.begin(), include.end(), matches)) return false;
  return std::none_of(exclude.begin(), exclude.end(), matches);
}

bool pathFilter::entersFolder(std::string_view path) const {
  return std::none_of(exclude.begin(), exclude.end(), [&](const std::string& g) { return globMatch(g, path); });
}

}  // namespace zelvora
