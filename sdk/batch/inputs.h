// The inputs of a batch, one at a time: documents given, then the entries
// of a list, each expanded like a name (a folder gives its documents),
// keeping only one shard's inputs when asked. A list in a regular file is
// read from disk on every pass and never held; a list given as text (read
// from standard input, a pipe) is kept as it is.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvora/batch.h"

namespace zelvora {

// The extension the folder walk keeps documents by ("" when none): the
// lower-cased tail from the last dot after the last slash or backslash.
std::string pathExtension(std::string_view path);
bool isDocExtension(std::string_view ext);

// The reference a list line names, or nothing for a blank line or one
// starting with "#". Surrounding white space (a CR of CRLF lines too) is
// not part of the reference.
std::optional<std::string_view> listEntry(std::string_view line);

// One list of inputs.
class InputList {
 public:
  // A list in a file; "--inputs-from" leads its errors. A file that is not
  // regular (a pipe, a device) can be read once only and is kept.
  static Result<std::shared_ptr<const InputList>> open(const std::string& path);
  // A list whose text was read already (standard input: path "-").
  static std::shared_ptr<const InputList> kept(std::string path, std::string text);

  const std::string& path() const { return path_; }
  bool fromStdin() const { return path_ == "-"; }

  // One pass over the list's entries, in order.
  class Reader {
   public:
    // The next entry, or nothing at the end of the list.
    Result<std::optional<std::string>> next();

   private:
    friend class InputList;
    const InputList* list_ = nullptr;
    std::unique_ptr<std::ifstream> file_;  // a regular file, read afresh
    std::string_view rest_;                // a kept list: what is left of it
    std::string line_;
  };
  Result<Reader> read() const;

 private:
  std::string path_;
  bool kept_ = false;
  std::string text_;  // the whole list when kept
};

// Expands one name into its documents (ExpandName, or the program's, which
// also reads "-" from standard input).
using ExpandFunc = std::function<Status(const std::string& name, std::vector<Document>& into)>;

struct DocumentInputs::Impl {
  Impl(std::vector<Document> given, std::shared_ptr<const InputList> list, Shard shard, ExpandFunc expand = {});

  Result<std::optional<BatchInput>> next();
  const Document* peek();
  Result<std::size_t> count() const;

 private:
  Result<std::optional<BatchInput>> fetch();
  Status expandEntry(const std::string& entry, std::vector<Document>& into) const;

  std::vector<Document> given_;
  std::size_t nextGiven_ = 0;
  std::shared_ptr<const InputList> list_;
  std::optional<InputList::Reader> reader_;
  Shard shard_;
  ExpandFunc expand_;
  std::vector<Document> pending_;  // the rest of a list entry's documents
  std::size_t nextPending_ = 0;
  std::optional<Result<std::optional<BatchInput>>> ahead_;  // what peek() read
};

}  // namespace zelvora
