// The client library's optional request log: key=value text records on
// standard error (or any sink), one line per record, written under one lock
// so records from parallel requests never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelvora/error.h"

namespace zelvora {

enum class LogLevel { Debug = -4, Info = 0 };

using LogValue = std::variant<std::string, std::int64_t, std::chrono::nanoseconds, Error>;
using LogAttr = std::pair<std::string, LogValue>;

class Logger {
 public:
  // Writes each finished line (with its final "\n") to sink.
  using Sink = std::function<void(std::string_view line)>;

  // A logger that writes records at level min and above to standard error.
  explicit Logger(LogLevel min);
  Logger(LogLevel min, Sink sink);

  bool enabled(LogLevel l) const { return l >= min_; }
  void log(LogLevel l, std::string_view msg, const std::vector<LogAttr>& attrs) const;

  // One record's text without the trailing line feed:
  // time=2024-05-01T10:00:00.123+02:00 level=INFO msg="zelvora: retrying" attempt=1
  static std::string format(std::chrono::system_clock::time_point t, LogLevel l, std::string_view msg,
                            const std::vector<LogAttr>& attrs);

 private:
  LogLevel min_;
  Sink sink_;
  std::shared_ptr<std::mutex> mu_;
};

// The log switched on by ZELVORA_LOG: "info" or "debug" (any letter case,
// no trimming); nullptr for anything else.
std::shared_ptr<Logger> loggerFromEnv();

}  // namespace zelvora
