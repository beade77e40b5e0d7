#include "batch/bucketdisk.h"

#include <gtest/gtest.h>

#include "batch/buckets.h"
#include "s3server.h"

namespace zelvora {
namespace {

TEST(BucketKeys, FollowTheFolderRule) {
  struct {
    std::string rel;
    bool hidden;
    KeyKind want;
  } cases[] = {
      {"a.pdf", false, KeyKind::Document},
      {"sub/deeper/A.PDF", false, KeyKind::Document},
      {"notes.bin", false, KeyKind::Unknown},
      {"sub/", false, KeyKind::Skipped},  // a folder marker
      {".hidden.pdf", false, KeyKind::Skipped},
      {".hidden.pdf", true, KeyKind::Document},
      {".cache/a.pdf", false, KeyKind::Skipped},
      {"sub/.zelvora-done/x.pdf", true, KeyKind::Skipped},
  };
  for (const auto& c : cases) EXPECT_EQ(keyKind(c.rel, c.hidden), c.want) << c.rel << " hidden=" << c.hidden;
}

TEST(BucketOutputs, HaveTheContentTypeOfTheirForm) {
  EXPECT_EQ(outputContentType("out/a.parse.md"), "text/markdown; charset=utf-8");
  EXPECT_EQ(outputContentType("out/a.extract.JSON"), "application/json");
  EXPECT_EQ(outputContentType("out/a.split.tsv"), "text/tab-separated-values; charset=utf-8");
  EXPECT_EQ(outputContentType("out/v1.0/noext"), "application/octet-stream");
}

class BucketDiskAgainstS3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.unavailable()) GTEST_SKIP() << "npm is not installed, so s3rver cannot run: " << server.error();
    ASSERT_TRUE(server.ok()) << server.error();
    buckets = BucketAccess::FromVariables(server.env(), "/nonexistent-home");
    ASSERT_TRUE(buckets->Ready());
    disk = bucketDisk(buckets, localDisk());
  }
  const s3::S3Client& client() const { return *buckets->impl().client; }
  void put(const std::string& key, const std::string& body) {
    ASSERT_TRUE(client().put(Context::background(), {"docs", key}, body));
  }
  std::string get(const std::string& key) {
    std::string got;
    auto st = client().get(Context::background(), {"docs", key}, [&](std::string_view c) -> Status {
      got.append(c);
      return {};
    });
    return st ? got : "<missing>";
  }

  s3Server server;
  std::shared_ptr<const BucketAccess> buckets;
  std::unique_ptr<BatchDisk> disk;
};

TEST_F(BucketDiskAgainstS3rver, ExpandsAPrefixInKeyOrderWithoutTheOutputFolder) {
  for (std::string k : {"in/b.pdf", "in/a/z.txt", "in/a/.h.txt", "in/out/o.md", "in/x.bin", "in/c.docx"})
    put(k, "x");
  ExpandOptions o;
  o.Buckets = buckets;
  o.PassOver = {"s3://docs/in/out"};
  std::vector<std::string> passed;
  o.PassedOver = [&](const std::vector<std::string>& p) { passed = p; };
  std::vector<Document> docs;
  ASSERT_TRUE(ExpandName("s3://docs/in/", docs, o));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : docs) got.emplace_back(d.Label, d.Folder);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"s3://docs/in/a/z.txt", "a"}, {"s3://docs/in/b.pdf", ""}, {"s3://docs/in/c.docx", ""}}));
  EXPECT_EQ(passed, std::vector<std::string>{"s3://docs/in/x.bin"});
  ASSERT_TRUE(docs[0].Source);
  EXPECT_EQ(docs[0].Source->Version().substr(docs[0].Source->Version().rfind(':')), ":1");

  auto missing = ExpandName("s3://docs/in/none.pdf", docs, o);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("s3://docs/in/none.pdf"), std::string::npos) << missing.error().message();
  EXPECT_FALSE(ExpandName("s3://docs/empty/", docs, o));
}

