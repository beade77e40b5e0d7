// A batch's world in memory, for the engine's tests: documents and outputs
// on a fake disk, a done-record and report kept in maps, a clock that moves
// only when the batch waits, and a service whose answers each test scripts.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/engine.h"
#include "batch/world.h"
#include "files/digest.h"
#include "zelvora/errors.h"

namespace zelvora::fake {

class Disk final : public BatchDisk {
 public:
  struct file {
    std::string content;
    std::int64_t mtimeNs = 1'000'000'000;  // long at rest
  };

  // Documents and outputs, by path.
  std::map<std::string, file> files;
  std::set<std::string> unwritable;  // create and probe fail for these
  std::vector<std::string> report;
  int digests = 0;  // documents read whole
  int recordWritesLeft = -1;  // record writes that work, from the next open on; -1: all

  void put(const std::string& path, std::string content, std::int64_t mtimeNs = 1'000'000'000) {
    std::lock_guard lock(mu_);
    files[path] = {std::move(content), mtimeNs};
  }
  std::optional<std::string> read(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second.content;
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mu_);
    files.erase(path);
  }

  Result<FileStat> stat(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = files.find(resolved(path));
    if (it == files.end()) return fail("open " + path + ": no such file or directory");
    return FileStat{static_cast<std::int64_t>(it->second.content.size()), it->second.mtimeNs};
  }
  // Paths that name another (links to files or folders).
  std::map<std::string, std::string> links;
  // A path in links names what it maps to; any other is real.
  std::optional<std::string> realPath(const std::string& path) override {
    std::lock_guard lock(mu_);
    return resolved(path);
  }
  Result<std::string> digest(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = files.find(resolved(path));
    if (it == files.end()) return fail("open " + path + ": no such file or directory");
    digests++;
    return sha256Hex(it->second.content);
  }
  bool isFile(const std::string& path) {
    std::lock_guard lock(mu_);
    return files.contains(path);
  }
  std::optional<std::int64_t> fileSize(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return static_cast<std::int64_t>(it->second.content.size());
  }
  Status probe(const std::string& path) override {
    if (unwritable.contains(path)) return fail("open " + path + ": permission denied");
    return {};
  }
  Result<std::unique_ptr<OutputFile>> create(const std::string& path) override {
    if (unwritable.contains(path)) return fail("open " + path + ": permission denied");
    return std::unique_ptr<OutputFile>(std::make_unique<output>(*this, path));
  }
  bool hasRecord(const std::string& outDir) override { return records_.contains(outDir); }
  Result<std::unique_ptr<DoneStore>> openRecord(const std::string& outDir, bool create) override {
    auto& r = records_[outDir];
    if (!r) r = std::make_shared<record>();
    r->writesLeft = recordWritesLeft;
    (void)create;
    return std::unique_ptr<DoneStore>(std::make_unique<recordHandle>(r));
  }
  Result<std::unique_ptr<LineFile>> createReport(const std::string&) override {
    report.clear();
    return std::unique_ptr<LineFile>(std::make_unique<reportLines>(*this));
  }

 private:
  std::string resolved(const std::string& path) const {
    if (auto l = links.find(path); l != links.end()) return l->second;
    std::filesystem::path p(path);
    if (auto l = links.find(p.parent_path().string()); l != links.end())
      return (std::filesystem::path(l->second) / p.filename()).lexically_normal().string();
    return path;
  }
  class output final : public OutputFile {
   public:
    output(Disk& d, std::string path) : d_(d), path_(std::move(path)) {}
    std::ostream& stream() override { return s_; }
    Status commit() override {
      d_.put(path_, s_.str());
      return {};
    }

