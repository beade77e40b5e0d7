#include "batch/bucketdisk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "batch/buckets.h"
#include "batch/recordline.h"
#include "files/fdio.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

namespace zelvora {

std::string_view outputContentType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".md", "text/markdown; charset=utf-8"},
      {".json", "application/json"},
      {".jsonl", "application/x-ndjson"},
      {".txt", "text/plain; charset=utf-8"},
      {".tsv", "text/tab-separated-values; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
  };
  std::string ext = AsciiLower(name.substr(std::min(name.size(), name.rfind('.'))));
  for (const auto& [e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

namespace {

using steady = std::chrono::steady_clock;

// A prefix as an s3:// name always ends in "/" ("s3://b/out" and
// "s3://b/out/" name the same folder of outputs).
Result<s3::S3URL> folderURL(const std::string& name) {
  auto u = s3::parseS3URL(name);
  if (!u) return std::unexpected(u.error());
  if (!u->key.empty() && u->key.back() != '/') u->key += '/';
  return u;
}

// A file read from its start by an upload.
class fileReader final : public BodyReader {
 public:
  fileReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t k = ::pread(fd_, buf, n, at_);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return fail("read " + name_ + ": " + ErrnoText(errno));
      at_ += k;
      return static_cast<std::size_t>(k);
    }
  }

 private:
  int fd_;
  std::string name_;
  off_t at_ = 0;
};

// A random name part, so that runs on many machines never share a journal.
std::string runTag() {
  char host[64] = {};
  ::gethostname(host, sizeof host - 1);
  std::string tag;
  for (char c : std::string_view(host))
    tag += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> dist;
  char rnd[17];
  std::snprintf(rnd, sizeof rnd, "%016llx", static_cast<unsigned long long>(dist(rd)));
  return (tag.empty() ? "run" : tag) + "-" + std::to_string(::getpid()) + "-" + rnd;
}

// The sizes of the objects under listed prefixes, so that whether an
// output is there costs one listing of its folder, not one request each.
class objectSizes {
 public:
  Status listFolder(const s3::S3Client& client, const s3::S3URL& folder) {
    std::map<std::string, std::int64_t> found;
    auto st = client.list(Context::background(), folder, [&](const s3::ObjectEntry& e) -> Status {
      found[folder.withKey(e.key).str()] = e.size;
      return {};
    });
    if (!st) return st;
    std::lock_guard lock(mu_);
    sizes_.merge(found);
    listed_.push_back(folder.str());
    return {};
  }
  // Known: the size, or nothing for an object absent from a listing; not
  // known (outer nothing) when no listing covered the name.
  std::optional<std::optional<std::int64_t>> find(const std::string& name) const {
    std::lock_guard lock(mu_);
    if (auto it = sizes_.find(name); it != sizes_.end()) return std::optional<std::int64_t>(it->second);
    for (const auto& l : listed_)
      if (name.starts_with(l)) return std::optional<std::optional<std::int64_t>>(std::optional<std::int64_t>());
    return std::nullopt;
  }
  void put(const std::string& name, std::int64_t size) {
    std::lock_guard lock(mu_);
    sizes_[name] = size;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t> sizes_;
  std::vector<std::string> listed_;
};

// An output object: the bytes are held until commit puts them whole.
class objectOutput final : public OutputFile {
 public:
  objectOutput(const s3::S3Client& client, s3::S3URL object, objectSizes& sizes)
      : client_(client), object_(std::move(object)), sizes_(sizes) {}
  std::ostream& stream() override { return out_; }
  Status commit() override {
    if (!out_) return fail(object_.str() + ": writing the output failed");
    std::string bytes = std::move(out_).str();
    ViewReader body(bytes);
    auto put = client_.upload(Context::background(), object_, body, outputContentType(object_.key));
    if (!put) return std::unexpected(put.error());
    sizes_.put(object_.str(), static_cast<std::int64_t>(bytes.size()));
    return {};
  }

 private:
  const s3::S3Client& client_;
  s3::S3URL object_;
  objectSizes& sizes_;
  std::ostringstream out_;
};

// The report kept in a temporary file, put whole as one object every few
// seconds and at the end.
class objectReport final : public LineFile {
 public:
  objectReport(const s3::S3Client& client, s3::S3URL object, OwnedFd fd)
      : client_(client), object_(std::move(object)), fd_(std::move(fd)) {}
  ~objectReport() override {
    if (!finished_) (void)finish();
  }
  Status append(std::string_view line) override {
    std::lock_guard lock(mu_);
    if (auto st = writeAll(fd_.get(), line, object_.str() + " (its local copy)"); !st) return st;
    dirty_ = true;
    if (steady::now() - lastPut_ < bucketFlushInterval) return {};
    return putLocked();
  }
  Status finish() override {
    std::lock_guard lock(mu_);
    finished_ = true;
    return putLocked();
  }
  // Puts what there is now.
  Status putNow() {
    std::lock_guard lock(mu_);
    return putLocked();
  }

 private:
  Status putLocked() {
    lastPut_ = steady::now();
    if (!dirty_ && everPut_) return {};
    fileReader body(fd_.get(), object_.str());
    auto put = client_.upload(Context::background(), object_, body, "application/x-ndjson");
    if (!put) return std::unexpected(put.error());
    dirty_ = false;
    everPut_ = true;
    return {};
  }

  const s3::S3Client& client_;
  s3::S3URL object_;
  OwnedFd fd_;
  std::mutex mu_;
  steady::time_point lastPut_ = steady::now();
  bool dirty_ = false;
  bool everPut_ = false;
  bool finished_ = false;
};

// The done-record of an s3:// output folder: the journal objects of every
// run under FOLDER.zelvora-done/, read once at the start, and this run's
// own journal, rewritten whole every few seconds and at the end. There are
// no leases: shards split the inputs between them, and two runs given the
// same inputs at once may both do one.
class bucketRecord final : public DoneStore {
 public:
  bucketRecord(const s3::S3Client& client, s3::S3URL folder, objectSizes& sizes, bool create)
      : client_(client), folder_(std::move(folder)), sizes_(sizes), create_(create),
        journal_(folder_.withKey(folder_.key + std::string(doneFolderName) + "/" + runTag() + ".jsonl")) {}
  ~bucketRecord() override {
    if (!finished_) (void)finish();
  }

  // Lists the output folder once (the outputs' sizes, the journals) and
  // reads every journal.
  Status load() {
    if (auto st = sizes_.listFolder(client_, folder_); !st) return st;
    s3::S3URL done = folder_.withKey(folder_.key + std::string(doneFolderName) + "/");
    std::vector<s3::S3URL> journals;
    auto st = client_.list(Context::background(), done, [&](const s3::ObjectEntry& e) -> Status {
      if (e.key.ends_with(".jsonl")) journals.push_back(done.withKey(e.key));
      return {};
    });
    if (!st) return st;
    for (const auto& j : journals) {
      std::string text;
      auto got = client_.get(Context::background(), j, [&](std::string_view chunk) -> Status {
        text.append(chunk);
        return {};
      });
      if (!got) return got;
      for (std::size_t at = 0; at < text.size();) {
        auto nl = text.find('\n', at);
        std::string_view line(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (auto e = readRecord(line); e && !e->output.empty() && recordSeqHolds(e->seq)) learn(std::move(*e));
      }
    }
    return {};
  }

  Result<Claim> claimName(const std::string& label, const std::string& stem, const std::string& suffix,
                          bool reserve, const std::string& alias) override {
    std::lock_guard lock(mu_);
    auto it = names_.find(label);
    if (it == names_.end() && !alias.empty()) it = names_.find(alias);
    if (it != names_.end()) {
      Claim c{it->second, std::nullopt};
      if (auto e = entries_.find(AsciiLower(it->second));
          e != entries_.end() && (e->second.input == label || (!alias.empty() && e->second.input == alias)))
        c.entry = e->second;
      return c;
    }
    std::string name = stem + suffix;
    for (int n = 2; owners_.contains(AsciiLower(name)); ++n) name = stem + "-" + std::to_string(n) + suffix;
    if (reserve) {
      owners_[AsciiLower(name)] = label;
      names_[label] = name;
    }
    return Claim{name, std::nullopt};
  }

  Status write(const DoneEntry& e) override {
    std::lock_guard lock(mu_);
    DoneEntry w = e;
    const std::string key = AsciiLower(w.output);
    auto known = entries_.find(key);
    w.seq = known == entries_.end() ? 1 : std::min(known->second.seq, maxRecordSeq - 1) + 1;
    mine_[key] = recordText(w);
    learn(std::move(w));
    dirty_ = true;
    if (steady::now() - lastPut_ < bucketFlushInterval) return {};
    return putLocked();
  }

  Result<std::unique_ptr<Lease>> take(const std::string&) override {
    return std::unique_ptr<Lease>(std::make_unique<noLease>());
  }

  Status finish() override {
    std::lock_guard lock(mu_);
    finished_ = true;
    if (!create_) return {};
    return putLocked();
  }

 private:
  class noLease final : public Lease {
   public:
    std::optional<DoneEntry> left() override { return std::nullopt; }
    Status leave(const DoneEntry&) override { return {}; }
  };

  void learn(DoneEntry e) {
    const std::string key = AsciiLower(e.output);
    auto& slot = entries_[key];
    if (!slot.output.empty() && slot.seq > e.seq) return;
    owners_[key] = e.input;
    names_[e.input] = e.output;
    slot = std::move(e);
  }

  Status putLocked() {
    lastPut_ = steady::now();
    if (!dirty_) return {};
    std::string text;
    for (const auto& [_, line] : mine_) text += line + "\n";
    ViewReader body(text);
    auto put = client_.upload(Context::background(), journal_, body, "application/x-ndjson");
    if (!put) return std::unexpected(put.error());
    dirty_ = false;
    return {};
  }

  const s3::S3Client& client_;
  s3::S3URL folder_;
  objectSizes& sizes_;
  bool create_;
  s3::S3URL journal_;
  std::mutex mu_;
  std::map<std::string, DoneEntry> entries_;     // by lower-cased output name
  std::map<std::string, std::string> owners_;    // lower-cased output name → label
  std::map<std::string, std::string> names_;     // label → output name
  std::map<std::string, std::string> mine_;      // this run's journal lines, by lower-cased name
  steady::time_point lastPut_ = steady::now();
  bool dirty_ = false;
  bool finished_ = false;
};

class bucketBackedDisk final : public BatchDisk {
 public:
  bucketBackedDisk(std::shared_ptr<const BucketAccess> buckets, BatchDisk& local)
      : buckets_(std::move(buckets)), local_(local) {}

  Result<FileStat> stat(const std::string& path) override {
    if (IsBucketName(path)) return fail(path + ": not a local file");
    return local_.stat(path);
  }
  Result<std::string> digest(const std::string& path) override {
    if (IsBucketName(path)) return fail(path + ": not a local file");
    return local_.digest(path);
  }
  std::optional<std::string> realPath(const std::string& path) override {
    if (IsBucketName(path)) return std::nullopt;
    return local_.realPath(path);
  }
  std::optional<std::int64_t> fileSize(const std::string& path) override {
    if (!IsBucketName(path)) return local_.fileSize(path);
    if (auto known = sizes_.find(path)) return *known;
    auto client = bucketClient(buckets_.get(), path);
    auto url = s3::parseS3URL(path);
    if (!client || !url) return std::nullopt;
    auto head = (*client)->head(Context::background(), *url);
    if (!head) return std::nullopt;
    return head->size;
  }
  Status probe(const std::string& path) override {
    if (!IsBucketName(path)) return local_.probe(path);
    auto client = bucketClient(buckets_.get(), path);
    if (!client) return std::unexpected(client.error());
    auto url = s3::parseS3URL(path);
    if (!url) return std::unexpected(url.error());
    if (url->isPrefix()) return fail(path + ": names a folder, not an object");
    // One listing page of the folder the object goes to: the bucket is
    // there and the keys may read it.
    auto slash = url->key.rfind('/');
    auto page = (*client)->listPage(Context::background(),
                                    url->withKey(slash == std::string::npos ? "" : url->key.substr(0, slash + 1)), "");
    if (!page) return std::unexpected(page.error());
    return {};
  }
  Result<std::unique_ptr<OutputFile>> create(const std::string& path) override {
    if (!IsBucketName(path)) return local_.create(path);
    auto client = bucketClient(buckets_.get(), path);
    if (!client) return std::unexpected(client.error());
    auto url = s3::parseS3URL(path);
    if (!url) return std::unexpected(url.error());
    if (url->isPrefix()) return fail(path + ": names a folder, not an object");
    return std::unique_ptr<OutputFile>(std::make_unique<objectOutput>(**client, std::move(*url), sizes_));
  }
  bool hasRecord(const std::string& outDir) override {
    if (!IsBucketName(outDir)) return local_.hasRecord(outDir);
    auto client = bucketClient(buckets_.get(), outDir);
    auto folder = folderURL(outDir);
    if (!client || !folder) return false;
    auto page = (*client)->listPage(Context::background(),
                                    folder->withKey(folder->key + std::string(doneFolderName) + "/"), "");
    return page && !page->objects.empty();
  }
  Result<std::unique_ptr<DoneStore>> openRecord(const std::string& outDir, bool create) override {
    if (!IsBucketName(outDir)) return local_.openRecord(outDir, create);
    auto client = bucketClient(buckets_.get(), outDir);
    if (!client) return std::unexpected(client.error());
    auto folder = folderURL(outDir);
    if (!folder) return std::unexpected(folder.error());
    auto r = std::make_unique<bucketRecord>(**client, std::move(*folder), sizes_, create);
    if (auto st = r->load(); !st) return std::unexpected(Error::wrap(outDir + ": reading the done-record", st.error()));
    return std::unique_ptr<DoneStore>(std::move(r));
  }
  Result<std::unique_ptr<LineFile>> createReport(const std::string& path) override {
    if (!IsBucketName(path)) return local_.createReport(path);
    auto client = bucketClient(buckets_.get(), path);
    if (!client) return std::unexpected(client.error());
    auto url = s3::parseS3URL(path);
    if (!url) return std::unexpected(url.error());
    if (url->isPrefix()) return fail("--report " + path + ": names a folder, not an object");
    // A local copy, kept open only while the run lasts.
    auto fd = unnamedTempFile("--report " + path + ": a local copy");
    if (!fd) return std::unexpected(fd.error());
    auto report = std::make_unique<objectReport>(**client, std::move(*url), std::move(*fd));
    // The object is there (empty) from the start, so a report that cannot
    // be put fails before any document is sent.
    if (auto st = report->putNow(); !st) return std::unexpected(st.error());
    return std::unique_ptr<LineFile>(std::move(report));
  }

 private:
  std::shared_ptr<const BucketAccess> buckets_;
  BatchDisk& local_;
  objectSizes sizes_;
};

}  // namespace

std::unique_ptr<BatchDisk> bucketDisk(std::shared_ptr<const BucketAccess> buckets, BatchDisk& local) {
  return std::make_unique<bucketBackedDisk>(std::move(buckets), local);
}

}  // namespace zelvora
