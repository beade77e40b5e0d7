// What a batch touches, behind small interfaces that tests replace with
// fakes: the disk (the documents' size, time and content, output files,
// the done-record, the run report), the clock, and the service (an upload
// and one call).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "zelvora/context.h"
#include "zelvora/documents.h"
#include "zelvora/error.h"

namespace zelvora {

// The identity of a document: its content digest and, for a local file,
// the file's size and modification time, which let a later run trust the
// digest without reading the file again.
struct ContentStamp {
  std::string digest;        // SHA-256 hex of the file, or of the handle for a remote input
  std::int64_t size = -1;    // -1: not a local file
  std::int64_t mtimeNs = 0;  // 0: do not trust size and time; read the file

  friend bool operator==(const ContentStamp&, const ContentStamp&) = default;
};

// What the done-record holds of one output name.
struct DoneEntry {
  std::string input;   // the label
  std::string output;  // the file name in the output folder
  // Empty while the name is only claimed (the input never finished).
  ContentStamp content;
  std::string body;  // digest of the request (endpoint, mode and body)
  std::string form;  // the output form the file holds ("md", "payload", ...)
  std::string jobID;
  std::int64_t pages = 0;
  double credits = 0;
  std::int64_t seq = 0;  // order among the journal lines for one name; 0: none
  // The service made job jobID for this document and request; its output
  // is not written yet.
  bool started = false;
  // The service refused this document with this request (a 4xx answer,
  // see failureKindFor); there is no output.
  bool refused = false;

  bool finished() const { return !content.digest.empty() && !started && !refused; }
  // Worth keeping: a finished input, a job started for it, or a refusal.
  bool known() const { return finished() || started || refused; }
  friend bool operator==(const DoneEntry&, const DoneEntry&) = default;
};

// The done-record of an output folder.
class DoneStore {
 public:
  virtual ~DoneStore() = default;
  struct Claim {
    std::string name;               // the input's output file name
    std::optional<DoneEntry> entry;  // what an earlier run recorded for it
  };
  // The output name of label: the one it claimed before, or else the first
  // of stem + suffix, stem-2 + suffix, ... that no other label holds,
  // claimed now (only looked up when reserve is off). A name held by alias
  // (what earlier runs called the same input; empty: none) is label's too.
  virtual Result<Claim> claimName(const std::string& label, const std::string& stem, const std::string& suffix,
                                  bool reserve, const std::string& alias) = 0;
  // Records e as done.
  virtual Status write(const DoneEntry& e) = 0;

  // An input taken by this run while it is processed: another run into the
  // same folder passes over it while this one lives, and takes it over if
  // this one dies. Let go when destroyed.
  class Lease {
   public:
    virtual ~Lease() = default;
    // What the run that last held the input wrote of it (it may have
    // finished it, or started its job, after this run read the record).
    virtual std::optional<DoneEntry> left() = 0;
    // Leaves e for the next holder.
    virtual Status leave(const DoneEntry& e) = 0;
  };
  // The lease of the output name; null when a live run holds it.
  virtual Result<std::unique_ptr<Lease>> take(const std::string& name) = 0;
  // At the end of the batch: what is still held back is stored.
  virtual Status finish() { return {}; }
};

// A file written whole or not at all.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual std::ostream& stream() = 0;
  // Puts the file in place; before that, the target is as it was.
  virtual Status commit() = 0;
};

// A file of whole lines, each written at once.
class LineFile {
 public:
  virtual ~LineFile() = default;
  virtual Status append(std::string_view line) = 0;
  // At the end of the batch: what is still held back is stored.
  virtual Status finish() { return {}; }
};

struct FileStat {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
};

class BatchDisk {
 public:
  virtual ~BatchDisk() = default;
  // A document's size and time (links followed); errors name the path. A
  // FIFO or a device is no document: "PATH: not a regular file".
  virtual Result<FileStat> stat(const std::string& path) = 0;
  // SHA-256 hex of a file's content.
  virtual Result<std::string> digest(const std::string& path) = 0;
  // The absolute path of path with every link and "." or ".." resolved;
  // nothing when it does not resolve.
  virtual std::optional<std::string> realPath(const std::string& path) = 0;
  // The size of the regular file at path; nothing when there is none.
  virtual std::optional<std::int64_t> fileSize(const std::string& path) = 0;
  // Path could be written now; fails with what writing it would fail with.
  virtual Status probe(const std::string& path) = 0;
  virtual Result<std::unique_ptr<OutputFile>> create(const std::string& path) = 0;
  virtual bool hasRecord(const std::string& outDir) = 0;
  // The record of outDir; created (with outDir) when create is set.
  virtual Result<std::unique_ptr<DoneStore>> openRecord(const std::string& outDir, bool create) = 0;
  // Creates or truncates path (and its folders).
  virtual Result<std::unique_ptr<LineFile>> createReport(const std::string& path) = 0;
};

class BatchClock {
 public:
  using clock = std::chrono::steady_clock;
  virtual ~BatchClock() = default;
  virtual clock::time_point now() = 0;
  // The time of day, for the age of files.
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Waits until t; true when ctx ended first.
  virtual bool waitUntil(const Context& ctx, clock::time_point t) = 0;
};

// The service as a batch uses it.
class BatchService {
 public:
  virtual ~BatchService() = default;
  virtual Status upload(const Context& ctx, Document& doc, DocumentEvents* events) = 0;
  virtual Result<DocumentResult> call(const Context& ctx, Operation op, Document& doc, const nlohmann::json& body,
                                      const CallOptions& opts) = 0;
  // The answer of a job started earlier for doc (see Resume).
  virtual Result<DocumentResult> resume(const Context& ctx, Operation op, const Document& doc, std::string_view jobID,
                                        const CallOptions& opts) = 0;
};

// The real ones: the local file system, the system clocks, and the service
// through a client.
BatchDisk& localDisk();
BatchClock& systemClock();
std::unique_ptr<BatchService> clientService(const Client& client);

}  // namespace zelvora
