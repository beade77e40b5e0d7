// Files written whole or not at all: output goes to a temporary file beside
// the target and is renamed into place only when complete, so a failure
// never leaves a truncated file at the user's path and never removes the
// user's existing file first.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "zelvora/error.h"

namespace zelvora {

// Twelve hex digits from the system's random source, for temporary names
// no other writer picks.
std::string randomSuffix();

class AtomicFile {
 public:
  // Creates the target's parent directories (0755 before the umask) and a
  // new temporary file beside it.
  static zelvora::Result<std::unique_ptr<AtomicFile>> create(const std::string& path);
  // Proves that path could be written now, without touching it: its
  // directories are created and a temporary file is made beside it and
  // removed again. Fails with the message writing it would fail with.
  static zelvora::Status probe(const std::string& path);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The stream a renderer writes; it knows its file, so a renderer that
  // produces the file another way (a download) can discard it.
  struct fileStream : std::ofstream {
    AtomicFile* owner = nullptr;
  };
  std::ostream& stream() { return f_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames the temporary file over the target.
  zelvora::Status commit();
  // Like commit, but only when the target does not exist yet, decided
  // atomically even against other processes (a hard link, or a rename that
  // refuses to replace): false when the target was there, and the
  // temporary file is dropped.
  zelvora::Result<bool> commitIfAbsent();
  // Drops the temporary file; the target is left as it was.
  void discard();
  // True once committed or discarded.
  bool closed() const { return done_; }

 private:
  AtomicFile(std::string path, std::string tmp) : path_(std::move(path)), tmp_(std::move(tmp)) { f_.owner = this; }
  // Flushes and closes the temporary file; on failure drops it.
  zelvora::Status finishWriting();
  std::string path_;
  std::string tmp_;
  fileStream f_;
  bool done_ = false;
};

}  // namespace zelvora
