#include "s3/s3url.h"

#include "zelvora/text.h"
#include "zelvora/utf8.h"

namespace zelvora::s3 {

namespace {

constexpr std::size_t kMaxKeyBytes = 1024;

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Why a bucket name is refused; empty when it is fine. The rule is the one
// every S3-compatible store accepts, with the upper case and '_' of older
// buckets allowed.
std::string bucketProblem(std::string_view b) {
  if (b.empty()) return "no bucket name";
  if (b.size() < 3 || b.size() > 63) return "a bucket name has 3 to 63 characters";
  for (char c : b)
    if (!alnum(c) && c != '.' && c != '-' && c != '_')
      return "a bucket name holds only letters, digits, '.', '-' and '_'";
  if (!alnum(b.front()) || !alnum(b.back())) return "a bucket name begins and ends with a letter or digit";
  return "";
}

std::string keyProblem(std::string_view k) {
  if (k.size() > kMaxKeyBytes) return "a key is at most 1024 bytes";
  for (std::size_t i = 0; i < k.size();) {
    auto d = utf8::decode(k, i);
    if (d.rune == utf8::runeError && d.size == 1) return "the key is not UTF-8";
    if (d.rune < 0x20 || d.rune == 0x7F) return "the key holds a control character";
    i += d.size;
  }
  return "";
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool isS3Name(std::string_view s) { return s.size() >= 5 && EqualFold(s.substr(0, 5), "s3://"); }

Result<S3URL> parseS3URL(std::string_view s) {
  if (!isS3Name(s)) return fail(quoted(s) + ": not an s3:// name");
  std::string_view rest = s.substr(5);
  std::size_t slash = rest.find('/');
  S3URL u;
  u.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) u.key = std::string(rest.substr(slash + 1));
  if (std::string why = bucketProblem(u.bucket); !why.empty()) return fail(quoted(s) + ": " + why);
  if (std::string why = keyProblem(u.key); !why.empty()) return fail(quoted(s) + ": " + why);
  return u;
}

}  // namespace zelvora::s3
