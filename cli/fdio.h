// File descriptors and directory streams held and written whole: owners
// that close them, and a write that goes on after short counts and
// interrupts.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zelvora/error.h"

class ownedFd {
 public:
  ownedFd() = default;
  explicit ownedFd(int fd) : fd_(fd) {}
  ownedFd(ownedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ownedFd& operator=(ownedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  ~ownedFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// An open directory stream, closed when it goes out of scope.
struct dirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using dirHandle = std::unique_ptr<DIR, dirCloser>;

// Writes all of text to fd; errors read "write PATH: no space left on
// device" and the like.
zelvora::Status writeAll(int fd, std::string_view text, const std::string& path);
