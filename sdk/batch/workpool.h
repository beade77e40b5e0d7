// A pool of worker threads for a batch: inputs are taken one by one in
// input order, worked on by at most ConcurrencyLimit::allowed() workers at
// a time, and handed back to the calling thread either in input order (for
// results that go to standard output) or as each one finishes. Workers
// never run more than a small window ahead of the inputs handed back, so
// memory stays flat however many inputs there are.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/concurrencylimit.h"
#include "zelvora/context.h"
#include "zelvora/error.h"

namespace zelvora {

template <class W>
class WorkPool {
 public:
  // The order inputs are handed back in.
  enum class Order { Input, Finished };

  struct Hooks {
    // One call at a time, in input order, without the pool's lock (taking
    // may wait, on a list that comes down a pipe, while finished inputs are
    // handed back): fills w for input index; false when there are no more
    // inputs. An error ends the batch.
    std::function<Result<bool>(std::size_t index, W& w)> take;
    // Optional, under the pool's lock right after take: true when w needs
    // no work (its outcome is known already); process is not called for it.
    std::function<bool(const W& w)> ready;
    // Optional, on the calling thread before end, for an input that was
    // ready when taken: false when a closer look finds it needs work after
    // all; it is processed, then handed back (and not asked about again).
    std::function<bool(W& w)> confirm;
    // On a worker thread. ctx ends when the run is interrupted or the batch
    // stops early. An error ends the batch (a failed write, say); a failed
    // input is not an error here, w records it.
    std::function<Status(W& w, const Context& ctx)> process;
    // On the calling thread, once per input taken. An error ends the batch.
    std::function<Status(W& w)> end;
  };
  struct Outcome {
    Status status;             // the first error of a hook
    bool interrupted = false;  // the run's context ended while the batch ran
    bool exhausted = false;    // every input was taken
    std::size_t taken = 0;
  };

  static Outcome run(const Context& ctx, std::size_t workers, const ConcurrencyLimit& limit, const Hooks& h,
                     Order order = Order::Input);

 private:
  // Where an input's slot is: being processed, done (processed, or ready
  // when taken and waiting to be confirmed), or free.
  enum class state { free, busy, done, ready };
  struct slot {
    std::optional<W> w;
    state at = state::free;
    std::size_t index = 0;
  };
  // An input handed back for the calling thread to end.
  struct handed {
    W w;
    bool unconfirmed = false;  // ready when taken, not confirmed yet
  };

  WorkPool(std::size_t workers, const ConcurrencyLimit& limit, const Hooks& h, Order order);

  void worker();
  bool workToDo() const;                  // holds mu_
  // Holds mu_ in lock, letting it go while take runs; the slot of the input
  // taken, if it needs work.
  std::optional<std::size_t> takeNext(std::unique_lock<std::mutex>& lock);
  void finished(std::size_t at);          // holds mu_
  void startWorker();                     // holds mu_, or is alone
  void stopWith(Error e);                 // holds mu_
  void wakeAll();                         // holds mu_
  // The calling thread: hands back finished inputs until none are left.
  void handBack();
  bool nextHandedLocked(std::vector<handed>& batch);  // holds mu_
  Status endAll(std::vector<handed>& batch);
  std::optional<W> redoOnWorker(W w);

  const std::size_t workers_;
  const std::size_t window_;
  const ConcurrencyLimit& limit_;
  const Hooks& h_;
  const Order order_;
  Context workCtx_;
  std::function<void()> cancelWork_;

