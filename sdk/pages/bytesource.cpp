#include "pages/bytesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zelvora/text.h"

namespace zelvora::pages {

Result<FileSource> FileSource::open(const std::string& path) {
  // Opened without waiting on a FIFO; only a regular file is read.
  auto opened = openDocumentFile(path);
  if (!opened) return std::unexpected(opened.error());
  OwnedFd owner = std::move(*opened);
  const int fd = owner.get();
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail("stat " + path + ": " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  return FileSource(std::move(owner), path, static_cast<std::uint64_t>(st.st_size));
}

Result<std::string> FileSource::readAt(std::uint64_t offset, std::size_t length) {
  if (offset >= size_) return std::string();
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  return readRange(fd_.get(), offset, length, path_);
}

Result<std::string> MemorySource::readAt(std::uint64_t offset, std::size_t length) {
  if (offset >= bytes_.size()) return std::string();
  return std::string(bytes_.substr(static_cast<std::size_t>(offset), length));
}

}  // namespace zelvora::pages
