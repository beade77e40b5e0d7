#include "batch/listreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/inputs.h"
#include "tempfiles.h"

using namespace zelvora;

namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

// Every entry of a reader, then "error: line ..." when it failed (the
// list's name cut off, since each way of reading names it its own way).
template <class R>
std::vector<std::string> entriesOf(R& r) {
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
    out.push_back(**e);
  }
}

// The list in a regular file, read as --inputs-from reads one.
std::vector<std::string> fromFile(const std::string& bytes, ListSeparator sep = ListSeparator::Lines) {
  tempDir d;
  auto l = InputList::open(d.file("list.txt", bytes), sep);
  if (!l) return {"open: " + l.error().message()};
  EXPECT_FALSE((*l)->streamed());
  auto r = (*l)->read();
  if (!r) return {"read: " + r.error().message()};
  return entriesOf(*r);
}

// The same bytes down a pipe, read as standard input is.
std::vector<std::string> fromPipe(const std::string& bytes, ListSeparator sep = ListSeparator::Lines) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  auto l = InputList::stream("-", fds[0], sep);
  EXPECT_TRUE(l->streamed());
  auto r = l->read();
  std::vector<std::string> out = r ? entriesOf(*r) : std::vector<std::string>{"read: " + r.error().message()};
  // Whatever is left unread goes, so that the writer ends.
  char sink[4096];
  while (::read(fds[0], sink, sizeof sink) > 0) {
  }
  writer.join();
  ::close(fds[0]);
  return out;
}

// The same bytes a byte at a time: every line end, mark and bound falls on
// a block's edge somewhere.
std::vector<std::string> byteByByte(const std::string& bytes, ListSeparator sep = ListSeparator::Lines) {
  std::size_t at = 0;
  ListReader r(
      "list",
      [&](char* buf, std::size_t n) -> Result<std::size_t> {
        if (at == bytes.size() || n == 0) return std::size_t{0};
        *buf = bytes[at++];
        return std::size_t{1};
      },
      sep);
  return entriesOf(r);
}

TEST(listReaderTest, theSameEntriesFromAFileAPipeAndAnyBlocks) {
  const std::string longest(maxListLine, 'x');
  const std::string tooLong(maxListLine + 1, 'x');
  struct tc {
    std::string bytes;
    std::vector<std::string> entries;
  };
  const tc cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\nb\n\rc", {"a", "b", "c"}},  // blank lines between
      {"\xEF\xBB\xBF" "a\nb", {"a", "b"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "a", {"\xEF\xBB\xBF" "a"}},  // one mark only, at the start
      {"x\xEF\xBB\xBF", {"x\xEF\xBB\xBF"}},
      {"\xEF\xBB", {"\xEF\xBB"}},  // a part of a mark is part of the line
      {"  a b \t\v\f\n", {"a b"}},
      // Only ASCII white space is trimmed: a name may hold any other.
      {"\xC2\xA0" "a\xC2\xA0\n\xC2\x85" "b\n", {"\xC2\xA0" "a\xC2\xA0", "\xC2\x85" "b"}},
      {"# a comment\n  # another\n\n \t\nd", {"d"}},
      {longest + "\n" + longest, {longest, longest}},
      {"a\n" + tooLong + "\nb\n", {"a", "error: line 2 is longer than 64 KiB"}},
      {"a\r\n\r\n" + tooLong, {"a", "error: line 3 is longer than 64 KiB"}},
      {"a\nb\0c\nd\n"s, {"a", "error: line 2 holds a NUL byte"}},
      {std::string(10, '\0'), {"error: line 1 holds a NUL byte"}},
  };
  for (const auto& c : cases) {
    std::string shown = c.bytes.size() > 40 ? c.bytes.substr(0, 40) + "..." : c.bytes;
    EXPECT_EQ(fromFile(c.bytes), c.entries) << shown;
    EXPECT_EQ(fromPipe(c.bytes), c.entries) << shown;
    EXPECT_EQ(byteByByte(c.bytes), c.entries) << shown;
  }
}

// NUL-separated (find -print0): names are taken byte for byte, line ends,
// white space, "#" and a byte-order mark included; empty entries name
// nothing, and the bound holds all the same.
TEST(listReaderTest, nulSeparatedEntriesAreTakenAsWritten) {
  const std::string longest(maxListLine, 'x');
  struct tc {
    std::string bytes;
    std::vector<std::string> entries;
  };
  const tc cases[] = {
      {"", {}},
      {"a\0b\0"s, {"a", "b"}},
      {"a\0b"s, {"a", "b"}},
      {"\0\0a\0\0"s, {"a"}},
      {" a \0#b\0line\nend\r\0"s, {" a ", "#b", "line\nend\r"}},
      {"\xEF\xBB\xBF" "a\0"s, {"\xEF\xBB\xBF" "a"}},
      {longest + '\0' + longest, {longest, longest}},
      {"a\0"s + longest + "y\0b"s, {"a", "error: entry 2 is longer than 64 KiB"}},
  };
  for (const auto& c : cases) {
    std::string shown = c.bytes.size() > 40 ? c.bytes.substr(0, 40) + "..." : c.bytes;
    EXPECT_EQ(fromFile(c.bytes, ListSeparator::Nul), c.entries) << shown;
    EXPECT_EQ(fromPipe(c.bytes, ListSeparator::Nul), c.entries) << shown;
    EXPECT_EQ(byteByByte(c.bytes, ListSeparator::Nul), c.entries) << shown;
  }
}

TEST(listReaderTest, errorsNameTheListAndStay) {
  tempDir d;
  const std::string path = d.file("list.txt", "a\n\0"s);
  auto l = InputList::open(path);
  ASSERT_TRUE(l);
  auto r = (*l)->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(**r->next(), "a");
  for (int i = 0; i < 2; ++i) {
    auto e = r->next();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "--inputs-from: " + path + ": line 2 holds a NUL byte");
  }
  OwnedFd folder(::open(d.path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  auto s = InputList::stream("-", folder.get());
  auto sr = s->read();
  ASSERT_TRUE(sr);
  auto bad = sr->next();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "--inputs-from: read standard input: is a directory");
  // A stream has one pass.
  auto again = s->read();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "--inputs-from: standard input can be read only once");
}

// A stream whose writer is silent is waited on until the batch stops
// taking inputs: then the wait ends with a Canceled error. A short first
// line is not held back waiting for more.
TEST(listReaderTest, aSilentStreamIsLeftWhenTheBatchStops) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "a\n", 2), 2);
  auto l = InputList::stream("-", fds[0]);
  auto r = l->read();
  ASSERT_TRUE(r);
  EXPECT_EQ(**r->next(), "a");
  std::optional<Result<std::optional<std::string>>> got;
  std::thread waiting([&] { got = r->next(); });
  l->stop();
  waiting.join();
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_TRUE(got->error().is<Canceled>()) << got->error().message();
  ::close(fds[0]);
  ::close(fds[1]);
}

// A FIFO given as a list is a stream: opening it waits for no writer, and
// it has no count.
TEST(listReaderTest, aFifoListOpensAtOnceAsAStream) {
  tempDir d;
  std::string path = (d.path / "list.fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto l = InputList::open(path);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_TRUE((*l)->streamed());
  std::thread writer([&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "jobid://a\n", 10);
    ::close(fd);
  });
  auto r = (*l)->read();
  ASSERT_TRUE(r);
  EXPECT_THAT(entriesOf(*r), ElementsAre("jobid://a"));
  writer.join();
}

}  // namespace
