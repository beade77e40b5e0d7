// Batches from a bucket into a bucket: s3rver holds the documents, the
// emulator fetches them by their presigned addresses, and zelvora writes
// outputs, done-record and report back into the bucket.
#include <httplib.h>

#include <set>
#include <thread>

#include "emulator_suite.h"
#include "s3server.h"

namespace e2e {
namespace {

class bucketBatch : public sharedEmulator<> {
 public:
  static void SetUpTestSuite() {
    s3 = new s3Server("docs");
    if (!s3->ok()) return;
    zelvora::e2e::EmulatorOptions o;
    o.extraArgs = {"--allow-fetch", s3->hostPort()};
    startEmulator(std::move(o));
  }
  static void TearDownTestSuite() {
    sharedEmulator<>::TearDownTestSuite();
    delete s3;
    s3 = nullptr;
  }

 protected:
  void SetUp() override {
    if (s3->unavailable()) GTEST_SKIP() << s3->error();
    ASSERT_TRUE(s3->ok()) << s3->error();
    sharedEmulator<>::SetUp();
    // Each test works under a prefix of its own in the shared bucket.
    prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("/");
  }

  static void putObject(const std::string& key, const std::string& body) {
    httplib::Client c(s3->endpoint());
    auto r = c.Put("/docs/" + key, body, "application/octet-stream");
    ASSERT_TRUE(r && r->status == 200) << key;
  }
  static std::string getObject(const std::string& key) {
    httplib::Client c(s3->endpoint());
    auto r = c.Get("/docs/" + key);
    return r && r->status == 200 ? r->body : std::string("<missing " + key + ">");
  }
  // Keys under a prefix, in key order.
  static std::vector<std::string> keys(const std::string& under) {
    httplib::Client c(s3->endpoint());
    auto r = c.Get("/docs?list-type=2&prefix=" + under);
    std::vector<std::string> out;
    if (!r) return out;
    for (std::size_t at = 0; (at = r->body.find("<Key>", at)) != std::string::npos;) {
      auto end = r->body.find("</Key>", at);
      out.push_back(r->body.substr(at + 5, end - at - 5));
      at = end;
    }
    return out;
  }

  // n documents under PREFIX/in/ (some in a subfolder) and the same files
  // in the local folder "local", plus names the folder rule passes over.
  void documents(int n) {
    for (int i = 0; i < n; ++i) {
      std::string rel = (i % 3 == 0 ? "sub/" : "") + std::string("doc") + std::to_string(i) + ".txt";
      std::string text = "Document number " + std::to_string(i) + "\n";
      putObject(prefix + "in/" + rel, text);
      dir.write("local/" + rel, text);
    }
    putObject(prefix + "in/.hidden.txt", "hidden\n");
    putObject(prefix + "in/data.bin", "not a document\n");
  }

  runOptions bucketRun(std::vector<std::string> args) const { return here(std::move(args), s3->env()); }

  std::size_t parses() const {
    std::size_t n = 0;
    for (const auto& r : emu->requests())
      if (r.op == "parse" && r.status == 200) ++n;
    return n;
  }

  // Nothing secret in text: no key, no signature, no presigned address.
  static void expectNoSecret(const std::string& text, const std::string& what) {
    for (std::string secret : {"X-Amz-Signature", "X-Amz-Credential", "x-amz-signature", "x-amz-credential",
                               s3Server::secretAccessKey})
      EXPECT_THAT(text, Not(HasSubstr(secret))) << what;
  }

