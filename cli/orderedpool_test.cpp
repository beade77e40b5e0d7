#include "orderedpool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct work {
  std::size_t index = 0;
  int result = 0;
};

// A limit a test can move while the batch runs.
class movingLimit : public concurrencyLimit {
 public:
  explicit movingLimit(std::size_t n) : n_(n) {}
  std::size_t allowed() const override { return n_.load(); }
  void set(std::size_t n) { n_ = n; }

 private:
  std::atomic<std::size_t> n_;
};

orderedPool<work>::hooks counting(std::size_t n, std::function<void(work&, const zelvora::Context&)> body,
                                  std::vector<std::size_t>& settled) {
  orderedPool<work>::hooks h;
  h.take = [n](std::size_t i, work& w) -> zelvora::Result<bool> {
    if (i >= n) return false;
    w.index = i;
    return true;
  };
  h.process = [body](work& w, const zelvora::Context& ctx) -> zelvora::Status {
    body(w, ctx);
    return {};
  };
  h.settle = [&settled](work& w) -> zelvora::Status {
    settled.push_back(w.index);
    return {};
  };
  return h;
}

TEST(orderedPoolTest, settlesInInputOrderWhateverTheCompletionOrder) {
  std::vector<std::size_t> settled;
  auto h = counting(
      60,
      [](work& w, const zelvora::Context&) {
        std::mt19937 rng(static_cast<unsigned>(w.index));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      },
      settled);
  fixedLimit limit(8);
  auto out = orderedPool<work>::run(zelvora::Context::background(), 8, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_TRUE(out.exhausted);
  EXPECT_FALSE(out.interrupted);
  EXPECT_EQ(out.taken, 60u);
  ASSERT_EQ(settled.size(), 60u);
  for (std::size_t i = 0; i < settled.size(); ++i) EXPECT_EQ(settled[i], i);
}

// Inputs settled when taken (a re-run's finished inputs) never reach a
// worker, and mixed with inputs that do, all settle in input order. Workers
// start as work needs them: a batch of settled inputs runs on one.
TEST(orderedPoolTest, inputsSettledWhenTakenSkipTheWorkers) {
  std::vector<std::size_t> settled;
  std::atomic<int> processed{0};
  std::mutex mu;
  std::set<std::thread::id> takers;
  auto h = counting(
      500,
      [&](work& w, const zelvora::Context&) {
        processed++;
        std::this_thread::sleep_for(std::chrono::microseconds(w.index % 7 * 100));
      },
      settled);
  auto take = h.take;
  bool allReady = true;
  h.take = [&](std::size_t i, work& w) -> zelvora::Result<bool> {
    std::lock_guard l(mu);
    takers.insert(std::this_thread::get_id());
    return take(i, w);
  };
  h.ready = [&](const work& w) { return allReady || w.index % 10 != 3; };
  fixedLimit limit(8);
  auto out = orderedPool<work>::run(zelvora::Context::background(), 8, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_EQ(processed.load(), 0);
  EXPECT_EQ(takers.size(), 1u);
  ASSERT_EQ(settled.size(), 500u);

  settled.clear();
  allReady = false;
  out = orderedPool<work>::run(zelvora::Context::background(), 8, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_EQ(processed.load(), 50);
  ASSERT_EQ(settled.size(), 500u);
  for (std::size_t i = 0; i < settled.size(); ++i) EXPECT_EQ(settled[i], i);
}

// Never more inputs in flight than the limit allows, also when the limit
// changes while the batch runs.
TEST(orderedPoolTest, inFlightFollowsTheLimit) {
  movingLimit limit(3);
  std::atomic<int> inFlight{0}, peak{0}, peakAfterDrop{0};
  std::atomic<bool> dropped{false};
  std::vector<std::size_t> settled;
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
      settled);
  auto out = orderedPool<work>::run(zelvora::Context::background(), 6, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_EQ(settled.size(), 80u);
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(peakAfterDrop.load(), 1);
}

TEST(orderedPoolTest, anInterruptTakesNothingNewAndSettlesWhatRan) {
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::vector<std::size_t> settled;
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
      settled);
  fixedLimit limit(4);
  auto out = orderedPool<work>::run(ctx, 4, limit, h);
  ASSERT_TRUE(out.status);
  EXPECT_GE(cut.load(), 4);
  EXPECT_TRUE(out.interrupted);
  EXPECT_FALSE(out.exhausted);
  EXPECT_LT(out.taken, 1000u);
  EXPECT_EQ(settled.size(), out.taken);
  for (std::size_t i = 0; i < settled.size(); ++i) EXPECT_EQ(settled[i], i);
}

TEST(orderedPoolTest, anErrorStopsTheBatch) {
  std::vector<std::size_t> settled;
  orderedPool<work>::hooks h = counting(
      1000, [](work&, const zelvora::Context& c) { (void)c.sleep(1ms); }, settled);
  std::atomic<int> cut{0};
  h.process = [&cut](work& w, const zelvora::Context& c) -> zelvora::Status {
    if (w.index == 20) {
      std::this_thread::sleep_for(10ms);  // the next ones are under way
      return zelvora::fail("write out/x: no space left on device");
    }
    if (w.index > 20 && !c.sleep(30s)) cut++;  // stopped with the batch
    return {};
  };
  fixedLimit limit(4);
  auto out = orderedPool<work>::run(zelvora::Context::background(), 4, limit, h);
  ASSERT_FALSE(out.status);
  EXPECT_GE(cut.load(), 1);
  EXPECT_EQ(out.status.error().message(), "write out/x: no space left on device");
  EXPECT_LE(settled.size(), 20u);
  EXPECT_LT(out.taken, 40u);

  // The same from the settling side, and from taking.
  settled.clear();
  h = counting(100, [](work&, const zelvora::Context&) {}, settled);
  h.settle = [](work& w) -> zelvora::Status {
    return w.index == 5 ? zelvora::fail("stop") : zelvora::Status{};
  };
  out = orderedPool<work>::run(zelvora::Context::background(), 2, limit, h);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().message(), "stop");
  h = counting(100, [](work&, const zelvora::Context&) {}, settled);
  h.take = [](std::size_t i, work& w) -> zelvora::Result<bool> {
    w.index = i;
    if (i == 3) return zelvora::fail("read list");
    return true;
  };
  out = orderedPool<work>::run(zelvora::Context::background(), 2, limit, h);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().message(), "read list");
}

}  // namespace
