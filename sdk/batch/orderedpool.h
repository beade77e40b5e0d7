// A pool of worker threads for a batch: inputs are taken one by one in
// input order, worked on by at most ConcurrencyLimit::allowed() workers at
// a time, and handed back to the calling thread in input order as soon as
// each one and every input before it are finished. Workers never run more
// than a small window ahead of the inputs handed back, so memory stays flat
// however many inputs there are.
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

#include "batch/concurrencylimit.h"
#include "zelvora/context.h"
#include "zelvora/error.h"

namespace zelvora {

template <class W>
class OrderedPool {
 public:
  struct Hooks {
    // Under the pool's lock, in input order: fills w for input index;
    // false when there are no more inputs. An error ends the batch.
    std::function<zelvora::Result<bool>(std::size_t index, W& w)> take;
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
    std::function<zelvora::Status(W& w, const zelvora::Context& ctx)> process;
    // On the calling thread, once per input taken, in input order. An
    // error ends the batch.
    std::function<zelvora::Status(W& w)> end;
  };
  struct outcome {
    zelvora::Status status;    // the first error of a hook
    bool interrupted = false;  // the run's context ended while the batch ran
    bool exhausted = false;    // every input was taken
    std::size_t taken = 0;
  };

  static outcome run(const zelvora::Context& ctx, std::size_t workers, const ConcurrencyLimit& limit, const Hooks& h);
};

template <class W>
typename OrderedPool<W>::outcome OrderedPool<W>::run(const zelvora::Context& ctx, std::size_t workers,
                                                     const ConcurrencyLimit& limit, const Hooks& h) {
  workers = std::max<std::size_t>(1, workers);
  const std::size_t window = std::max<std::size_t>(4 * workers, 16);
  // Work in flight runs under a child of the run's context, so that the
  // batch can stop it without touching the run's context itself.
  auto [workCtx, cancelWork] = zelvora::Context::withCancel(ctx);

  // Input i lives in slots[i % window]; it is taken only once input
  // i - window was ended, so a slot is never reused too early.
  std::vector<std::optional<W>> slots(window);
  std::vector<char> done(window, 0);
  std::vector<char> unconfirmed(window, 0);  // ready when taken, not confirmed yet
  std::mutex mu;
  // Workers wait on workCv for an input they may take; the calling thread
  // waits on endCv for the next input in order to be finished.
  std::condition_variable workCv, endCv;
  std::size_t next = 0;      // next input to take
  std::size_t ended = 0;   // inputs handed back
  std::size_t inFlight = 0;  // taken and not finished
  // An input whose readiness was not confirmed, handed by the calling
  // thread to a worker and back: waiting for a worker, being processed,
  // finished.
  std::optional<W> redo;
  enum class redoState { none, waiting, busy, finished } redoAt = redoState::none;
  bool exhausted = false, interrupted = false, stopping = false;
  std::optional<zelvora::Error> fatal;

  auto wakeAll = [&] {  // caller holds mu
    workCv.notify_all();
    endCv.notify_all();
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
  // ready when taken runs on one. They stay until the batch is over, since
  // an input the calling thread could not confirm may still need one.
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
        if (stopping) return true;
        if (inFlight >= limit.allowed()) return false;
        return redoAt == redoState::waiting || (!interrupted && !exhausted && next < ended + window);
      });
      if (stopping) return;
      std::size_t i = 0;
      W* work;
      const bool redone = redoAt == redoState::waiting;
      if (redone) {
        // Processed even after an interrupt: the calling thread waits for
        // it, and it ends at once under the ended context.
        redoAt = redoState::busy;
        work = &*redo;
      } else {
        i = next;
        W& w = slots[i % window].emplace();
        auto more = h.take(i, w);
        if (!more || !*more) {
          slots[i % window].reset();
          if (!more) stopWith(more.error());
          exhausted = true;
          wakeAll();
          continue;
        }
        next++;
        if (h.ready && h.ready(w)) {
          // No work, and no other thread to wake but the one waiting for
          // this very input.
          done[i % window] = 1;
          unconfirmed[i % window] = h.confirm ? 1 : 0;
          if (i == ended) endCv.notify_one();
          continue;
        }
        work = &w;
      }
      inFlight++;
      if (pool.size() < workers && !cannotStart) start();
      lock.unlock();
      auto st = h.process(*work, workCtx);
      lock.lock();
      inFlight--;
      if (redone) {
        redoAt = redoState::finished;
        endCv.notify_one();
      } else {
        done[i % window] = 1;
        if (i == ended) endCv.notify_one();
      }
      if (!st) stopWith(st.error());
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
  // lock, and its slots are free for the next inputs at once, so a run of
  // inputs that were ready when taken costs one wake-up, and their
  // confirmation here overlaps the workers taking the next ones.
  std::vector<W> batch;
  std::vector<char> toConfirm;
  batch.reserve(window);
  toConfirm.reserve(window);
  for (std::size_t j = 0;;) {
    {
      std::unique_lock lock(mu);
      endCv.wait(lock, [&] {
        return fatal || done[j % window] || (j >= next && (exhausted || interrupted || stopping));
      });
      if (fatal || !done[j % window]) break;
      while (done[j % window] && batch.size() < window) {
        const std::size_t at = j % window;
        batch.push_back(std::move(*slots[at]));
        toConfirm.push_back(unconfirmed[at]);
        slots[at].reset();
        done[at] = 0;
        unconfirmed[at] = 0;
        ++j;
      }
      ended = j;
    }
    workCv.notify_all();
    zelvora::Status st;
    for (std::size_t k = 0; k < batch.size() && st; ++k) {
      if (toConfirm[k] && !h.confirm(batch[k])) {
        // Not ready after all: a worker processes it while the inputs
        // after it wait their turn here.
        std::unique_lock lock(mu);
        redo = std::move(batch[k]);
        redoAt = redoState::waiting;
        workCv.notify_all();
        endCv.wait(lock, [&] { return fatal || redoAt == redoState::finished; });
        if (redoAt != redoState::finished) break;  // the batch stopped; its worker may still hold it
        batch[k] = std::move(*redo);
        redo.reset();
        redoAt = redoState::none;
      }
      st = h.end(batch[k]);
    }
    batch.clear();
    toConfirm.clear();
    std::unique_lock lock(mu);
    if (!st) stopWith(st.error());
    if (fatal) break;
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

}  // namespace zelvora
