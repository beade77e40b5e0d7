/*
 * Runs S3Client against two kinds of store: an s3rver fixture, skipped when npm is absent, for
 * round trips of real objects, and a scripted TestServer for what s3rver cannot show, such as the
 * exact multipart requests, retries and a repeating listing token. PieceReader feeds bodies in
 * uneven pieces and can fail part way. pattern gives bodies whose bytes depend on position, so a
 * part sent out of place shows in the comparison.
 */
#include "s3/s3client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/digest.h"
#include "s3server.h"
#include "test_server.h"

namespace zelvora::s3 {
namespace {

using namespace std::chrono_literals;

// A client of the test's s3rver, set up from the environment the fixture
// gives (path-style on its loopback port), as the program will be.
S3Settings settingsFor(const s3Server& server) {
  // The home directory given does not exist, so the settings come only from the server's
  // environment; EXPECT records a failure and lets the helper still return default settings.
  auto s = loadS3Settings(server.env(), "/nonexistent-home");
  EXPECT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s && s->pathStyle && s->endpoint);
  return s ? *s : S3Settings{};
}

// A body read in uneven small pieces, as a file or a pipe gives it.
class PieceReader : public BodyReader {
 public:
  explicit PieceReader(std::string s, std::size_t failAfter = std::string::npos)
      : s_(std::move(s)), failAfter_(failAfter) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    // Once failAfter_ bytes have been handed out, every later read fails; a read that starts below
    // that mark may still cross it.
    if (at_ >= failAfter_) return fail("the disk went away");
    // The piece size changes with position: the first read gives 1 byte and the next gives 1 +
    // 7919 % 40000 = 7920, so part boundaries rarely fall on piece boundaries.
    std::size_t k = std::min({n, s_.size() - at_, 1 + (at_ * 7919) % 40000});
    std::copy_n(s_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string s_;
  std::size_t failAfter_;
  std::size_t at_ = 0;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Each byte depends on i / 997 as well as i, so equal-sized parts at different offsets differ
  // and a misplaced part changes the fetched bytes.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
  return s;
}

class S3ClientAgainstS3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing npm skips the test rather than failing it; any other start-up failure fails it.
    if (server.unavailable()) GTEST_SKIP() << "npm is not installed, so s3rver cannot run: " << server.error();
    ASSERT_TRUE(server.ok()) << server.error();
  }
  // Each test builds its own client, so it can pass options such as a small partSize or maxKeys.
  S3Client client(S3ClientOptions opts = {}) { return S3Client(http, settingsFor(server), std::move(opts)); }
  S3URL at(std::string key) const { return {server.bucket(), std::move(key)}; }

  Result<std::string> fetch(const S3Client& c, const S3URL& u) {
    std::string got;
    // Gathers every chunk the sink receives, so the result is the whole object or the first error.
    auto st = c.get(ctx, u, [&](std::string_view chunk) -> Status {
      got.append(chunk);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    return got;
  }

  s3Server server;
  HTTPClient http;
  Context ctx;
};

TEST_F(S3ClientAgainstS3rver, PutHeadGetListDeleteKeysWithAwkwardCharacters) {
  S3Client c = client();
  // Keys with spaces, non-ASCII bytes, reserved characters, and the '?' and '#' that would end a
  // URL path, must round-trip through put, head, get and list.
  const char* keys[] = {"plain.txt", "in/a b.pdf", "in/ünï/ñ 中文.txt", "in/+~=%20&$@,;:!'()*.bin", "in/q?x#y"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    std::string body = std::string("bytes of ") + key;
    auto etag = c.put(ctx, at(key), body, "text/plain");
    ASSERT_TRUE(etag) << etag.error().message();
    EXPECT_FALSE(etag->empty());
    // put returns the ETag without its quotes.
    EXPECT_EQ(etag->find('"'), std::string::npos);

    auto h = c.head(ctx, at(key));
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->size, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(h->etag, *etag);
    EXPECT_EQ(h->contentType, "text/plain");

    auto got = fetch(c, at(key));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, body);
  }

  std::vector<std::string> listed;
  ASSERT_TRUE(c.list(ctx, at("in/"), [&](const ObjectEntry& o) -> Status {
    listed.push_back(o.key);
    // Each body is "bytes of " plus the key, so a listed size matching the key's length shows the
    // key was decoded back to its stored form.
    EXPECT_EQ(o.size, static_cast<std::int64_t>(std::string("bytes of ").size() + o.key.size()));
    EXPECT_FALSE(o.lastModified.empty());
    return {};
  }));
  // Every key but the first lies under "in/", and the listing returns them sorted.
  std::vector<std::string> want(keys + 1, keys + 5);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);

