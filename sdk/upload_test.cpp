// Uploads: the multipart body byte for byte, its exact length, retries that
// resend the same frame and file bytes, seekable and non-seekable sources,
// and the checks made before anything is sent.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "releasedfifo.h"
#include "test_server.h"
#include "zelvora/client.h"
#include "zelvora/clientinternal.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zelvora-upload-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures instead of throwing, which matters inside a
    // destructor.
    fs::remove_all(path_, ec);
  }
  // Creates any missing parent directories and returns the full path, so a relative name with a
  // directory part works.
  std::string write(const std::string& rel, const std::string& data) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }

 private:
  fs::path path_;
};

std::string randomBytes(std::size_t n) {
  // A fixed seed gives the same bytes on every run, and each draw is cut down to one byte.
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The body a correct upload of data under name must have for this request.
std::string expectedBody(const RecordedRequest& r, const std::string& quotedName, const std::string& data) {
  // The boundary is random, so the expected body is built around the boundary the request declared
  // in its Content-Type.
  std::string ct = r.header.get("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(ct.starts_with(prefix)) << ct;
  std::string b = ct.substr(prefix.size());
  EXPECT_THAT(b, ::testing::MatchesRegex("[0-9a-f]{60}"));
  return "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + quotedName + "\"\r\n" +
         "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + b + "--\r\n";
}

// An in-memory source; seekable unless told otherwise. grow bytes are added
// to its end by the first read, after the size was measured.
class MemSource : public ByteSource {
 public:
  MemSource(std::string d, bool seekable = true) : data_(std::move(d)), seekable_(seekable) {}
  // The measured size excludes these bytes, because the measuring seeks happen before any read.
  std::string grow;
  int failSetSeeksAfter = -1;  // SEEK_SET calls that succeed before all later ones fail; -1: none fail

  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (!grow.empty()) {
      data_ += grow;
      grow.clear();
    }
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Result<std::int64_t> seek(std::int64_t off, int whence) override {
    if (!seekable_) return ByteSource::seek(off, whence);
    // setSeeks_ counts only once failing is armed. SEEK_CUR and SEEK_END probes never fail.
    if (whence == SEEK_SET && failSetSeeksAfter >= 0 && setSeeks_++ >= failSetSeeksAfter) return fail("seek: device gone");
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(pos_)
                                                                    : static_cast<std::int64_t>(data_.size());
    pos_ = static_cast<std::size_t>(base + off);
    return static_cast<std::int64_t>(pos_);
  }

 private:
  std::string data_;
  bool seekable_;
  std::size_t pos_ = 0;
  int setSeeks_ = 0;
};

TEST(Upload, FrameByteForByteWithExactLength) {
  TempDir dir;
  // The length 15 keeps the embedded NUL. The CRLF and -- inside show that file bytes pass
  // untouched even when they look like frame syntax.
  std::string data = std::string("hello\0world\r\n--", 15);
  std::string path = dir.write("report.PDF", data);
  TestServer s;
  s.push(Reply::json(200, R"({"file_id":"zelvora://f1","presigned_url":"https://x/y"})"));
  Client c = testClient(s);
  auto r = c.UploadFile(Context::background(), path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->FileID, "zelvora://f1");
  EXPECT_EQ(r->PresignedURL, "https://x/y");
  auto req = s.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  // The extension keeps the file's own case.
  EXPECT_EQ(req.target, "/upload?extension=PDF");
  EXPECT_EQ(req.body, expectedBody(req, "report.PDF", data));
  EXPECT_EQ(req.header.get("Content-Length"), std::to_string(req.body.size()));
  EXPECT_FALSE(req.header.has("Transfer-Encoding"));
  EXPECT_EQ(req.header.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(req.header.get("Accept"), "application/json");
}

TEST(Upload, RetryResendsTheSameFrameAndFileBytes) {
  TempDir dir;
  // 700 KiB takes many reads, so each attempt streams the body in pieces.
  std::string data = randomBytes(700 * 1024);
  std::string path = dir.write("scan.pdf", data);
  TestServer s;
  // The 503 closes its connection, so the dropped attempt runs on a fresh
  // one (a dead reused connection is redialled by the transport itself).
  s.push(Reply::json(503, "{}").header("Connection", "close"));
  // The second attempt has its connection closed with no reply; the third attempt succeeds.
  s.push(Reply::of(Reply::Action::Close));
  s.push(Reply::json(200, R"({"file_id":"zelvora://f2"})"));
  Client c = testClient(s);
  auto r = c.UploadFile(Context::background(), path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->FileID, "zelvora://f2");
  // With no presigned_url in the reply, that field stays unset.
  EXPECT_FALSE(r->PresignedURL);
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, expectedBody(reqs[0], "scan.pdf", data));
  for (const auto& q : reqs) {
    EXPECT_EQ(q.header.get("Content-Type"), reqs[0].header.get("Content-Type"));  // same boundary
    EXPECT_TRUE(q.body == reqs[0].body);
    EXPECT_EQ(q.target, "/upload?extension=pdf");
  }
  // The third request carries a retry count of 2.
  EXPECT_EQ(reqs[2].header.get("X-Zelvora-Retry-Count"), "2");

  // A new upload draws a new boundary.
  ASSERT_TRUE(c.UploadFile(Context::background(), path));
  EXPECT_NE(s.requests().at(3).header.get("Content-Type"), reqs[0].header.get("Content-Type"));
}

// Progress climbs to the file's size as the body goes out, on every
// attempt from 0; the extension still comes from the path.
TEST(Upload, ProgressTellsTheBytesSentOnEveryAttempt) {
  TempDir dir;
  std::string data = randomBytes(700 * 1024);
  std::string path = dir.write("scan.pdf", data);
  TestServer s;
  s.push(Reply::json(503, "{}").header("Connection", "close"));
  s.push(Reply::json(200, R"({"file_id":"zelvora://f3"})"));
  Client c = testClient(s);
  std::vector<std::pair<std::int64_t, std::int64_t>> told;
  UploadParams params;
  // Records each call in order, across both attempts.
  params.Progress = [&](std::int64_t sent, std::int64_t total) { told.emplace_back(sent, total); };
  auto r = c.UploadFile(Context::background(), path, params);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(s.requests().at(1).target, "/upload?extension=pdf");

  const auto size = static_cast<std::int64_t>(data.size());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < told.size(); i++) {
    EXPECT_EQ(told[i].second, size);
    // A 0 marks the start of an attempt, and between starts the count only rises.
    if (told[i].first == 0) {
      starts.push_back(i);
    } else {
      ASSERT_GT(i, 0u);
      EXPECT_GT(told[i].first, told[i - 1].first) << i;
    }
  }
  ASSERT_EQ(starts.size(), 2u);  // two attempts
  // The refused first attempt had still sent the whole file before its 503 arrived.
  EXPECT_EQ(told[starts[1] - 1].first, size);
  EXPECT_EQ(told.back().first, size);
  EXPECT_GT(told.size(), 4u);  // in steps, not all at once
}

TEST(Upload, NamesAndExtensions) {
  TempDir dir;
  // Each case gives the path written under the temp dir, the name expected in the part, and the
  // exact query. "trail." sends an empty extension, and '+' is percent-encoded in the query.
  struct Case {
    std::string rel;
    std::string name;
    std::string query;
  } cases[] = {{"report.PDF", "report.PDF", "extension=PDF"},
               {"archive.tar.gz", "archive.tar.gz", "extension=gz"},
               {"README", "README", ""},
               {"docs.old/README", "README", ""},
               {".env", ".env", "extension=env"},
               {"trail.", "trail.", "extension="},
               {"we ird&name.p+f", "we ird&name.p+f", "extension=p%2Bf"}};
  TestServer s;
  Client c = testClient(s);
  for (const auto& cs : cases) {
    // One byte of data is enough, since only the name and query are checked.
    std::string path = dir.write(cs.rel, "x");
    auto r = c.UploadFile(Context::background(), path);
    ASSERT_TRUE(r) << cs.rel << ": " << r.error().message();
    auto req = s.requests().back();
    EXPECT_EQ(req.query, cs.query) << cs.rel;
    EXPECT_EQ(req.body, expectedBody(req, cs.name, "x")) << cs.rel;
  }
}

TEST(Upload, FileNameCannotBreakOutOfItsHeader) {
  TestServer s;
  Client c = testClient(s);
  {
    MemSource src("data");
    // Without UploadParams, the name's .pdf does not become an extension.
    ASSERT_TRUE(c.Upload(Context::background(), src, "a\"b\\c.pdf"));
    auto req = s.requests().back();
    EXPECT_EQ(req.body, expectedBody(req, "a\\\"b\\\\c.pdf", "data"));
    EXPECT_EQ(req.query, "");  // no UploadParams: no extension
  }
  {
    MemSource src("data");
    UploadParams p;
    p.Extension = ".pdf";
    // The extension comes only from params here, never from the name.
    ASSERT_TRUE(c.Upload(Context::background(), src, "evil\r\nContent-Type: text/html\r\n\r\nx.pdf", &p));
    auto req = s.requests().back();
    EXPECT_EQ(req.query, "extension=pdf");
    EXPECT_EQ(req.body, expectedBody(req, "evil%0D%0AContent-Type: text/html%0D%0A%0D%0Ax.pdf", "data"));
    // The part head still has exactly its two header lines.
    auto head = req.body.substr(0, req.body.find("\r\n\r\n"));
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 2);
  }
}

TEST(Upload, ChecksBeforeSending) {
  TempDir dir;
  TestServer s;
  Client c = testClient(s);
  // An empty file is refused before the size limit is checked and before any request is made.
  auto empty = c.UploadFile(Context::background(), dir.write("empty.pdf", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "zelvora: upload: file is empty");
  EXPECT_TRUE(empty.error().is<UploadEmptyError>());

  Client limited = testClient(s, {WithMaxUploadSize(100)});
  auto big = limited.UploadFile(Context::background(), dir.write("big.pdf", std::string(150, 'b')));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "zelvora: upload: file exceeds the size limit: 150 bytes, limit 100");
  EXPECT_TRUE(big.error().is<UploadTooLargeError>());
  // A size equal to the limit is allowed.
  EXPECT_TRUE(limited.UploadFile(Context::background(), dir.write("ok.pdf", std::string(100, 'b'))));

  // The empty file x gives a real directory path, so only the .missing file is absent.
  auto missing = c.UploadFile(Context::background(), dir.write("x", "") + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::MatchesRegex("open .*x\\.missing: no such file or directory"));
  EXPECT_EQ(s.requestCount(), 1u);  // only the upload within the limit
}

// A FIFO would hold the upload until a writer came and a device may never
// end: a path names a regular file or is refused before anything is sent.
TEST(Upload, SpecialFilesAreRefusedUnsent) {
  TempDir dir;
  releasedFifo fifo(dir.write("x", "") + ".fifo");
  ASSERT_TRUE(fifo.made());
  TestServer s;
  Client c = testClient(s);
  // /dev/null is a character device and is refused the same way as the FIFO.
  for (const std::string& path : {fifo.path(), std::string("/dev/null")}) {
    auto r = c.UploadFile(Context::background(), path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), path + ": not a regular file");
  }
  EXPECT_EQ(s.requestCount(), 0u);
}

TEST(Upload, NonSeekableSourceIsBufferedOnceAndResent) {
  int fds[2];
  // A pipe cannot seek, so the upload must buffer it.
  ASSERT_EQ(::pipe(fds), 0);
  std::string data = randomBytes(200 * 1024);
  // The writer runs on its own thread because 200 KiB may not fit in the pipe at once. Closing the
  // write end gives the reader its end of input.
  std::thread writer([&] {
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  FileSource pipeSrc(fds[0]);
  TestServer s;
  s.push(Reply::json(500, "{}"));
  s.push(Reply::json(200, R"({"file_id":"zelvora://p"})"));
  Client c = testClient(s);
  auto r = c.Upload(Context::background(), pipeSrc, "stdin.bin");
  // Joined after the upload, which returns only once it has read the pipe to its end.
  writer.join();
  ASSERT_TRUE(r) << r.error().message();
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].body == expectedBody(reqs[0], "stdin.bin", data));
  // The attempt that got the 500 and its retry send identical bodies from the one buffered copy.
  EXPECT_TRUE(reqs[1].body == reqs[0].body);
}

TEST(Upload, SeekableSourcesSendTheMeasuredBytesFromTheirPosition) {
  TestServer s;
  s.push(Reply::json(502, "{}"));
  Client c = testClient(s);
  MemSource growing("0123456789");
  growing.grow = "GROWN";
  // Starting at 3 of 10 bytes measures 7. The GROWN bytes appear on the first read but are never
  // sent, and the retry after the 502 rewinds to 3 again.
  ASSERT_TRUE(growing.seek(3, SEEK_SET));
  auto r = c.Upload(Context::background(), growing, "g.txt");
  ASSERT_TRUE(r) << r.error().message();
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.body, expectedBody(q, "g.txt", "3456789"));
    EXPECT_EQ(q.header.get("Content-Length"), std::to_string(q.body.size()));
  }
}

TEST(Upload, RewindFailureIsRetriedThenReported) {
  TestServer s;
  s.setDefault(Reply::json(503, "{}"));
  Client c = testClient(s);
  MemSource src("abc");
  src.failSetSeeksAfter = 1;  // the first attempt rewinds, later ones cannot
  auto r = c.Upload(Context::background(), src, "a.bin");
  ASSERT_FALSE(r);
  // The rewind error is wrapped with the upload context and returned. The failing attempts never
  // reach the server, so only one request is counted.
  EXPECT_EQ(r.error().message(), "zelvora: upload: rewind: seek: device gone");
  EXPECT_EQ(s.requestCount(), 1u);
}

TEST(Upload, EmptyReplyGivesAnEmptyHandle) {
  TestServer s;
  // An empty 200 body decodes to a default response, and the list body that follows is refused by
  // the decoder.
  s.push(Reply::json(200, ""));
  s.push(Reply::json(200, R"(["not","an","object"])"));
  s.push(Reply::json(413, R"({"detail":"too big"})"));
  Client c = testClient(s);
  MemSource a("a");
  auto r = c.Upload(Context::background(), a, "a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FileID, "");
  MemSource b("b");
  auto bad = c.Upload(Context::background(), b, "b");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("zelvora: decode response: "));
  MemSource d("d");
  auto refused = c.Upload(Context::background(), d, "d");
  ASSERT_FALSE(refused);
  // A 413 surfaces as an APIError that carries the status.
  EXPECT_EQ(refused.error().as<APIError>()->StatusCode, 413);
  EXPECT_EQ(s.requestCount(), 3u);  // 413 is not retried
}

TEST(Upload, FrameParts) {
  auto f = multipartFrame("n.pdf");
  ASSERT_TRUE(f);
  EXPECT_THAT(f->boundary, ::testing::MatchesRegex("[0-9a-f]{60}"));
  EXPECT_EQ(f->contentType, "multipart/form-data; boundary=" + f->boundary);
  EXPECT_EQ(f->tail, "\r\n--" + f->boundary + "--\r\n");
  EXPECT_EQ(f->head, "--" + f->boundary +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"n.pdf\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n");
  // Each call draws fresh random bytes, so two frames differ in their boundary.
  EXPECT_NE(multipartFrame("n.pdf")->boundary, f->boundary);
}

}  // namespace
}  // namespace zelvora
