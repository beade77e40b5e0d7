// When a batch stops before its end: a refused key, or a service that
// cannot be reached on several inputs in a row, says that no input can
// succeed. Decided once, by the first input that shows it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "zelvora/error.h"

namespace zelvora {

// The service refused the key (401, 403).
bool refusedKey(const Error& e);
// The service could not be reached at all.
bool unreachable(const Error& e);
// Failed the way every input of the batch would.
inline bool hopeless(const Error& e) { return refusedKey(e) || unreachable(e); }

class StopRule {
 public:
  // Inputs in a row that may fail on the service being unreachable before
  // the batch stops.
  static constexpr int unreachableInARow = 3;

  // stopWork ends the work in flight when the batch stops.
  explicit StopRule(std::function<void()> stopWork) : stopWork_(std::move(stopWork)) {}

  bool stopped() const { return stopped_.load(); }
  // An input's answer came back: success (null), or the error it failed with.
  void answered(const std::string& label, const Error* err);

  // After the workers are done.
  const std::string& label() const { return label_; }
  const Error& cause() const { return *cause_; }

 private:
  std::function<void()> stopWork_;
  std::mutex mu_;
  std::atomic<bool> stopped_{false};
  int unreachableRun_ = 0;
  std::string label_;
  std::optional<Error> cause_;
};

}  // namespace zelvora
