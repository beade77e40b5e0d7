#include "batch/donerecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "batch/recordline.h"
#include "files/atomicfile.h"
#include "files/digest.h"
#include "files/fdio.h"
#include "zelvora/text.h"

namespace zelvora {

namespace fs = std::filesystem;

namespace {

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

bool DoneRecord::existsIn(const std::string& outDir) {
  std::error_code ec;
  return fs::is_directory(fs::path(outDir) / doneDirName, ec);
}

namespace {

constexpr std::string_view journalDirName = "Journal";
constexpr std::string_view takenDirName = "Taken";
constexpr std::string_view journalExtension = ".jsonl";
// Journals no writer holds are merged into one once there are more than
// this many, so that a folder re-run again and again stays quick to read.
constexpr std::size_t maxJournals = 8;
// How often the journals are listed again when some vanish while they are
// listed (merged away by another run) before a run gives up.
constexpr int maxListings = 100;

}  // namespace

// A file mapped read-only; unmapped when it goes out of scope. Journals are
// only ever appended to or removed whole, so a mapping stays valid. (Named
// outside the unnamed namespace: the record's index holds it.)
struct journalUnmapper {
  std::size_t size = 0;
  void operator()(char* p) const { ::munmap(p, size); }
};
using mappedFile = std::unique_ptr<char, journalUnmapper>;

struct DoneRecord::journals {
  // One journal line: 32 bytes however long the line, so that the index of
  // a folder of millions stays small; the line itself stays in its mapping.
  struct slot {
    std::uint64_t hash;  // of the lower-cased name
    std::int64_t seq;
    const char* line;
    std::uint32_t length;
    bool idle;  // in a journal no writer holds, which this run merges
    std::string_view text() const { return {line, length}; }
  };
  struct held {  // a journal no writer holds, locked while it is merged
    std::string name;
    OwnedFd fd;
  };

  std::string dir;  // the Journal folder
  std::vector<mappedFile> maps;
  // Every line read, by name hash and then seq; lines of equal seq in the
  // order read, so the later holds.
  std::vector<slot> index;
  std::mutex mu;
  OwnedFd own;  // this process's journal, made with its first line

  // FNV-1a of the name as lower case, so that names differing in case only
  // are one name.
  static std::uint64_t nameHash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ULL;
    for (char c : name) {
      h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      h *= 1099511628211ULL;
    }
    return h;
  }
  // The name a line is for and its seq: read from its lead, or else from
  // the whole line.
  static std::optional<std::pair<std::string, std::int64_t>> nameAndSeq(std::string_view line) {
    if (auto lead = recordLead(line)) return std::pair{std::string(lead->first), lead->second};
    auto e = readRecord(line);
    if (!e || !e->known() || e->output.empty()) return std::nullopt;
    return std::pair{std::move(e->output), e->seq};
  }

  // A journal as listed: its content, mapped (none when empty), and, when
  // no writer holds it and this run merges it, held open and locked.
  struct listed {
    std::string name;
    mappedFile map;
    OwnedFd idle;
  };

  // Reads every journal; with mayMerge, merges the ones no writer holds
  // when there are too many. A journal that vanishes between the listing
  // and its opening was merged by another process into a newer one, which
  // the listing may lack: the folder is listed again until one listing
  // maps whole, and the record is read from that one only. Fails when
  // journals vanish at every listing.
  zelvora::Status load(bool mayMerge) {
    maps.clear();
    index.clear();
    std::optional<std::vector<listed>> mapped;
    for (int listing = 1; !(mapped = mapListed(mayMerge)); ++listing) {
      if (listing == maxListings)
        return zelvora::fail("read " + dir + ": journals vanished at each of " + std::to_string(maxListings) +
                             " listings (merged away by other runs while this one listed them); run again");
      // Give the merging run time to finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(listing, 20)));
    }
    std::vector<held> dead;
    for (auto& j : *mapped) {
      const bool idle = static_cast<bool>(j.idle);
      if (j.map) {
        add(std::string_view(j.map.get(), j.map.get_deleter().size), idle);
        maps.push_back(std::move(j.map));
      }
      // An empty one was made by a writer that never wrote.
      if (idle) dead.push_back({std::move(j.name), std::move(j.idle)});
    }
    std::stable_sort(index.begin(), index.end(), [](const slot& a, const slot& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.seq < b.seq;
    });
    if (!dead.empty()) mergeInto(dead);
    return {};
  }

