#include "batch/workpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zelvora;

namespace {

using namespace std::chrono_literals;

struct work {
  std::size_t index = 0;
  int result = 0;
};

// A limit a test can move while the batch runs.
class movingLimit : public ConcurrencyLimit {
 public:
  explicit movingLimit(std::size_t n) : n_(n) {}
  std::size_t allowed() const override { return n_.load(); }
  void set(std::size_t n) { n_ = n; }

 private:
  std::atomic<std::size_t> n_;
};

WorkPool<work>::Hooks counting(std::size_t n, std::function<void(work&, const zelvora::Context&)> body,
                                  std::vector<std::size_t>& ended) {
  WorkPool<work>::Hooks h;
  h.take = [n](std::size_t i, work& w) -> zelvora::Result<bool> {
    if (i >= n) return false;
    w.index = i;
    return true;
  };
  h.process = [body](work& w, const zelvora::Context& ctx) -> zelvora::Status {
    body(w, ctx);
    return {};
  };
  h.end = [&ended](work& w) -> zelvora::Status {
    ended.push_back(w.index);
    return {};
  };
  return h;
}

TEST(workPoolTest, endsInInputOrderWhateverTheCompletionOrder) {
  std::vector<std::size_t> ended;
  auto h = counting(
      60,
      [](work& w, const zelvora::Context&) {
        std::mt19937 rng(static_cast<unsigned>(w.index));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      },
      ended);
  FixedLimit limit(8);
  auto out = WorkPool<work>::run(zelvora::Context::background(), 8, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_TRUE(out.exhausted);
  EXPECT_FALSE(out.interrupted);
  EXPECT_EQ(out.taken, 60u);
  ASSERT_EQ(ended.size(), 60u);
  for (std::size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ended[i], i);
}

// Inputs ready when taken (a re-run's finished inputs) never reach a
// worker unless the calling thread's confirmation finds they need work;
// whatever the mix, all end in input order. Workers start as work needs
// them: a batch of ready inputs runs on one.
TEST(workPoolTest, readyInputsAreConfirmedByTheCallerAndProcessedOnlyWhenNot) {
  std::vector<std::size_t> ended;
  std::mutex mu;
  std::vector<std::size_t> processed;
  std::set<std::thread::id> takers;
  auto h = counting(
      500,
      [&](work& w, const zelvora::Context&) {
        {
          std::lock_guard l(mu);
          processed.push_back(w.index);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(w.index % 7 * 100));
      },
      ended);
  auto take = h.take;
  h.take = [&](std::size_t i, work& w) -> zelvora::Result<bool> {
    std::lock_guard l(mu);
    takers.insert(std::this_thread::get_id());
    return take(i, w);
  };
  bool mixed = false;
  const auto caller = std::this_thread::get_id();
  std::atomic<int> confirmedElsewhere{0};
  h.ready = [&](const work& w) { return !mixed || w.index % 10 != 3; };
  h.confirm = [&](work& w) {
    if (std::this_thread::get_id() != caller) confirmedElsewhere++;
    return !mixed || w.index % 10 != 5;
  };
  FixedLimit limit(8);
  auto out = WorkPool<work>::run(zelvora::Context::background(), 8, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_TRUE(processed.empty());
  EXPECT_EQ(takers.size(), 1u);
  ASSERT_EQ(ended.size(), 500u);

  ended.clear();
  mixed = true;
  out = WorkPool<work>::run(zelvora::Context::background(), 8, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_EQ(confirmedElsewhere.load(), 0);
  std::sort(processed.begin(), processed.end());
  ASSERT_EQ(processed.size(), 100u);  // not ready, or not confirmed; each once
  for (std::size_t k = 0; k < processed.size(); ++k) EXPECT_EQ(processed[k] % 10, k % 2 == 0 ? 3u : 5u);
  ASSERT_EQ(ended.size(), 500u);
  for (std::size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ended[i], i);
}

// An input found to need work after an interrupt is still processed
// (under the ended context) and handed back: the batch never hangs
// waiting for it.
// Confirming a run of ready inputs overlaps taking the next ones: while
// the calling thread confirms the first input, the worker takes inputs
// beyond the window that input was taken in (16 inputs here).
TEST(workPoolTest, confirmingOverlapsTakingTheNextInputs) {
  std::vector<std::size_t> ended;
  auto h = counting(200, [](work&, const zelvora::Context&) {}, ended);
  auto take = h.take;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t taken = 0;
  h.take = [&](std::size_t i, work& w) -> zelvora::Result<bool> {
    auto more = take(i, w);
    std::lock_guard l(mu);
    taken = std::max(taken, i + 1);
    cv.notify_all();
    return more;
  };
  h.ready = [](const work&) { return true; };
  std::size_t takenDuringFirstConfirm = 0;
  h.confirm = [&](work& w) {
    if (w.index == 0) {
      std::unique_lock l(mu);
      cv.wait_for(l, 5s, [&] { return taken > 16; });
      takenDuringFirstConfirm = taken;
    }
    return true;
  };
  FixedLimit limit(1);
  auto out = WorkPool<work>::run(zelvora::Context::background(), 1, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_GT(takenDuringFirstConfirm, 16u);
  ASSERT_EQ(ended.size(), 200u);
  for (std::size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ended[i], i);
}

TEST(workPoolTest, anUnconfirmedInputAfterAnInterruptStillEnds) {
  std::vector<std::size_t> ended;
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::atomic<int> processed{0};
  auto h = counting(
      100, [&](work&, const zelvora::Context&) { processed++; }, ended);
  h.ready = [](const work&) { return true; };
  h.confirm = [&, cancel = cancel](work& w) {
    if (w.index == 20) cancel();
    return w.index != 20;
  };
  FixedLimit limit(4);
  auto out = WorkPool<work>::run(ctx, 4, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_TRUE(out.interrupted);
  EXPECT_EQ(processed.load(), 1);
  ASSERT_GE(ended.size(), 21u);
  for (std::size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ended[i], i);
}

// Never more inputs in flight than the limit allows, also when the limit
// changes while the batch runs.
TEST(workPoolTest, inFlightFollowsTheLimit) {
  movingLimit limit(3);
  std::atomic<int> inFlight{0}, peak{0}, peakAfterDrop{0};
  std::atomic<bool> dropped{false};
  std::vector<std::size_t> ended;
  auto h = counting(
      80,
      [&](work& w, const zelvora::Context&) {
        int now = ++inFlight;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        if (dropped) {
          int q = peakAfterDrop.load();
          while (now > q && !peakAfterDrop.compare_exchange_weak(q, now)) {
          }
        }
        std::this_thread::sleep_for(1ms);
        if (w.index == 40) {
          limit.set(1);
          std::this_thread::sleep_for(20ms);  // let the others drain
          dropped = true;
        }
        --inFlight;
      },
      ended);
  auto out = WorkPool<work>::run(zelvora::Context::background(), 6, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_EQ(ended.size(), 80u);
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(peakAfterDrop.load(), 1);
}

TEST(workPoolTest, anInterruptTakesNothingNewAndEndsWhatRan) {
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::vector<std::size_t> ended;
  std::atomic<int> started{0}, cut{0};
  auto h = counting(
      1000,
      [&, cancel = cancel](work& w, const zelvora::Context& c) {
        // Inputs 0 and 2 end at once, 1, 3, 4 and 5 wait: the sixth to start interrupts.
        if (++started == 6) cancel();
        // Work in flight sees the interrupt through its context.
        if (w.index % 2 == 1 || w.index >= 4) {
          if (!c.sleep(30s)) cut++;
        }
      },
      ended);
  FixedLimit limit(4);
  auto out = WorkPool<work>::run(ctx, 4, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_GE(cut.load(), 4);
  EXPECT_TRUE(out.interrupted);
  EXPECT_FALSE(out.exhausted);
  EXPECT_LT(out.taken, 1000u);
  EXPECT_EQ(ended.size(), out.taken);
  for (std::size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ended[i], i);
}

TEST(workPoolTest, anErrorStopsTheBatch) {
  std::vector<std::size_t> ended;
  WorkPool<work>::Hooks h = counting(
      1000, [](work&, const zelvora::Context& c) { (void)c.sleep(1ms); }, ended);
  std::atomic<int> cut{0};
  h.process = [&cut](work& w, const zelvora::Context& c) -> zelvora::Status {
    if (w.index == 20) {
      std::this_thread::sleep_for(10ms);  // the next ones are under way
      return zelvora::fail("write out/x: no space left on device");
    }
    if (w.index > 20 && !c.sleep(30s)) cut++;  // stopped with the batch
    return {};
  };
  FixedLimit limit(4);
  auto out = WorkPool<work>::run(zelvora::Context::background(), 4, limit, h);
  ASSERT_FALSE(out.status);
  EXPECT_GE(cut.load(), 1);
  EXPECT_EQ(out.status.error().message(), "write out/x: no space left on device");
  EXPECT_LE(ended.size(), 20u);
  EXPECT_LT(out.taken, 40u);

  // The same from the ending side, and from taking.
  ended.clear();
  h = counting(100, [](work&, const zelvora::Context&) {}, ended);
  h.end = [](work& w) -> zelvora::Status {
    return w.index == 5 ? zelvora::fail("stop") : zelvora::Status{};
  };
  out = WorkPool<work>::run(zelvora::Context::background(), 2, limit, h);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().message(), "stop");
  h = counting(100, [](work&, const zelvora::Context&) {}, ended);
  h.take = [](std::size_t i, work& w) -> zelvora::Result<bool> {
    w.index = i;
    if (i == 3) return zelvora::fail("read list");
    return true;
  };
  out = WorkPool<work>::run(zelvora::Context::background(), 2, limit, h);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().message(), "read list");
}

// Handed back as they finish: one slow input holds back neither the
// others' ends nor the taking of new inputs beyond the window (16 here);
// every input still ends once, and what is ready when taken too.
TEST(workPoolTest, inputsAreHandedBackAsTheyFinish) {
  std::vector<std::size_t> ended;
  std::mutex mu;
  std::condition_variable cv;
  bool othersEnded = false;
  auto h = counting(
      60,
      [&](work& w, const zelvora::Context&) {
        if (w.index != 0) return;
        std::unique_lock lock(mu);
        // The first input finishes only once the 59 others have ended.
        EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return othersEnded; })) << "the slow input held the others back";
      },
      ended);
  h.ready = [](const work& w) { return w.index % 7 == 3; };
  h.confirm = [](work&) { return true; };
  auto end = h.end;
  h.end = [&](work& w) {
    auto st = end(w);
    std::lock_guard lock(mu);
    if (ended.size() == 59) {
      othersEnded = true;
      cv.notify_all();
    }
    return st;
  };
  FixedLimit limit(4);
  auto out = WorkPool<work>::run(zelvora::Context::background(), 4, limit, h, WorkPool<work>::Order::Finished);
  ASSERT_TRUE(out.status);
  EXPECT_TRUE(out.exhausted);
  ASSERT_EQ(ended.size(), 60u);
  EXPECT_EQ(ended.back(), 0u);
  std::vector<std::size_t> sorted = ended;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}

// Taking may wait (on a list that comes down a pipe): inputs that finished
// meanwhile are handed back while it waits, in either order.
TEST(workPoolTest, aWaitingTakeHoldsNoFinishedInputBack) {
  for (auto order : {WorkPool<work>::Order::Input, WorkPool<work>::Order::Finished}) {
    std::vector<std::size_t> ended;
    std::mutex mu;
    std::condition_variable cv;
    bool firstEnded = false;
    auto h = counting(3, [](work&, const zelvora::Context&) {}, ended);
    auto take = h.take;
    h.take = [&](std::size_t i, work& w) -> zelvora::Result<bool> {
      if (i == 1) {
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return firstEnded; })) << "the waiting take held the first input back";
      }
      return take(i, w);
    };
    auto end = h.end;
    h.end = [&](work& w) {
      auto st = end(w);
      std::lock_guard lock(mu);
      if (w.index == 0) firstEnded = true;
      cv.notify_all();
      return st;
    };
    FixedLimit limit(2);
    auto out = WorkPool<work>::run(zelvora::Context::background(), 2, limit, h, order);
    ASSERT_TRUE(out.status);
    EXPECT_TRUE(out.exhausted);
    // As they finish, 2 may end before 1; every input ends once.
    if (order == WorkPool<work>::Order::Finished) std::sort(ended.begin(), ended.end());
    EXPECT_THAT(ended, ::testing::ElementsAre(0u, 1u, 2u));
  }
}

}  // namespace
