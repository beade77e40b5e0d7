// login and logout end to end: keys given directly, the replace prompt in
// pipes and on a terminal, the status form, removing a key, and the
// device-code sign-in against the emulator's sign-in service.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

// A closed loopback port: any sign-in call fails at once.
const std::string noSignin = "http://127.0.0.1:9";

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A home directory of its own for each test, so the default configuration
// path ~/.zelvora/config.yaml is used.
class keys : public ::testing::Test {
 protected:
  fs::path config() const { return home_.path() / ".zelvora" / "config.yaml"; }
  void save(const std::string& content, mode_t mode = 0600) const {
    home_.write(".zelvora/config.yaml", content);
    ::chmod(config().c_str(), mode);
  }
  runOptions opts(std::vector<std::string> args, std::string stdinData = "") const {
    runOptions o;
    o.args = std::move(args);
    o.stdinData = std::move(stdinData);
    o.env = {{"HOME", home_.str()}, {"ZELVORA_STUDIO_API_URL", noSignin}};
    return o;
  }
  ptyOptions ptyOpts(std::vector<std::string> args, std::string typed = "") const {
    ptyOptions o;
    o.args = std::move(args);
    o.stdinData = std::move(typed);
    o.env = {{"HOME", home_.str()}, {"ZELVORA_STUDIO_API_URL", noSignin}};
    o.timeLimit = std::chrono::seconds(30);
    return o;
  }

  tempDir home_;
};

using zelvora::e2e::Emulator;
using zelvora::e2e::LoggedRequest;

// The device-code sign-in against the emulator's sign-in service, which is
// driven through its control interface while the program polls.
class signin : public keys {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.ok()) << emu_.error();
    ASSERT_TRUE(emu_.configure({{"device_interval", 1}, {"device_expires", 600}}));
    tools_.write("empty/.keep", "");
    tools_.write("bin/xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened.tmp\"\n"
                                 "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    ::chmod((tools_.path() / "bin/xdg-open").c_str(), 0755);
  }

  // A sign-in run; PATH holds no URL opener unless withOpener.
  runOptions loginOpts(std::vector<std::string> args, bool withOpener = false) const {
    runOptions o = opts(std::move(args));
    o.env["ZELVORA_STUDIO_API_URL"] = emu_.signinURL() + "/";
    o.env["PATH"] = (tools_.path() / (withOpener ? "bin" : "empty")).string();
    o.timeLimit = std::chrono::seconds(60);
    return o;
  }
  ptyOptions loginPty(std::vector<std::string> args) const {
    ptyOptions o;
    static_cast<runOptions&>(o) = loginOpts(std::move(args));
    o.timeLimit = std::chrono::seconds(60);
    return o;
  }

  std::vector<LoggedRequest> requests(const std::string& op, std::int64_t since = 0) const {
    std::vector<LoggedRequest> out;
    for (auto& r : emu_.requests())
      if (r.op == op && r.seq > since) out.push_back(r);
    return out;
  }
  // The sequence number of the latest request so far.
  std::int64_t mark() const {
    auto rs = emu_.requests();
    return rs.empty() ? 0 : rs.back().seq;
  }
  // Waits until n requests of the operation (after the mark) have been answered.
  std::vector<LoggedRequest> waitFor(const std::string& op, std::size_t n, std::int64_t since = 0) const {
    for (int i = 0; i < 3000; i++) {
      auto rs = requests(op, since);
      std::size_t answered = 0;
      for (auto& r : rs) answered += r.status != 0;
      if (answered >= n) return rs;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no " << n << " answered " << op << " requests";
    return requests(op, since);
  }
  // Starts a program run in the background.
  template <class O>
  std::future<runResult> start(const O& o) const {
    if constexpr (std::is_same_v<O, ptyOptions>) {
      return std::async(std::launch::async, [o] { return runPty(o); });
    } else {
      return std::async(std::launch::async, [o] { return run(o); });
    }
  }
  bool script(const nlohmann::json& s) const { return emu_.scriptReply(s); }

  Emulator emu_;
  tempDir tools_;
};

