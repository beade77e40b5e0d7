#include "digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "zelvora/text.h"

namespace {

using mdCtx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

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
  std::array<unsigned char, 32> d{};
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  auto d = sha256(bytes);
  return hex(d.data(), static_cast<unsigned>(d.size()));
}

zelvora::Result<std::string> fileSHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  mdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return zelvora::fail("sha256: cannot start a digest");
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return zelvora::fail("read " + path + ": " + zelvora::ErrnoText(errno));
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, 32> d{};
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx.get(), d.data(), &n);
  return hex(d.data(), n);
}

std::uint64_t shardOf(std::string_view label, std::uint64_t n) {
  if (n <= 1) return 1;
  auto d = sha256(label);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v % n + 1;
}
