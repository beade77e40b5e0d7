#include "s3/s3url.h"

#include <gtest/gtest.h>

namespace zelvora::s3 {
namespace {

TEST(S3URL, ReadsObjectsAndPrefixes) {
  struct Case {
    std::string_view in;
    std::string_view bucket, key;
    bool prefix;
  } cases[] = {
      {"s3://docs/in/a b.pdf", "docs", "in/a b.pdf", false},
      {"s3://docs/in/", "docs", "in/", true},
      {"s3://docs/", "docs", "", true},
      {"s3://docs", "docs", "", true},
      {"S3://docs/x", "docs", "x", false},
      {"s3://my.bucket-1/ü+~=%20?#", "my.bucket-1", "ü+~=%20?#", false},  // the key is taken verbatim
      {"s3://docs//lead", "docs", "/lead", false},
  };
  for (const auto& c : cases) {
    auto u = parseS3URL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->bucket, c.bucket) << c.in;
    EXPECT_EQ(u->key, c.key) << c.in;
    EXPECT_EQ(u->isPrefix(), c.prefix) << c.in;
  }
  EXPECT_EQ(parseS3URL("s3://docs/in/")->withKey("in/a.pdf").str(), "s3://docs/in/a.pdf");
}

TEST(S3URL, RefusesWithTheNameAndTheReason) {
  struct Case {
    std::string in;
    std::string_view message;
  } cases[] = {
      {"https://docs/x", "\"https://docs/x\": not an s3:// name"},
      {"s3:/docs/x", "\"s3:/docs/x\": not an s3:// name"},
      {"s3:///x", "\"s3:///x\": no bucket name"},
      {"s3://ab/x", "\"s3://ab/x\": a bucket name has 3 to 63 characters"},
      {"s3://" + std::string(64, 'a'), "a bucket name has 3 to 63 characters"},
      {"s3://do cs/x", "\"s3://do cs/x\": a bucket name holds only letters, digits, '.', '-' and '_'"},
      {"s3://-docs/x", "a bucket name begins and ends with a letter or digit"},
      {"s3://docs/" + std::string(1025, 'k'), "a key is at most 1024 bytes"},
      {"s3://docs/a\xff", "the key is not UTF-8"},
      {"s3://docs/a\nb", "\"s3://docs/a\\x0ab\": the key holds a control character"},
  };
  for (const auto& c : cases) {
    auto u = parseS3URL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_NE(u.error().message().find(c.message), std::string::npos) << u.error().message();
  }
  EXPECT_TRUE(parseS3URL("s3://docs/" + std::string(1024, 'k')));
}

}  // namespace
}  // namespace zelvora::s3
