#include "zelvora/closest.h"

#include <algorithm>
#include <limits>

#include "zelvora/text.h"

namespace zelvora {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::string x = AsciiLower(a), y = AsciiLower(b);
  // Three rows of the table: two back (for swaps), one back, this one.
  std::vector<std::size_t> back2(y.size() + 1), back1(y.size() + 1), row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); j++) back1[j] = j;
  for (std::size_t i = 1; i <= x.size(); i++) {
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); j++) {
      std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      row[j] = std::min({back1[j] + 1, row[j - 1] + 1, back1[j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) row[j] = std::min(row[j], back2[j - 2] + 1);
    }
    std::swap(back2, back1);
    std::swap(back1, row);
  }
  return back1[y.size()];
}

std::optional<std::string> ClosestWord(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty()) return std::nullopt;
  const std::size_t limit = std::clamp<std::size_t>(word.size() / 3, 1, 3);
  std::size_t best = std::numeric_limits<std::size_t>::max();
  const std::string* bestWord = nullptr;
  bool tied = false;
  for (const std::string& c : candidates) {
    if (c == word) continue;
    std::size_t d = EditDistance(word, c);
    if (d < best) {
      best = d;
      bestWord = &c;
      tied = false;
    } else if (d == best && c != *bestWord) {
      tied = true;
    }
  }
  if (bestWord != nullptr && best <= limit && !tied) return *bestWord;
  if (word.size() < 3) return std::nullopt;
  std::optional<std::string> only;
  std::string lower = AsciiLower(word);
  for (const std::string& c : candidates) {
    if (c.size() <= word.size() || !AsciiLower(c).starts_with(lower)) continue;
    if (only && *only != c) return std::nullopt;
    only = c;
  }
  return only;
}

}  // namespace zelvora
