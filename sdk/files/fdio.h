// File descriptors and directory streams held and written whole: owners
// that close them, documents opened without waiting on a FIFO, and a write
// that goes on after short counts and interrupts.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zelvora/error.h"

namespace zelvora {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  // Hands the descriptor over; this owner holds none after.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// An open directory stream, closed when it goes out of scope.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Everything readable from fd; errors read "read NAME: reason".
zelvora::Result<std::string> readAll(int fd, const std::string& name);

// A FIFO, a device or a socket: a file no document is read from (its open
// may wait for a writer, its content may never end).
bool isSpecialFile(mode_t mode);
// "PATH: not a regular file"
zelvora::Error notRegularFile(const std::string& path);
// A local document opened for reading without ever waiting in open (a FIFO
// would wait for a writer): a special file is refused before a byte is read
// with notRegularFile; a folder is opened (reading it fails). Errors of
// open read "open PATH: no such file or directory" and the like.
zelvora::Result<OwnedFd> openDocumentFile(const std::string& path);

// A file of no name in the temporary folder ($TMPDIR, else /tmp), open for
// reading and writing and gone when closed; what holds it says what it is
// for (purpose: "a local copy of s3://b/k"). Errors read "PURPOSE in
// FOLDER: no space left on device" and the like.
zelvora::Result<OwnedFd> unnamedTempFile(const std::string& purpose);

// Up to n bytes of fd from offset (pread): fewer only where the file ends.
// Errors read "read NAME: input/output error" and the like.
zelvora::Result<std::string> readRange(int fd, std::uint64_t offset, std::size_t n, const std::string& name);

// Writes all of text to fd; errors read "write PATH: no space left on
// device" and the like.
zelvora::Status writeAll(int fd, std::string_view text, const std::string& path);

}  // namespace zelvora
