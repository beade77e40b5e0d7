// Errors as values: a message, an optional typed payload and the wrapped
// cause, so that a type test (an API error, a cancellation) sees through
// any number of "label: cause" wrappings.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zelvora {

// Base of every typed error payload. Type tests use dynamic_cast, so a
// payload type may derive from another to match both (a timeout is also a
// deadline).
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

// The run's context was cancelled (an interrupt, or the caller gave up).
struct Canceled : ErrorPayload {};
// A deadline passed.
struct DeadlineExceeded : ErrorPayload {};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorPayload> payload)
      : message_(std::move(message)), payload_(std::move(payload)) {}
  // A message and payload over a cause that stays reachable for type tests.
  Error(std::string message, std::shared_ptr<const ErrorPayload> payload, Error cause)
      : message_(std::move(message)),
        payload_(std::move(payload)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // "label: cause", keeping cause reachable for type tests.
  static Error wrap(std::string_view label, Error cause);
  // A new message that already embeds the cause's text, cause kept reachable.
  static Error withCause(std::string message, Error cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  const ErrorPayload* payload() const { return payload_.get(); }

  // The first payload of type T on the chain from this error down.
  template <class T>
  const T* as() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* p = dynamic_cast<const T*>(e->payload())) return p;
    }
    return nullptr;
  }
  template <class T>
  bool is() const {
    return as<T>() != nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const ErrorPayload> payload_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

Error canceledError();          // "cancelled"
Error deadlineExceededError();  // "time limit exceeded"

}  // namespace zelvora
