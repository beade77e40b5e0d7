// Test fixture: npm's s3rver, an S3-compatible server, run through
// scripts/s3rver (which installs it on first use) on a free loopback port
// with a temporary data folder and one bucket. It waits until the server
// answers, and on destruction stops it with its whole process group. The
// library's tests and the end-to-end tests share it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tempfiles.h"

extern char** environ;

class s3Server {
 public:
  // s3rver takes any signature but only this key id.
  static constexpr const char* accessKeyId = "S3RVER";
  static constexpr const char* secretAccessKey = "S3RVER";

  // script empty: scripts/s3rver of the source tree (ZELVORA_SOURCE_DIR).
  explicit s3Server(std::string bucket = "docs", std::string script = "") : bucket_(std::move(bucket)) {
#ifdef ZELVORA_SOURCE_DIR
    if (script.empty()) script = std::string(ZELVORA_SOURCE_DIR) + "/scripts/s3rver";
#endif
    if (script.empty()) {
      error_ = "no scripts/s3rver (ZELVORA_SOURCE_DIR)";
      return;
    }
    if (dir_.path.empty()) {
      error_ = "cannot make a temporary folder";
      return;
    }
    std::filesystem::create_directories(dir_.path / "data");
    start(script);
  }

  ~s3Server() { stop(); }
  s3Server(const s3Server&) = delete;
  s3Server& operator=(const s3Server&) = delete;

  bool ok() const { return port_ > 0; }
  // npm is missing here: a test skips rather than fails.
  bool unavailable() const { return unavailable_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& bucket() const { return bucket_; }
  // "127.0.0.1:PORT", as the emulator's --allow-fetch takes it.
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // The environment that points the AWS tools, and zelvora, at this server,
  // whatever the caller's own AWS_* variables say.
  std::map<std::string, std::string> env() const {
    return {{"AWS_ACCESS_KEY_ID", accessKeyId},
            {"AWS_SECRET_ACCESS_KEY", secretAccessKey},
            {"AWS_SESSION_TOKEN", ""},
            {"AWS_REGION", "us-east-1"},
            {"AWS_ENDPOINT_URL_S3", endpoint()},
            {"AWS_PROFILE", ""}};
  }
  // Where s3rver keeps the bucket's objects.
  std::filesystem::path dataDir() const { return dir_.path / "data"; }

  // Stops the server and its process group (SIGTERM, then SIGKILL after
  // 5 s). Idempotent.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);  // anything of the group still left
    pid_ = -1;
    port_ = 0;
  }

 private:
  void start(const std::string& script) {
    std::string log = (dir_.path / "s3rver.log").string();
    std::vector<std::string> args = {script, "-d", dataDir().string(), "-a", "127.0.0.1", "-p", "0", "--silent",
                                     "--configure-bucket", bucket_};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own, so that stopping it stops node and npm too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, script.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      error_ = "cannot start " + script + ": " + std::strerror(rc);
      return;
    }
    // The first start installs s3rver from npm: allow it a few minutes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    const std::string marker = "S3rver listening on 127.0.0.1:";
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = slurp(log);
      if (auto at = text.find(marker); at != std::string::npos) {
        int port = std::atoi(text.c_str() + at + marker.size());
        if (port > 0 && answers(port)) {
          port_ = port;
          return;
        }
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        unavailable_ = WIFEXITED(status) && WEXITSTATUS(status) == 77;
        error_ = "s3rver exited before it answered: " + slurp(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "s3rver did not answer in time: " + slurp(log);
    stop();
  }

  // Whether an HTTP request to the port gets an HTTP reply.
  static bool answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const char req[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      char buf[16] = {0};
      ok = ::send(fd, req, sizeof req - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req - 1) &&
           ::recv(fd, buf, sizeof buf - 1, MSG_WAITALL) > 5 && std::strncmp(buf, "HTTP/1.", 7) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::string bucket_;
  tempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool unavailable_ = false;
  std::string error_;
};
