#include "batch/stoprule.h"

#include "zelvora/errors.h"

namespace zelvora {

bool refusedKey(const Error& e) {
  const auto* api = e.as<APIError>();
  return api != nullptr && (api->StatusCode == 401 || api->StatusCode == 403);
}

bool unreachable(const Error& e) { return e.is<APIConnectionError>(); }

bool refusedRequest(const Error& e, const Endpoint& ep) {
  const auto* api = e.as<APIError>();
  return api != nullptr && (api->StatusCode == 400 || api->StatusCode == 422) &&
         (api->Path == ep.Path || (!ep.AsyncPath.empty() && api->Path == ep.AsyncPath));
}

bool sameRefusal(const Error& a, const Error& b) {
  const auto* x = a.as<APIError>();
  const auto* y = b.as<APIError>();
  return x != nullptr && y != nullptr && x->StatusCode == y->StatusCode && x->Message == y->Message &&
         x->Validation == y->Validation;
}

bool StopRule::answered(const std::string& label, const Error* err) {
  std::lock_guard lock(mu_);
  if (stopped_) return err != nullptr && firstRefusal_ && refusedRun_ == refusedFirst && sameRefusal(*err, *firstRefusal_);
  if (err == nullptr || !unreachable(*err)) unreachableRun_ = 0;
  // The first inputs to end, while every one of them was refused alike.
  bool heldBack = false;
  if (refusedRun_ < refusedFirst) {
    if (err != nullptr && refusedRequest(*err, ep_) && (!firstRefusal_ || sameRefusal(*err, *firstRefusal_))) {
      if (!firstRefusal_) firstRefusal_ = *err;
      ++refusedRun_;
      heldBack = true;
    } else {
      refusedRun_ = refusedFirst + 1;
    }
  }
  if (err == nullptr) return false;
  bool stop = refusedKey(*err) || refusedRun_ == refusedFirst;
  if (unreachable(*err)) stop = ++unreachableRun_ >= unreachableInARow;
  if (!stop) return heldBack;
  label_ = label;
  cause_ = *err;
  stopped_ = true;
  stopWork_();
  return heldBack;
}

}  // namespace zelvora