  for (const char* key : keys) ASSERT_TRUE(c.remove(ctx, at(key))) << key;
  auto gone = c.head(ctx, at("in/a b.pdf"));
  ASSERT_FALSE(gone);
  ASSERT_NE(gone.error().as<S3Error>(), nullptr);
  EXPECT_EQ(gone.error().as<S3Error>()->status, 404);
  // A HEAD has no body, so the code in the message comes from the status.
  EXPECT_EQ(gone.error().message(), "s3://docs/in/a b.pdf: HeadObject: 404 NotFound");
}

TEST_F(S3ClientAgainstS3rver, RefusalsNameTheObjectTheOperationAndTheCode) {
  S3Client c = client();
  auto missing = fetch(c, at("in/missing.pdf"));
  ASSERT_FALSE(missing);
  const std::string& m = missing.error().message();
  // rfind at 0 checks a prefix, since S3's own message follows the code.
  EXPECT_EQ(m.rfind("s3://docs/in/missing.pdf: GetObject: 404 NoSuchKey", 0), 0u) << m;
  EXPECT_EQ(missing.error().as<S3Error>()->code, "NoSuchKey");

  auto noBucket = c.put(ctx, {"nosuchbucket", "x"}, "x");
  ASSERT_FALSE(noBucket);
  EXPECT_EQ(noBucket.error().message().rfind("s3://nosuchbucket/x: PutObject: 404 NoSuchBucket", 0), 0u)
      << noBucket.error().message();

  for (const Error* e : {&missing.error(), &noBucket.error()}) {
    // None of these strings may appear in either message, so no part of the signed request leaks
    // into an error.
    for (const char* secret : {"Signature", "Credential", "X-Amz", "S3RVER"})
      EXPECT_EQ(e->message().find(secret), std::string::npos) << e->message();
  }
}

TEST_F(S3ClientAgainstS3rver, UploadsInPartsWhenTheBodyIsLarge) {
  constexpr std::size_t part = 64 * 1024;
  S3ClientOptions opts;
  opts.partSize = part;
  S3Client c = client(opts);
  // Sizes around the part size reach each branch of upload: five parts with a short last one,
  // exactly two parts, exactly one part (a single PutObject), one byte short, and an empty body.
  for (std::size_t size : {4 * part + 1000, 2 * part, part, part - 1, std::size_t{0}}) {
    SCOPED_TRACE(size);
    std::string body = pattern(size);
    PieceReader reader(body);
    S3URL u = at("out/" + std::to_string(size) + " bytes.bin");
    auto etag = c.upload(ctx, u, reader);
    ASSERT_TRUE(etag) << etag.error().message();
    auto got = fetch(c, u);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == body) << "got " << got->size() << " bytes";
  }
}

TEST_F(S3ClientAgainstS3rver, AFailedMultipartUploadLeavesNoObject) {
  constexpr std::size_t part = 64 * 1024;
  S3ClientOptions opts;
  opts.partSize = part;
  S3Client c = client(opts);
  // Reads fail once 3 parts and 10 bytes have been read: parts 1 and 2 go up, the read-ahead of
  // part 4 fails, and upload must abort and report the read error under the object's name.
  PieceReader reader(pattern(5 * part), 3 * part + 10);
  auto etag = c.upload(ctx, at("out/broken.bin"), reader);
  ASSERT_FALSE(etag);
  EXPECT_EQ(etag.error().message(), "s3://docs/out/broken.bin: reading what to store: the disk went away");
  // The upload was aborted before Complete, so the object must not exist.
  auto h = c.head(ctx, at("out/broken.bin"));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().as<S3Error>()->status, 404);
  // s3rver has no AbortMultipartUpload (its parts stay on its disk); the
  // scripted store of MultipartUploadProtocol sees the abort.
}

