#include "zelvora/error.h"

namespace zelvora {

Error Error::wrap(std::string_view label, Error cause) {
  std::string msg(label);
  msg += ": ";
  msg += cause.message();
  return withCause(std::move(msg), std::move(cause));
}

Error Error::withCause(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error canceledError() { return Error("cancelled", std::make_shared<const Canceled>()); }
Error deadlineExceededError() {
  return Error("time limit exceeded", std::make_shared<const DeadlineExceeded>());
}

}  // namespace zelvora