// The lines a sign-in shows before it starts waiting; the code and the
// approval address are captured.
const std::regex shownRe(
    "^\n  Code   ([A-Z0-9-]+)\n  Open   (http\\S+)\n  The code expires in 10m0s\\.\n\n");

TEST_F(signin, approvedInTheBrowserSavesTheKey) {
  auto fut = start(loginOpts({"login", "--no-browser"}));
  waitFor("signin.deviceCode", 1);
  ASSERT_TRUE(emu_.device("approve", "", {{"api_key", "zk-approved-key-1"}}));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, shownRe)) << r.err;
  const std::string code = m[1], address = m[2];
  EXPECT_EQ(address, emu_.studioURL() + "/device?user_code=" + code);
  EXPECT_EQ(m.suffix().str(), "· Waiting for approval in the browser\n✔ saved API key to " + config().string() + "\n");
  EXPECT_EQ(slurp(config()), "api_key: zk-approved-key-1\n");
  EXPECT_EQ(modeOf(config()), 0600);

  auto starts = requests("signin.deviceCode");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].method, "POST");
  EXPECT_EQ(starts[0].path, "/studio-api/deviceAuth/deviceCode");
  EXPECT_EQ(starts[0].header("content-type"), "application/json");
  EXPECT_EQ(starts[0].header("user-agent"), "zelvora-cli/0.2.0");
  for (auto& p : requests("signin.poll")) EXPECT_EQ(p.path, "/studio-api/deviceAuth/poll");
  // The approval page shows what the program said about itself.
  auto page = emu_.get("/studio/device?user_code=" + code);
  EXPECT_NE(page.body.find("<li>cli_version: 0.2.0</li>"), std::string::npos) << page.body;
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_NE(page.body.find("<li>os: linux amd64</li>"), std::string::npos) << page.body;
#endif
}

TEST_F(signin, codeIsShownEvenWhenQuiet) {
  auto fut = start(loginOpts({"login", "--no-browser", "-q"}));
  waitFor("signin.deviceCode", 1);
  ASSERT_TRUE(emu_.device("approve", "", {{"api_key", "zk-approved-key-2"}}));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, shownRe)) << r.err;
  EXPECT_EQ(m.suffix().str(), "");
  EXPECT_EQ(slurp(config()), "api_key: zk-approved-key-2\n");
}

TEST_F(signin, deniedOrExpiredSavesNothing) {
  struct tc {
    std::string action, msg;
  } cases[] = {
      {"deny", "✖ login denied in the browser\n"},
      {"expire", "✖ the code expired. Run 'zelvora login' again\n"},
  };
  for (const auto& c : cases) {
    save("api_key: sk-old\n");
    auto since = mark();
    auto fut = start(loginOpts({"login", "--no-browser", "--force"}));
    waitFor("signin.poll", 1, since);
    ASSERT_TRUE(emu_.device(c.action));
    auto r = fut.get();
    EXPECT_TRUE(r.exitedWith(1)) << r.err;
    EXPECT_TRUE(r.err.ends_with("· Waiting for approval in the browser\n" + c.msg)) << r.err;
    EXPECT_EQ(slurp(config()), "api_key: sk-old\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(signin, slowDownLengthensTheWait) {
  auto fut = start(loginOpts({"login", "--no-browser"}));
  waitFor("signin.deviceCode", 1);
  ASSERT_TRUE(emu_.device("slow_down", "", {{"count", 2}}));
  waitFor("signin.poll", 2);
  ASSERT_TRUE(emu_.device("approve", "", {{"api_key", "zk-after-slow-down"}}));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(slurp(config()), "api_key: zk-after-slow-down\n");

  // Waits of 1, 1+1 and 2+1 seconds: the interval is added for each
  // slow_down. Only lower bounds: a loaded machine may always be later.
  auto t0 = requests("signin.deviceCode").at(0).tMs;
  auto polls = requests("signin.poll");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].status, 400);
  EXPECT_EQ(polls[1].status, 400);
  EXPECT_EQ(polls[2].status, 200);
  EXPECT_GE(polls[0].tMs - t0, 950);
  EXPECT_GE(polls[1].tMs - polls[0].tMs, 1950);
  EXPECT_GE(polls[2].tMs - polls[1].tMs, 2950);
}

