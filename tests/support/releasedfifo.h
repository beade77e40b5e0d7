// A FIFO for tests of code that must never wait on one: while it lives, a
// helper opens it for writing whenever a reader waits in open and closes it
// at once, so code that opens and reads it anyway sees an empty file (and
// the test fails on what it got) instead of hanging the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class releasedFifo {
 public:
  explicit releasedFifo(std::string path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!made_) return;
    helper_ = std::thread([this] {
      while (!stop_) {
        // Succeeds only while a reader has the FIFO open.
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~releasedFifo() {
    stop_ = true;
    if (helper_.joinable()) helper_.join();
  }
  releasedFifo(const releasedFifo&) = delete;
  releasedFifo& operator=(const releasedFifo&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::thread helper_;
};
