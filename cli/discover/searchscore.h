// Scoring words against fields, flags and docs pages for the search command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Lower-cased words of letters, digits, "_" and "-", without stop words and
// one-letter words; a plural of 4+ bytes is followed by its singular.
std::vector<std::string> tokens(std::string_view text);
// 4 per token found in primary, 1 per token found only in secondary; a
// token and its plural count once.
int score(const std::vector<std::string>& toks, std::string_view primary, std::string_view secondary);