TEST_F(signin, opensTheApprovalAddressInTheBrowser) {
  auto fut = start(loginOpts({"login"}, true));
  waitFor("signin.deviceCode", 1);
  ASSERT_TRUE(emu_.device("approve"));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, shownRe)) << r.err;
  auto opened = tools_.path() / "bin/opened";
  for (int i = 0; i < 3000 && !fs::exists(opened); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(opened), m[2].str() + "\n");
  EXPECT_EQ(slurp(config()), "api_key: " + emu_.key() + "\n");
}

TEST_F(signin, aBrowserThatCannotStartIsOnlyAVerboseLine) {
  for (bool verbose : {false, true}) {
    fs::remove(config());
    auto o = loginOpts({"login"});
    if (verbose) o.args.push_back("-v");
    auto since = mark();
    auto fut = start(o);
    waitFor("signin.deviceCode", 1, since);
    ASSERT_TRUE(emu_.device("approve"));
    auto r = fut.get();
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    const std::string line = "  open browser: cannot start \"xdg-open\": no such program on PATH\n";
    EXPECT_EQ(r.err.find(line) != std::string::npos, verbose) << r.err;
    if (verbose) {
      EXPECT_NE(r.err.find("  POST " + emu_.signinURL() + "/deviceAuth/deviceCode\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("  POST " + emu_.signinURL() + "/deviceAuth/poll\n"), std::string::npos) << r.err;
    }
  }
}

TEST_F(signin, startFailures) {
  const std::string base = emu_.signinURL();
  struct tc {
    nlohmann::json script;
    std::string msg;
  } cases[] = {
      {{{"status", 503}, {"json", {{"error", "unavailable"}}}}, "✖ start login: " + base + " returned 503\n"},
      {{{"status", 200}, {"body", "not json"}}, "✖ start login: incomplete response from Zelvora Studio\n"},
      {{{"status", 200}, {"json", {{"device_code", "dc"}, {"user_code", "UC"}}}},
       "✖ start login: incomplete response from Zelvora Studio\n"},
      {{{"status", 200}, {"json", {{"device_code", 7}, {"verification_uri_complete", "http://x/"}}}},
       "✖ start login: incomplete response from Zelvora Studio\n"},
  };
  for (auto c : cases) {
    c.script["path"] = "/studio-api/deviceAuth/deviceCode";
    ASSERT_TRUE(script(c.script));
    auto r = run(loginOpts({"login", "--no-browser"}));
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.err, c.msg);
    EXPECT_FALSE(fs::exists(config()));
  }
  // Nothing listening.
  auto o = loginOpts({"login", "--no-browser"});
  o.env["ZELVORA_STUDIO_API_URL"] = noSignin;
  auto r = run(o);
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_TRUE(r.err.starts_with("✖ start login: POST " + noSignin + "/deviceAuth/deviceCode: ")) << r.err;
}

TEST_F(signin, pollFailures) {
  const std::string base = emu_.signinURL();
  struct tc {
    nlohmann::json script;
    std::string msg;
  } cases[] = {
      {{{"status", 500}, {"json", {{"error", "server_error"}}}}, "✖ poll: " + base + " returned 500 server_error\n"},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, "✖ poll: " + base + " returned 502 \n"},
      {{{"status", 400}, {"json", {{"error", "invalid_grant"}}}}, "✖ poll: " + base + " returned 400 invalid_grant\n"},
      {{{"status", 200}, {"json", {{"status", "approved"}}}}, "✖ approved, but no API key was returned\n"},
  };
  for (auto c : cases) {
    c.script["path"] = "/studio-api/deviceAuth/poll";
    ASSERT_TRUE(script(c.script));
    auto r = run(loginOpts({"login", "--no-browser"}));
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_TRUE(r.err.ends_with(c.msg)) << r.err;
    EXPECT_FALSE(fs::exists(config()));
  }
}

