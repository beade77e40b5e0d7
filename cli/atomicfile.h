// Files written whole or not at all: output goes to a temporary file beside
// the target and is renamed into place only when complete, so a failure
// never leaves a truncated file at the user's path and never removes the
// user's existing file first.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "zelvora/error.h"

class atomicFile {
 public:
  // Creates the target's parent directories (0755 before the umask) and a
  // new temporary file beside it.
  static zelvora::Result<std::unique_ptr<atomicFile>> create(const std::string& path);
  ~atomicFile();  // removes the temporary file unless committed
  atomicFile(const atomicFile&) = delete;
  atomicFile& operator=(const atomicFile&) = delete;

  // The stream a renderer writes; it knows its file, so a renderer that
  // produces the file another way (a download) can discard it.
  struct fileStream : std::ofstream {
    atomicFile* owner = nullptr;
  };
  std::ostream& stream() { return f_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames the temporary file over the target.
  zelvora::Status commit();
  // Drops the temporary file; the target is left as it was.
  void discard();
  // True once committed or discarded.
  bool closed() const { return done_; }

 private:
  atomicFile(std::string path, std::string tmp) : path_(std::move(path)), tmp_(std::move(tmp)) { f_.owner = this; }
  std::string path_;
  std::string tmp_;
  fileStream f_;
  bool done_ = false;
};
