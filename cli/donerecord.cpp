#include "donerecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>

#include "atomicfile.h"
#include "digest.h"
#include "jsonprint.h"
#include "zelvora/json.h"
#include "zelvora/text.h"
#include "zelvora/utf8.h"

namespace fs = std::filesystem;

namespace {

// A file changed within this long before it was looked at may change
// again without its size or time showing it; its stamp is not trusted.
constexpr std::chrono::seconds settleTime{2};

nlohmann::ordered_json toJSON(const doneEntry& e) {
  nlohmann::ordered_json o;
  o["input"] = e.input;
  o["output"] = e.output;
  if (!e.finished()) return o;
  o["content"] = e.content.digest;
  o["size"] = e.content.size;
  o["mtime_ns"] = e.content.mtimeNs;
  o["body"] = e.body;
  o["form"] = e.form;
  o["job_id"] = e.jobID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.jobID);
  o["pages"] = e.pages;
  o["credits"] = e.credits;
  return o;
}

// A record as this program writes it: one flat object of strings, numbers
// and nulls. Read without building a JSON tree, since a re-run reads one
// record per input; anything else is left to the full reader (nullopt).
class flatRecordReader {
 public:
  explicit flatRecordReader(std::string_view text) : s_(text) {}

  std::optional<doneEntry> read() {
    doneEntry e;
    bool sawInput = false;
    space();
    if (!eat('{')) return std::nullopt;
    space();
    if (eat('}')) return std::nullopt;  // no input
    for (;;) {
      std::string key;
      space();
      if (!string(key)) return std::nullopt;
      space();
      if (!eat(':')) return std::nullopt;
      space();
      if (key == "input") {
        sawInput = true;
        if (!text(e.input)) return std::nullopt;
      } else if (key == "output") {
        if (!text(e.output)) return std::nullopt;
      } else if (key == "content") {
        if (!text(e.content.digest)) return std::nullopt;
      } else if (key == "body") {
        if (!text(e.body)) return std::nullopt;
      } else if (key == "form") {
        if (!text(e.form)) return std::nullopt;
      } else if (key == "job_id") {
        if (!text(e.jobID)) return std::nullopt;
      } else if (key == "size") {
        if (!integer(e.content.size, -1)) return std::nullopt;
      } else if (key == "mtime_ns") {
        if (!integer(e.content.mtimeNs, 0)) return std::nullopt;
      } else if (key == "pages") {
        if (!integer(e.pages, 0)) return std::nullopt;
      } else if (key == "credits") {
        if (!real(e.credits)) return std::nullopt;
      } else {
        std::string ignored;
        if (!text(ignored)) return std::nullopt;
      }
      space();
      if (eat('}')) break;
      if (!eat(',')) return std::nullopt;
    }
    space();
    if (i_ != s_.size() || !sawInput) return std::nullopt;
    return e;
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // A string value, or null (left empty); any other kind of value is not
  // one this reader knows.
  bool text(std::string& out) {
    if (literal("null")) return true;
    return string(out);
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size() && plain(s_[i_])) ++i_;
      out.append(s_.substr(run, i_ - run));
      // Control bytes are errors; other bytes than ASCII go to the full
      // reader, which knows what to make of invalid UTF-8.
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\\')) return false;
      if (s_[i_++] == '"') return true;
      if (i_ >= s_.size()) return false;
      switch (char c = s_[i_++]) {
        case '"': case '\\': case '/': out += c; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return false;
          char32_t r = *hi;
          if (r >= 0xD800 && r <= 0xDBFF) {
            if (!literal("\\u")) return false;
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
            r = 0x10000 + ((r - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (r >= 0xDC00 && r <= 0xDFFF) {
            return false;
          }
          zelvora::utf8::append(out, r);
          break;
        }
        default: return false;
      }
    }
  }
  static bool plain(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  }
  std::optional<char32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    if (ec != std::errc() || p != s_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return static_cast<char32_t>(v);
  }
  std::string_view number() {
    std::size_t from = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                              s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
      ++i_;
    return s_.substr(from, i_ - from);
  }
  bool integer(std::int64_t& out, std::int64_t whenNull) {
    if (literal("null")) {
      out = whenNull;
      return true;
    }
    auto n = number();
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), out);
    return !n.empty() && ec == std::errc() && p == n.data() + n.size();
  }
  bool real(double& out) {
    if (literal("null")) {
      out = 0;
      return true;
    }
    auto n = number();
    if (n.empty() || n.front() == '+') return false;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), out);
    return ec == std::errc() && p == n.data() + n.size();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::optional<doneEntry> fromJSON(std::string_view text) {
  if (auto e = flatRecordReader(text).read()) return e;
  auto v = zelvora::decodeJSON(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = *v;
  auto str = [&](const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [&](const char* k, auto def) {
    auto it = o.find(k);
    return it != o.end() && it->is_number() ? it->get<decltype(def)>() : def;
  };
  doneEntry e;
  e.input = str("input");
  e.output = str("output");
  if (e.input.empty() && !o.contains("input")) return std::nullopt;
  e.content.digest = str("content");
  e.content.size = num("size", std::int64_t{-1});
  e.content.mtimeNs = num("mtime_ns", std::int64_t{0});
  e.body = str("body");
  e.form = str("form");
  e.jobID = str("job_id");
  e.pages = num("pages", std::int64_t{0});
  e.credits = num("credits", 0.0);
  return e;
}

}  // namespace

namespace {

// The size and time of a local file, in s.
zelvora::Status statInto(const std::string& path, contentStamp& s) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return {};
}

bool vouches(const contentStamp* known, const contentStamp& s) {
  return known && known->mtimeNs != 0 && known->size == s.size && known->mtimeNs == s.mtimeNs &&
         !known->digest.empty();
}

// A whole record file. Records are small and end in a newline, so one read
// is nearly always enough.
zelvora::Result<std::string> readRecordFile(int dirFd, const std::string& name, const std::string& path) {
  int fd;
  do {
    fd = dirFd >= 0 ? ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return zelvora::fail("read " + path + ": " + zelvora::ErrnoText(err));
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (n == 0 || (static_cast<std::size_t>(n) < sizeof buf && text.ends_with('\n'))) break;
  }
  ::close(fd);
  return text;
}

}  // namespace

