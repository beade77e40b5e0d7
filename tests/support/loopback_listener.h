// Test fixture: a TCP listener on a free loopback port. It accepts on a
// thread of its own and serves every connection on another thread with the
// function it was given; destroying it wakes every wait it offers and joins
// every thread. The servers of the library's tests and benchmarks sit on it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

class loopbackListener {
 public:
  // serve(fd, n) answers the n-th accepted connection (counted from 1); the
  // listener closes fd when serve returns. Declare the listener after every
  // member serve uses, so that it stops first.
  using serveFunc = std::function<void(int fd, int n)>;

  explicit loopbackListener(serveFunc serve) : serve_(std::move(serve)) {
    lfd_ = listenOnLoopback(64, port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~loopbackListener() {
    stopping_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
    std::list<std::thread> ts;
    {
      std::lock_guard l(mu_);
      ts.swap(conns_);
    }
    for (auto& t : ts) t.join();
    ::close(lfd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  loopbackListener(const loopbackListener&) = delete;
  loopbackListener& operator=(const loopbackListener&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return accepted_.load(); }
  bool stopping() const { return stopping_.load(); }

  // Waits until fd is readable or the listener stops; false when stopping
  // (or, with a time limit, when nothing came).
  bool waitReadable(int fd, int timeoutMs = -1) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(p, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (stopping_ || (p[1].revents & POLLIN)) return false;
      return n > 0;
    }
  }

  // Waits until the listener stops.
  void waitStop() const {
    pollfd p{wake_[0], POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // Sleeps d unless the listener stops first.
  void pause(std::chrono::milliseconds d) const {
    pollfd p{wake_[0], POLLIN, 0};
    if (d.count() > 0) ::poll(&p, 1, static_cast<int>(d.count()));
  }

  // A socket listening on a free loopback port with the given backlog; the
  // port is stored in port.
  static int listenOnLoopback(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
  }

  static bool sendAll(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void acceptLoop() {
    while (waitReadable(lfd_)) {
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int n = ++accepted_;
      std::lock_guard l(mu_);
      conns_.emplace_back([this, fd, n] {
        serve_(fd, n);
        ::close(fd);
      });
    }
  }

  serveFunc serve_;
  int lfd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::list<std::thread> conns_;
};
