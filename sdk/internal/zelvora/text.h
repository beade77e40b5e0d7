// Small text helpers that the library, the program and the emulator share:
// ASCII case and white space, and the text of a system error number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvora {

// Without leading and trailing ASCII white space (space, \t, \n, \r, \v, \f).
std::string_view TrimSpace(std::string_view s);

// Equal when ASCII letters are compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

// ASCII letters lower-cased; every other byte unchanged.
std::string AsciiLower(std::string_view s);

// The pieces of s between the separators (sep non-empty): "a | b" split at
// " | " gives "a" and "b"; s without sep gives s; an empty s gives one
// empty piece.
std::vector<std::string_view> SplitString(std::string_view s, std::string_view sep);

// text with the query cut off every signed address in it (http:// or
// https:// with a query parameter whose name holds "signature",
// "credential" or "token", in any case): a presigned link's path stays,
// its signature never reaches a message or a report.
std::string RedactSignedLinks(std::string_view text);

// The system's text for an error number with its first letter lower-cased
// ("no such file or directory"), as error messages here begin.
std::string ErrnoText(int err);

}  // namespace zelvora
