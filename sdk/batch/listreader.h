// The one reader of a list of inputs, whatever the list comes from (a
// file, a pipe, standard input): a block at a time, one entry per line, so
// that the same bytes give the same entries and no list is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvora/error.h"

namespace zelvora {

// The longest line a list may hold, its line end not counted: no file name
// or address comes near it, and a list cannot make the reader hold more.
inline constexpr std::size_t maxListLine = 64 * 1024;

// The reference a list line names, or nothing for a blank line or one
// starting with "#". ASCII white space around it (space, tab, CR, LF, VT,
// FF) is not part of it; any other character is, U+00A0 and U+0085
// included, since a file name may hold them.
std::optional<std::string_view> listEntry(std::string_view line);

// How a list's entries are separated.
enum class ListSeparator {
  // One per line, trimmed, with blank lines and comments (listEntry).
  Lines,
  // Each ended by a NUL byte (find -print0), taken byte for byte: no
  // trimming, no comments, no byte-order mark; a line end is part of a
  // name. Empty entries name nothing.
  Nul,
};

class ListReader {
 public:
  // Up to n bytes of the list into buf; 0 at its end.
  using Source = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

  // name leads the errors of the list's lines ("--inputs-from: list.txt").
  ListReader(std::string name, Source source, ListSeparator separator = ListSeparator::Lines);

  // The next entry, nothing at the end of the list. Lines end at LF, CR or
  // CRLF (and at the end of the list); a UTF-8 byte-order mark at its
  // start is not part of the first line. A line longer than maxListLine or
  // holding a NUL byte names nothing a list can mean: the list is not one
  // of names, and reading fails naming the line. An error of the source
  // is returned as it is. NUL-separated, an entry longer than maxListLine
  // fails the same way ("entry N is longer than 64 KiB").
  Result<std::optional<std::string>> next();

  // Lines (or NUL-separated entries) read so far, blank and comment lines
  // included.
  std::uint64_t lines() const { return lines_; }

 private:
  // More bytes after those not yet read; false at the end of the list.
  Result<bool> fill();
  // Fails this call and every later one.
  std::unexpected<Error> failWith(Error e);
  Error lineError(std::string_view what) const;

  // The entry that starts here, a line or a NUL-separated one.
  std::optional<std::string> entryOf(std::string& text) const;

  std::string name_;
  Source source_;
  ListSeparator separator_;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;  // the bytes not yet read: buf_[at_, end_)
  bool started_ = false;          // the byte-order mark was looked for
  bool ended_ = false;            // the source gave its last byte
  bool afterCR_ = false;          // the last line ended at a CR: an LF next is its end too
  std::uint64_t lines_ = 0;
  std::string line_;
  std::optional<Error> failed_;
};

}  // namespace zelvora