   private:
    Disk& d_;
    std::string path_;
    std::ostringstream s_;
  };
  struct record {
    std::mutex mu;
    std::map<std::string, std::string> owner;  // lower-cased name -> label
    std::map<std::string, std::string> nameOf;  // label -> name
    std::map<std::string, DoneEntry> entries;   // name -> latest entry
    std::set<std::string> taken;                // names leased now
    std::map<std::string, DoneEntry> left;      // what the last lease holder left
    int writesLeft = -1;                        // writes that work before the disk is full; -1: all
  };
  class lease final : public DoneStore::Lease {
   public:
    lease(std::shared_ptr<record> r, std::string name) : r_(std::move(r)), name_(std::move(name)) {}
    ~lease() override {
      std::lock_guard lock(r_->mu);
      r_->taken.erase(name_);
    }
    std::optional<DoneEntry> left() override {
      std::lock_guard lock(r_->mu);
      auto it = r_->left.find(name_);
      if (it == r_->left.end()) return std::nullopt;
      return it->second;
    }
    Status leave(const DoneEntry& e) override {
      std::lock_guard lock(r_->mu);
      r_->left[name_] = e;
      return {};
    }

   private:
    std::shared_ptr<record> r_;
    std::string name_;
  };
  class recordHandle final : public DoneStore {
   public:
    explicit recordHandle(std::shared_ptr<record> r) : r_(std::move(r)) {}
    Result<Claim> claimName(const std::string& label, const std::string& stem, const std::string& suffix,
                            bool reserve, const std::string& alias) override {
      std::lock_guard lock(r_->mu);
      Claim c;
      auto it = r_->nameOf.find(label);
      if (it == r_->nameOf.end() && !alias.empty()) it = r_->nameOf.find(alias);
      if (it != r_->nameOf.end()) {
        c.name = it->second;
      } else {
        c.name = stem + suffix;
        for (int n = 2; r_->owner.contains(c.name); ++n) c.name = stem + "-" + std::to_string(n) + suffix;
        if (reserve) {
          r_->owner[c.name] = label;
          r_->nameOf[label] = c.name;
        }
      }
      if (auto e = r_->entries.find(c.name); e != r_->entries.end()) c.entry = e->second;
      return c;
    }
    Status write(const DoneEntry& e) override {
      std::lock_guard lock(r_->mu);
      if (r_->writesLeft == 0) return fail("write out/.zelvora-done/Journal/x.jsonl: No space left on device");
      if (r_->writesLeft > 0) r_->writesLeft--;
      r_->entries[e.output] = e;
      return {};
    }
    Result<std::unique_ptr<Lease>> take(const std::string& name) override {
      std::lock_guard lock(r_->mu);
      if (r_->taken.contains(name)) return std::unique_ptr<Lease>();
      r_->taken.insert(name);
      return std::unique_ptr<Lease>(std::make_unique<lease>(r_, name));
    }

   private:
    std::shared_ptr<record> r_;
  };
  class reportLines final : public LineFile {
   public:
    explicit reportLines(Disk& d) : d_(d) {}
    Status append(std::string_view line) override {
      std::lock_guard lock(d_.mu_);
      d_.report.emplace_back(line);
      return {};
    }

   private:
    Disk& d_;
  };

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<record>> records_;
};

// Moves only when the batch waits: a wait until t jumps there at once.
class Clock final : public BatchClock {
 public:
  clock::time_point now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
  }
  bool waitUntil(const Context& ctx, clock::time_point t) override {
    {
      std::lock_guard lock(mu_);
      if (t > now_) now_ = t;
    }
    return ctx.done();
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  std::mutex mu_;
  clock::time_point now_{std::chrono::hours(1)};
};

// Answers each call through a script: by default a parse answer naming
// the document and its handle, one page, one credit.
class Service final : public BatchService {
 public:
  using script = std::function<Result<DocumentResult>(const Document& doc, int attempt)>;
  script answer;
  std::vector<std::string> calls;  // labels, in the order called
  std::vector<std::string> uploads;
  std::vector<std::string> resumes;  // the jobs fetched again, in order
  // Jobs made, by id, with their answers; a job left out is gone.
  std::map<std::string, DocumentResult> jobs;
  // Makes the job and then fails the call, as a link that cannot be
  // downloaded would: the labels of such inputs.
  std::set<std::string> failAfterJob;

