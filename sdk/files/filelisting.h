// The regular files of one folder, read in one pass over its listing, so
// that many names can be looked up without a stat each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zelvora {

class FileListing {
 public:
  // The listing of dir, unless the folder is larger than maxBytes (its
  // size as stat gives it, which grows with its entries) or cannot be read.
  static std::optional<FileListing> of(const std::string& dir, std::int64_t maxBytes);

  // True when name was a regular file in the folder when it was listed.
  // False says nothing: the file may be of a kind the listing did not tell,
  // or newer than the listing.
  bool has(std::string_view name) const { return names_.contains(std::string(name)); }
  // The names, taken out of the listing.
  std::unordered_set<std::string> names() && { return std::move(names_); }

 private:
  std::unordered_set<std::string> names_;
};

}  // namespace zelvora
