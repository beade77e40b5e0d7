// s3:// names: "s3://bucket/key" is one object, "s3://bucket/prefix/" (a
// trailing slash, or no key at all) every object under a prefix.
#pragma once

#include <string>
#include <string_view>

#include "zelvora/error.h"

namespace zelvora::s3 {

struct S3URL {
  std::string bucket;
  std::string key;  // verbatim: no escapes are read in an s3:// name

  // A trailing slash or an empty key names a prefix.
  bool isPrefix() const { return key.empty() || key.back() == '/'; }
  // "s3://bucket/key".
  std::string str() const { return "s3://" + bucket + "/" + key; }
  // The object named by key below this prefix (or beside this object).
  S3URL withKey(std::string k) const { return {bucket, std::move(k)}; }
  bool operator==(const S3URL&) const = default;
};

// Whether s begins with "s3://" (in any case): names that parseS3URL
// decides, rather than file names.
bool isS3Name(std::string_view s);

// Reads an s3:// name. Fails, quoting the name, on another scheme, a
// missing or malformed bucket name (3 to 63 letters, digits, '.', '-' or
// '_', beginning and ending with a letter or digit), a key longer than
// 1024 bytes, a key that is not UTF-8 or one holding a control character.
Result<S3URL> parseS3URL(std::string_view s);

}  // namespace zelvora::s3
