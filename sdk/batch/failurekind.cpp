#include "batch/failurekind.h"

#include "zelvora/documents.h"
#include "zelvora/errors.h"
#include "zelvora/http.h"

namespace zelvora {

namespace {

FailureKind kindOfAnswer(int status) {
  if (status == 401 || status == 403) return FailureKind::Key;
  if (status == 408 || status == 409 || status == 425 || status == 429) return FailureKind::Transient;
  if (status >= 400 && status < 500) return FailureKind::Refused;
  return FailureKind::Transient;
}

}  // namespace

std::string_view FailureKindName(FailureKind k) {
  switch (k) {
    case FailureKind::None: return "";
    case FailureKind::Refused: return "refused";
    case FailureKind::Transient: return "transient";
    case FailureKind::Key: return "key";
    case FailureKind::Interrupted: return "interrupted";
    case FailureKind::NotAttempted: return "not_attempted";
    case FailureKind::Input: return "input";
  }
  return "";
}

FailureKind failureKindFor(const Error& e, bool interrupted, bool notAttempted) {
  if (interrupted) return FailureKind::Interrupted;
  if (notAttempted) return FailureKind::NotAttempted;
  if (e.is<Canceled>()) return FailureKind::Interrupted;
  const auto* api = e.as<APIError>();
  if (api != nullptr && kindOfAnswer(api->StatusCode) == FailureKind::Key) return FailureKind::Key;
  if (e.is<JobFailed>() || e.is<JobPollFailed>()) return FailureKind::Transient;
  if (api != nullptr) return kindOfAnswer(api->StatusCode);
  if (e.is<APIConnectionError>() || e.is<DeadlineExceeded>() || e.is<TransportError>()) return FailureKind::Transient;
  return FailureKind::Input;
}

}  // namespace zelvora
