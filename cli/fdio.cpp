#include "fdio.h"

#include <unistd.h>

#include <cerrno>

#include "zelvora/text.h"

void ownedFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

zelvora::Status writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return zelvora::fail("write " + path + ": " + zelvora::ErrnoText(n < 0 ? errno : EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
