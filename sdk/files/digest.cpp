#include "files/digest.h"

#include <fcntl.h>
#include <unistd.h>

// The one-shot SHA-256 functions, not the EVP interface: EVP sets up
// OpenSSL's providers and reads its configuration on first use, which costs
// a re-run of a finished batch (one small digest) milliseconds. They are
// marked deprecated in OpenSSL 3 but remain, with the same code underneath.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>
#include <cerrno>

#include "files/fdio.h"
#include "zelvora/text.h"

namespace zelvora {

namespace {

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  SHA256_Final(d.data(), &ctx);
  return d;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  auto d = sha256(bytes);
  return hex(d.data(), static_cast<unsigned>(d.size()));
}

zelvora::Result<std::string> fileSHA256(const std::string& path) {
  auto file = openDocumentFile(path);
  if (!file) return std::unexpected(file.error());
  const int fd = file->get();
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return zelvora::fail("read " + path + ": " + zelvora::ErrnoText(errno));
    if (got == 0) break;
    SHA256_Update(&ctx, buf.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256_Final(d.data(), &ctx);
  return hex(d.data(), static_cast<unsigned>(d.size()));
}

std::uint64_t shardOf(std::string_view label, std::uint64_t n) {
  if (n <= 1) return 1;
  auto d = sha256(label);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v % n + 1;
}

}  // namespace zelvora
