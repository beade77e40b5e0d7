#include "zelvora/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace zelvora {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  int firing = 0;
  unsigned long nextID = 1;
  std::map<unsigned long, std::function<void()>> callbacks;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  unsigned long parentReg = 0;

  void cancel() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      for (auto& [id, fn] : callbacks) fns.push_back(std::move(fn));
      callbacks.clear();
      firing++;
    }
    cv.notify_all();
    for (auto& fn : fns) fn();
    {
      std::lock_guard lock(mu);
      firing--;
    }
    cv.notify_all();
  }

  unsigned long add(std::function<void()> fn) {
    std::unique_lock lock(mu);
    if (cancelled) {
      lock.unlock();
      fn();
      return 0;
    }
    unsigned long id = nextID++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  void remove(unsigned long id) {
    std::unique_lock lock(mu);
    callbacks.erase(id);
    cv.wait(lock, [&] { return firing == 0; });
  }
};

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
  }
  return *this;
}

void Context::Registration::reset() {
  if (state_ && id_ != 0) state_->remove(id_);
  state_.reset();
  id_ = 0;
}

Context::Context() : state_(std::make_shared<State>()) {}

static std::pair<Context, std::function<void()>> makeChild(const std::shared_ptr<Context::State>& parent,
                                                           std::optional<Clock::time_point> deadline,
                                                           std::function<Context(std::shared_ptr<Context::State>)> wrap) {
  auto child = std::make_shared<Context::State>();
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  child->parent = parent;
  std::weak_ptr<Context::State> weak = child;
  child->parentReg = parent->add([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  auto cancel = [child] {
    child->cancel();
    if (child->parent && child->parentReg != 0) {
      child->parent->remove(child->parentReg);
      child->parentReg = 0;
    }
  };
  return {wrap(child), cancel};
}

std::pair<Context, std::function<void()>> Context::withCancel(const Context& parent) {
  return makeChild(parent.state_, std::nullopt, [](std::shared_ptr<State> s) { return Context(std::move(s)); });
}

std::pair<Context, std::function<void()>> Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  return makeChild(parent.state_, deadline, [](std::shared_ptr<State> s) { return Context(std::move(s)); });
}

std::pair<Context, std::function<void()>> Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

std::optional<Error> Context::err() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return canceledError();
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return deadlineExceededError();
  return std::nullopt;
}

std::optional<Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::waitUntil(Clock::time_point tp) const {
  std::unique_lock lock(state_->mu);
  auto until = tp;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  if (state_->cancelled) return true;
  return state_->deadline && Clock::now() >= *state_->deadline;
}

Status Context::sleep(Clock::duration d) const {
  if (waitUntil(Clock::now() + d)) return std::unexpected(*err());
  return {};
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  unsigned long id = state_->add(std::move(fn));
  return Registration(state_, id);
}

}  // namespace zelvora
