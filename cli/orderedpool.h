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
    // Optional, under the pool's lock right after take: true when w needs
    // no work (its outcome is known already); process is not called for it.
    std::function<bool(const W& w)> ready;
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
  // Workers wait on workCv for an input they may take; the calling thread
  // waits on settleCv for the next input in order to be finished.
  std::condition_variable workCv, settleCv;
  std::size_t next = 0;      // next input to take
  std::size_t settled = 0;   // inputs handed back
  std::size_t inFlight = 0;  // taken and not finished
  bool exhausted = false, interrupted = false, stopping = false;
  std::optional<zelvora::Error> fatal;

  auto wakeAll = [&] {  // caller holds mu
    workCv.notify_all();
    settleCv.notify_all();
  };
  auto stopWith = [&](zelvora::Error e) {  // caller holds mu
    if (!fatal) fatal = std::move(e);
    stopping = true;
    cancelWork();
    wakeAll();
  };

  // Registered before any lock is held: it may run at once.
  auto onInterrupt = ctx.onCancel([&] {
    std::lock_guard lock(mu);
    interrupted = true;
    wakeAll();
  });

  // Workers are started as inputs need them: a batch whose inputs are all
  // settled when taken runs on one.
  std::vector<std::thread> pool;
  pool.reserve(workers);
  bool cannotStart = false;
  std::function<void()> worker;
  auto start = [&]() -> bool {  // caller holds mu, or is alone
    try {
      pool.emplace_back(worker);
      return true;
    } catch (const std::system_error&) {
      cannotStart = true;  // run with the workers there are
      return false;
    }
  };

  worker = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      workCv.wait(lock, [&] {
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
        wakeAll();
        return;
      }
      next++;
      if (h.ready && h.ready(w)) {
        // Settled by taking it: no work, and no other thread to wake but
        // the one waiting for this very input.
        done[i % window] = 1;
        if (i == settled) settleCv.notify_one();
        continue;
      }
      inFlight++;
      if (pool.size() < workers && !cannotStart) start();
      lock.unlock();
      auto st = h.process(w, workCtx);
      lock.lock();
      inFlight--;
      done[i % window] = 1;
      if (!st) stopWith(st.error());
      if (i == settled) settleCv.notify_one();
      // A limit may allow more than one input now.
      workCv.notify_all();
    }
  };

  outcome result;
  {
    std::lock_guard lock(mu);
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error& e) {
      result.status = zelvora::fail(std::string("cannot start workers: ") + e.what());
      return result;
    }
  }

  // Every finished input in a row is handed back under one hold of the
  // lock, so a run of inputs settled by taking them costs one wake-up.
  std::vector<W> ready;
  ready.reserve(window);
  for (std::size_t j = 0;;) {
    std::unique_lock lock(mu);
    settleCv.wait(lock, [&] {
      return fatal || done[j % window] || (j >= next && (exhausted || interrupted || stopping));
    });
    if (fatal || !done[j % window]) break;
    while (done[j % window] && ready.size() < window) {
      const std::size_t at = j % window;
      ready.push_back(std::move(*slots[at]));
      slots[at].reset();
      done[at] = 0;
      ++j;
    }
    settled = j;
    lock.unlock();
    workCv.notify_all();
    zelvora::Status st;
    for (auto& w : ready) {
      st = h.settle(w);
      if (!st) break;
    }
    ready.clear();
    if (!st) {
      lock.lock();
      stopWith(st.error());
      break;
    }
  }
  {
    std::lock_guard lock(mu);
    stopping = true;
    wakeAll();
  }
  // No worker starts another once stopping is set.
  for (auto& t : pool) t.join();
  onInterrupt.reset();

  std::lock_guard lock(mu);
  if (fatal) result.status = std::unexpected(*fatal);
  result.interrupted = interrupted;
  result.exhausted = exhausted && !fatal;
  result.taken = next;
  return result;
}
