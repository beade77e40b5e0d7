// Upload throughput and memory against a loopback sink, beside curl -F, and
// connection reuse over sequential small requests.
//
// Build the example uploader first (it runs as a child so that its peak
// resident memory is its own):
//   cmake --build build --target sdk_example_upload upload_bench
//   build/upload_bench
// Counters: mean wall time of the library's uploader and of curl -F, their
// ratio, each child's peak resident memory, and connections (new
// connections the server saw for 200 sequential requests).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/loopback_listener.h"
#include "zelvora/client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// An HTTP/1.1 server that reads and discards request bodies (answering
// "Expect: 100-continue") and replies with a small JSON object.
class SinkServer {
 public:
  std::string url() const { return listener_.url(); }
  int connections() const { return listener_.connections(); }
  long long bodyBytes() const { return bodyBytes_.load(); }

 private:
  void serve(int fd) {
    std::vector<char> buf(1 << 20);
    std::string head;
    for (;;) {
      // Read the head; keep what follows it.
      std::size_t end;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (!listener_.waitReadable(fd)) return;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        head.append(buf.data(), static_cast<std::size_t>(n));
      }
      std::string h = head.substr(0, end);
      std::string rest = head.substr(end + 4);
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      long long want = 0;
      if (auto p = h.find("content-length:"); p != std::string::npos) want = std::stoll(h.substr(p + 15));
      if (h.find("expect: 100-continue") != std::string::npos) {
        loopbackListener::sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      long long have = static_cast<long long>(rest.size());
      head.clear();
      if (have > want) {
        head = rest.substr(static_cast<std::size_t>(want));
        have = want;
      }
      while (have < want) {
        if (!listener_.waitReadable(fd)) return;
        ssize_t n = ::recv(fd, buf.data(), static_cast<std::size_t>(std::min<long long>(want - have, buf.size())), 0);
        if (n <= 0) return;
        have += n;
      }
      bodyBytes_ += want;
      const std::string body = R"({"file_id":"zelvora://bench"})";
      if (!loopbackListener::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body)) {
        return;
      }
    }
  }

  std::atomic<long long> bodyBytes_{0};
  loopbackListener listener_{[this](int fd, int) { serve(fd); }};  // last: stops first
};

// A sparse file of the given size, removed at exit.
struct SparseFile {
  std::string path;
  explicit SparseFile(long long size) {
    path = (fs::temp_directory_path() / ("zelvora-bench-" + std::to_string(::getpid()) + ".bin")).string();
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    (void)!::ftruncate(fd, size);
    ::close(fd);
  }
  ~SparseFile() { ::unlink(path.c_str()); }
};

struct ChildResult {
  int status = -1;
  double maxRssMiB = 0;
};

// Runs a program (argument vector, no shell) with standard output sent to
// /dev/null and reports its exit status and peak resident memory.
ChildResult runChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; e++) envs.emplace_back(*e);
  for (const auto& e : extraEnv) envs.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ChildResult r;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int st = 0;
  rusage ru{};
  ::wait4(pid, &st, 0, &ru);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.maxRssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return r;
}

std::string exampleUploader() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "sdk_example_upload").string();
}

constexpr long long kOneGiB = 1LL << 30;

double millisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The library's uploader and curl -F send the same sparse 1 GiB file to the
// same sink, turn about in every iteration so both see the same machine
// load; one untimed round of each warms the page cache first. Counters:
// mean wall time of each (ms), their ratio, and each one's peak memory.
void BM_Upload1GiB_VsCurlF(benchmark::State& state) {
  SinkServer server;
  SparseFile file(kOneGiB);
  const std::vector<std::string> env{"ZELVORA_BASE_URL=" + server.url(), "ZELVORA_API_KEY=bench"};
  const std::vector<std::string> ours{exampleUploader(), file.path};
  const std::vector<std::string> curl{"curl", "-sS", "-o", "/dev/null", "-F", "file=@" + file.path,
                                      server.url() + "/upload"};
  if (!fs::exists(ours[0])) {
    state.SkipWithError("build the sdk_example_upload target first");
    return;
  }
  if (runChild(ours, env).status != 0 || runChild(curl, env).status != 0) {
    state.SkipWithError("upload failed");
    return;
  }
  double oursMs = 0, curlMs = 0, oursRss = 0, curlRss = 0;
  long long n = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto a = runChild(ours, env);
    oursMs += millisSince(t);
    t = std::chrono::steady_clock::now();
    auto b = runChild(curl, env);
    curlMs += millisSince(t);
    if (a.status != 0 || b.status != 0) {
      state.SkipWithError("upload failed");
      return;
    }
    oursRss = std::max(oursRss, a.maxRssMiB);
    curlRss = std::max(curlRss, b.maxRssMiB);
    n++;
  }
  state.counters["zelvora_ms"] = oursMs / static_cast<double>(n);
  state.counters["curl_ms"] = curlMs / static_cast<double>(n);
  state.counters["ratio"] = oursMs / curlMs;
  state.counters["zelvora_rss_MiB"] = oursRss;
  state.counters["curl_rss_MiB"] = curlRss;
  state.counters["body_GiB"] = static_cast<double>(server.bodyBytes()) / kOneGiB / static_cast<double>(2 * n + 2);
}

void BM_SequentialSmallRequests(benchmark::State& state) {
  SinkServer server;
  zelvora::Client c = zelvora::New("bench", {zelvora::WithBaseURL(server.url())});
  for (auto _ : state) {
    for (int i = 0; i < 200; i++) {
      auto r = c.Do(zelvora::Context::background(), "GET", "/job/abc");
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
    }
  }
  state.counters["connections"] = server.connections();
  state.counters["requests"] = 200.0 * static_cast<double>(state.iterations());
}

BENCHMARK(BM_Upload1GiB_VsCurlF)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialSmallRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
