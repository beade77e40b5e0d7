// Signs a table of requests with our Signature Version 4 and with botocore
// (Debian's python3-botocore, an independent implementation) and compares
// the Authorization headers and the presigned addresses. Skipped, saying
// so, where python3-botocore is not installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "files/digest.h"
#include "s3/s3client.h"
#include "s3/sigv4.h"
#include "tempfiles.h"

extern char** environ;

namespace zelvora::s3 {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Debian's botocore belongs to Debian's Python, whatever python3 is first
// on the PATH.
std::string python() {
  const char* p = std::getenv("ZELVORA_BOTOCORE_PYTHON");
  return p != nullptr && *p != '\0' ? p : "/usr/bin/python3";
}

// Runs argv; its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& args, const std::string& errFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Case {
  const char* name;
  S3Settings settings;
  std::string method;
  S3URL target;
  Params query;
  Params headers;
  std::string body;
  bool unsigned_ = false;        // header form: UNSIGNED-PAYLOAD rather than the body's hash
  std::optional<seconds> presign;  // the query form, with this lifetime
};

S3Settings loopback(std::string token = "") {
  S3Settings s;
  s.credentials = {"AKIDLOOPBACK", "loopback/Secret+Key=", std::move(token)};
  s.endpoint = Endpoint{"http", "127.0.0.1:9000"};
  s.pathStyle = true;
  return s;
}

S3Settings aws(std::string region, std::string token = "") {
  S3Settings s;
  s.credentials = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::move(token)};
  s.region = std::move(region);
  return s;
}

constexpr std::nullopt_t kHeaderForm = std::nullopt;

std::vector<Case> table() {
  const std::string token = "FwoGZXIvYXdzEJr//////////wEaDM+token/with=signs";
  const std::string awkward = "in/+~=%20&$@,;:!'()*[]{}^`|\\\"<> #?.pdf";
  return {
      {"GET, a key with spaces", loopback(), "GET", {"docs", "in/a b/c d.pdf"}, {}, {}, "", false, kHeaderForm},
      {"PUT, a unicode key and a hashed body", loopback(), "PUT", {"docs", "in/ünï/中文 ñ.pdf"}, {},
       {{"Content-Type", "application/pdf"}}, "%PDF-1.7 body", false, kHeaderForm},
      {"PUT, awkward characters, unsigned payload", loopback(), "PUT", {"docs", awkward}, {}, {}, "x", true, kHeaderForm},
      {"HEAD, dot segments kept", loopback(), "HEAD", {"docs", "a/./b/../c"}, {}, {}, "", false, kHeaderForm},
      {"list, prefix and continuation token", loopback(), "GET", {"docs", ""},
       {{"list-type", "2"}, {"encoding-type", "url"}, {"max-keys", "3"}, {"prefix", "in/a b+c~é/"},
        {"continuation-token", "1/Ab+cD==%2F"}},
       {}, "", false, kHeaderForm},
      {"list, the whole bucket", loopback(), "GET", {"docs", ""}, {{"list-type", "2"}, {"max-keys", "1000"}}, {}, "", false, kHeaderForm},
      {"list, an empty prefix given", loopback(), "GET", {"docs", ""}, {{"list-type", "2"}, {"prefix", ""}}, {}, "", false, kHeaderForm},
      {"DELETE with a session token", loopback(token), "DELETE", {"docs", "out/a b.json"}, {}, {}, "", false, kHeaderForm},
      {"headers trimmed and repeated", loopback(), "GET", {"docs", "k"}, {},
       {{"Range", "bytes=0-9"}, {"X-Amz-Meta-Note", "  two   words  "}}, "", false, kHeaderForm},
      {"multipart: create", loopback(), "POST", {"docs", "out/big.bin"}, {{"uploads", ""}},
       {{"Content-Type", "application/octet-stream"}}, "", false, kHeaderForm},
      {"multipart: a part", loopback(), "PUT", {"docs", "out/big.bin"},
       {{"partNumber", "2"}, {"uploadId", "VXBsb2Fk/SUQ+=="}}, {}, std::string(3000, 'p'), false, kHeaderForm},
      {"multipart: complete", loopback(), "POST", {"docs", "out/big.bin"}, {{"uploadId", "VXBsb2Fk/SUQ+=="}}, {},
       "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"e\"</ETag></Part></CompleteMultipartUpload>", false, kHeaderForm},
      {"AWS, virtual-hosted", aws("eu-west-1"), "GET", {"docs", "in/ü.pdf"}, {}, {}, "", false, kHeaderForm},
      {"AWS, a dotted bucket, session token", aws("ap-southeast-2", token), "PUT", {"my.docs", "a b"}, {}, {}, "b", false, kHeaderForm},
      {"presigned, loopback with a port", loopback(), "GET", {"docs", "in/a b/ü 中.pdf"}, {}, {}, "", false, seconds(3600)},
      {"presigned, awkward characters", loopback(), "GET", {"docs", awkward}, {}, {}, "", false, seconds(1)},
      {"presigned, session token", loopback(token), "GET", {"docs", "in/x.pdf"}, {}, {}, "", false, seconds(86400)},
      {"presigned, AWS for a week", aws("us-east-1"), "GET", {"docs", "in/+~=%.pdf"}, {}, {}, "", false,
       kMaxPresignLifetime},
  };
}