  // The journals as listed now, each mapped (which is cheap: nothing is
  // read before it is indexed), and locked when there are so many that
  // mayMerge merges the idle ones; nullopt when one vanished before it was
  // opened, or was merged away before this run locked it. Only the idle
  // ones stay open, so a folder of many shards' journals needs no more
  // descriptors than before.
  std::optional<std::vector<listed>> mapListed(bool mayMerge) const {
    std::vector<std::string> names;
    {
      DirHandle d(::opendir(dir.c_str()));
      if (!d) return std::vector<listed>{};  // no journal yet
      while (const dirent* de = ::readdir(d.get())) {
        std::string_view n = de->d_name;
        if (!n.starts_with('.') && n.ends_with(journalExtension)) names.emplace_back(n);
      }
    }
    std::sort(names.begin(), names.end());
    const bool merge = mayMerge && names.size() > maxJournals;
    std::vector<listed> out;
    for (auto& n : names) {
      OwnedFd fd(::open((dir + '/' + n).c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        continue;
      }
      const bool idle = merge && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) continue;
      if (idle && st.st_nlink == 0) return std::nullopt;
      listed j{std::move(n), nullptr, OwnedFd()};
      if (st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) continue;
        j.map = mappedFile(static_cast<char*>(p), journalUnmapper{size});
      }
      if (idle) j.idle = std::move(fd);
      out.push_back(std::move(j));
    }
    return out;
  }

