// The dispatcher seen from outside: the built binary's output streams and
// exit status for help, version, command-line errors and the run settings,
// and a run of the version command against a small loopback HTTP stub.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string apiHint =
    "\n  API options are not flags. Find the key with 'zelvora search <words>' and pass it with --set key=value";

int countFailLines(const std::string& err) {
  int n = 0;
  std::size_t at = 0;
  while ((at = err.find("✖ ", at)) != std::string::npos) {
    n++;
    at++;
  }
  return n;
}

// Answers every HTTP request on a loopback port with one fixed reply, or
// holds the connection open without answering; records the request heads.
class stubServer {
 public:
  stubServer(int status, std::string body, bool hang = false)
      : status_(status), body_(std::move(body)), hang_(hang) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~stubServer() {
    char b = 0;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
    for (int c : held_) close(c);
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(q, 2, 5000) <= 0 || q[1].revents != 0) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard l(mu_);
        requests_.push_back(head);
      }
      if (hang_) {
        held_.push_back(c);
        continue;
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status_) + " Stub\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }

  int status_;
  std::string body_;
  bool hang_;
  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

TEST(dispatch, versionFlag) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = runZelvora({flag});
    EXPECT_TRUE(r.exitedWith(0)) << flag << r.err;
    EXPECT_EQ(r.out, "zelvora 0.2.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(dispatch, mainHelpWithoutACommandWord) {
  auto help = runZelvora({"--help"});
  ASSERT_TRUE(help.exitedWith(0)) << help.err;
  EXPECT_THAT(help.out, StartsWith("zelvora — documents in, structured data out\n"));
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos);  // piped: no colour
  EXPECT_EQ(help.err, "");
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-q"}, {"-h"}, {"-o", "json"}, {"--color=never"}}) {
    auto r = runZelvora(args);
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(dispatch, commandHelpWithTheWordBeforeOrAfter) {
  auto a = runZelvora({"version", "--help"});
  auto b = runZelvora({"--help", "version"});
  ASSERT_TRUE(a.exitedWith(0)) << a.err;
  ASSERT_TRUE(b.exitedWith(0)) << b.err;
  EXPECT_THAT(a.out, StartsWith("zelvora version — CLI and API versions\n"));
  EXPECT_EQ(a.out, b.out);
  // The value after a global value flag is passed over: json is not the word.
  auto c = runZelvora({"-o", "json", "parse", "--help"});
  EXPECT_TRUE(c.exitedWith(0)) << c.err;
  EXPECT_THAT(c.out, StartsWith("zelvora parse — "));
  // Help skips the run-setting checks.
  auto d = runZelvora({"parse", "--help", "-o", "xml", "-j", "0"});
  EXPECT_TRUE(d.exitedWith(0)) << d.err;
  EXPECT_EQ(d.out, c.out);
}

struct refusal {
  std::vector<std::string> args;
  std::string err;
};

