// The list reader over any bytes: the first byte picks the size of the
// blocks a stream gives (its low seven bits, so that line ends, the
// byte-order mark and the line bound fall on every edge) and with its high
// bit NUL-separated entries (--null); the rest is the list. The list read from a
// file, the same bytes down a pipe and the same bytes in those blocks give
// the same entries and the same error, and no entry is longer than the
// bound, empty or holds a NUL byte, and no line entry is a comment or holds
// a line end or white space at either end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/listreader.h"
#include "check.h"

using namespace zelvora;
using fuzz::require;

namespace {

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Every entry, then the error from "line " on (each way of reading names
// the list its own way).
template <class R>
std::vector<std::string> entriesOf(R& r, ListSeparator sep) {
  std::vector<std::string> out;
  for (;;) {
    auto e = r.next();
    if (!e) {
      const std::string& m = e.error().message();
      auto at = std::min(m.find(": line "), m.find(": entry "));
      out.push_back("error: " + (at == std::string::npos ? m : m.substr(at + 2)));
      return out;
    }
    if (!*e) return out;
    const std::string& s = **e;
    require(s.size() <= maxListLine, "an entry longer than the bound");
    require(!s.empty(), "an empty entry");
    require(s.find('\0') == std::string::npos, "a NUL byte in an entry", s);
    if (sep == ListSeparator::Nul) {
      out.push_back(s);
      continue;
    }
    require(s.front() != '#', "a comment entry", s);
    require(!asciiSpace(s.front()) && !asciiSpace(s.back()), "white space around an entry", s);
    require(s.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos, "a line end or NUL in an entry", s);
    out.push_back(s);
  }
}

// A folder of this process for the list file, made once.
const std::string& listPath() {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelvora-list-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fuzz::broken("mkdtemp");
    return tmpl + "/list.txt";
  }();
  return path;
}

std::vector<std::string> fromFile(std::string_view bytes, ListSeparator sep) {
  const std::string& path = listPath();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "cannot write the list file");
  require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "short write of the list");
  ::close(fd);
  auto l = InputList::open(path, sep);
  require(l.has_value(), "the list file does not open");
  auto r = (*l)->read();
  require(r.has_value(), "the list file does not read");
  return entriesOf(*r, sep);
}

// Only lists that fit the pipe's buffer, written whole before the read.
std::optional<std::vector<std::string>> fromPipe(std::string_view bytes, ListSeparator sep) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  if (bytes.size() > static_cast<std::size_t>(::fcntl(fds[1], F_GETPIPE_SZ)) ||
      ::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  ::close(fds[1]);
  auto l = InputList::stream("-", fds[0], sep);
  auto r = l->read();
  require(r.has_value(), "the stream does not read");
  auto out = entriesOf(*r, sep);
  ::close(fds[0]);
  return out;
}

std::vector<std::string> inBlocks(std::string_view bytes, std::size_t block, ListSeparator sep) {
  std::size_t at = 0;
  ListReader r(
      "list",
      [&](char* buf, std::size_t n) -> Result<std::size_t> {
        std::size_t k = std::min({n, block, bytes.size() - at});
        std::copy_n(bytes.data() + at, k, buf);
        at += k;
        return k;
      },
      sep);
  return entriesOf(r, sep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = (data[0] & 0x7F) == 0 ? 1u << 16 : (data[0] & 0x7F);
  const ListSeparator sep = (data[0] & 0x80) ? ListSeparator::Nul : ListSeparator::Lines;
  std::string_view list = fuzz::text(data + 1, size - 1);

  auto file = fromFile(list, sep);
  auto blocks = inBlocks(list, block, sep);
  require(file == blocks, "a file and a stream in blocks give different entries");
  if (auto pipe = fromPipe(list, sep)) require(file == *pipe, "a file and a pipe give different entries");
  return 0;
}