  // Indexes the whole lines of text; a last line without its newline is
  // still being written, or was cut short, and does not count.
  void add(std::string_view text, bool idle) {
    for (std::size_t at = 0;;) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) break;
      std::string_view line = text.substr(at, nl + 1 - at);
      at = nl + 1;
      if (line.size() > UINT32_MAX) continue;
      // Lines of another shape (merged by hand, say) are read whole.
      std::optional<std::pair<std::string, std::int64_t>> whole;
      auto lead = recordLead(line);
      if (!lead && (whole = nameAndSeq(line))) lead = std::pair{std::string_view(whole->first), whole->second};
      if (lead)
        index.push_back({nameHash(lead->first), lead->second, line.data(), static_cast<std::uint32_t>(line.size()), idle});
    }
  }

  // The lines for a name, newest first, until visit returns true.
  template <class F>
  void newestFirst(std::string_view name, F visit) const {
    const std::uint64_t h = nameHash(name);
    auto lo = std::lower_bound(index.begin(), index.end(), h, [](const slot& s, std::uint64_t v) { return s.hash < v; });
    auto hi = std::upper_bound(lo, index.end(), h, [](std::uint64_t v, const slot& s) { return v < s.hash; });
    for (auto it = hi; it != lo;) {
      --it;
      auto ns = nameAndSeq(it->text());
      if (ns && zelvora::EqualFold(ns->first, name) && visit(*it)) return;
    }
  }

  // Writes the lines that hold from the dead journals into one new journal
  // and removes them. Best effort: on any failure they stay.
  void mergeInto(std::vector<held>& dead) {
    std::string text;
    for (auto lo = index.begin(); lo != index.end();) {
      auto hi = std::find_if(lo, index.end(), [&](const slot& s) { return s.hash != lo->hash; });
      // The newest line of each name in this run of one hash.
      std::vector<std::string> seen;
      for (auto it = hi; it != lo;) {
        --it;
        auto ns = nameAndSeq(it->text());
        if (!ns) continue;
        std::string lower = zelvora::AsciiLower(ns->first);
        if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
        seen.push_back(std::move(lower));
        if (it->idle) text.append(it->text());
      }
      lo = hi;
    }
    if (text.empty()) {  // all superseded by the journals of live writers
      for (auto& h : dead) ::unlink((dir + '/' + h.name).c_str());
      return;
    }
    const std::string tmp = dir + "/.merge-" + randomSuffix() + ".tmp";
    OwnedFd fd(::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd) return;
    const bool written = writeAll(fd.get(), text, tmp) && ::fsync(fd.get()) == 0;
    fd.reset();
    const std::string merged = dir + '/' + randomSuffix() + std::string(journalExtension);
    if (!written || ::rename(tmp.c_str(), merged.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return;
    }
    for (auto& h : dead) ::unlink((dir + '/' + h.name).c_str());
  }

  // The entry that holds for a name as the journals were when read: a
  // finished one, a job started for it, or a refusal. The newest line for it that
  // does not read whole as either, or whose whole says another name or seq
  // than its lead (a key given twice), counts as none: the input is done
  // again.
  std::optional<DoneEntry> find(std::string_view name) const {
    std::optional<DoneEntry> found;
    newestFirst(name, [&](const slot& s) {
      auto e = readRecord(s.text());
      if (e && e->known() && e->seq == s.seq && zelvora::EqualFold(e->output, name))
        found = std::move(e);
      return true;
    });
    return found;
  }

  // Appends e as the newest line for its name. What this process writes is
  // not indexed (a run writes each name once), so memory stays flat.
  zelvora::Status append(const DoneEntry& e) {
    DoneEntry w = e;
    newestFirst(e.output, [&](const slot& s) {
      w.seq = s.seq;
      return true;
    });
    // Above the newest, without passing the largest (where it can only tie).
    w.seq = std::clamp<std::int64_t>(w.seq, 0, maxRecordSeq - 1) + 1;
    std::string line = recordText(w) + '\n';
    std::lock_guard l(mu);
    if (!own) {
      if (auto st = create(); !st) return st;
    }
    if (auto st = writeAll(own.get(), line, dir); !st) {
      // A cut line ends this journal: later lines go to a new one.
      own.reset();
      return st;
    }
    return {};
  }

  // This process's journal, locked before it takes its name so that no
  // one merges it away while it is written.
  zelvora::Status create() {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
      return zelvora::fail("mkdir " + dir + ": " + zelvora::ErrnoText(errno));
    const std::string tmp = dir + "/.new-" + randomSuffix() + ".tmp";
    OwnedFd fd(::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) return zelvora::fail("open " + tmp + ": " + zelvora::ErrnoText(errno));
    const std::string path = dir + '/' + randomSuffix() + std::string(journalExtension);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return zelvora::fail("create " + path + ": " + zelvora::ErrnoText(err));
    }
    own = std::move(fd);
    return {};
  }
};

DoneRecord::DoneRecord(std::string dir, OwnedFd fd)
    : dir_(std::move(dir)), fd_(std::move(fd)), journals_(std::make_unique<journals>()) {
  journals_->dir = dir_ + '/' + std::string(journalDirName);
}

zelvora::Result<std::unique_ptr<DoneRecord>> DoneRecord::open(const std::string& outDir, bool create) {
  std::string dir = (fs::path(outDir) / doneDirName).string();
  if (create) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return zelvora::fail("mkdir " + dir + ": " + zelvora::ErrnoText(ec.value()));
    // Whatever the run will write into the record must be writable before
    // anything is paid for: name claims, the journal and the taken marks.
    for (std::string_view sub : {std::string_view(), journalDirName, takenDirName}) {
      const std::string probe = (sub.empty() ? dir : dir + '/' + std::string(sub)) + "/.probe";
      if (auto st = AtomicFile::probe(probe); !st) return std::unexpected(st.error());
    }
  }
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool there = static_cast<bool>(fd);
  std::unique_ptr<DoneRecord> r(new DoneRecord(std::move(dir), std::move(fd)));
  if (there) {
    if (auto st = r->journals_->load(create); !st) return std::unexpected(st.error());
  }
  return r;
}

DoneRecord::~DoneRecord() = default;

