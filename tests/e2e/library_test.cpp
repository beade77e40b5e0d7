// The library's batch as a C++ user meets it: the parse_folder example,
// built against the library alone, parses a folder against the emulator
// with results answered as links and with the service holding it to two
// requests in flight, and a second run sends nothing.
#include <filesystem>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class library : public sharedEmulator<> {
 protected:
  runResult parseFolder(const std::string& in, const std::string& out, const std::string& maxInFlight) {
    runOptions o = here({in, out, maxInFlight});
    o.program = std::string(ZELVORA_BUILD_DIR) + "/parse_folder";
    return run(o);
  }
  int requestsOf(const std::string& op) {
    int n = 0;
    for (const auto& r : emu->requests())
      n += r.op == op;
    return n;
  }
  // Requests of op the service answered rather than turned away as busy.
  int answeredOf(const std::string& op) {
    int n = 0;
    for (const auto& r : emu->requests())
      n += r.op == op && r.status != 429;
    return n;
  }
};

TEST_F(library, parseFolderWritesEveryDocumentAndARerunSendsNothing) {
  struct tc {
    const char* name;
    json config;
    json throttle;
  } cases[] = {
      {"results as links", {{"url_threshold", 10}}, json::object()},
      {"two in flight", json::object(), {{"max_in_flight", 2}, {"retry_after", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(emu->reset());
    if (!c.config.empty()) {
      ASSERT_TRUE(emu->configure(c.config));
    }
    if (!c.throttle.empty()) {
      ASSERT_TRUE(emu->throttle(c.throttle));
    }
    std::string out = std::string("out-") + (c.throttle.empty() ? "links" : "throttled");
    auto docs = folder("in", 12);

    auto r = parseFolder("in", out, "6");
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    for (int i = 0; i < 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "doc%02d.parse.md", i);
      EXPECT_EQ(slurp(dir.path() / out / name), "Document number " + std::to_string(i) + "\n") << name;
    }
    EXPECT_EQ(lines(slurp(dir.path() / out / "report.jsonl")).size(), 12u);
    EXPECT_EQ(answeredOf("parse"), 12);
    if (!c.config.empty()) {
      EXPECT_EQ(requestsOf("storage"), 12) << "every result came as a link";
    }

    ASSERT_TRUE(emu->reset());
    auto again = parseFolder("in", out, "6");
    ASSERT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_THAT(again.err, HasSubstr("0 parsed, 12 skipped, 0 failed"));
    EXPECT_EQ(requestsOf("parse"), 0);
    EXPECT_EQ(requestsOf("upload"), 0);
  }
}

TEST_F(library, parseFolderFailsWhenADocumentFails) {
  folder("in", 3);
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"}, {"path", "/parse"}, {"status", 400},
                                {"json", {{"detail", "bad document"}}}, {"times", 1}}));
  auto r = parseFolder("in", "out", "1");
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("2 parsed, 0 skipped, 1 failed"));
  // Without arguments: its usage, status 2.
  runOptions o = here({});
  o.program = std::string(ZELVORA_BUILD_DIR) + "/parse_folder";
  auto usage = run(o);
  EXPECT_TRUE(usage.exitedWith(2));
  EXPECT_THAT(usage.err, StartsWith("usage: "));
}

}  // namespace