  static DocumentResult parsed(const Document& doc, std::string jobID = "") {
    if (jobID.empty()) jobID = "job-" + doc.Label;
    DocumentResult r;
    r.Input = doc.Label;
    r.JobID = jobID;
    r.RawJSON = R"({"job_id":")" + jobID +
                R"(","result":{"chunks":[{"content":"text of )" + doc.Label +
                R"("}],"type":"full"},"usage":{"credits":1,"num_pages":1}})";
    r.Normalized = true;
    return r;
  }
  static Error refusal(int status, std::string retryAfter = "") {
    Header h;
    if (!retryAfter.empty()) h.set("Retry-After", retryAfter);
    return makeError(newAPIError("POST", "/parse", status, h, R"({"detail":"no"})"));
  }
  static Error unreachable() {
    APIConnectionError e;
    e.Method = "POST";
    e.Path = "/parse";
    e.Err = Error("connection refused");
    return makeError(e);
  }

  int callsOf(const std::string& label) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls) n += c == label;
    return n;
  }

  Status upload(const Context&, Document& doc, DocumentEvents*) override {
    std::lock_guard lock(mu_);
    if (doc.Handle.empty()) {
      uploads.push_back(doc.Label);
      doc.Handle = "zelvora://" + doc.Label;
    }
    return {};
  }
  Result<DocumentResult> call(const Context& ctx, Operation, Document& doc, const nlohmann::json&,
                              const CallOptions& opts) override {
    int attempt;
    {
      std::lock_guard lock(mu_);
      calls.push_back(doc.Label);
      attempt = ++attempts_[doc.Label];
    }
    if (ctx.done()) return std::unexpected(*ctx.err());
    auto r = answer ? answer(doc, attempt) : Result<DocumentResult>(parsed(doc));
    if (!r || r->JobID.empty()) return r;
    {
      std::lock_guard lock(mu_);
      jobs[r->JobID] = *r;
    }
    if (opts.Events) opts.Events->JobStarted(doc, r->JobID);
    if (failAfterJob.contains(doc.Label)) return fail(doc.Label + ": download result: HTTP 500");
    return r;
  }
  Result<DocumentResult> resume(const Context&, Operation, const Document& doc, std::string_view jobID,
                                const CallOptions&) override {
    std::lock_guard lock(mu_);
    resumes.emplace_back(jobID);
    auto it = jobs.find(std::string(jobID));
    if (it == jobs.end()) return std::unexpected(Error(doc.Label + ": job gone", std::make_shared<const JobGone>()));
    if (failAfterJob.contains(doc.Label)) return fail(doc.Label + ": download result: HTTP 500");
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> attempts_;
};

// Keeps every outcome the batch hands over, in the order handed.
class Observer final : public BatchObserver {
 public:
  std::vector<InputOutcome> ended;
  std::vector<std::pair<int, int>> levels;
  std::vector<std::string> wrote;

  void clear() {
    ended.clear();
    levels.clear();
    wrote.clear();
  }
  Status Ended(const InputOutcome& o) override {
    ended.push_back(o);
    return {};
  }
  void LevelChanged(int from, int to) override {
    std::lock_guard lock(mu_);
    levels.emplace_back(from, to);
  }
  void Wrote(const Document&, const std::string& path, std::string_view) override {
    std::lock_guard lock(mu_);
    wrote.push_back(path);
  }

 private:
  std::mutex mu_;
};

// Documents given in order, with no list.
class Inputs final : public InputStream {
 public:
  explicit Inputs(std::vector<Document> docs) : docs_(std::move(docs)) {}
  Result<std::optional<BatchInput>> Next() override {
    if (next_ >= docs_.size()) return std::optional<BatchInput>();
    return std::optional<BatchInput>(BatchInput{docs_[next_++], std::nullopt});
  }
  const Document* Peek() override { return next_ < docs_.size() ? &docs_[next_] : nullptr; }

 private:
  std::vector<Document> docs_;
  std::size_t next_ = 0;
};

}  // namespace zelvora::fake