// An address with its query pairs sorted, for comparing addresses whose
// pairs come in another order.
std::string sortedQuery(const std::string& url) {
  std::size_t q = url.find('?');
  if (q == std::string::npos) return url;
  std::vector<std::string> pairs;
  for (std::size_t start = q + 1; start <= url.size();) {
    std::size_t amp = url.find('&', start);
    if (amp == std::string::npos) amp = url.size();
    pairs.push_back(url.substr(start, amp - start));
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out = url.substr(0, q + 1);
  for (const auto& p : pairs) out += (out.back() == '?' ? "" : "&") + p;
  return out;
}

std::string headerOf(const SignedRequest& s, std::string_view name) {
  for (const auto& [n, v] : s.headers)
    if (n == name) return v;
  return "";
}

TEST(SigV4Botocore, AgreesOnATableOfRequests) {
  const auto now = std::chrono::system_clock::from_time_t(1767323045);  // 2026-01-02T03:04:05Z
  std::vector<Case> cases = table();
  HTTPClient http;

  json in = json::array();
  std::vector<std::string> ours;  // the Authorization header, or the presigned address
  std::vector<SignedRequest> signedReqs;
  for (const auto& c : cases) {
    S3Client client(http, c.settings);
    SigningRequest r = client.requestFor(c.method, c.target, c.query);
    r.headers = c.headers;
    r.payloadHash = c.unsigned_ ? std::string(kUnsignedPayload) : sha256Hex(c.body);
    json j = {{"method", r.method}, {"scheme", r.scheme}, {"host", r.host}, {"path", r.path},
              {"query", r.query},   {"headers", r.headers}, {"body", c.body}, {"unsigned", c.unsigned_},
              {"access_key", c.settings.credentials.accessKeyId},
              {"secret_key", c.settings.credentials.secretAccessKey},
              {"token", c.settings.credentials.sessionToken}, {"region", c.settings.region},
              {"time", 1767323045}, {"form", c.presign ? "query" : "header"},
              {"expires", c.presign ? c.presign->count() : 0}};
    in.push_back(j);
    if (c.presign) {
      auto url = presignURL(r, c.settings.credentials, c.settings.region, now, *c.presign);
      ASSERT_TRUE(url) << c.name << ": " << url.error().message();
      ours.push_back(*url);
      signedReqs.emplace_back();
    } else {
      signedReqs.push_back(signWithHeader(r, c.settings.credentials, c.settings.region, now));
      ours.push_back(headerOf(signedReqs.back(), "Authorization"));
    }
  }

  tempDir dir;
  std::string inFile = dir.file("cases.json", in.dump());
  std::string outFile = (dir.path / "signed.json").string(), errFile = (dir.path / "stderr").string();
  int rc = run({python(), ZELVORA_SOURCE_DIR "/sdk/s3/sigv4_botocore.py", inFile, outFile}, errFile);
  if (rc == 77 || rc == -1 || (rc != 0 && slurp(errFile).find("No such file") != std::string::npos)) {
    GTEST_SKIP() << "python3-botocore is not installed for " << python()
                 << " (scripts/setup installs it): the cross-check against botocore did not run";
  }
  ASSERT_EQ(rc, 0) << slurp(errFile);
  json out = json::parse(slurp(outFile), nullptr, false);
  ASSERT_TRUE(out.is_array() && out.size() == cases.size()) << slurp(outFile);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string theirURL = out[i]["url"].get<std::string>();
    if (c.presign) {
      EXPECT_EQ(sortedQuery(ours[i]), sortedQuery(theirURL));
      continue;
    }
    const json& h = out[i]["headers"];
    // botocore writes ", " between the parts, the published examples ",".
    std::string theirs = h.value("authorization", "");
    for (std::size_t p; (p = theirs.find(", ")) != std::string::npos;) theirs.erase(p + 1, 1);
    EXPECT_EQ(ours[i], theirs);
    EXPECT_EQ(sortedQuery(signedReqs[i].url), sortedQuery(theirURL));
    EXPECT_EQ(headerOf(signedReqs[i], "x-amz-content-sha256"), h.value("x-amz-content-sha256", ""));
    EXPECT_EQ(headerOf(signedReqs[i], "x-amz-security-token"), h.value("x-amz-security-token", ""));
  }
}

}  // namespace
}  // namespace zelvora::s3
