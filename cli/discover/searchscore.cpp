#include "discover/searchscore.h"
#include "zelvora/text.h"

#include <algorithm>
#include <array>
#include <set>

static constexpr std::array<std::string_view, 19> stopWords = {
    "the", "a", "an", "to", "of", "how", "do", "i", "in", "for", "with", "by", "and", "or", "is", "on", "set", "use", "can"};

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    std::size_t b = word.find_first_not_of("_-");
    std::size_t e = word.find_last_not_of("_-");
    std::string w = b == std::string::npos ? "" : word.substr(b, e - b + 1);
    word.clear();
    if (w.size() < 2 || std::find(stopWords.begin(), stopWords.end(), w) != stopWords.end()) return;
    out.push_back(w);
    if (w.size() >= 4 && w.back() == 's') out.push_back(w.substr(0, w.size() - 1));
  };
  for (char l : zelvora::AsciiLower(text)) {
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' || l == '-')
      word += l;
    else
      flush();
  }
  flush();
  return out;
}

int score(const std::vector<std::string>& toks, std::string_view primary, std::string_view secondary) {
  std::string p;
  for (std::size_t i = 0; i < primary.size(); ++i) {
    if (primary.substr(i).starts_with("[]")) {
      ++i;
      continue;
    }
    char ch = primary[i];
    p += (ch == '_' || ch == '.' || ch == '-') ? ' ' : ch;
  }
  p = zelvora::AsciiLower(p);
  std::string s = zelvora::AsciiLower(secondary);
  std::set<std::string> credited;
  int total = 0;
  for (const auto& t : toks) {
    std::string stem = !t.empty() && t.back() == 's' ? t.substr(0, t.size() - 1) : t;
    if (credited.count(stem)) continue;
    if (p.find(t) != std::string::npos) {
      total += 4;
      credited.insert(stem);
    } else if (s.find(t) != std::string::npos) {
      total += 1;
      credited.insert(stem);
    }
  }
  return total;
}
