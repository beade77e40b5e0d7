#include "account/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "output/layout.h"
#include "zelvora/text.h"

namespace fs = std::filesystem;

namespace {

zelvora::Error pathError(std::string_view op, const std::string& path, int err) {
  return zelvora::Error(std::string(op) + " " + path + ": " + zelvora::ErrnoText(err));
}


// A key line names "api_key" before its first ":"; value gets what follows.
bool keyLine(std::string_view line, std::string_view* value) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (zelvora::AsciiLower(trimSpace(line.substr(0, colon))) != "api_key") return false;
  if (value != nullptr) *value = line.substr(colon + 1);
  return true;
}

enum class readState { ok, missing, failed };

// Reads the whole file; err holds errno when it could not be read.
readState readWhole(const std::string& path, std::string* out, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return errno == ENOENT ? readState::missing : readState::failed;
  }
  out->clear();
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      ::close(fd);
      return readState::failed;
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return readState::ok;
}

// Creates dir and its missing parents with mode 0700.
zelvora::Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return zelvora::fail(pathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = fs::path(dir).parent_path().string();
  if (!parent.empty() && parent != dir) {
    if (auto s = makeDirs(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return zelvora::fail(pathError("mkdir", dir, errno));
  return {};
}

// Replaces the file at path with content. The bytes go to a fresh 0600 file
// in the same directory which is then renamed over the old one, so the file
// is never partly written and never readable by others, not even for an
// instant. A symbolic link at path is followed: its target is replaced.
zelvora::Status writeWhole(const std::string& path, std::string_view content) {
  std::string target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path t = fs::weakly_canonical(path, ec);
    if (!ec) target = t.string();
  }
  fs::path tp(target);
  std::string dir = tp.parent_path().string();
  std::string tmpl = (dir.empty() ? std::string() : dir + "/") + "." + tp.filename().string() + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return zelvora::fail(pathError("open", path, errno));
  std::string tmp(name.data());
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return zelvora::fail(pathError("write", path, err));
  };
  ::fchmod(fd, 0600);
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return zelvora::fail(pathError("write", path, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return zelvora::fail(pathError("rename", path, err));
  }
  return {};
}

}  // namespace

std::string realEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

std::string addressFromEnv(std::string_view name, std::string_view fallback) {
  std::string s = realEnv(name);
  if (s.empty()) return std::string(fallback);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

zelvora::Result<std::string> configPath() {
  if (std::string p = realEnv("ZELVORA_CONFIG"); !p.empty()) return p;
  std::string home = realEnv("HOME");
  if (home.empty()) return zelvora::fail("$HOME is not defined");
  return (fs::path(home) / ".zelvora" / "config.yaml").lexically_normal().string();
}

std::string parseConfigAPIKey(std::string_view content) {
  for (std::string_view line : zelvora::SplitString(content, "\n")) {
    std::string_view v;
    if (!keyLine(line, &v)) continue;
    v = trimSpace(v);
    std::size_t i = 0;
    while (i < v.size() && (v[i] == '"' || v[i] == '\'')) i++;
    std::size_t j = v.size();
    while (j > i && (v[j - 1] == '"' || v[j - 1] == '\'')) j--;
    return std::string(v.substr(i, j - i));
  }
  return "";
}

std::string setConfigAPIKey(std::string_view content, std::string_view key) {
  while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  std::vector<std::string> kept;
  bool written = false;
  for (std::string_view line : zelvora::SplitString(content, "\n")) {
    if (keyLine(line, nullptr)) {
      if (!key.empty() && !written) {
        kept.push_back("api_key: " + std::string(key));
        written = true;
      }
      continue;
    }
    if (trimSpace(line).empty()) continue;
    kept.emplace_back(line);
  }
  if (!key.empty() && !written) kept.push_back("api_key: " + std::string(key));
  std::string out;
  for (const auto& l : kept) {
    out += l;
    out += '\n';
  }
  return out;
}

std::string readSavedAPIKey() {
  auto path = configPath();
  if (!path) return "";
  std::string content;
  int err = 0;
  if (readWhole(*path, &content, &err) != readState::ok) return "";
  return parseConfigAPIKey(content);
}

zelvora::Result<std::string> writeAPIKey(std::string_view key) {
  auto path = configPath();
  if (!path) return zelvora::fail(path.error());
  if (auto s = makeDirs(fs::path(*path).parent_path().string()); !s) return zelvora::fail(s.error());
  std::string content;
  int err = 0;
  if (readWhole(*path, &content, &err) != readState::ok) content.clear();
  if (auto s = writeWhole(*path, setConfigAPIKey(content, trimSpace(key))); !s) return zelvora::fail(s.error());
  ::chmod(path->c_str(), 0600);
  return *path;
}

zelvora::Result<removedKey> removeAPIKey() {
  auto path = configPath();
  if (!path) return zelvora::fail(path.error());
  removedKey r{*path, false};
  std::string content;
  int err = 0;
  switch (readWhole(*path, &content, &err)) {
    case readState::missing:
      return r;
    case readState::failed:
      return zelvora::fail(pathError(err == EISDIR ? "read" : "open", *path, err));
    case readState::ok:
      break;
  }
  if (parseConfigAPIKey(content).empty()) return r;
  r.removed = true;
  std::string rest = setConfigAPIKey(content, "");
  if (!rest.empty()) {
    if (auto s = writeWhole(*path, rest); !s) return zelvora::fail(s.error());
    ::chmod(path->c_str(), 0600);
    return r;
  }
  if (::unlink(path->c_str()) != 0) return zelvora::fail(pathError("remove", *path, errno));
  return r;
}

resolvedKey resolveAPIKey(std::string_view flagKey) {
  if (!flagKey.empty()) return {std::string(flagKey), "--api-key"};
  if (std::string k = realEnv("ZELVORA_API_KEY"); !k.empty()) return {k, "ZELVORA_API_KEY"};
  if (std::string k = readSavedAPIKey(); !k.empty()) {
    auto path = configPath();
    return {k, path ? *path : std::string()};
  }
  return {};
}

std::string mask(std::string_view key) {
  if (key.size() > 8) return std::string(key.substr(0, 4)) + std::string(key.size() - 8, '*') + std::string(key.substr(key.size() - 4));
  return std::string(key.size(), '*');
}
