// Test fixtures for code that writes to a terminal or a pipe: a pipe and a
// raw pseudo-terminal whose drain() returns the bytes written so far.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// Everything readable on fd now (fd is non-blocking).
inline std::string readAvailable(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// A pipe whose write end stands in for a stream.
struct pipePair {
  int r = -1, w = -1;
  pipePair() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
    ::fcntl(r, F_SETFL, O_NONBLOCK);
  }
  ~pipePair() {
    ::close(r);
    ::close(w);
  }
  pipePair(const pipePair&) = delete;
  pipePair& operator=(const pipePair&) = delete;
  std::string drain() const { return readAvailable(r); }
};

// A pseudo-terminal in raw mode, so the bytes written to the slave arrive
// at the master unchanged. cols: the width it reports; 0 reports none.
struct ptyPair {
  int master = -1, slave = -1;
  explicit ptyPair(unsigned short cols = 0) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = cols;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, cols > 0 ? &ws : nullptr), 0);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~ptyPair() {
    ::close(slave);
    ::close(master);
  }
  ptyPair(const ptyPair&) = delete;
  ptyPair& operator=(const ptyPair&) = delete;
  std::string drain() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the line discipline pass the bytes on
    return readAvailable(master);
  }
};
