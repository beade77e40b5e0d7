#include "batch/adaptivelimit.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelvora/errors.h"

using namespace zelvora;

namespace {

using namespace std::chrono_literals;
using clock_ = AdaptiveLimit::clock;

// A clock that moves only when told.
struct fakeClock {
  clock_::time_point t{std::chrono::hours(1000)};
  AdaptiveLimit::nowFunc fn() {
    return [this] { return t; };
  }
};

std::vector<AdaptiveLimit::ticket> startAll(AdaptiveLimit& l) {
  std::vector<AdaptiveLimit::ticket> ts;
  while (auto t = l.tryStart()) ts.push_back(*t);
  return ts;
}

TEST(AdaptiveLimit, halvesOncePerRoundAndClimbsBackOneAtATimeToTheCeiling) {
  fakeClock fc;
  AdaptiveLimit l(16, {}, fc.fn());
  auto first = startAll(l);
  ASSERT_EQ(first.size(), 16u);  // starts at -j: nothing is lost while nothing throttles

  // Every input sent at 16 comes back throttled: one halving for all of them.
  auto c = l.throttled(first[0]);
  ASSERT_TRUE(c);
  EXPECT_EQ(levelLine(*c), "throttled: 16 → 8 in flight");
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_FALSE(l.throttled(first[i]));
  EXPECT_EQ(l.level(), 8);
  EXPECT_EQ(l.inFlight(), 0);

  // A round of fine answers at 8 raises it to 9; answers to inputs sent
  // before the decrease count for nothing.
  auto round = startAll(l);
  ASSERT_EQ(round.size(), 8u);
  for (std::size_t i = 0; i + 1 < round.size(); ++i) EXPECT_FALSE(l.succeeded(round[i]));
  c = l.succeeded(round.back());
  ASSERT_TRUE(c);
  EXPECT_EQ(levelLine(*c), "answers fine: 8 → 9 in flight");

  AdaptiveLimit old(4, {}, fc.fn());
  auto olds = startAll(old);
  old.throttled(olds[0]);  // 4 → 2
  for (std::size_t i = 1; i < olds.size(); ++i) EXPECT_FALSE(old.succeeded(olds[i]));
  EXPECT_EQ(old.level(), 2);

  // Never above the ceiling.
  for (int k = 0; k < 200; ++k) {
    auto t = l.tryStart();
    ASSERT_TRUE(t);
    l.succeeded(*t);
  }
  EXPECT_EQ(l.level(), 16);
  EXPECT_EQ(l.inFlight(), 0);

  // Fresh throttles halve down to one and no further.
  std::vector<int> levels;
  for (int k = 0; k < 6; ++k) {
    auto t = l.tryStart();
    ASSERT_TRUE(t);
    auto ch = l.throttled(*t);
    levels.push_back(l.level());
    if (k >= 4) {
      EXPECT_FALSE(ch);
    }
  }
  EXPECT_EQ(levels, (std::vector<int>{8, 4, 2, 1, 1, 1}));
  auto one = l.tryStart();
  ASSERT_TRUE(one);
  EXPECT_FALSE(l.tryStart());  // one in flight at level 1
  l.ended(*one);               // other errors neither lower nor raise
  EXPECT_EQ(l.level(), 1);
  EXPECT_TRUE(l.tryStart());
}

TEST(AdaptiveLimit, aCeilingBelowOneIsOne) {
  AdaptiveLimit l(0);
  EXPECT_EQ(l.ceiling(), 1);
  EXPECT_TRUE(l.tryStart());
  EXPECT_FALSE(l.tryStart());
}

TEST(AdaptiveLimit, startWaitsForAFreeUnitOrTheEndOfTheRun) {
  AdaptiveLimit l(1);
  auto first = l.start(zelvora::Context::background());
  ASSERT_TRUE(first);
  // A second input waits until the first ends.
  std::atomic<bool> started = false;
  std::thread waiter([&] {
    auto t = l.start(zelvora::Context::background());
    started = t.has_value();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(started);
  l.ended(*first);
  waiter.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(l.inFlight(), 1);

  // With every unit taken, an interrupt ends the wait without starting.
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_FALSE(l.start(ctx));
  canceller.join();
  EXPECT_EQ(l.inFlight(), 1);
}

TEST(AdaptiveLimit, aThrottledInputWaitsWhatWasAskedOrLongerEachTimeAndFailsPastTheBound) {
  fakeClock fc;
  AdaptiveLimit l(4, {}, fc.fn());

  // The service named a delay: exactly that, however long.
  AdaptiveLimit::ThrottleRecord asked;
  EXPECT_EQ(l.retryAt(asked, fc.t - 2s, 250ms), fc.t + 250ms);
  EXPECT_EQ(l.retryAt(asked, fc.t, 90s), fc.t + 90s);  // beyond what the library honours
  EXPECT_EQ(*asked.since, fc.t - 2s);                    // since the first throttled attempt began
  EXPECT_EQ(asked.times, 2);

  // None named: 1 s, doubling, at most 30 s.
  AdaptiveLimit::ThrottleRecord none;
  std::vector<std::chrono::nanoseconds> waits;
  for (int k = 0; k < 7; ++k) waits.push_back(*l.retryAt(none, fc.t, std::nullopt) - fc.t);
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));

  // Ten minutes of throttling by default: the input fails once running
  // again would carry it past them.
  AdaptiveLimit::ThrottleRecord r;
  EXPECT_TRUE(l.retryAt(r, fc.t, 1s));
  fc.t += 9min + 58s;
  EXPECT_TRUE(l.retryAt(r, fc.t, 1s));
  EXPECT_FALSE(l.retryAt(r, fc.t, 3s));
  fc.t += 3s;
  EXPECT_FALSE(l.retryAt(r, fc.t, std::nullopt));

  // --timeout is the bound when given, counted from the throttled attempt's start.
  AdaptiveLimit timed(4, 5s, fc.fn());
  AdaptiveLimit::ThrottleRecord t1, t2;
  EXPECT_TRUE(timed.retryAt(t1, fc.t - 3s, 1s));
  EXPECT_FALSE(timed.retryAt(t2, fc.t - 3s, 3s));
}

zelvora::Error apiError(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  zelvora::Header h;
  for (auto& [k, v] : headers) h.set(k, v);
  return zelvora::makeError(zelvora::newAPIError("POST", "/parse", status, h, R"({"detail":"busy"})"));
}

TEST(AdaptiveLimit, whatCountsAsThrottledAndTheDelayAsked) {
  using ns = std::chrono::nanoseconds;
  struct tc {
    const char* name;
    zelvora::Error err;
    bool throttle;
    std::optional<ns> delay;
  };
  const std::vector<tc> cases = {
      {"429 without a delay", apiError(429), true, std::nullopt},
      {"429 in milliseconds", apiError(429, {{"Retry-After-Ms", "250"}}), true, ns(250ms)},
      {"429 in seconds, wrapped with a label", zelvora::Error::wrap("a.pdf", apiError(429, {{"Retry-After", "2"}})),
       true, ns(2s)},
      {"429 with a zero delay", apiError(429, {{"Retry-After", "0"}}), true, std::nullopt},
      {"503 with a delay", apiError(503, {{"Retry-After", "1"}}), true, ns(1s)},
      {"503 without", apiError(503), false, std::nullopt},
      {"500", apiError(500, {{"Retry-After", "1"}}), false, ns(1s)},
      {"401", apiError(401), false, std::nullopt},
      {"not from the service", zelvora::Error("a.pdf: read error"), false, std::nullopt},
      {"interrupted", zelvora::canceledError(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isThrottle(c.err), c.throttle) << c.name;
    EXPECT_EQ(askedDelay(c.err), c.delay) << c.name;
  }
}

}  // namespace

