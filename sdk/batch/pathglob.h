// Glob patterns over the paths a folder walk finds (--include, --exclude):
// "*" and "?" within one folder's name, "**" across folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvora {

// Whether path (a path under a folder: "2024/q1/a.pdf") matches pattern.
// The pattern is matched against the whole path, one name between slashes
// at a time: "*" is any run of characters and "?" any one character (UTF-8
// characters, not bytes) within a name; "[abc]", "[a-z]" and "[!a-z]" (or
// "[^a-z]") one character of a set or not of it; "\" makes the next
// character plain. A "**" that is a whole name is any number of folders,
// none included ("**/*.pdf" is every PDF, "drafts/**" all under drafts,
// "a/**/b.pdf" b.pdf in a or any folder below it); anywhere else it is "*".
// Slashes at either end of the pattern, and doubled, mean nothing.
bool globMatch(std::string_view pattern, std::string_view path);

// The patterns a walk chooses files and folders by.
struct pathFilter {
  std::vector<std::string> include;  // none: every file
  std::vector<std::string> exclude;

  // A file is taken when it matches an include pattern (or there are none)
  // and no exclude pattern.
  bool takesFile(std::string_view path) const;
  // A folder is entered unless it matches an exclude pattern.
  bool entersFolder(std::string_view path) const;
};

}  // namespace zelvora