  std::mutex mu_;
  // Workers wait on workCv_ for an input they may take; the calling
  // thread waits on endCv_ for an input to hand back.
  std::condition_variable workCv_, endCv_;
  std::vector<slot> slots_;
  std::vector<std::size_t> freeSlots_;  // by Finished order
  std::deque<std::size_t> doneSlots_;   // by Finished order: in the order they finished
  std::size_t next_ = 0;                // the next input to take
  std::size_t handedBack_ = 0;          // by Input order: inputs handed back
  std::size_t inFlight_ = 0;            // taken and not finished
  // An input whose readiness was not confirmed, handed by the calling
  // thread to a worker and back: waiting for a worker, being processed,
  // finished.
  std::optional<W> redo_;
  enum class redoState { none, waiting, busy, finished } redoAt_ = redoState::none;
  bool exhausted_ = false, interrupted_ = false, stopping_ = false;
  bool taking_ = false;  // a worker is in take: no other may start one
  std::optional<Error> fatal_;
  std::vector<std::thread> pool_;
  bool cannotStart_ = false;
};

template <class W>
WorkPool<W>::WorkPool(std::size_t workers, const ConcurrencyLimit& limit, const Hooks& h, Order order)
    : workers_(std::max<std::size_t>(1, workers)),
      window_(std::max<std::size_t>(4 * workers_, 16)),
      limit_(limit),
      h_(h),
      order_(order),
      slots_(window_) {
  for (std::size_t i = window_; i > 0; --i) freeSlots_.push_back(i - 1);
}

template <class W>
void WorkPool<W>::wakeAll() {
  workCv_.notify_all();
  endCv_.notify_all();
}

template <class W>
void WorkPool<W>::stopWith(Error e) {
  if (!fatal_) fatal_ = std::move(e);
  stopping_ = true;
  cancelWork_();
  wakeAll();
}

template <class W>
void WorkPool<W>::startWorker() {
  try {
    pool_.emplace_back([this] { worker(); });
  } catch (const std::system_error&) {
    cannotStart_ = true;  // run with the workers there are
  }
}

// A worker may take an input: the limit allows one more in flight, and
// there is an unconfirmed input to redo or a free place for the next one.
template <class W>
bool WorkPool<W>::workToDo() const {
  if (inFlight_ >= limit_.allowed()) return false;
  if (redoAt_ == redoState::waiting) return true;
  if (interrupted_ || exhausted_ || taking_) return false;
  return order_ == Order::Input ? next_ < handedBack_ + window_ : !freeSlots_.empty();
}

// Takes the next input into a slot. An input ready when taken goes
// straight to the calling thread; the slot of one that needs work is
// returned.
template <class W>
std::optional<std::size_t> WorkPool<W>::takeNext(std::unique_lock<std::mutex>& lock) {
  // The slot is this worker's while it takes: by Input order nothing
  // handed back reaches it (it is next_'s), by Finished order it leaves the
  // free ones.
  std::size_t at = order_ == Order::Input ? next_ % window_ : freeSlots_.back();
  if (order_ == Order::Finished) freeSlots_.pop_back();
  slot& s = slots_[at];
  W& w = s.w.emplace();
  const std::size_t index = next_;
  taking_ = true;
  lock.unlock();
  auto more = h_.take(index, w);
  lock.lock();
  taking_ = false;
  workCv_.notify_all();  // another worker may take now
  if (!more || !*more) {
    s.w.reset();
    if (order_ == Order::Finished) freeSlots_.push_back(at);
    if (!more) stopWith(more.error());
    exhausted_ = true;
    wakeAll();
    return std::nullopt;
  }
  s.index = next_++;
  if (h_.ready && h_.ready(w)) {
    s.at = state::ready;
    if (order_ == Order::Finished) doneSlots_.push_back(at);
    endCv_.notify_one();
    return std::nullopt;
  }
  s.at = state::busy;
  return at;
}

template <class W>
void WorkPool<W>::finished(std::size_t at) {
  slots_[at].at = state::done;
  if (order_ == Order::Finished) doneSlots_.push_back(at);
  endCv_.notify_one();
}

template <class W>
void WorkPool<W>::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    workCv_.wait(lock, [&] { return stopping_ || workToDo(); });
    if (stopping_) return;
    std::optional<std::size_t> at;
    W* work;
    const bool redone = redoAt_ == redoState::waiting;
    if (redone) {
      // Processed even after an interrupt: the calling thread waits for
      // it, and it ends at once under the ended context.
      redoAt_ = redoState::busy;
      work = &*redo_;
    } else {
      at = takeNext(lock);
      if (!at) continue;
      work = &*slots_[*at].w;
    }
    inFlight_++;
    if (pool_.size() < workers_ && !cannotStart_) startWorker();
    lock.unlock();
    auto st = h_.process(*work, workCtx_);
    lock.lock();
    inFlight_--;
    if (redone) {
      redoAt_ = redoState::finished;
      endCv_.notify_one();
    } else {
      finished(*at);
    }
    if (!st) stopWith(st.error());
    // A limit may allow more than one input now.
    workCv_.notify_all();
  }
}

