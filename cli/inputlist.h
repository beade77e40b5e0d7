// The inputs of a batch, one at a time: the expanded positional arguments,
// then the lines of an --inputs-from list, each expanded like an argument
// (a directory gives its documents), keeping only one shard's inputs when
// --shard asks for it. A list in a regular file is read from disk on every
// pass and never held; a list on standard input or in a pipe is read once
// and kept as it is.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "zelvora/error.h"

// --shard k/n: the inputs whose label falls in shard k of n (see shardOf).
struct shardSpec {
  std::uint64_t k = 1;
  std::uint64_t n = 1;

  bool holds(std::string_view label) const;
};
// "2/4" and the like, 1 <= k <= n.
zelvora::Result<shardSpec> parseShard(std::string_view text);

// The reference a list line names, or nothing for a blank line or one
// starting with "#". Surrounding white space (a CR of CRLF lines too) is
// not part of the reference.
std::optional<std::string_view> listEntry(std::string_view line);

// One --inputs-from list ("-" for standard input).
class inputList {
 public:
  static zelvora::Result<std::shared_ptr<const inputList>> open(const std::string& path);

  const std::string& path() const { return path_; }
  bool fromStdin() const { return path_ == "-"; }

  // One pass over the list's entries, in order.
  class reader {
   public:
    // The next entry, or nothing at the end of the list.
    zelvora::Result<std::optional<std::string>> next();

   private:
    friend class inputList;
    const inputList* list_ = nullptr;
    std::unique_ptr<std::ifstream> file_;  // a regular file, read afresh
    std::string_view rest_;                // a kept list: what is left of it
    std::string line_;
  };
  zelvora::Result<reader> read() const;

 private:
  std::string path_;
  bool kept_ = false;
  std::string text_;  // the whole list when kept
};

class inputSequence {
 public:
  inputSequence(std::vector<inputRef> positional, std::shared_ptr<const inputList> list, shardSpec shard);

  // One input. When error is set, the list entry in.label did not expand
  // (the file system changed since the count).
  struct item {
    inputRef in;
    std::optional<zelvora::Error> error;
  };
  // The next input, or nothing at the end. An error is one of reading the
  // list itself.
  zelvora::Result<std::optional<item>> next();
  // The input next() gives next, without taking it; null at the end or
  // when it cannot be read.
  const inputRef* peek();

  // The number of inputs a fresh pass gives; the first list entry that does
  // not expand ends the count with its error. Positional inputs are counted
  // as given (they were expanded already).
  zelvora::Result<std::size_t> count() const;

 private:
  zelvora::Result<std::optional<item>> fetch();
  zelvora::Status expandEntry(const std::string& entry, std::vector<inputRef>& into) const;

  std::vector<inputRef> positional_;
  std::size_t nextPositional_ = 0;
  std::shared_ptr<const inputList> list_;
  std::optional<inputList::reader> reader_;
  shardSpec shard_;
  std::vector<inputRef> pending_;  // the rest of a list entry's inputs
  std::size_t nextPending_ = 0;
  std::optional<zelvora::Result<std::optional<item>>> ahead_;  // what peek() read
};