  inline static s3Server* s3 = nullptr;
  std::string prefix;
};

TEST_F(bucketBatch, BucketToBucketMatchesALocalRunAndARerunSendsNothing) {
  documents(6);
  const std::vector<std::string> cmd = {"parse",      "s3://docs/" + prefix + "in/", "--out-dir",
                                        "s3://docs/" + prefix + "out/", "--skip-done", "--report",
                                        "s3://docs/" + prefix + "run.jsonl", "-j", "8"};
  auto args = cmd;
  args.push_back("-v");
  auto r = run(bucketRun(args));
  ASSERT_EQ(r.status, 0) << r.err;
  expectNoSecret(r.out + r.err, "the -v run's output");

  // Every document went by address: fetched by the service, never uploaded.
  std::size_t fetched = 0;
  for (const auto& q : emu->requests()) {
    EXPECT_NE(q.op, "upload") << q.path;
    if (q.op == "parse") {
      EXPECT_THAT(q.document, StartsWith(s3->endpoint() + "/docs/" + prefix + "in/"));
      ++fetched;
    }
  }
  EXPECT_EQ(fetched, 6u);

  auto local = run(here({"parse", "local", "--out-dir", "localout"}));
  ASSERT_EQ(local.status, 0) << local.err;
  for (int i = 0; i < 6; ++i) {
    std::string rel = (i % 3 == 0 ? "sub/" : "") + std::string("doc") + std::to_string(i) + ".parse.md";
    EXPECT_EQ(getObject(prefix + "out/" + rel), slurp(dir.path() / "localout" / rel)) << rel;
  }
  std::vector<std::string> written;
  for (const auto& k : keys(prefix + "out/"))
    if (k.find("/.zelvora-done/") == std::string::npos) written.push_back(k);
  EXPECT_EQ(written.size(), 6u) << "one output per document, none for the hidden or unknown ones";

  auto report = lines(getObject(prefix + "run.jsonl"));
  EXPECT_EQ(report.size(), 6u);
  expectNoSecret(getObject(prefix + "run.jsonl"), "the report");
  std::size_t journals = 0;
  for (const auto& k : keys(prefix + "out/.zelvora-done/")) {
    ++journals;
    expectNoSecret(getObject(k), k);
  }
  EXPECT_EQ(journals, 1u);
  for (const auto& k : written) expectNoSecret(getObject(k), k);

  // A re-run sends nothing; a changed object alone is done again.
  ASSERT_TRUE(emu->reset());
  auto again = run(bucketRun(cmd));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(parses(), 0u);
  EXPECT_THAT(again.err, HasSubstr("0 ok · 0 failed · 6 skipped"));

  putObject(prefix + "in/doc1.txt", "Document number 1, changed\n");
  ASSERT_TRUE(emu->reset());
  auto changed = run(bucketRun(cmd));
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(parses(), 1u);
  EXPECT_THAT(changed.err, HasSubstr("1 ok · 0 failed · 5 skipped"));
  EXPECT_THAT(getObject(prefix + "out/doc1.parse.md"), HasSubstr("changed"));
}

TEST_F(bucketBatch, ThreeShardsIntoOnePrefixAreDisjointAndComplete) {
  documents(12);
  std::vector<runResult> results(3);
  std::vector<std::thread> shards;
  for (int k = 1; k <= 3; ++k)
    shards.emplace_back([&, k] {
      results[k - 1] = run(bucketRun({"parse", "s3://docs/" + prefix + "in/", "--out-dir",
                                      "s3://docs/" + prefix + "out/", "--skip-done", "--shard",
                                      std::to_string(k) + "/3", "--report",
                                      "s3://docs/" + prefix + "run" + std::to_string(k) + ".jsonl", "-j", "4"}));
    });
  for (auto& t : shards) t.join();
  std::multiset<std::string> inputs;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(results[k - 1].status, 0) << results[k - 1].err;
    for (const auto& line : lines(getObject(prefix + "run" + std::to_string(k) + ".jsonl"))) {
      auto j = json::parse(line);
      EXPECT_EQ(j["status"], "ok") << line;
      inputs.insert(j["input"].get<std::string>());
    }
  }
  EXPECT_EQ(inputs.size(), 12u);
  EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()).size(), 12u) << "no input in two shards";
  EXPECT_EQ(parses(), 12u);
  EXPECT_EQ(keys(prefix + "out/.zelvora-done/").size(), 3u) << "one journal per run";
}

