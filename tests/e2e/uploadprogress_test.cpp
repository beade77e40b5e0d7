// A long upload at a terminal: the spinner line tells the bytes sent of
// the whole, the rate and the time left while the file goes out. The
// service here is a loopback stub that reads uploads slowly, so the upload
// takes a few seconds whatever the machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <vector>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

// Answers one POST /upload after reading its body at about rate bytes a
// second, with a file handle.
class slowUploadSink {
 public:
  explicit slowUploadSink(std::size_t rate) : rate_(rate) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Small buffers, so the bytes the client counts as sent are near what
    // the sink has read.
    int small = 64 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~slowUploadSink() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t bodyBytes() const { return body_; }

 private:
  void serve() {
    int c = -1;
    while (!stop_ && c < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (c < 0) return;
    std::string head;
    std::vector<char> buf(std::max<std::size_t>(rate_ / 20, 16 * 1024));
    std::size_t length = 0;
    std::size_t got = 0;
    bool inBody = false;
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      // A twentieth of a second's bytes every twentieth of a second.
      ssize_t n = read(c, buf.data(), inBody ? rate_ / 20 : buf.size());
      if (n <= 0) break;
      if (!inBody) {
        head.append(buf.data(), static_cast<std::size_t>(n));
        auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        auto cl = head.find("Content-Length: ");
        if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
        if (head.find("Expect: 100-continue") != std::string::npos) {
          const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
          (void)!write(c, cont, sizeof cont - 1);
        }
        got = head.size() - end - 4;
        inBody = true;
      } else {
        got += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (inBody && got >= length) {
        body_ = got;
        std::string reply = R"({"file_id":"zelvora://slow-upload"})";
        std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
        (void)!write(c, r.data(), r.size());
        break;
      }
    }
    close(c);
  }

  std::size_t rate_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> body_{0};
  std::thread thread_;
};

TEST(uploadProgress, aLongUploadShowsBytesRateAndTimeLeft) {
  tempDir dir;
  // 16 MB at about 4 MB a second: some four seconds on the wire, more
  // than what the transport can hold in its buffers.
  std::string big = dir.str() + "/big.pdf";
  {
    std::ofstream f(big, std::ios::binary);
    std::string block(1000 * 1000, 'x');
    for (int i = 0; i < 16; i++) f << block;
  }
  slowUploadSink sink(4 * 1000 * 1000);
  ptyOptions o;
  o.args = {"upload", big};
  o.cols = 160;
  o.pipeStdout = true;
  o.env = {{"ZELVORA_BASE_URL", sink.url()}, {"ZELVORA_API_KEY", "zk-test"}};
  auto r = runPty(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_EQ(r.out, "zelvora://slow-upload\n");
  EXPECT_GE(sink.bodyBytes(), 16u * 1000 * 1000);
  // The spinner's frames: the bytes sent of the whole, then, once a
  // second has passed, the rate and the time left.
  EXPECT_THAT(r.tty, HasSubstr("uploading "));
  EXPECT_THAT(r.tty, HasSubstr(" of 16.0 MB"));
  EXPECT_THAT(r.tty, HasSubstr("MB/s · "));
  EXPECT_THAT(r.tty, HasSubstr("s left"));
  // And none of it is left on the screen.
  for (const auto& row : screenRows(r.tty, 160)) EXPECT_THAT(row, ::testing::Not(HasSubstr(" of 16.0 MB"))) << row;
}

}  // namespace