TEST_F(signin, undecidedRepliesAndDroppedPollsKeepPolling) {
  // A reply that is not JSON, an unknown status word and a dropped
  // connection all mean: ask again.
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/poll"}, {"status", 200}, {"body", "<html>"}}));
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/poll"}, {"status", 200}, {"json", {{"status", "authorization_pending"}}}}));
  // Twice: the transport retries once on a connection that was closed under it.
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/poll"}, {"close", true}, {"times", 2}}));
  auto fut = start(loginOpts({"login", "--no-browser", "-v"}));
  waitFor("signin.poll", 3);
  ASSERT_TRUE(emu_.device("approve", "", {{"api_key", "zk-patient"}}));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_NE(r.err.find("  poll: POST " + emu_.signinURL() + "/deviceAuth/poll: "), std::string::npos) << r.err;
  EXPECT_EQ(slurp(config()), "api_key: zk-patient\n");
}

TEST_F(signin, theDeadlineEndsTheWait) {
  // A sign-in service that never decides: the program gives up once the
  // code's lifetime has passed.
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/deviceCode"},
                      {"json",
                       {{"device_code", "dc-1"},
                        {"user_code", "WXYZ-1234"},
                        {"verification_uri_complete", emu_.studioURL() + "/device?user_code=WXYZ-1234"},
                        {"interval", 1},
                        {"expires_in", 2}}}}));
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/poll"}, {"json", {{"status", "pending"}}}, {"times", 0}}));
  auto r = run(loginOpts({"login", "--no-browser"}));
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_TRUE(r.err.starts_with("\n  Code   WXYZ-1234\n  Open   " + emu_.studioURL() +
                                "/device?user_code=WXYZ-1234\n  The code expires in 2s.\n\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("✖ timed out. Run 'zelvora login' again\n")) << r.err;
  EXPECT_GE(requests("signin.poll").size(), 1u);
}

TEST_F(signin, defaultsForMissingIntervalAndLifetimeAndAnInterrupt) {
  // interval 0 and expires_in 0 mean 5 seconds and 10 minutes. An
  // interrupt during the wait ends the sign-in at once.
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/deviceCode"},
                      {"json",
                       {{"device_code", "dc-2"},
                        {"user_code", "ABCD-0000"},
                        {"verification_uri_complete", emu_.studioURL() + "/device?user_code=ABCD-0000"},
                        {"interval", 0},
                        {"expires_in", 0}}}}));
  ASSERT_TRUE(script({{"path", "/studio-api/deviceAuth/poll"}, {"json", {{"status", "pending"}}}, {"times", 0}}));
  auto o = loginOpts({"login", "--no-browser"});
  o.signalAfter = std::chrono::milliseconds(7500);
  auto r = run(o);
  EXPECT_TRUE(r.signalSent);
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_NE(r.err.find("The code expires in 10m0s."), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("✖ interrupted\n")) << r.err;
  // The next poll was due 5 seconds later: the interrupt did not wait for it.
  EXPECT_LT(r.exitAfterSignal, std::chrono::seconds(2));
  auto t0 = requests("signin.deviceCode").at(0).tMs;
  auto polls = requests("signin.poll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_GE(polls[0].tMs - t0, 4950);
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(signin, onATerminal) {
  auto o = loginPty({"login", "--no-browser"});
  auto fut = start(o);
  waitFor("signin.poll", 1);
  ASSERT_TRUE(emu_.device("approve", "", {{"api_key", "zk-terminal"}}));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  std::smatch m;
  const std::regex codeRe("\x1b\\[2mCode \x1b\\[0m  \x1b\\[1m\x1b\\[36m([A-Z0-9-]+)\x1b\\[0m\x1b\\[0m\r\n"
                          "  \x1b\\[2mOpen \x1b\\[0m  \x1b\\[4m(http\\S+)\x1b\\[0m\r\n"
                          "  \x1b\\[2mThe code expires in 10m0s.\x1b\\[0m\r\n\r\n");
  ASSERT_TRUE(std::regex_search(r.tty, m, codeRe)) << r.tty;
  // The spinner draws its frames, then its line is cleared before the
  // success line.
  EXPECT_NE(r.tty.find("\x1b[36m⠋\x1b[0m Waiting for approval in the browser"), std::string::npos) << r.tty;
  EXPECT_NE(r.tty.find("\r\x1b[2K\x1b[32m✔\x1b[0m saved API key to " + config().string()), std::string::npos) << r.tty;
  EXPECT_EQ(slurp(config()), "api_key: zk-terminal\n");
}

TEST_F(keys, statusShowsTheMaskedKeyAndItsSource) {
  auto r = run(opts({"login", "--status"}));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "not logged in. Run 'zelvora login'.\n");
  EXPECT_EQ(r.err, "");

  r = run(opts({"login", "--status", "-o", "json"}));
  EXPECT_EQ(r.out, "{\"key\":\"\",\"logged_in\":false,\"source\":\"\"}\n");

  save("api_key: sk-saved-123456\n");
  r = run(opts({"login", "--status"}));
  EXPECT_EQ(r.out, "sk-s*******3456  from " + config().string() + "\n");

  auto o = opts({"login", "--status", "-o", "payload"});
  o.env["ZELVORA_API_KEY"] = "env-key-abcdef";
  r = run(o);
  EXPECT_EQ(r.out, "{\"key\":\"env-******cdef\",\"logged_in\":true,\"source\":\"ZELVORA_API_KEY\"}\n");

  o = opts({"login", "--status", "--api-key", "short"});
  o.env["ZELVORA_API_KEY"] = "env-key-abcdef";
  r = run(o);
  EXPECT_EQ(r.out, "*****  from --api-key\n");
}

