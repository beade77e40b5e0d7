// The done-record of an output directory: which input each output file
// belongs to and what made it, so that a later run can skip an input whose
// document and request are unchanged, and so that every input keeps its
// output name from run to run.
//
// It lives in the hidden folder .zelvora-done of the output directory.
// Names: one small JSON file per output name (the name in lower case). An
// input claims a name by creating that file atomically (a hard link of a
// finished temporary file, which fails when the name is taken), so any
// number of processes (shards on other machines included) can share the
// directory: a name belongs to exactly one label, the first to claim it,
// for good. The file is written once and never changed.
// Finished entries: JSON lines appended to a journal of the writing
// process in the subfolder Journal (a name no lower-cased output name can
// take). A later run reads the journals in one pass instead of one file per
// input; of several entries for a name the one with the highest "seq" holds.
// Each writer holds a lock on its journal; journals whose writers are gone
// are merged into one when they grow many. Temporary files carry random
// names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fdio.h"
#include "zelvora/error.h"

inline constexpr std::string_view doneDirName = ".zelvora-done";

// The identity of a document: its content digest and, for a local file,
// the file's size and modification time, which let a later run trust the
// digest without reading the file again.
struct contentStamp {
  std::string digest;        // SHA-256 hex of the file, or of the handle for a remote input
  std::int64_t size = -1;    // -1: not a local file
  std::int64_t mtimeNs = 0;  // 0: do not trust size and time; read the file
};

struct doneEntry {
  std::string input;   // the label
  std::string output;  // the file name in the output directory
  // Empty while the name is only claimed (the input never finished).
  contentStamp content;
  std::string body;  // digest of the request (endpoint, mode and body)
  std::string form;  // the output form the file holds ("md", "payload", ...)
  std::string jobID;
  std::int64_t pages = 0;
  double credits = 0;
  std::int64_t seq = 0;  // order among the journal lines for one name; 0: none

  bool finished() const { return !content.digest.empty(); }
};

// The stamp of what an input names now. Local files are stat'ed, and read
// for their digest unless known can vouch for them (same size and time);
// a remote input's digest is that of its handle, and a document held in
// memory (read from standard input) that of its bytes.
zelvora::Result<contentStamp> stampOf(std::string_view label, std::string_view handle, const contentStamp* known,
                                      const std::string* document = nullptr);

// The stamp of an input when known vouches for it without reading the
// document: a remote input, or a local file of the same size and time.
std::optional<contentStamp> vouchedStamp(std::string_view label, std::string_view handle, const contentStamp& known);

class doneRecord {
 public:
  ~doneRecord();
  doneRecord(const doneRecord&) = delete;
  doneRecord& operator=(const doneRecord&) = delete;

  // The record of outDir; creates the folder (and outDir) when create is set.
  static zelvora::Result<std::unique_ptr<doneRecord>> open(const std::string& outDir, bool create);
  // True when outDir already holds a record.
  static bool existsIn(const std::string& outDir);

  struct claim {
    std::string name;                  // the input's output file name
    std::optional<doneEntry> entry;    // what an earlier run recorded for it
  };
  // The output name of label: the one it claimed before, or else the first
  // of stem + suffix, stem-2 + suffix, stem-3 + suffix, ... that no other
  // label holds, claimed now (only looked up when reserve is off).
  zelvora::Result<claim> claimName(const std::string& label, const std::string& stem, const std::string& suffix,
                                   bool reserve = true);
  // Records e as done: a line of this process's journal, which supersedes
  // what was known of its name.
  zelvora::Status write(const doneEntry& e);

 private:
  struct journals;
  doneRecord(std::string dir, ownedFd fd);

  std::string dir_;
  ownedFd fd_;  // the folder, open to read entries by name; none when it is not there (yet)
  std::unique_ptr<journals> journals_;
};
