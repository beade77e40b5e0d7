// The known word a mistyped one most likely meant, for "did you mean"
// hints: commands, flags and fixed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora {

// The number of single-character edits (insert, delete, replace, swap of
// two neighbours) that turn a into b, ASCII letters compared without
// regard to case.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate word most likely meant, when exactly one is clearly
// closest: the one nearest by EditDistance when it is within a third of
// the word's length (at least 1, at most 3 edits) and no other is as near;
// else, for a word of three or more characters, the only candidate that
// begins with it. Nothing when no candidate or several fit.
std::optional<std::string> ClosestWord(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace zelvora