TEST_F(keys, statusNeverPromptsOrSaves) {
  save("api_key: sk-saved-123456\n");
  auto o = ptyOpts({"login", "--status", "--api-key", "sk-other-key", "--color", "always"});
  auto r = runPty(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_EQ(r.tty, "sk-o****-key  \x1b[2mfrom --api-key\x1b[0m\r\n");
  EXPECT_EQ(slurp(config()), "api_key: sk-saved-123456\n");
}

TEST_F(keys, argumentErrorsComeFirst) {
  save("api_key: sk-saved-123456\n");
  for (auto args : std::vector<std::vector<std::string>>{{"login", "key"}, {"login", "-", "-"}, {"login", "--force", "x"}}) {
    auto r = run(opts(args, "sk-new"));
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("login takes no arguments, or - to read a key from stdin\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("already saved"), std::string::npos);
  }
  EXPECT_EQ(slurp(config()), "api_key: sk-saved-123456\n");
}

TEST_F(keys, keyFromStdinIsSavedOwnerOnly) {
  auto r = run(opts({"login", "-"}, "  sk-from-stdin-42 \n"));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✔ saved API key to " + config().string() + "\n");
  EXPECT_EQ(slurp(config()), "api_key: sk-from-stdin-42\n");
  EXPECT_EQ(modeOf(config()), 0600);
  EXPECT_EQ(modeOf(config().parent_path()), 0700);

  // The saved key is the one later runs use.
  r = run(opts({"login", "--status", "-o", "json"}));
  EXPECT_EQ(r.out, "{\"key\":\"sk-f********n-42\",\"logged_in\":true,\"source\":\"" + config().string() + "\"}\n");
}

TEST_F(keys, emptyKeysAreRefused) {
  save("region: eu\napi_key: sk-old\n", 0644);
  for (auto o : {opts({"login", "-", "--force"}, " \n\t "), opts({"login", "--force", "--api-key", "   "})}) {
    auto r = run(o);
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.err, "✖ empty API key\n");
    EXPECT_EQ(slurp(config()), "region: eu\napi_key: sk-old\n");
    EXPECT_EQ(modeOf(config()), 0644);
  }
}

TEST_F(keys, apiKeyFlagIsSavedWithoutNetwork) {
  save("# mine\n\nregion: eu\nAPI_KEY: 'sk-old'\napi_key: sk-older\n", 0644);
  auto o = opts({"login", "--api-key", "sk-flag-key", "-f"});
  o.env["ZELVORA_API_KEY"] = "sk-env-key";
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "✔ saved API key to " + config().string() +
                       "\n! ZELVORA_API_KEY is set in this shell and takes precedence\n");
  EXPECT_EQ(slurp(config()), "# mine\nregion: eu\napi_key: sk-flag-key\n");
  EXPECT_EQ(modeOf(config()), 0600);

  // The same key in the environment: no warning; -q keeps only warnings.
  o.env["ZELVORA_API_KEY"] = "sk-flag-key";
  r = run(o);
  EXPECT_EQ(r.err, "✔ saved API key to " + config().string() + "\n");
  o.env["ZELVORA_API_KEY"] = "sk-env-key";
  o.args.push_back("-q");
  r = run(o);
  EXPECT_EQ(r.err, "! ZELVORA_API_KEY is set in this shell and takes precedence\n");
}

