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
// Inputs being processed: a file per output name in the subfolder Taken,
// locked by the run processing it and holding the last entry that run
// wrote, so runs into one folder share the work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/world.h"
#include "zelvora/batch.h"
#include "files/fdio.h"
#include "zelvora/error.h"

namespace zelvora {

inline constexpr std::string_view doneDirName = doneFolderName;

class DoneRecord final : public DoneStore {
 public:
  ~DoneRecord() override;
  DoneRecord(const DoneRecord&) = delete;
  DoneRecord& operator=(const DoneRecord&) = delete;

  // The record of outDir; creates the folder (and outDir) when create is set.
  static zelvora::Result<std::unique_ptr<DoneRecord>> open(const std::string& outDir, bool create);
  // True when outDir already holds a record.
  static bool existsIn(const std::string& outDir);

  // The output name of label: the one it claimed before, or else the first
  // of stem + suffix, stem-2 + suffix, stem-3 + suffix, ... that no other
  // label holds, claimed now (only looked up when reserve is off). A name
  // held by alias (what earlier runs called the input) is label's too.
  zelvora::Result<Claim> claimName(const std::string& label, const std::string& stem, const std::string& suffix,
                                   bool reserve = true, const std::string& alias = {}) override;
  // Records e as done: a line of this process's journal, which supersedes
  // what was known of its name.
  zelvora::Status write(const DoneEntry& e) override;
  // A lock (flock) on the name's file in Taken/, held while the input is
  // processed; the file holds the last entry its holder left.
  zelvora::Result<std::unique_ptr<Lease>> take(const std::string& name) override;

 private:
  struct journals;
  DoneRecord(std::string dir, OwnedFd fd);

  std::string dir_;
  OwnedFd fd_;  // the folder, open to read entries by name; none when it is not there (yet)
  std::unique_ptr<journals> journals_;
};

}  // namespace zelvora
