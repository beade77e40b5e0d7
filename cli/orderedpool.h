// A pool of worker threads for a batch: inputs are taken one by one in
// input order, worked on by at most concurrencyLimit::allowed() workers at
// a time, and handed back to the calling thread in input order as soon as
// each one and every input before it are finished. Workers never run more
// than a small window ahead of the oldest unsettled input, so memory stays
// flat however many inputs there are.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "concurrencylimit.h"
#include "zelvora/context.h"
#include "zelvora/error.h"

template <class W>
class orderedPool {
 public:
  struct hooks {
    // Under the pool's lock, in input order: fills w for input index;
    // false when there are no more inputs. An error ends the batch.
    std::function<zelvora::Result<bool>(std::size_t index, W& w)> take;
    // On a worker thread. ctx ends when the run is interrupted or the batch
    // stops early. An error ends the batch (a failed write, say); a failed
    // input is not an error here, w records it.
    std::function<zelvora::Status(W& w, const zelvora::Context& ctx)> process;
    // On the calling thread, once per input taken, in input order. An
    // error ends the batch.
    std::function<zelvora::Status(W& w)> settle;
  };
  struct outcome {
    zelvora::Status status;    // the first error of a hook
    bool interrupted = false;  // the run's context ended while the batch ran
    bool exhausted = false;    // every input was taken
    std::size_t taken = 0;
  };

  static outcome run(const zelvora::Context& ctx, std::size_t workers, const concurrencyLimit& limit, const hooks& h);
};

template <class W>
typename orderedPool<W>::outcome orderedPool<W>::run(const zelvora::Context& ctx, std::size_t workers,
                                                     const concurrencyLimit& limit, const hooks& h) {
  workers = std::max<std::size_t>(1, workers);
  const std::size_t window = std::max<std::size_t>(4 * workers, 16);
  // Work in flight runs under a child of the run's context, so that the
  // batch can stop it without touching the run's context itself.
  auto [workCtx, cancelWork] = zelvora::Context::withCancel(ctx);

  // Input i lives in slots[i % window]; it is taken only once input
  // i - window was settled, so a slot is never reused too early.
  std::vector<std::optional<W>> slots(window);
  std::vector<char> done(window, 0);
  std::mutex mu;
  std::condition_variable cv;
  std::size_t next = 0;      // next input to take
  std::size_t settled = 0;   // inputs handed back
  std::size_t inFlight = 0;  // taken and not finished
  bool exhausted = false, interrupted = false, stopping = false;
  std::optional<zelvora::Error> fatal;

  auto stopWith = [&](zelvora::Error e) {  // caller holds mu
    if (!fatal) fatal = std::move(e);
    stopping = true;
    cancelWork();
    cv.notify_all();
  };

  // Registered before any lock is held: it may run at once.
  auto onInterrupt = ctx.onCancel([&] {
    std::lock_guard lock(mu);
    interrupted = true;
    cv.notify_all();
  });

  auto worker = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] {
        return stopping || interrupted || exhausted || (next < settled + window && inFlight < limit.allowed());
      });
      if (stopping || interrupted || exhausted) return;
      const std::size_t i = next;
      W& w = slots[i % window].emplace();
      auto more = h.take(i, w);
      if (!more || !*more) {
        slots[i % window].reset();
        if (!more) stopWith(more.error());
        exhausted = true;
        cv.notify_all();
        return;
      }
      next++;
      inFlight++;
      lock.unlock();
      auto st = h.process(w, workCtx);
      lock.lock();
      inFlight--;
      done[i % window] = 1;
      if (!st) stopWith(st.error());
      cv.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(workers);
  outcome result;
  for (std::size_t k = 0; k < workers; ++k) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error& e) {
      if (!pool.empty()) break;  // run with the workers there are
      result.status = zelvora::fail(std::string("cannot start workers: ") + e.what());
      return result;
    }
  }

  for (std::size_t j = 0;; ++j) {
    std::unique_lock lock(mu);
    const std::size_t at = j % window;
    cv.wait(lock, [&] { return fatal || done[at] || (j >= next && (exhausted || interrupted || stopping)); });
    if (fatal || !done[at]) break;
    W w = std::move(*slots[at]);
    slots[at].reset();
    done[at] = 0;
    settled = j + 1;
    lock.unlock();
    cv.notify_all();
    if (auto st = h.settle(w); !st) {
      lock.lock();
      stopWith(st.error());
      break;
    }
  }
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  cv.notify_all();
  for (auto& t : pool) t.join();
  onInterrupt.reset();

  std::lock_guard lock(mu);
  if (fatal) result.status = std::unexpected(*fatal);
  result.interrupted = interrupted;
  result.exhausted = exhausted && !fatal;
  result.taken = next;
  return result;
}
