#include "s3/sigv4.h"

#include <gtest/gtest.h>

#include "files/digest.h"

namespace zelvora::s3 {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// The published worked examples of Signature Version 4 for S3 all use this
// key pair, this bucket and this moment (2013-05-24T00:00:00Z).
const Credentials kExampleKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
const system_clock::time_point kExampleTime = system_clock::from_time_t(1369353600);
constexpr const char* kExampleHost = "examplebucket.s3.amazonaws.com";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string header(const SignedRequest& s, std::string_view name) {
  for (const auto& [n, v] : s.headers)
    if (n == name) return v;
  return "";
}

struct PublishedExample {
  const char* name;
  SigningRequest req;
  const char* signedHeaders;
  const char* signature;
};

TEST(SigV4, PublishedHeaderExamples) {
  const PublishedExample examples[] = {
      {"GET object",
       {"GET", "https", kExampleHost, "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmptyHash},
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       {"PUT",
        "https",
        kExampleHost,
        "/test$file.text",
        {},
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        sha256Hex("Welcome to Amazon S3.")},
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       {"GET", "https", kExampleHost, "/", {{"lifecycle", ""}}, {}, kEmptyHash},
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"list objects",
       {"GET", "https", kExampleHost, "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, kEmptyHash},
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& ex : examples) {
    SCOPED_TRACE(ex.name);
    SignedRequest s = signWithHeader(ex.req, kExampleKeys, "us-east-1", kExampleTime);
    EXPECT_EQ(header(s, "Authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,") +
                  "SignedHeaders=" + ex.signedHeaders + ",Signature=" + ex.signature);
    EXPECT_EQ(header(s, "x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(header(s, "x-amz-content-sha256"), ex.req.payloadHash);
    EXPECT_EQ(header(s, "x-amz-security-token"), "");
  }
}

TEST(SigV4, PublishedCanonicalRequestOfGetObject) {
  SigningRequest req{"GET", "https", kExampleHost, "/test.txt", {}, {{"Range", "bytes=0-9"}}, kEmptyHash};
  std::string canonical = canonicalRequest(req, {}, {{"host", kExampleHost}, {"range", "bytes=0-9"},
                                                     {"x-amz-content-sha256", kEmptyHash},
                                                     {"x-amz-date", "20130524T000000Z"}},
                                           kEmptyHash);
  EXPECT_EQ(canonical, std::string("GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n") +
                           "x-amz-content-sha256:" + kEmptyHash + "\nx-amz-date:20130524T000000Z\n\n" +
                           "host;range;x-amz-content-sha256;x-amz-date\n" + kEmptyHash);
  // The published string to sign carries this hash of it.
  EXPECT_EQ(sha256Hex(canonical), "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
}

TEST(SigV4, PublishedPresignedAddress) {
  SigningRequest req{"GET", "https", kExampleHost, "/test.txt", {}, {}, ""};
  auto url = presignURL(req, kExampleKeys, "us-east-1", kExampleTime, seconds(86400));
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, EncodesEachByteOnceKeepingUnreservedCharacters) {
  struct Case {
    std::string_view in;
    bool keepSlash;
    std::string_view out;
  } cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"a b+c=d%e", false, "a%20b%2Bc%3Dd%25e"},
      {"in/ü.pdf", true, "in/%C3%BC.pdf"},
      {"in/ü.pdf", false, "in%2F%C3%BC.pdf"},
      {"%20", true, "%2520"},  // an escape in a key is two characters of the key
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uriEncode(c.in, c.keepSlash), c.out) << c.in;
}

TEST(SigV4, SortsTheQueryByEncodedNameThenValue) {
  // "é" sorts after "z" as text but before it once encoded (%C3%A9).
  EXPECT_EQ(canonicalQuery({{"z", "1"}, {"é", "2"}, {"a", "y"}, {"a", "x"}, {"A", ""}}),
            "%C3%A9=2&A=&a=x&a=y&z=1");
}

TEST(SigV4, TrimsHeaderValuesAndJoinsRepeatedNames) {
  SigningRequest req{"GET", "https", "h", "/", {}, {}, kEmptyHash};
  std::string canonical =
      canonicalRequest(req, {}, {{"X-Amz-Meta-Note", "  a \t  b  c "}, {"x-amz-meta-note", "d"}, {"Host", "h"}},
                       kEmptyHash);
  EXPECT_EQ(canonical, std::string("GET\n/\n\nhost:h\nx-amz-meta-note:a b c,d\n\nhost;x-amz-meta-note\n") + kEmptyHash);
}

TEST(SigV4, SessionTokenIsSentAndSignedInBothForms) {
  Credentials temp = kExampleKeys;
  temp.sessionToken = "token/with+special=";
  SigningRequest req{"GET", "http", "127.0.0.1:9000", "/docs/a b.pdf", {}, {}, kEmptyHash};

  SignedRequest s = signWithHeader(req, temp, "us-east-1", kExampleTime);
  EXPECT_EQ(s.url, "http://127.0.0.1:9000/docs/a%20b.pdf");
  EXPECT_EQ(header(s, "x-amz-security-token"), temp.sessionToken);
  EXPECT_NE(header(s, "Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  EXPECT_NE(header(s, "Authorization"), header(signWithHeader(req, kExampleKeys, "us-east-1", kExampleTime), "Authorization"));

  auto url = presignURL(req, temp, "us-east-1", kExampleTime, seconds(3600));
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("&X-Amz-Security-Token=token%2Fwith%2Bspecial%3D&"), std::string::npos) << *url;
}

TEST(SigV4, PresignedLifetimeIsOneSecondToSevenDays) {
  SigningRequest req{"GET", "https", kExampleHost, "/test.txt", {}, {}, ""};
  for (long s : {1L, 604800L}) EXPECT_TRUE(presignURL(req, kExampleKeys, "us-east-1", kExampleTime, seconds(s))) << s;
  for (long s : {0L, -5L, 604801L}) {
    auto url = presignURL(req, kExampleKeys, "us-east-1", kExampleTime, seconds(s));
    ASSERT_FALSE(url) << s;
    EXPECT_EQ(url.error().message().find("wJalr"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvora::s3