zelvora::Result<contentStamp> stampOf(std::string_view label, std::string_view handle, const contentStamp* known,
                                      const std::string* document) {
  contentStamp s;
  if (!handle.empty()) {
    s.digest = sha256Hex(handle);
    return s;
  }
  if (document != nullptr) {
    s.digest = sha256Hex(*document);
    return s;
  }
  std::string path(label);
  if (auto st = statInto(path, s); !st) return std::unexpected(st.error());
  if (vouches(known, s)) {
    s.digest = known->digest;
    return s;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  if (std::chrono::nanoseconds(now).count() - s.mtimeNs < std::chrono::nanoseconds(settleTime).count()) s.mtimeNs = 0;
  auto d = fileSHA256(path);
  if (!d) return std::unexpected(d.error());
  s.digest = std::move(*d);
  return s;
}

std::optional<contentStamp> vouchedStamp(std::string_view label, std::string_view handle, const contentStamp& known) {
  contentStamp s;
  if (!handle.empty()) {
    s.digest = sha256Hex(handle);
    return s;
  }
  if (!statInto(std::string(label), s) || !vouches(&known, s)) return std::nullopt;
  s.digest = known.digest;
  return s;
}

bool doneRecord::existsIn(const std::string& outDir) {
  std::error_code ec;
  return fs::is_directory(fs::path(outDir) / doneDirName, ec);
}

zelvora::Result<std::unique_ptr<doneRecord>> doneRecord::open(const std::string& outDir, bool create) {
  std::string dir = (fs::path(outDir) / doneDirName).string();
  if (create) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return zelvora::fail("mkdir " + dir + ": " + zelvora::ErrnoText(ec.value()));
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return std::unique_ptr<doneRecord>(new doneRecord(std::move(dir), fd));
}

doneRecord::~doneRecord() {
  if (fd_ >= 0) ::close(fd_);
}

std::string doneRecord::pathOf(std::string_view name) const {
  // One file per name as a case-folding file system would see it, so two
  // names that differ only in case never both belong to someone.
  std::string path = dir_;
  path += '/';
  path += zelvora::AsciiLower(name);
  return path;
}

zelvora::Result<doneRecord::claim> doneRecord::claimName(const std::string& label, const std::string& stem,
                                                         const std::string& suffix, bool reserve) {
  constexpr int maxTries = 100000;
  for (int i = 1; i <= maxTries; ++i) {
    std::string name = i == 1 ? stem + suffix : fmt::format("{}-{}{}", stem, i, suffix);
    const std::string entryName = zelvora::AsciiLower(name);
    const std::string path = dir_ + '/' + entryName;
    for (int race = 0; race < 3; ++race) {
      auto text = readRecordFile(fd_, entryName, path);
      if (text) {
        auto e = fromJSON(*text);
        if (!e || e->input != label) break;  // another input's name
        claim c{e->output.empty() ? name : e->output, std::nullopt};
        if (e->finished()) c.entry = std::move(*e);
        return c;
      }
      std::error_code ec;
      if (fs::exists(path, ec)) {
        // Made by another claimer between the read and now: read it again.
        if (race + 1 < 3) continue;
        return std::unexpected(text.error());
      }
      if (!reserve) return claim{name, std::nullopt};
      auto f = atomicFile::create(path);
      if (!f) return std::unexpected(f.error());
      doneEntry mine;
      mine.input = label;
      mine.output = name;
      (*f)->stream() << compactJSON(toJSON(mine)) << '\n';
      auto made = (*f)->commitIfAbsent();
      if (!made) return std::unexpected(made.error());
      if (*made) return claim{name, std::nullopt};
      // Claimed by someone else a moment ago: read whose it is.
    }
  }
  return zelvora::fail("no free output name for " + label + " in " + dir_);
}

zelvora::Status doneRecord::write(const doneEntry& e) {
  auto f = atomicFile::create(pathOf(e.output));
  if (!f) return std::unexpected(f.error());
  (*f)->stream() << compactJSON(toJSON(e)) << '\n';
  return (*f)->commit();
}
