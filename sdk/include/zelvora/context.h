// Cancellation and deadlines shared by every wait, sleep and transfer: a
// Context is a cheap handle; children end when their parent ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "zelvora/error.h"

namespace zelvora {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  struct State;

  // Keeps a callback registered until destroyed. Destruction waits for a
  // callback that is running at that moment, so the callback may use
  // resources the owner frees right after.
  class Registration {
   public:
    Registration() = default;
    Registration(std::shared_ptr<State> state, unsigned long id) : state_(std::move(state)), id_(id) {}
    Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset();

   private:
    std::shared_ptr<State> state_;
    unsigned long id_ = 0;
  };

  // The background context: never cancelled, no deadline.
  Context();
  static Context background() { return Context(); }

  // A child that ends when cancel() is called or the parent ends.
  static std::pair<Context, std::function<void()>> withCancel(const Context& parent);
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  static std::pair<Context, std::function<void()>> withDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> withTimeout(const Context& parent, Clock::duration timeout);

  // Cancelled, or past the deadline.
  bool done() const { return err().has_value(); }
  // Why the context ended: a Canceled or a DeadlineExceeded error; none while live.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits for d, or less when the context ends first. Returns the context's
  // error when it ended.
  Status sleep(Clock::duration d) const;
  // Blocks until the context ends or the time point passes; true when it ended.
  bool waitUntil(Clock::time_point tp) const;

  // Calls fn once when the context is cancelled (at once when it already
  // is). Deadlines do not fire callbacks: waiters compute them from
  // deadline(). fn must be quick and must not touch the registration.
  Registration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zelvora