// Moves the inputs that can be handed back now out of their slots, freeing
// the slots for the next inputs at once: by Input order the finished run
// from the next one in order, by Finished order every finished one. False
// when none are left to wait for (an input being taken is waited for).
template <class W>
bool WorkPool<W>::nextHandedLocked(std::vector<handed>& batch) {
  auto take = [&](std::size_t at) {
    slot& s = slots_[at];
    batch.push_back({std::move(*s.w), s.at == state::ready && h_.confirm});
    s.w.reset();
    s.at = state::free;
    if (order_ == Order::Finished) freeSlots_.push_back(at);
  };
  if (order_ == Order::Input) {
    auto ready = [&](std::size_t i) { return slots_[i % window_].at == state::done || slots_[i % window_].at == state::ready; };
    while (handedBack_ < next_ && ready(handedBack_) && batch.size() < window_) take(handedBack_++ % window_);
    return !batch.empty() || !(exhausted_ || interrupted_ || stopping_) || handedBack_ < next_ || taking_;
  }
  while (!doneSlots_.empty() && batch.size() < window_) {
    take(doneSlots_.front());
    doneSlots_.pop_front();
  }
  return !batch.empty() || !(exhausted_ || interrupted_ || stopping_) || inFlight_ > 0 || taking_;
}

// An input whose readiness was not confirmed goes to a worker; the calling
// thread waits for it. Nothing when the batch stopped meanwhile (its worker
// may still hold it).
template <class W>
std::optional<W> WorkPool<W>::redoOnWorker(W w) {
  std::unique_lock lock(mu_);
  redo_ = std::move(w);
  redoAt_ = redoState::waiting;
  workCv_.notify_all();
  endCv_.wait(lock, [&] { return fatal_ || redoAt_ == redoState::finished; });
  if (redoAt_ != redoState::finished) return std::nullopt;
  std::optional<W> back = std::move(redo_);
  redo_.reset();
  redoAt_ = redoState::none;
  return back;
}

template <class W>
Status WorkPool<W>::endAll(std::vector<handed>& batch) {
  for (auto& hb : batch) {
    if (hb.unconfirmed && !h_.confirm(hb.w)) {
      auto back = redoOnWorker(std::move(hb.w));
      if (!back) return {};  // the batch stopped
      hb.w = std::move(*back);
    }
    if (auto st = h_.end(hb.w); !st) return st;
  }
  return {};
}

template <class W>
void WorkPool<W>::handBack() {
  // Every input that can be handed back is, under one hold of the lock, so
  // a run of inputs that were ready when taken costs one wake-up, and their
  // confirmation here overlaps the workers taking the next ones.
  std::vector<handed> batch;
  batch.reserve(window_);
  for (;;) {
    {
      std::unique_lock lock(mu_);
      bool more = true;
      endCv_.wait(lock, [&] {
        if (fatal_) return true;
        more = nextHandedLocked(batch);
        return !batch.empty() || !more;
      });
      if (fatal_ || batch.empty()) break;
    }
    workCv_.notify_all();
    auto st = endAll(batch);
    batch.clear();
    std::unique_lock lock(mu_);
    if (!st) stopWith(st.error());
    if (fatal_) break;
  }
}

template <class W>
typename WorkPool<W>::Outcome WorkPool<W>::run(const Context& ctx, std::size_t workers,
                                               const ConcurrencyLimit& limit, const Hooks& h, Order order) {
  WorkPool pool(workers, limit, h, order);
  // Work in flight runs under a child of the run's context, so that the
  // batch can stop it without touching the run's context itself.
  auto [workCtx, cancelWork] = Context::withCancel(ctx);
  pool.workCtx_ = workCtx;
  pool.cancelWork_ = cancelWork;
  // Registered before any lock is held: it may run at once.
  auto onInterrupt = ctx.onCancel([&pool] {
    std::lock_guard lock(pool.mu_);
    pool.interrupted_ = true;
    pool.wakeAll();
  });

  Outcome result;
  {
    // Workers are started as inputs need them: a batch whose inputs are
    // all ready when taken runs on one. They stay until the batch is over,
    // since an input the calling thread could not confirm may need one.
    std::lock_guard lock(pool.mu_);
    try {
      pool.pool_.emplace_back([&pool] { pool.worker(); });
    } catch (const std::system_error& e) {
      result.status = fail(std::string("cannot start workers: ") + e.what());
      return result;
    }
  }
  pool.handBack();
  {
    std::lock_guard lock(pool.mu_);
    pool.stopping_ = true;
    pool.wakeAll();
  }
  // No worker starts another once stopping is set.
  for (auto& t : pool.pool_) t.join();
  onInterrupt.reset();

  std::lock_guard lock(pool.mu_);
  if (pool.fatal_) result.status = std::unexpected(*pool.fatal_);
  result.interrupted = pool.interrupted_;
  result.exhausted = pool.exhausted_ && !pool.fatal_;
  result.taken = pool.next_;
  return result;
}

}  // namespace zelvora