TEST_F(S3ClientAgainstS3rver, ListsPageByPageWithContinuation) {
  S3ClientOptions opts;
  // A maxKeys of 3 spreads the seven keys under "in/" over three pages.
  opts.maxKeys = 3;
  S3Client c = client(opts);
  // "inx/no" and "zz" lie outside "in/" but inside the empty prefix.
  std::vector<std::string> keys = {"in/a b/1.pdf", "in/a b/2.pdf", "in/é.txt", "in/z", "in/ü/x",
                                   "in/中.txt",    "in/~t",        "inx/no",   "zz"};
  for (const auto& k : keys) ASSERT_TRUE(c.put(ctx, at(k), "x" + k)) << k;

  auto first = c.listPage(ctx, at("in/"), "");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->objects.size(), 3u);
  EXPECT_TRUE(first->truncated);
  EXPECT_FALSE(first->nextToken.empty());

  struct Case {
    std::string prefix;
    std::vector<std::string> want;
  } cases[] = {
      {"in/", {keys.begin(), keys.begin() + 7}},
      {"", keys},
      {"in/a b/", {"in/a b/1.pdf", "in/a b/2.pdf"}},
      {"nothing/", {}},
  };
  for (auto& cs : cases) {
    // Sorted because listings come back in key order, not in the order the keys were stored.
    std::sort(cs.want.begin(), cs.want.end());
    std::vector<std::string> got;
    ASSERT_TRUE(c.list(ctx, at(cs.prefix), [&](const ObjectEntry& o) -> Status {
      got.push_back(o.key);
      return {};
    }));
    EXPECT_EQ(got, cs.want) << "prefix \"" << cs.prefix << "\"";
  }

  // The first error from each ends list at once and comes back unwrapped.
  auto stopped = c.list(ctx, at(""), [](const ObjectEntry&) -> Status { return fail("enough"); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "enough");
}

TEST_F(S3ClientAgainstS3rver, PresignedAddressFetchesTheObject) {
  S3Client c = client();
  ASSERT_TRUE(c.put(ctx, at("in/shared doc.pdf"), "%PDF shared"));
  auto url = c.presignGet(at("in/shared doc.pdf"), 3600s);
  ASSERT_TRUE(url) << url.error().message();
  // A path-style address with the space encoded as %20, followed by the signature's query.
  EXPECT_EQ(url->rfind(server.endpoint() + "/docs/in/shared%20doc.pdf?", 0), 0u) << *url;
  HTTPRequest req;
  req.url = *url;
  auto r = http.perform(ctx, req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "%PDF shared");
  // A lifetime of 8 days is refused.
  EXPECT_FALSE(c.presignGet(at("x"), 8 * 24h));
}

// Settings for a store scripted by a test server on loopback.
S3Settings scriptedStore(const testing::TestServer& server) {
  S3Settings s;
  s.credentials = {"AKID", "secret", ""};
  // Plain http on loopback and path-style, so the bucket arrives as the first path segment.
  s.endpoint = Endpoint{"http", "127.0.0.1:" + std::to_string(server.port())};
  s.pathStyle = true;
  return s;
}

TEST(S3Client, AddressStyles) {
  HTTPClient http;
  struct Case {
    const char* name;
    S3Settings settings;
    S3URL target;
    const char* host;
    const char* path;
  } cases[] = {
      {"AWS, virtual-hosted", {{}, "", "eu-west-1", std::nullopt, false}, {"docs", "in/a.pdf"},
       "docs.s3.eu-west-1.amazonaws.com", "/in/a.pdf"},
      {"AWS, a bucket", {{}, "", "eu-west-1", std::nullopt, false}, {"docs", ""}, "docs.s3.eu-west-1.amazonaws.com", "/"},
      {"AWS, a dotted bucket goes path-style", {{}, "", "us-east-1", std::nullopt, false}, {"my.docs", "k"},
       "s3.us-east-1.amazonaws.com", "/my.docs/k"},
      {"endpoint, path-style", {{}, "", "us-east-1", Endpoint{"http", "127.0.0.1:9000"}, true}, {"docs", "in/a.pdf"},
       "127.0.0.1:9000", "/docs/in/a.pdf"},
      {"endpoint, a bucket", {{}, "", "us-east-1", Endpoint{"http", "127.0.0.1:9000"}, true}, {"docs", ""},
       "127.0.0.1:9000", "/docs"},
      {"endpoint, virtual-hosted", {{}, "", "us-east-1", Endpoint{"https", "store.example"}, false}, {"docs", "k"},
       "docs.store.example", "/k"},
  };
  for (const auto& cs : cases) {
    S3Client c(http, cs.settings);
    // No request is sent; only the address requestFor builds is checked.
    SigningRequest r = c.requestFor("GET", cs.target);
    // https is the scheme whenever no endpoint is set.
    EXPECT_EQ(r.scheme, cs.settings.endpoint ? cs.settings.endpoint->scheme : "https") << cs.name;
    EXPECT_EQ(r.host, cs.host) << cs.name;
    EXPECT_EQ(r.path, cs.path) << cs.name;
  }
}

