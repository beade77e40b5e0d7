// A scripted HTTP/1.1 server on loopback for the library's tests: each test
// queues the replies it wants (with delays, dropped connections, truncated
// or hanging bodies) and reads back every request as it arrived, byte for
// byte; and a client of it. Included by tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "scopedenv.h"
#include "zelvora/client.h"
#include "zelvora/http.h"

namespace zelvora::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query (or an absolute URL via a proxy)
  std::string path;    // target without the query
  std::string query;   // after "?", "" when none
  Header header;
  std::vector<std::pair<std::string, std::string>> rawHeaders;  // names as sent, in order
  std::string body;     // decoded when chunked
  int connection = 0;   // 1 for the first accepted connection, and so on
};

struct Reply {
  enum class Action {
    Normal,     // status, headers, body
    Close,      // read the request, then close without answering
    Truncate,   // announce body.size() + 100 bytes, send body, close
    Hang,       // read the request, never answer
    HangInBody  // send the head and body, announce 100 more bytes, never finish
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering
  Action action = Action::Normal;

  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
  }
  static Reply of(Action a) {
    Reply r;
    r.action = a;
    return r;
  }
  Reply& header(std::string n, std::string v) {
    headers.emplace_back(std::move(n), std::move(v));
    return *this;
  }
};

class TestServer {
 public:
  TestServer() = default;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return listener_.port(); }
  std::string url() const { return listener_.url(); }

  // Replies are used in order; when the queue is empty the default reply
  // (200 with {}) answers.
  void push(Reply r) {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(r));
  }
  void setDefault(Reply r) {
    std::lock_guard l(mu_);
    default_ = std::move(r);
  }
  // Computes each reply from the request instead of the queue.
  void setHandler(std::function<Reply(const RecordedRequest&)> h) {
    std::lock_guard l(mu_);
    handler_ = std::move(h);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard l(mu_);
    return reqs_;
  }
  std::size_t requestCount() const {
    std::lock_guard l(mu_);
    return reqs_.size();
  }
  int connections() const { return listener_.connections(); }

  // Waits until n requests have arrived (or the limit passes).
  bool waitRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return reqs_.size() >= n; });
  }

 private:
  // Reads more bytes into buf; false at the end of the connection or stop.
  bool fill(int fd, std::string& buf) {
    if (!listener_.waitReadable(fd)) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  bool readRequest(int fd, std::string& buf, RecordedRequest& r) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd, buf)) return false;
    }
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      auto c = line.find(':');
      if (c == std::string::npos) continue;
      std::string name = line.substr(0, c);
      std::string value = line.substr(c + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      r.rawHeaders.emplace_back(name, value);
      r.header.add(name, value);
    }
    if (r.header.get("Transfer-Encoding") == "chunked") {
      for (;;) {
        std::size_t le;
        while ((le = buf.find("\r\n")) == std::string::npos) {
          if (!fill(fd, buf)) return false;
        }
        std::size_t size = std::stoul(buf.substr(0, le), nullptr, 16);
        buf.erase(0, le + 2);
        while (buf.size() < size + 2) {
          if (!fill(fd, buf)) return false;
        }
        r.body += buf.substr(0, size);
        buf.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (auto cl = r.header.get("Content-Length"); !cl.empty()) {
      std::size_t want = std::stoull(cl);
      while (buf.size() < want) {
        if (!fill(fd, buf)) return false;
      }
      r.body = buf.substr(0, want);
      buf.erase(0, want);
    }
    return true;
  }

  void serve(int fd, int id) {
    std::string buf;
    for (;;) {
      RecordedRequest r;
      r.connection = id;
      if (!readRequest(fd, buf, r)) break;
      Reply rep;
      {
        std::lock_guard l(mu_);
        if (handler_) {
          rep = handler_(r);
        } else if (!queue_.empty()) {
          rep = std::move(queue_.front());
          queue_.pop_front();
        } else {
          rep = default_;
        }
        reqs_.push_back(r);
      }
      cv_.notify_all();
      listener_.pause(rep.delay);
      if (listener_.stopping()) break;
      if (rep.action == Reply::Action::Close) break;
      if (rep.action == Reply::Action::Hang) {
        listener_.waitStop();
        break;
      }
      std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " Status\r\n";
      bool hasLength = false;
      for (const auto& [n, v] : rep.headers) {
        out += n + ": " + v + "\r\n";
        if (strcasecmp(n.c_str(), "Content-Length") == 0) hasLength = true;
      }
      std::size_t announced = rep.body.size();
      if (rep.action == Reply::Action::Truncate || rep.action == Reply::Action::HangInBody) announced += 100;
      if (!hasLength) out += "Content-Length: " + std::to_string(announced) + "\r\n";
      out += "\r\n";
      out += rep.body;
      if (!loopbackListener::sendAll(fd, out)) break;
      if (rep.action == Reply::Action::Truncate) break;
      if (rep.action == Reply::Action::HangInBody) {
        listener_.waitStop();
        break;
      }
      bool close = false;
      for (const auto& [n, v] : rep.headers) {
        if (strcasecmp(n.c_str(), "Connection") == 0 && strcasecmp(v.c_str(), "close") == 0) close = true;
      }
      if (close) break;
    }
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Reply> queue_;
  Reply default_ = Reply::json(200, "{}");
  std::function<Reply(const RecordedRequest&)> handler_;
  std::vector<RecordedRequest> reqs_;
  loopbackListener listener_{[this](int fd, int n) { serve(fd, n); }};  // last: stops first
};

// A client of the server with fast retries and none of the environment's
// settings.
inline Client testClient(const TestServer& s, std::vector<Option> extra = {}) {
  scopedEnv base("ZELVORA_BASE_URL", nullptr);
  scopedEnv log("ZELVORA_LOG", nullptr);
  std::vector<Option> opts{WithBaseURL(s.url()), WithRetryBase(std::chrono::milliseconds(1))};
  for (auto& o : extra) opts.push_back(std::move(o));
  return New("sk-test", opts);
}

// A listening socket that never accepts and whose queue is full, so that a
// connection attempt to it stays in progress (its SYN is dropped).
class StuckListener {
 public:
  StuckListener() {
    lfd_ = loopbackListener::listenOnLoopback(0, port_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int i = 0; i < 3; i++) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~StuckListener() {
    for (int c : fillers_) ::close(c);
    ::close(lfd_);
  }
  StuckListener(const StuckListener&) = delete;
  StuckListener& operator=(const StuckListener&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int lfd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace zelvora::testing