TEST_F(bucketBatch, KilledRunIsFinishedByARerunWithWholeOutputs) {
  documents(12);
  const std::vector<std::string> cmd = {"parse", "s3://docs/" + prefix + "in/", "--out-dir",
                                        "s3://docs/" + prefix + "out/", "--skip-done", "--report",
                                        "s3://docs/" + prefix + "run.jsonl", "-j", "2"};
  auto killed = bucketRun(cmd);
  killed.signal = SIGKILL;
  killed.signalWhen = "wrote s3://";
  run(killed);
  auto r = run(bucketRun(cmd));
  ASSERT_EQ(r.status, 0) << r.err;
  auto local = run(here({"parse", "local", "--out-dir", "localout"}));
  ASSERT_EQ(local.status, 0) << local.err;
  for (int i = 0; i < 12; ++i) {
    std::string rel = (i % 3 == 0 ? "sub/" : "") + std::string("doc") + std::to_string(i) + ".parse.md";
    EXPECT_EQ(getObject(prefix + "out/" + rel), slurp(dir.path() / "localout" / rel)) << rel;
  }
  auto report = lines(getObject(prefix + "run.jsonl"));
  EXPECT_EQ(report.size(), 12u) << "the re-run's report names every input";
}

TEST_F(bucketBatch, ListLinesMayNameObjectsBesideLocalFiles) {
  documents(3);
  dir.write("list.txt", "s3://docs/" + prefix + "in/doc1.txt\nlocal/sub/doc0.txt\n");
  auto r = run(bucketRun({"parse", "--inputs-from", "list.txt", "--out-dir", "s3://docs/" + prefix + "out/"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(getObject(prefix + "out/doc1.parse.md"), "Document number 1\n");
  EXPECT_EQ(getObject(prefix + "out/doc0.parse.md"), "Document number 0\n");
}

// A presigned address names one call as an upload does: a cut answer is
// not sent again before the job the first attempt made is looked for.
TEST_F(bucketBatch, ACutAnswerDoesNotMakeASecondJob) {
  documents(9);
  ASSERT_EQ(emu->post("/_emulator/faults", R"({"path":"/parse","truncate":0.5,"seed":7})").status, 200);
  auto r = run(bucketRun({"parse", "s3://docs/" + prefix + "in/", "--out-dir", "s3://docs/" + prefix + "out/",
                          "-j", "3"}));
  ASSERT_EQ(r.status, 0) << r.err;
  auto stats = emu->stats();
  EXPECT_GT(stats["faults"]["truncate"].get<int>(), 0) << stats.dump();
  EXPECT_EQ(stats["jobs"].get<int>(), 9) << stats.dump();
  EXPECT_EQ(getObject(prefix + "out/doc1.parse.md"), "Document number 1\n");
}

TEST_F(bucketBatch, MissingKeysFailInOneLineBeforeAnythingIsSent) {
  documents(1);
  auto env = s3->env();
  env["AWS_ACCESS_KEY_ID"] = "";
  env["AWS_SECRET_ACCESS_KEY"] = "";
  auto r = run(here({"parse", "s3://docs/" + prefix + "in/", "--out-dir", "s3://docs/" + prefix + "out/"}, env));
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("no AWS credentials"));
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(emu->requests().empty());
}

TEST_F(bucketBatch, UploadSendsTheBytesAndSaveWritesOneObject) {
  documents(1);
  auto r = run(bucketRun({"parse", "s3://docs/" + prefix + "in/sub/doc0.txt", "--upload", "--save",
                          "s3://docs/" + prefix + "one.md"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t uploads = 0;
  for (const auto& q : emu->requests())
    if (q.op == "upload") ++uploads;
  EXPECT_EQ(uploads, 1u);
  EXPECT_EQ(getObject(prefix + "one.md"), "Document number 0\n");
}

}  // namespace
}  // namespace e2e
