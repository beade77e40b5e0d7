// What the done-record and a run know an input by: a local file by its real
// path, whatever path named it; any other input by its label.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "batch/world.h"
#include "zelvora/documents.h"

namespace zelvora {

// A local file: named by a path and read from the disk.
bool isLocalFile(const Document& doc);

class RecordKeys {
 public:
  // outDir: the output folder, whose real path keys are relative to (so
  // that the folders can move together); empty or unresolved: absolute keys.
  RecordKeys(BatchDisk& disk, const std::string& outDir);

  // A local file's real path: that of its folder, resolved once per folder
  // (a batch names thousands of files in a few folders), and its name (a
  // link to the file itself is a name of its own); nothing for any other
  // input, or when the folder does not resolve.
  std::optional<std::string> realPathOf(const Document& doc);
  // The key of doc, given its realPathOf.
  std::string keyOf(const Document& doc, const std::optional<std::string>& real) const;
  // The label earlier runs knew doc by when it differs from its key; "" else.
  static std::string aliasOf(const Document& doc, const std::string& key) { return key == doc.Label ? "" : doc.Label; }

 private:
  BatchDisk& disk_;
  std::string realOutDir_;
  std::unordered_map<std::string, std::optional<std::string>> realFolders_;
};

}  // namespace zelvora