// A mistyped command, flag or fixed value keeps its message and gains one
// line naming what was most likely meant, only when one word is clearly
// closest.
TEST(dispatch, misspellingsNameTheWordMeant) {
  const std::vector<refusal> cases = {
      {{"pars", "a.pdf"}, "✖ unknown command \"pars\"\n  run 'zelvora --help'\n  did you mean 'parse'?\n"},
      {{"-q", "extrct"}, "✖ unknown command \"extrct\"\n  run 'zelvora --help'\n  did you mean 'extract'?\n"},
      {{"verison"}, "✖ unknown command \"verison\"\n  run 'zelvora --help'\n  did you mean 'version'?\n"},
      // job and jobs are as near: no suggestion.
      {{"jobz"}, "✖ unknown command \"jobz\"\n  run 'zelvora --help'\n"},
      {{"report.pdf"}, "✖ unknown command \"report.pdf\"\n  run 'zelvora --help'\n"},
      {{"parse", "a.pdf", "--out-dri", "out"}, "✖ parse: unknown flag --out-dri" + apiHint + "\n  did you mean '--out-dir'?\n"},
      {{"parse", "a.pdf", "--skip-don"}, "✖ parse: unknown flag --skip-don" + apiHint + "\n  did you mean '--skip-done'?\n"},
      {{"parse", "--chunk-szie=9"}, "✖ parse: unknown flag --chunk-szie" + apiHint + "\n  did you mean '--chunk-size'?\n"},
      {{"extract", "--citation"}, "✖ extract: unknown flag --citation" + apiHint + "\n  did you mean '--citations'?\n"},
      {{"parse", "--no-page-marker"}, "✖ parse: unknown flag --no-page-marker" + apiHint + "\n  did you mean '--no-page-markers'?\n"},
      {{"--verbos", "parse"}, "✖ parse: unknown flag --verbos" + apiHint + "\n  did you mean '--verbose'?\n"},
      {{"--jsn"}, "✖ unknown flag --jsn" + apiHint + "\n"},
      {{"parse", "-o", "jsn"}, "✖ --output: \"jsn\" is not one of auto | pretty | md | json | payload | id | jsonl | csv\n"
                               "  did you mean 'json'?\n"},
      {{"parse", "-o", "jsnl"}, "✖ --output: \"jsnl\" is not one of auto | pretty | md | json | payload | id | jsonl | csv\n"
                                "  did you mean 'jsonl'?\n"},
      // Fixed values of the request, through a flag or --set: checked before
      // anything is read or sent.
      {{"parse", "a.pdf", "--chunk", "pages"},
       "✖ retrieval.chunking.chunk_mode: \"pages\" is not one of variable | section | page | page_sections | block | "
       "disabled\n  did you mean 'page'?\n  zelvora schema parse <word> lists the fields; --force sends the request anyway\n"},
      {{"parse", "a.pdf", "-S", "settings.model=r1"},
       "✖ settings.model: \"r1\" is not one of r-1 | legacy\n  did you mean 'r-1'?\n"
       "  zelvora schema parse <word> lists the fields; --force sends the request anyway\n"},
      {{"schema", "extrat"}, "✖ unknown endpoint \"extrat\". One of parse, extract, split, classify, edit\n"
                             "  did you mean 'extract'?\n"},
      {{"parse", "a.pdf", "--tables", "markdown"},
       "✖ formatting.table_output_format: \"markdown\" is not one of dynamic | md | html | json | jsonbbox | csv\n"
       "  zelvora schema parse <word> lists the fields; --force sends the request anyway\n"},
  };
  for (const auto& tc : cases) {
    std::string shown;
    for (const auto& a : tc.args) shown += "[" + a + "]";
    auto r = runZelvora(tc.args);
    EXPECT_TRUE(r.exitedWith(1)) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, tc.err) << shown;
  }
}

TEST(dispatch, commandLineRefusals) {
  // The document commands also write jsonl; the other commands do not.
  const std::string outputMsg = " is not one of auto | pretty | md | json | payload | id | jsonl | csv\n";
  const std::vector<refusal> cases = {
      {{"help"}, "✖ unknown command \"help\"\n  run 'zelvora --help'\n"},
      {{"", "parse"}, "✖ unknown command \"\"\n  run 'zelvora --help'\n"},
      {{"Parse"}, "✖ unknown command \"Parse\"\n  run 'zelvora --help'\n  did you mean 'parse'?\n"},
      // s is not a global short letter, so schema.json is the command word.
      {{"-s", "schema.json", "extract", "a.pdf"}, "✖ unknown command \"schema.json\"\n  run 'zelvora --help'\n"},
      // An attached value skips nothing: -ojson then parse.
      {{"--output=json", "bogus"}, "✖ unknown command \"bogus\"\n  run 'zelvora --help'\n"},
      {{"--bogus"}, "✖ unknown flag --bogus" + apiHint + "\n"},
      {{"-o"}, "✖ -o needs a value\n"},
      {{"parse", "--bogus"}, "✖ parse: unknown flag --bogus" + apiHint + "\n"},
      {{"parse", "--help", "--bogus"}, "✖ parse: unknown flag --bogus" + apiHint + "\n"},
      {{"extract", "a.pdf", "--chunk=page"}, "✖ extract: unknown flag --chunk" + apiHint + "\n"},
      {{"parse", "a.pdf", "--chunk"}, "✖ parse: --chunk needs a value\n"},
      {{"parse", "-p"}, "✖ parse: -p needs a value\n"},
      {{"parse", "-qz"}, "✖ parse: unknown flag -z" + apiHint + "\n"},
      {{"parse", "-o", "xml"}, "✖ --output: \"xml\"" + outputMsg},
      {{"parse", "-o=json"}, "✖ --output: \"=json\"" + outputMsg + "  did you mean 'json'?\n"},
      {{"parse", "-o", "JSON"}, "✖ --output: \"JSON\"" + outputMsg + "  did you mean 'json'?\n"},
      {{"jobs", "-o", "xml"}, "✖ --output: \"xml\" is not one of auto | pretty | md | json | payload | id\n"},
      {{"parse", "--output", "a\tb\n"}, "✖ --output: \"a\\tb\\n\"" + outputMsg},
      {{"parse", "-j", "0"}, "✖ --jobs: \"0\" is not a positive integer\n"},
      {{"parse", "-j", "-3"}, "✖ --jobs: \"-3\" is not a positive integer\n"},
      {{"parse", "--jobs=four"}, "✖ --jobs: \"four\" is not a positive integer\n"},
      {{"parse", "-j", "99999999999999999999"}, "✖ --jobs: \"99999999999999999999\" is not a positive integer\n"},
      {{"parse", "--timeout", "10"}, "✖ --timeout: missing unit in duration \"10\"\n"},
      {{"parse", "--timeout", "ten"}, "✖ --timeout: invalid duration \"ten\"\n"},
  };
  for (const auto& tc : cases) {
    std::string shown;
    for (const auto& a : tc.args) shown += "[" + a + "]";
    auto r = runZelvora(tc.args);
    EXPECT_TRUE(r.exitedWith(1)) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, tc.err) << shown;
    EXPECT_EQ(countFailLines(r.err), 1) << shown;
  }
}

