// The real world of a batch: the local file system, the system clocks and
// the service through a client.
#include "batch/world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "batch/donerecord.h"
#include "files/atomicfile.h"
#include "files/digest.h"
#include "files/fdio.h"
#include "zelvora/text.h"

namespace zelvora {

namespace {

class atomicOutput final : public OutputFile {
 public:
  explicit atomicOutput(std::unique_ptr<AtomicFile> f) : f_(std::move(f)) {}
  std::ostream& stream() override { return f_->stream(); }
  Status commit() override { return f_->commit(); }

 private:
  std::unique_ptr<AtomicFile> f_;
};

// Lines appended with one write call each, so the file holds only whole
// lines at every moment, also when the program is killed.
class appendedLines final : public LineFile {
 public:
  appendedLines(std::string path, OwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  Status append(std::string_view line) override { return writeAll(fd_.get(), line, path_); }

 private:
  std::string path_;
  OwnedFd fd_;
};

class localFileSystem final : public BatchDisk {
 public:
  Result<FileStat> stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("open " + path + ": " + ErrnoText(errno));
    if (isSpecialFile(st.st_mode)) return std::unexpected(notRegularFile(path));
    return FileStat{static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  Result<std::string> digest(const std::string& path) override { return fileSHA256(path); }
  std::optional<std::string> realPath(const std::string& path) override {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
  }
  std::optional<std::int64_t> fileSize(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
  }
  Status probe(const std::string& path) override { return AtomicFile::probe(path); }
  Result<std::unique_ptr<OutputFile>> create(const std::string& path) override {
    auto f = AtomicFile::create(path);
    if (!f) return std::unexpected(f.error());
    return std::unique_ptr<OutputFile>(std::make_unique<atomicOutput>(std::move(*f)));
  }
  bool hasRecord(const std::string& outDir) override { return DoneRecord::existsIn(outDir); }
  Result<std::unique_ptr<DoneStore>> openRecord(const std::string& outDir, bool create) override {
    auto r = DoneRecord::open(outDir, create);
    if (!r) return std::unexpected(r.error());
    return std::unique_ptr<DoneStore>(std::move(*r));
  }
  Result<std::unique_ptr<LineFile>> createReport(const std::string& path) override {
    std::filesystem::path p(path);
    if (p.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(p.parent_path(), ec);
      if (ec) return fail("mkdir " + p.parent_path().string() + ": " + ErrnoText(ec.value()));
    }
    OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) return fail("open " + path + ": " + ErrnoText(errno));
    return std::unique_ptr<LineFile>(std::make_unique<appendedLines>(path, std::move(fd)));
  }
};

class systemClocks final : public BatchClock {
 public:
  clock::time_point now() override { return clock::now(); }
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
  bool waitUntil(const Context& ctx, clock::time_point t) override { return ctx.waitUntil(t); }
};

class clientCalls final : public BatchService {
 public:
  explicit clientCalls(const Client& client) : client_(client) {}
  Status upload(const Context& ctx, Document& doc, DocumentEvents* events) override {
    return Upload(ctx, client_, doc, events);
  }
  Result<DocumentResult> call(const Context& ctx, Operation op, Document& doc, const nlohmann::json& body,
                              const CallOptions& opts) override {
    return Run(ctx, client_, op, doc, body, opts);
  }
  Result<DocumentResult> resume(const Context& ctx, Operation op, const Document& doc, std::string_view jobID,
                                const CallOptions& opts) override {
    return Resume(ctx, client_, op, doc, jobID, opts);
  }

 private:
  const Client& client_;
};

}  // namespace

BatchDisk& localDisk() {
  static localFileSystem disk;
  return disk;
}

BatchClock& systemClock() {
  static systemClocks clocks;
  return clocks;
}

std::unique_ptr<BatchService> clientService(const Client& client) { return std::make_unique<clientCalls>(client); }

}  // namespace zelvora
