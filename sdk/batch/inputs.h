// The inputs of a batch, one at a time: documents given, then the entries
// of a list, each expanded like a name (a folder gives its documents),
// keeping only one shard's inputs when asked. A list in a regular file is
// read from disk on every pass (one to count it, one to take it) and never
// held; a list that can be read only once (standard input, a pipe) is taken
// as it comes, without a count.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/listreader.h"
#include "files/fdio.h"
#include "zelvora/batch.h"

namespace zelvora {

// The extension the folder walk keeps documents by ("" when none): the
// lower-cased tail from the last dot after the last slash or backslash.
std::string pathExtension(std::string_view path);
bool isDocExtension(std::string_view ext);

// One list of inputs, read by the one ListReader whatever it comes from.
class InputList {
 public:
  // The list in the file at path; "--inputs-from" leads its errors. A
  // regular file is read afresh on every pass; anything else (a FIFO, a
  // device) is a stream, read once. Opening never waits on a FIFO.
  static Result<std::shared_ptr<const InputList>> open(const std::string& path,
                                                       ListSeparator separator = ListSeparator::Lines);
  // The list coming down fd, read once as it comes; fd stays open. path
  // "-" is standard input.
  static std::shared_ptr<const InputList> stream(std::string path, int fd,
                                                 ListSeparator separator = ListSeparator::Lines);

  const std::string& path() const { return path_; }
  bool fromStdin() const { return path_ == "-"; }
  // Read once, as it comes: it cannot be counted before the batch.
  bool streamed() const { return streamFd_ >= 0; }

  // One pass over the list's entries, in order.
  class Reader {
   public:
    // The next entry, or nothing at the end of the list.
    Result<std::optional<std::string>> next() { return lines_->next(); }

   private:
    friend class InputList;
    OwnedFd file_;  // a regular file, opened for this pass
    std::optional<ListReader> lines_;
  };
  // A pass from the start of a file; a stream's one pass.
  Result<Reader> read() const;
  // Ends a wait for a stream's next line, now or to come, with a Canceled
  // error; from any thread.
  void stop() const { stopped_->store(true); }

 private:
  std::string path_;
  std::string name_;  // what errors call it: "--inputs-from: list.txt"
  ListSeparator separator_ = ListSeparator::Lines;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  OwnedFd owned_;      // a stream opened by path
  int streamFd_ = -1;  // a stream's descriptor
  mutable std::atomic<bool> taken_{false};  // a stream's pass was made
};

// Documents one at a time, for a name that gives more than are worth
// holding at once (a bucket prefix, listed a page at a time as the batch
// takes its objects).
class DocumentCursor {
 public:
  virtual ~DocumentCursor() = default;
  // The next document; nothing at the end. An error ends the cursor.
  virtual Result<std::optional<Document>> next() = 0;
  // A new cursor from the start, for a pass that only counts: it tells
  // nobody of what it passes over.
  virtual Result<std::unique_ptr<DocumentCursor>> again() const = 0;
};

// What a name gives: documents held, and cursors over the ones read as
// they are taken, in the order of the name's documents.
using NamedInput = std::variant<Document, std::shared_ptr<DocumentCursor>>;
using NamedInputs = std::vector<NamedInput>;

// What ExpandName gives, except that a bucket prefix gives a cursor, its
// first page listed now (so that a prefix with no documents, or keys that
// are refused, fail now).
Status expandNameLazily(const std::string& name, NamedInputs& into, const ExpandOptions& opts = {});
// Each document a cursor has left, in its order; the cursor's error ends it.
Status eachDocument(DocumentCursor& cursor, const std::function<void(Document&&)>& each);
// Every document of inputs, cursors read to their end.
Result<std::vector<Document>> heldDocuments(NamedInputs inputs);

// Expands one name into its documents (expandNameLazily, or the program's,
// which also reads "-" from standard input).
using ExpandFunc = std::function<Status(const std::string& name, NamedInputs& into)>;

struct DocumentInputs::Impl {
  Impl(NamedInputs given, std::shared_ptr<const InputList> list, Shard shard, ExpandFunc expand = {});

  Result<std::optional<BatchInput>> next();
  const Document* peek();
  void stop();
  // Nothing when the list is a stream.
  Result<std::optional<std::size_t>> count() const;

 private:
  Result<std::optional<BatchInput>> fetch();
  // The next of this shard's documents among items from at (opening the
  // cursors met); nothing when they are all taken.
  Result<std::optional<Document>> nextHeld(NamedInputs& items, std::size_t& at);
  Status expandEntry(const std::string& entry, NamedInputs& into) const;
  // This shard's documents among items, reading each cursor afresh.
  Result<std::size_t> countHeld(const NamedInputs& items) const;

  NamedInputs given_;
  std::size_t nextGiven_ = 0;
  std::shared_ptr<const InputList> list_;
  std::optional<InputList::Reader> reader_;
  Shard shard_;
  ExpandFunc expand_;
  NamedInputs pending_;  // the rest of a list entry's documents
  std::size_t nextPending_ = 0;
  std::shared_ptr<DocumentCursor> cursor_;  // the one being read
  std::optional<Result<std::optional<BatchInput>>> ahead_;  // what peek() read
};

}  // namespace zelvora