// The version command goes through the whole run: settings checked, key
// resolved, client built with the base address, service asked.
TEST(dispatch, versionCommandAcceptsTheRunSettings) {
  stubServer api(200, "\"2.4.1\"");
  runOptions o;
  o.args = {"version", "-j", "100", "--timeout", "0", "-o", "", "--output=", "--timeout=-5s", "--base-url",
            api.url() + "//", "--api-key", "k-flag", "-v"};
  o.env = {{"ZELVORA_API_KEY", "k-env"}};
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "zelvora-cli 0.2.0  zelvora-sdk 0.2.0\napi 2.4.1\n");
  EXPECT_THAT(r.err, HasSubstr("api key from --api-key"));
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0], StartsWith("GET /version HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("Authorization: Bearer k-flag\r\n"));
}

TEST(dispatch, baseURLFlagWinsOverTheEnvironment) {
  stubServer flagAPI(200, "\"flag\"");
  stubServer envAPI(200, "\"env\"");
  runOptions o;
  o.args = {"version", "--base-url", flagAPI.url()};
  o.env = {{"ZELVORA_BASE_URL", envAPI.url()}, {"ZELVORA_API_KEY", "k-env"}};
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_THAT(r.out, HasSubstr("api flag\n"));
  EXPECT_TRUE(envAPI.requests().empty());
  ASSERT_EQ(flagAPI.requests().size(), 1u);
  EXPECT_THAT(flagAPI.requests()[0], HasSubstr("Authorization: Bearer k-env\r\n"));

  o.args = {"version"};
  r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_THAT(r.out, HasSubstr("api env\n"));
}

TEST(dispatch, serviceRefusalIsReportedFromTheAPIError) {
  stubServer api(401, R"({"detail":"Invalid API key"})");
  runOptions o;
  o.args = {"version", "--base-url", api.url()};
  auto r = run(o);
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_EQ(r.out, "zelvora-cli 0.2.0  zelvora-sdk 0.2.0\n");
  EXPECT_THAT(r.err, StartsWith("✖ GET /version → 401"));
  EXPECT_THAT(r.err, HasSubstr("\n  run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key\n"));
  EXPECT_EQ(r.err.find("api:"), std::string::npos);  // the wrapping label is not shown
  EXPECT_EQ(countFailLines(r.err), 1);
  // Without a key no credentials go out.
  ASSERT_FALSE(api.requests().empty());
  EXPECT_EQ(api.requests()[0].find("Authorization:"), std::string::npos);
}

TEST(dispatch, interruptOrTerminationDuringARequestReadsInterrupted) {
  for (int sig : {SIGINT, SIGTERM}) {
    stubServer api(200, "", /*hang=*/true);
    runOptions o;
    o.args = {"version", "--base-url", api.url(), "--api-key", "k"};
    o.signal = sig;
    o.signalWhen = "zelvora-cli";
    o.timeLimit = 30s;
    auto r = run(o);
    EXPECT_TRUE(r.signalSent);
    EXPECT_TRUE(r.exitedWith(1)) << sig << " " << r.err;
    EXPECT_EQ(r.err, "✖ interrupted\n");
  }
}

TEST(dispatch, ctrlCAtATerminal) {
  stubServer api(200, "", /*hang=*/true);
  ptyOptions o;
  o.args = {"version", "--base-url", api.url()};
  o.signalWhen = "zelvora-cli";
  o.viaKeyboard = true;
  o.timeLimit = 30s;
  auto r = runPty(o);
  EXPECT_TRUE(r.exitedWith(1)) << r.tty;
  // At a terminal the mark is red.
  EXPECT_THAT(r.tty, HasSubstr("\x1b[31m✖\x1b[0m interrupted\r\n"));
}

}  // namespace
