#include "files/fdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "zelvora/text.h"

namespace zelvora {

void OwnedFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

zelvora::Result<std::string> readAll(int fd, const std::string& name) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zelvora::fail("read " + name + ": " + zelvora::ErrnoText(errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

zelvora::Result<std::string> readRange(int fd, std::uint64_t offset, std::size_t n, const std::string& name) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t k = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (k < 0) {
      if (errno == EINTR) continue;
      return zelvora::fail("read " + name + ": " + zelvora::ErrnoText(errno));
    }
    if (k == 0) break;  // the end, or the file shrank while it was read
    got += static_cast<std::size_t>(k);
  }
  out.resize(got);
  return out;
}

bool isSpecialFile(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

zelvora::Error notRegularFile(const std::string& path) { return zelvora::Error(path + ": not a regular file"); }

zelvora::Result<OwnedFd> openDocumentFile(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO; it changes nothing for a
  // regular file or a folder, the only kinds read after the check.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  OwnedFd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return zelvora::fail("stat " + path + ": " + zelvora::ErrnoText(errno));
  if (isSpecialFile(st.st_mode)) return std::unexpected(notRegularFile(path));
  return owner;
}

zelvora::Result<OwnedFd> unnamedTempFile(const std::string& purpose) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  std::string folder = ec ? std::string("/tmp") : dir.string();
  std::string name = folder + "/zelvora-XXXXXX";
  OwnedFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return zelvora::fail(purpose + " in " + folder + ": " + zelvora::ErrnoText(errno));
  ::unlink(name.c_str());  // held open only, never seen by name again
  return fd;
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

}  // namespace zelvora