TEST_F(keys, replacingNeedsForceInAPipe) {
  save("api_key: sk-old\n");
  auto r = run(opts({"login", "--api-key", "sk-new"}));
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_EQ(r.err, "✖ a key is already saved. Pass --force to replace it\n");
  EXPECT_EQ(slurp(config()), "api_key: sk-old\n");

  r = run(opts({"login", "--force", "-"}, "sk-new"));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(slurp(config()), "api_key: sk-new\n");
}

TEST_F(keys, replacePromptOnATerminal) {
  struct tc {
    std::string typed;
    bool replaced;
  } cases[] = {{"Y\n", true}, {"  yes please\n", true}, {"1\n", true}, {"\n", false}, {"no\n", false}, {"yess\n", false}};
  for (const auto& c : cases) {
    save("api_key: sk-old\n");
    auto r = runPty(ptyOpts({"login", "--api-key", "sk-new", "--color", "never"}, c.typed));
    EXPECT_NE(r.tty.find("? A key is already saved. Replace it? [y/N] "), std::string::npos) << r.tty;
    if (c.replaced) {
      EXPECT_TRUE(r.exitedWith(0)) << c.typed << r.tty;
      EXPECT_NE(r.tty.find("✔ saved API key to " + config().string()), std::string::npos);
      EXPECT_EQ(slurp(config()), "api_key: sk-new\n");
    } else {
      EXPECT_TRUE(r.exitedWith(1)) << c.typed << r.tty;
      EXPECT_NE(r.tty.find("✖ cancelled\r\n"), std::string::npos) << r.tty;
      EXPECT_EQ(slurp(config()), "api_key: sk-old\n");
    }
  }
}

TEST_F(keys, replacePromptIsYellowWithColour) {
  save("api_key: sk-old\n");
  auto r = runPty(ptyOpts({"login", "--api-key", "sk-new"}, "y\n"));
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_NE(r.tty.find("\x1b[33m?\x1b[0m A key is already saved. Replace it? [y/N] "), std::string::npos) << r.tty;
}

TEST_F(keys, interruptAtThePrompt) {
  save("api_key: sk-old\n");
  auto o = ptyOpts({"login", "--api-key", "sk-new"});
  o.signalWhen = "[y/N] ";
  o.viaKeyboard = true;
  auto r = runPty(o);
  EXPECT_TRUE(r.signalSent);
  EXPECT_TRUE(r.exitedWith(1)) << r.tty;
  EXPECT_NE(r.tty.find("interrupted"), std::string::npos) << r.tty;
  EXPECT_EQ(slurp(config()), "api_key: sk-old\n");
}

TEST_F(keys, logout) {
  auto r = run(opts({"logout"}));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "· no saved key in " + config().string() + "\n");

  save("api_key: sk-old\n");
  auto o = opts({"logout", "ignored", "args"});
  o.env["ZELVORA_API_KEY"] = "sk-env";
  r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "✔ removed the saved key from " + config().string() +
                       "\n! ZELVORA_API_KEY is still set in this shell\n");
  EXPECT_FALSE(fs::exists(config()));

  save("region: eu\napi_key: sk-old\n", 0644);
  r = run(opts({"logout", "-q"}));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(config()), "region: eu\n");
  EXPECT_EQ(modeOf(config()), 0600);
}

TEST_F(keys, configVariableNamesTheFile) {
  std::string path = home_.str() + "/elsewhere/zelvora.yaml";
  auto o = opts({"login", "-"}, "sk-custom");
  o.env["ZELVORA_CONFIG"] = path;
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(slurp(path), "api_key: sk-custom\n");
  EXPECT_FALSE(fs::exists(config()));
  o.args = {"logout"};
  r = run(o);
  EXPECT_EQ(r.err, "✔ removed the saved key from " + path + "\n");
}

}  // namespace
