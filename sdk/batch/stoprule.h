// When a batch stops before its end: a refused key, a service that cannot
// be reached on several inputs in a row, or a request body the service
// refuses for the first inputs alike, says that no input can succeed.
// Decided once, by the first input that shows it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "zelvora/documents.h"
#include "zelvora/error.h"

namespace zelvora {

// The service refused the key (401, 403).
bool refusedKey(const Error& e);
// The service could not be reached at all.
bool unreachable(const Error& e);
// Failed the way every input of the batch would.
inline bool hopeless(const Error& e) { return refusedKey(e) || unreachable(e); }
// The service refused the operation's own request (400, 422 to ep's path,
// not to an upload of the document): the body may be at fault.
bool refusedRequest(const Error& e, const Endpoint& ep);
// Two refusals alike: the same status and message, and the same field
// errors.
bool sameRefusal(const Error& a, const Error& b);

class StopRule {
 public:
  // Inputs in a row that may fail on the service being unreachable before
  // the batch stops.
  static constexpr int unreachableInARow = 3;
  // The first inputs to end that must all be refused alike before the
  // batch stops on its request body.
  static constexpr int refusedFirst = 3;

  // ep: the operation the batch sends; stopWork ends the work in flight
  // when the batch stops.
  StopRule(const Endpoint& ep, std::function<void()> stopWork) : ep_(ep), stopWork_(std::move(stopWork)) {}

  bool stopped() const { return stopped_.load(); }
  // An input's answer came back: success (null), or the error it failed
  // with. True when the failure is one the batch's stop may sum up (the
  // stop's own refusal, or one that may yet make it), so that it need not
  // be shown on its own.
  bool answered(const std::string& label, const Error* err);

  // After the workers are done.
  const std::string& label() const { return label_; }
  const Error& cause() const { return *cause_; }

 private:
  const Endpoint& ep_;
  std::function<void()> stopWork_;
  std::mutex mu_;
  std::atomic<bool> stopped_{false};
  int unreachableRun_ = 0;
  // The first inputs answered, while all were refused alike; past
  // refusedFirst once the rule can no longer apply.
  int refusedRun_ = 0;
  std::optional<Error> firstRefusal_;
  std::string label_;
  std::optional<Error> cause_;
};

}  // namespace zelvora