zelvora::Result<DoneStore::Claim> DoneRecord::claimName(const std::string& label, const std::string& stem,
                                                         const std::string& suffix, bool reserve,
                                                         const std::string& alias) {
  auto mine = [&](const std::string& holder) { return holder == label || (!alias.empty() && holder == alias); };
  constexpr int maxTries = 100000;
  for (int i = 1; i <= maxTries; ++i) {
    std::string name = i == 1 ? stem + suffix : stem + "-" + std::to_string(i) + suffix;
    const std::string entryName = zelvora::AsciiLower(name);
    // A finished name: its entry says whose it is.
    if (auto known = journals_->find(name)) {
      if (!mine(known->input)) continue;
      std::string output = known->output;
      return Claim{std::move(output), std::move(known)};
    }
    const std::string path = dir_ + '/' + entryName;
    for (int race = 0; race < 3; ++race) {
      auto text = readRecordFile(fd_.get(), entryName, path);
      if (text) {
        auto e = readRecord(*text);
        if (!e || !mine(e->input)) break;  // another input's name
        Claim c{e->output.empty() ? name : e->output, std::nullopt};
        if (e->finished()) c.entry = std::move(*e);  // written whole into the name's file by an earlier version
        return c;
      }
      std::error_code ec;
      if (fs::exists(path, ec)) {
        // Made by another claimer between the read and now: read it again.
        if (race + 1 < 3) continue;
        return std::unexpected(text.error());
      }
      if (!reserve) return Claim{name, std::nullopt};
      auto f = AtomicFile::create(path);
      if (!f) return std::unexpected(f.error());
      DoneEntry mine;
      mine.input = label;
      mine.output = name;
      (*f)->stream() << recordText(mine) << '\n';
      auto made = (*f)->commitIfAbsent();
      if (!made) return std::unexpected(made.error());
      if (*made) return Claim{name, std::nullopt};
      // Claimed by someone else a moment ago: read whose it is.
    }
  }
  return zelvora::fail("no free output name for " + label + " in " + dir_);
}

zelvora::Status DoneRecord::write(const DoneEntry& e) { return journals_->append(e); }

namespace {


// A file name for an output name, which may hold folders: '%' and '/'
// written as %25 and %2F, in lower case as names are compared.
std::string takenFileName(const std::string& name) {
  std::string out;
  for (char c : zelvora::AsciiLower(name)) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

class takenLease final : public DoneStore::Lease {
 public:
  takenLease(std::string path, OwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::optional<DoneEntry> left() override {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_.get(), buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    // Cut short by a holder that died while writing: nothing is known.
    if (text.empty() || !text.ends_with('\n')) return std::nullopt;
    auto e = readRecord(std::string_view(text).substr(0, text.size() - 1));
    if (!e || !e->known()) return std::nullopt;
    return e;
  }
  zelvora::Status leave(const DoneEntry& e) override {
    std::string text = recordText(e) + '\n';
    if (::ftruncate(fd_.get(), 0) != 0) return zelvora::fail("write " + path_ + ": " + zelvora::ErrnoText(errno));
    for (std::size_t at = 0; at < text.size();) {
      ssize_t n = ::pwrite(fd_.get(), text.data() + at, text.size() - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return zelvora::fail("write " + path_ + ": " + zelvora::ErrnoText(n < 0 ? errno : EIO));
      at += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  std::string path_;
  OwnedFd fd_;  // locked while the lease lives
};

}  // namespace

zelvora::Result<std::unique_ptr<DoneStore::Lease>> DoneRecord::take(const std::string& name) {
  const std::string dir = dir_ + '/' + std::string(takenDirName);
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return zelvora::fail("mkdir " + dir + ": " + zelvora::ErrnoText(errno));
  const std::string path = dir + '/' + takenFileName(name);
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<Lease>();
    return zelvora::fail("lock " + path + ": " + zelvora::ErrnoText(errno));
  }
  return std::unique_ptr<Lease>(std::make_unique<takenLease>(path, std::move(fd)));
}

}  // namespace zelvora