// The multipart protocol as a scripted store sees it: the parts in order
// and in full, the upload id read from XML and sent back encoded, the
// Complete body, and an abort whenever a step fails.
TEST(S3Client, MultipartUploadProtocol) {
  testing::TestServer server;
  HTTPClient http;
  S3Settings s = scriptedStore(server);
  S3ClientOptions opts;
  // Parts of 1000 bytes split the 2500-byte body into three: 1000, 1000 and 500.
  opts.partSize = 1000;
  // A 1 ms pause keeps the retries of a failing part quick.
  opts.retryPause = 1ms;
  S3Client c(http, s, opts);

  std::string completeReply = "<CompleteMultipartUploadResult><ETag>&quot;whole-3&quot;</ETag></CompleteMultipartUploadResult>";
  int failPart = 0;
  server.setHandler([&](const testing::RecordedRequest& r) {
    testing::Reply rep;
    if (r.method == "POST" && r.query == "uploads=") {
      // The upload id holds '/' and an escaped '&', so the test sees it read as XML text and sent
      // back URL-encoded as up%2F1%262.
      rep.body = "<InitiateMultipartUploadResult><UploadId>up/1&amp;2</UploadId></InitiateMultipartUploadResult>";
    } else if (r.method == "PUT") {
      // The part number is read after "partNumber=", which is 11 characters long.
      int n = std::atoi(r.query.c_str() + r.query.find("partNumber=") + 11);
      if (n == failPart) rep.status = 500;
      rep.headers = {{"ETag", "\"p" + std::to_string(n) + "\""}};
    } else if (r.method == "POST") {
      rep.body = completeReply;
    } else {
      // Everything else, here the abort's DELETE, gets 204.
      rep.status = 204;
    }
    return rep;
  });

  std::string body = pattern(2500);
  PieceReader reader(body);
  auto etag = c.upload(Context(), {"docs", "big"}, reader, "application/pdf");
  ASSERT_TRUE(etag) << etag.error().message();
  EXPECT_EQ(*etag, "whole-3");
  auto reqs = server.requests();
  // Create, three parts and Complete: five requests in all.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].path, "/docs/big");
  EXPECT_EQ(reqs[0].header.get("Content-Type"), "application/pdf");
  for (int n = 1; n <= 3; ++n) {
    const auto& p = reqs[n];
    EXPECT_EQ(p.query, "partNumber=" + std::to_string(n) + "&uploadId=up%2F1%262");
    EXPECT_EQ(p.body, body.substr((n - 1) * 1000, 1000));
    // Each part is signed over its own bytes.
    EXPECT_EQ(p.header.get("x-amz-content-sha256"), sha256Hex(p.body));
  }
  EXPECT_EQ(reqs[4].query, "uploadId=up%2F1%262");
  // ETags go back with their quotes, numbered in the order the parts were sent.
  EXPECT_EQ(reqs[4].body,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"p1\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"p2\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"p3\"</ETag></Part></CompleteMultipartUpload>");

  struct Failure {
    const char* name;
    int failPart;
    std::string completeReply;
    std::string message;
  } failures[] = {
      {"a part refused", 2, completeReply, "s3://docs/big: UploadPart: 500 InternalError"},
      {"an error inside a 200 reply", 0,
       "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>",
       "s3://docs/big: CompleteMultipartUpload: InternalError: We encountered an internal error."},
  };
  // Each failure must end with a DELETE carrying the same upload id, the abort.
  for (const auto& f : failures) {
    failPart = f.failPart;
    completeReply = f.completeReply;
    // Counted first, since the server keeps the requests of earlier runs.
    std::size_t before = server.requests().size();
    PieceReader again(body);
    auto failed = c.upload(Context(), {"docs", "big"}, again);
    ASSERT_FALSE(failed) << f.name;
    EXPECT_EQ(failed.error().message(), f.message) << f.name;
    reqs = server.requests();
    ASSERT_GT(reqs.size(), before);
    EXPECT_EQ(reqs.back().method, "DELETE") << f.name;
    EXPECT_EQ(reqs.back().query, "uploadId=up%2F1%262") << f.name;
  }
}

