#include "files/atomicfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "zelvora/text.h"

namespace zelvora {

namespace fs = std::filesystem;

std::string randomSuffix() {
  unsigned char b[6] = {};
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    auto t = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(b, &t, sizeof b);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

zelvora::Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& path) {
  fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return zelvora::fail("mkdir " + target.parent_path().string() + ": " + zelvora::ErrnoText(ec.value()));
  }
  for (int tries = 0; tries < 8; ++tries) {
    fs::path tmp = target.parent_path() / ("." + target.filename().string() + "." + randomSuffix() + ".tmp");
    std::unique_ptr<AtomicFile> f(new AtomicFile(path, tmp.string()));
    errno = 0;
    f->f_.open(tmp, std::ios::out | std::ios::binary | std::ios::noreplace);
    if (f->f_.is_open()) return f;
    if (errno != EEXIST) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno ? errno : EIO));
  }
  return zelvora::fail("open " + path + ": could not create a temporary file");
}

zelvora::Status AtomicFile::probe(const std::string& path) {
  auto f = create(path);
  if (!f) return std::unexpected(f.error());
  std::error_code ec;
  if (fs::is_directory(path, ec)) return zelvora::fail("rename " + path + ": " + zelvora::ErrnoText(EISDIR));
  return {};
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (done_) return;
  done_ = true;
  if (f_.is_open()) f_.close();
  std::error_code ec;
  fs::remove(tmp_, ec);
}

zelvora::Status AtomicFile::finishWriting() {
  if (done_) return zelvora::fail("write " + path_ + ": file already closed");
  f_.flush();
  bool ok = static_cast<bool>(f_);
  f_.close();
  if (!ok || f_.fail()) {
    discard();
    return zelvora::fail("write " + path_ + ": " + zelvora::ErrnoText(errno ? errno : EIO));
  }
  return {};
}

zelvora::Result<bool> AtomicFile::commitIfAbsent() {
  if (auto st = finishWriting(); !st) return std::unexpected(st.error());
  int rc = ::link(tmp_.c_str(), path_.c_str());
  int e = rc == 0 ? 0 : errno;
  if (rc != 0 && e != EEXIST) {
    // File systems without hard links: a rename that never replaces.
    rc = ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    e = rc == 0 ? 0 : errno;
  }
  discard();
  if (e == EEXIST) return false;
  if (e != 0) return zelvora::fail("create " + path_ + ": " + zelvora::ErrnoText(e));
  return true;
}

zelvora::Status AtomicFile::commit() {
  if (auto st = finishWriting(); !st) return st;
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int e = errno;
    discard();
    return zelvora::fail("rename " + path_ + ": " + zelvora::ErrnoText(e));
  }
  done_ = true;
  return {};
}

}  // namespace zelvora
