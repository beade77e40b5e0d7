// The API key never shows: every command runs with a recognisable key from
// each of its three sources, with -v and ZELVORA_LOG=debug, against the
// emulator, and neither standard output, standard error nor the terminal
// may hold the key or its hidden middle part. Only the masked form (first
// and last four characters) may appear.
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

const std::string key = "zk-Secret4Keys-7f3a9c1e5b2d-9Q8W";
const std::string middle = key.substr(4, key.size() - 8);
// A key the service refuses, just as recognisable.
const std::string wrongKey = "zk-Wrong0Keys-c0ffee15bad1-Z9Y8";

enum class source { flag, env, file };

const char* name(source s) {
  switch (s) {
    case source::flag:
      return "--api-key";
    case source::env:
      return "ZELVORA_API_KEY";
    case source::file:
      return "config file";
  }
  return "";
}

class secret : public sharedEmulator<::testing::TestWithParam<source>> {
 public:
  static void SetUpTestSuite() {
    zelvora::e2e::EmulatorOptions o;
    o.keys = {key};
    startEmulator(o);
  }

 protected:
  void SetUp() override {
    sharedEmulator::SetUp();
    doc = dir.write("inv.txt", "Vendor: Acme Corp\nTotal: 1234.50\n\n# Terms\nPay within thirty days.\n");
  }

  // The options of one run with the key from the test's source.
  template <class O>
  O with(std::vector<std::string> args, const std::string& k, std::string in = "") const {
    args.push_back("-v");
    O o = here<O>(std::move(args), {{"ZELVORA_LOG", "debug"}, {"HOME", home.str()}, {"PATH", "/usr/bin:/bin"}});
    o.env.erase("ZELVORA_API_KEY");
    o.stdinData = std::move(in);
    o.timeLimit = std::chrono::seconds(60);
    switch (GetParam()) {
      case source::flag:
        o.args.insert(o.args.end(), {"--api-key", k});
        break;
      case source::env:
        o.env["ZELVORA_API_KEY"] = k;
        break;
      case source::file:
        home.write(".zelvora/config.yaml", "api_key: " + k + "\n");
        break;
    }
    return o;
  }

  // Runs and checks both streams; returns the result for further checks.
  runResult check(std::vector<std::string> args, const std::string& k = key, std::string in = "") const {
    auto r = run(with<runOptions>(args, k, std::move(in)));
    std::string what;
    for (auto& a : args) what += a + " ";
    EXPECT_FALSE(r.timedOut) << what;
    for (const std::string& s : {k, k.substr(4, k.size() - 8)}) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << what << "(" << name(GetParam()) << ") stdout:\n" << r.out;
      EXPECT_EQ(r.err.find(s), std::string::npos) << what << "(" << name(GetParam()) << ") stderr:\n" << r.err;
    }
    return r;
  }
  runResult checkPty(std::vector<std::string> args) const {
    auto r = runPty(with<ptyOptions>(args, key));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.tty.find(key), std::string::npos) << r.tty;
    EXPECT_EQ(r.tty.find(middle), std::string::npos) << r.tty;
    return r;
  }

  tempDir home;
  std::string doc;
};

TEST_P(secret, documentAndJobCommands) {
  auto id = check({"parse", doc, "--async", "-o", "id"});
  ASSERT_TRUE(id.exitedWith(0)) << id.err;
  std::string job = id.out.substr(0, id.out.find('\n'));
  ASSERT_TRUE(job.starts_with("jobid://")) << id.out;
  // A job that stays pending, to be cancelled.
  ASSERT_TRUE(emu->scriptJob({{"op", "parse"}, {"polls", 1000}}));
  auto pending = check({"parse", doc, "--async", "-o", "id"});
  ASSERT_TRUE(pending.exitedWith(0)) << pending.err;
  std::string running = pending.out.substr(0, pending.out.find('\n'));
  // The request log shows the key was really sent and accepted.
  auto seen = emu->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().keyValid);

  const std::vector<std::vector<std::string>> ok = {
      {"parse", doc},
      {"parse", doc, "-o", "json"},
      {"parse", doc, "--dry-run"},
      {"extract", doc, "-f", "vendor,total:number"},
      {"split", doc, "-C", "terms=payment terms"},
      {"classify", doc, "-C", "invoice=vendor;total"},
      {"edit", doc, "-i", "make the total bold", "-o", "payload"},
      {"upload", doc, "-o", "json"},
      {"job", job},
      {"job", job, "--wait", "-o", "json"},
      {"job", job, "--config"},
      {"jobs"},
      {"jobs", "-o", "json"},
      {"cancel", running},
      {"studio", job, "--print"},
      {"version"},
      {"schema", "parse", "ocr"},
      {"search", "tables"},
      {"docs"},
      {"login", "--status"},
      {"login", "--status", "-o", "json"},
  };
  for (const auto& args : ok) {
    auto r = check(args);
    EXPECT_TRUE(r.exitedWith(0)) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.err;
  }
  auto st = check({"login", "--status"});
  EXPECT_NE(st.out.find(key.substr(0, 4) + std::string(middle.size(), '*') + key.substr(key.size() - 4)),
            std::string::npos)
      << st.out;

  // Failures: a key the service refuses, an unknown job, a broken request.
  for (const auto& args : std::vector<std::vector<std::string>>{{"parse", doc}, {"jobs"}, {"job", "jobid://nope"}}) {
    auto r = check(args, wrongKey);
    EXPECT_TRUE(r.exitedWith(1)) << args[0];
  }
  check({"version"}, wrongKey);
  EXPECT_TRUE(check({"job", "jobid://no-such-job"}).exitedWith(1));
  EXPECT_TRUE(check({"parse", doc, "--set", "settings.bogus=1"}).exitedWith(1));
}

TEST_P(secret, keyCommands) {
  // Saving the key prints where it went, never the key.
  auto r = check({"login", "--api-key", key, "--force"});
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  r = check({"login", "-", "--force"}, key, key + "\n");
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  r = check({"logout"});
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  // Refused forms.
  r = check({"login", "--api-key", key});
  r = check({"login", key});
  EXPECT_TRUE(r.exitedWith(1));
}

TEST_P(secret, deviceLoginHandsOverTheKeyUnseen) {
  if (GetParam() == source::flag) GTEST_SKIP() << "login saves a --api-key key without signing in";
  auto o = with<runOptions>({"login", "--no-browser", "--force"}, key);
  o.env["ZELVORA_STUDIO_API_URL"] = emu->signinURL();
  auto fut = std::async(std::launch::async, [o] { return run(o); });
  bool started = false;
  for (int i = 0; i < 3000 && !started; i++) {
    for (auto& q : emu->requests())
      if (q.op == "signin.poll" && q.status != 0) started = true;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(emu->device("approve", "", {{"api_key", key}}));
  auto r = fut.get();
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  for (const std::string& s : {key, middle}) {
    EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
  }
}

TEST_P(secret, onATerminal) {
  EXPECT_TRUE(checkPty({"parse", doc}).exitedWith(0));
  EXPECT_TRUE(checkPty({"login", "--status"}).exitedWith(0));
  EXPECT_TRUE(checkPty({"jobs"}).exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(sources, secret, ::testing::Values(source::flag, source::env, source::file),
                         [](const auto& info) {
                           switch (info.param) {
                             case source::flag:
                               return std::string("flag");
                             case source::env:
                               return std::string("env");
                             case source::file:
                               return std::string("file");
                           }
                           return std::string();
                         });

}  // namespace