// A prefix is listed a page at a time as its objects are taken, so a
// batch over any number of objects holds one page: an object put after
// the first page was read is still met in key order. The first page is
// listed once.
TEST_F(BucketDiskAgainstS3rver, APrefixIsListedAPageAtATimeAsItsObjectsAreTaken) {
  for (std::string k : {"in/a.pdf", "in/b.pdf", "in/c.pdf", "in/d.bin", "in/e.pdf"}) put(k, "x");
  auto settings = s3::loadS3Settings(server.env(), "/nonexistent-home");
  ASSERT_TRUE(settings);
  auto impl = std::make_unique<BucketAccess::Impl>();
  s3::S3ClientOptions pages;
  pages.maxKeys = 2;
  impl->client.emplace(impl->http, *settings, pages);
  ExpandOptions o;
  o.Buckets = std::make_shared<const BucketAccess>(std::move(impl));
  std::vector<std::string> passed;
  o.PassedOver = [&](const std::vector<std::string>& p) { passed.insert(passed.end(), p.begin(), p.end()); };

  auto inputs = DocumentInputs::FromNames({"s3://docs/in/"}, "", {}, o);
  ASSERT_TRUE(inputs) << inputs.error().message();
  // The count starts from the page already listed, as the taking does: an
  // object put within that page is in neither.
  put("in/aa.pdf", "x");
  EXPECT_EQ((*inputs)->Count()->value_or(0), 4u);
  auto first = (*inputs)->Next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->Doc.Label, "s3://docs/in/a.pdf");
  put("in/f.pdf", "x");
  std::vector<std::string> rest;
  for (;;) {
    auto next = (*inputs)->Next();
    ASSERT_TRUE(next) << next.error().message();
    if (!*next) break;
    rest.push_back((*next)->Doc.Label);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"s3://docs/in/b.pdf", "s3://docs/in/c.pdf", "s3://docs/in/e.pdf",
                                            "s3://docs/in/f.pdf"}));
  // Told once, when the listing ended; the count's pass tells nothing.
  EXPECT_EQ(passed, std::vector<std::string>{"s3://docs/in/d.bin"});
}

TEST_F(BucketDiskAgainstS3rver, RecordIsReadBackAndTheNewestLineOfANameHolds) {
  {
    auto r = disk->openRecord("s3://docs/out", true);
    ASSERT_TRUE(r) << r.error().message();
    auto c = (*r)->claimName("s3://docs/in/a.pdf", "a", ".parse.md", true, "");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "a.parse.md");
    // Another label with the same stem gets the next name.
    EXPECT_EQ((*r)->claimName("s3://docs/in/a.docx", "a", ".parse.md", true, "")->name, "a-2.parse.md");
    DoneEntry e;
    e.input = "s3://docs/in/a.pdf";
    e.output = "a.parse.md";
    e.content.digest = "d1";
    e.body = "b";
    e.form = "md";
    e.started = true;
    ASSERT_TRUE((*r)->write(e));
    e.started = false;
    e.jobID = "j1";
    ASSERT_TRUE((*r)->write(e));
    ASSERT_TRUE((*r)->finish());
  }
  EXPECT_TRUE(disk->hasRecord("s3://docs/out/"));
  EXPECT_FALSE(disk->hasRecord("s3://docs/elsewhere/"));
  put("out/a.parse.md", "# a\n");

  auto again = bucketDisk(buckets, localDisk());
  auto r = again->openRecord("s3://docs/out/", true);
  ASSERT_TRUE(r) << r.error().message();
  auto c = (*r)->claimName("s3://docs/in/a.pdf", "a", ".parse.md", true, "");
  ASSERT_TRUE(c && c->entry);
  EXPECT_TRUE(c->entry->finished());
  EXPECT_EQ(c->entry->jobID, "j1");
  // The output's size comes from the one listing made when it opened.
  EXPECT_EQ(again->fileSize("s3://docs/out/a.parse.md"), 4);
  EXPECT_EQ(again->fileSize("s3://docs/out/b.parse.md"), std::nullopt);
}

TEST_F(BucketDiskAgainstS3rver, OutputsAndTheReportAppearWhole) {
  EXPECT_TRUE(disk->probe("s3://docs/res/x.parse.md"));
  EXPECT_FALSE(disk->probe("s3://docs/res/")) << "a folder is no place for one output";
  EXPECT_FALSE(disk->probe("s3://nosuchbucket/x.md"));
  auto f = disk->create("s3://docs/res/x.parse.md");
  ASSERT_TRUE(f);
  (*f)->stream() << "# x\n";
  EXPECT_EQ(get("res/x.parse.md"), "<missing>") << "nothing before the commit";
  ASSERT_TRUE((*f)->commit());
  EXPECT_EQ(get("res/x.parse.md"), "# x\n");

  auto rep = disk->createReport("s3://docs/res/run.jsonl");
  ASSERT_TRUE(rep) << rep.error().message();
  EXPECT_EQ(get("res/run.jsonl"), "") << "the report is there from the start";
  ASSERT_TRUE((*rep)->append("{\"a\":1}\n"));
  ASSERT_TRUE((*rep)->append("{\"b\":2}\n"));
  ASSERT_TRUE((*rep)->finish());
  EXPECT_EQ(get("res/run.jsonl"), "{\"a\":1}\n{\"b\":2}\n");

  auto noKeys = BucketAccess::FromVariables({}, "/nonexistent-home");
  auto none = bucketDisk(noKeys, localDisk())->create("s3://docs/res/y.md");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("s3://docs/res/y.md"), std::string::npos);
}

}  // namespace
}  // namespace zelvora
