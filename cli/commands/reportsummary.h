// What the run reports of a batch add up to (zelvora report): counts by
// status and failure kind, usage, failures grouped by message, the slowest
// inputs and what a --skip-done re-run would do again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"

// Why an input failed, as a re-run sees it.
enum class failureKind {
  refused,       // the service refused the request or the document (400, 422): the same request fails again
  transient,     // 5xx, time-outs, connections, throttled past the limit
  key,           // the key was refused
  interrupted,   // the run was interrupted while the input was under way
  notAttempted,  // the batch stopped before the input was tried
  unknown,       // a report that does not say
};
inline constexpr failureKind allFailureKinds[] = {failureKind::refused,     failureKind::transient,
                                                  failureKind::key,         failureKind::interrupted,
                                                  failureKind::notAttempted, failureKind::unknown};

// "refused", "transient", "key", "interrupted", "not_attempted", "unknown":
// the names a report line's "kind" takes.
std::string_view failureKindName(failureKind k);
// The same for people: "not attempted", "refused key".
std::string_view failureKindLabel(failureKind k);

// The kind of a failed line: its "kind" when it names one; without it, the
// errors the batch writes for inputs cut short ("interrupted", "not
// attempted"), else unknown.
failureKind failureKindOf(std::string_view kind, std::string_view error);

// Whether a --skip-done re-run does an input that failed this way again
// without being asked: all but refused ones, which it does again only when
// their document or request changed.
bool redoneByRerun(failureKind k);

// One line of a run report.
struct reportLine {
  std::string input;
  std::string status;  // "ok", "failed" or "skipped"
  std::int64_t pages = 0;
  double credits = 0;
  std::int64_t durationMs = 0;
  std::string error;                         // failed lines
  failureKind kind = failureKind::unknown;   // failed lines
};

// A report line read from its text, or why the text is not one.
zelvora::Result<reportLine> readReportLine(std::string_view text);

// The message failures are grouped by: the error with the input's own name
// put as "<input>" and without the service's request id, so that
// "a.pdf: no such file" and "b.pdf: no such file" are one message, and so
// are two 422 answers alike but for their request ids.
std::string failureMessage(std::string_view error, std::string_view input);

// Every line of the reports read, summed up.
class reportSummary {
 public:
  // The most failure messages and slowest inputs kept, and broken lines
  // named.
  static constexpr std::size_t topFailures = 10;
  static constexpr std::size_t topSlowest = 5;
  static constexpr std::size_t brokenNamed = 20;

  struct failureGroup {
    std::string message;
    failureKind kind = failureKind::unknown;  // of its first line
    std::size_t count = 0;
    std::string example;  // the first input that failed with it
  };
  struct slowInput {
    std::string input;
    std::string status;
    std::int64_t durationMs = 0;
    std::string report;
  };
  struct brokenLine {
    std::string report;
    std::size_t line = 0;  // from 1
    std::string why;
  };
  // What a --skip-done re-run does with the inputs: each input counted
  // once, by its best line (done anywhere is done; else its last failure).
  struct rerunPlan {
    std::size_t done = 0;  // skipped: an ok or skipped line
    std::map<failureKind, std::size_t> again;  // done again, by kind
    std::size_t refused = 0;  // done again only when the document or request changed
    std::size_t againTotal() const;
  };

  // Adds the line of the named report.
  void add(const reportLine& l, std::string_view report);
  void addBroken(std::string report, std::size_t line, std::string why);
  // Reads every line of a report; blank lines are passed over, lines that
  // are not report lines are counted as broken. Fails only when the stream
  // cannot be read.
  zelvora::Status read(std::istream& in, const std::string& report);
  void reportRead(std::string name) { reports_.push_back(std::move(name)); }

  const std::vector<std::string>& reports() const { return reports_; }
  std::size_t lines() const { return lines_; }
  std::size_t inputs() const { return inputs_.size(); }
  std::size_t status(std::string_view s) const;
  std::size_t failed(failureKind k) const;
  std::int64_t pages() const { return pages_; }
  double credits() const { return credits_; }
  std::int64_t durationMs() const { return durationMs_; }
  // The most common first (ties: the one seen first).
  std::vector<failureGroup> failures() const;
  std::size_t failureMessages() const { return groups_.size(); }
  // The slowest first.
  const std::vector<slowInput>& slowest() const { return slowest_; }
  const std::vector<brokenLine>& broken() const { return broken_; }
  std::size_t brokenLines() const { return brokenCount_; }
  rerunPlan rerun() const;

  // The summary for scripts (zelvora report -o json).
  nlohmann::ordered_json toJSON() const;

 private:
  // The best an input's lines say of it: done, or the kind of its last
  // failure.
  struct inputState {
    bool done = false;
    failureKind lastFailure = failureKind::unknown;
  };

  void noteDuration(const reportLine& l, std::string_view report);

  std::vector<std::string> reports_;
  std::size_t lines_ = 0;
  std::map<std::string, std::size_t, std::less<>> statuses_;
  std::map<failureKind, std::size_t> kinds_;
  std::int64_t pages_ = 0;
  double credits_ = 0;
  std::int64_t durationMs_ = 0;
  std::vector<failureGroup> groups_;  // in the order first seen
  std::unordered_map<std::string, std::size_t> groupIndex_;
  std::vector<slowInput> slowest_;
  std::vector<brokenLine> broken_;
  std::size_t brokenCount_ = 0;
  // By a hash of the input's name, so that millions of inputs take little
  // room.
  std::unordered_map<std::size_t, inputState> inputs_;
};