// A key goes out as it is, each byte encoded once and dot segments kept
// (s3rver folds those away itself, so a scripted store checks this).
TEST(S3Client, KeysGoOutAsGiven) {
  testing::TestServer server;
  HTTPClient http;
  S3Settings s = scriptedStore(server);
  S3Client c(http, s);
  testing::Reply ok;
  ok.headers = {{"ETag", "\"e\""}};
  server.setDefault(ok);
  // Dot segments, a space, '+' and a literal "%2F" in one key.
  ASSERT_TRUE(c.put(Context(), {"docs", "in/./a/../b c+%2F.pdf"}, "x"));
  ASSERT_EQ(server.requests().size(), 1u);
  // Each byte is encoded once: a space as %20, '+' as %2B and '%' as %25, so the key's "%2F"
  // arrives as %252F, while "./" and "../" stay.
  EXPECT_EQ(server.requests()[0].target, "/docs/in/./a/../b%20c%2B%252F.pdf");
}

// Requests that fail in a way a retry may mend are tried again; others
// are not.
TEST(S3Client, RetriesServerErrorsOnly) {
  testing::TestServer server;
  HTTPClient http;
  S3Settings s = scriptedStore(server);
  S3ClientOptions opts;
  opts.retryPause = 1ms;
  S3Client c(http, s, opts);
  const std::string slowDown = "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";

  testing::Reply busy;
  busy.status = 503;
  busy.body = slowDown;
  testing::Reply ok;
  ok.headers = {{"ETag", "\"e1\""}};
  // One 503 and then a success: the second try must resend the whole body with the same payload
  // hash.
  server.push(busy);
  server.push(ok);
  auto etag = c.put(Context(), {"docs", "k"}, "body");
  ASSERT_TRUE(etag) << etag.error().message();
  EXPECT_EQ(*etag, "e1");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, "body");
  EXPECT_EQ(reqs[1].header.get("x-amz-content-sha256"), sha256Hex("body"));

  // Three 503 replies use up the three attempts; the error keeps S3's code and message.
  for (int i = 0; i < 3; ++i) server.push(busy);
  auto gaveUp = c.put(Context(), {"docs", "k"}, "body");
  ASSERT_FALSE(gaveUp);
  EXPECT_EQ(gaveUp.error().message(), "s3://docs/k: PutObject: 503 SlowDown: Please reduce your request rate.");
  // Two requests earlier and three now.
  EXPECT_EQ(server.requests().size(), 5u);

  testing::Reply denied;
  denied.status = 403;
  denied.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
  // A 403 is not retried: it costs one request only.
  server.push(denied);
  auto refused = c.remove(Context(), {"docs", "k"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "s3://docs/k: DeleteObject: 403 AccessDenied: Access Denied");
  EXPECT_EQ(server.requests().size(), 6u);
}

// A store that answers a continuation with the token it was given would
// keep a listing going for ever; the second page ends it with an error.
TEST(S3Client, AListingThatRepeatsItsTokenEnds) {
  testing::TestServer server;
  HTTPClient http;
  S3Settings s = scriptedStore(server);
  S3Client c(http, s);
  testing::Reply page;
  page.body =
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>"
      "<Contents><Key>in/a.pdf</Key><ETag>&quot;e&quot;</ETag><Size>3</Size></Contents></ListBucketResult>";
  // Every request gets this same page, whose NextContinuationToken is always t1.
  server.setDefault(page);
  int seen = 0;
  auto listed = c.list(Context(), {"docs", "in/"}, [&](const ObjectEntry&) -> Status {
    ++seen;
    return {};
  });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "s3://docs/in/: ListObjectsV2: the store gave the same page twice");
  // The first page reaches each before the second request, asked with t1 and answered with t1
  // again, ends the listing.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(server.requests().size(), 2u);
  // Asking listPage directly with t1 fails the same way.
  auto again = c.listPage(Context(), {"docs", "in/"}, "t1");
  ASSERT_FALSE(again);
}

}  // namespace
}  // namespace zelvora::s3
