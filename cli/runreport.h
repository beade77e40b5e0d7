// The run report of --report: JSON Lines, one object per input in input
// order, each written with one write call as its input settles, so the file
// holds only whole lines at every moment, also when the program is killed.
#pragma once

#include <memory>
#include <string>

#include "fdio.h"
#include "settle.h"
#include "zelvora/error.h"

// {"input":…,"status":"ok"|"failed"|"skipped","output":… (when there is
// one),"job_id":…|null,"pages":…,"credits":…,"duration_ms":…,"error":…
// (when failed)} and a line feed.
std::string reportLine(const settledInput& s);

class runReport final : public settleObserver {
 public:
  // Creates or truncates path (and its directories).
  static zelvora::Result<std::unique_ptr<runReport>> create(const std::string& path);
  ~runReport() override;
  runReport(const runReport&) = delete;
  runReport& operator=(const runReport&) = delete;

  zelvora::Status settled(const settledInput& s) override;

 private:
  runReport(std::string path, ownedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  ownedFd fd_;
};
