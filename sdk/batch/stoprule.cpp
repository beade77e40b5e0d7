#include "batch/stoprule.h"

#include "zelvora/errors.h"

namespace zelvora {

bool refusedKey(const Error& e) {
  const auto* api = e.as<APIError>();
  return api != nullptr && (api->StatusCode == 401 || api->StatusCode == 403);
}

bool unreachable(const Error& e) { return e.is<APIConnectionError>(); }

void StopRule::answered(const std::string& label, const Error* err) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  if (err == nullptr || !unreachable(*err)) unreachableRun_ = 0;
  if (err == nullptr) return;
  bool stop = refusedKey(*err);
  if (unreachable(*err)) stop = ++unreachableRun_ >= unreachableInARow;
  if (!stop) return;
  label_ = label;
  cause_ = *err;
  stopped_ = true;
  stopWork_();
}

}  // namespace zelvora
