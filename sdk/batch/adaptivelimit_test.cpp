#include "batch/adaptivelimit.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <queue>
#include <random>
#include <thread>
#include <tuple>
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

// Every input the level allows starts; all come back fine.
void fineRound(AdaptiveLimit& l) {
  for (auto t : startAll(l)) l.succeeded(t);
}

// One input starts and comes back throttled.
void oneThrottled(AdaptiveLimit& l) {
  auto t = l.tryStart();
  ASSERT_TRUE(t);
  l.throttled(*t);
}

TEST(AdaptiveLimit, aThrottledRoundComesDownOnceAndTheLevelSettlesBelowTheLowestRefused) {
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

  // A round of fine answers at 8 shows it holds: halfway up to the refused 16.
  auto round = startAll(l);
  ASSERT_EQ(round.size(), 8u);
  for (std::size_t i = 0; i + 1 < round.size(); ++i) EXPECT_FALSE(l.succeeded(round[i]));
  c = l.succeeded(round.back());
  ASSERT_TRUE(c);
  EXPECT_EQ(levelLine(*c), "answers fine: 8 → 12 in flight");

  // From there the level searches between what held and what was refused,
  // goes back to what held when a step up is refused, and stays one below
  // the lowest refused level until the probe wait is over.
  enum class act { fine, throttle, wait };
  struct step {
    act a;
    std::chrono::seconds wait;
    int level;
    const char* why;
  };
  const std::vector<step> steps = {
      {act::throttle, {}, 8, "12 refused: back to 8, which held"},
      {act::fine, {}, 10, "halfway to 12"},
      {act::throttle, {}, 8, "10 refused"},
      {act::fine, {}, 9, ""},
      {act::throttle, {}, 8, "9 refused: settled at 8"},
      {act::fine, {}, 8, "settled: no try before the probe wait"},
      {act::wait, 4s, 8, ""},
      {act::fine, {}, 8, "4 s: still waiting"},
      {act::wait, 1s, 8, ""},
      {act::fine, {}, 9, "5 s after coming down: one more is tried"},
      {act::throttle, {}, 8, "still refused"},
      {act::wait, 9s, 8, ""},
      {act::fine, {}, 8, "the wait doubled to 10 s"},
      {act::wait, 1s, 8, ""},
      {act::fine, {}, 9, "10 s"},
      {act::fine, {}, 10, "9 holds now: the service admits more; climbing by a growing step"},
      {act::fine, {}, 12, ""},
      {act::fine, {}, 16, ""},
      {act::fine, {}, 16, "never above -j"},
      {act::throttle, {}, 12, "16, which held, is refused now: back to the level that held before it"},
      {act::throttle, {}, 10, "and again"},
      {act::throttle, {}, 9, ""},
      {act::throttle, {}, 8, ""},
      {act::throttle, {}, 7, "nothing held below 8: one down"},
      {act::throttle, {}, 3, "refused again with nothing held below: halves"},
      {act::throttle, {}, 1, ""},
      {act::throttle, {}, 1, "never below one"},
      {act::fine, {}, 2, "not at one for good: halfway to the refused 3"},
      {act::fine, {}, 2, "settled below 3"},
      {act::wait, 5s, 2, ""},
      {act::fine, {}, 3, "3 is tried again"},
      {act::fine, {}, 4, "3 holds: climbing again"},
  };
  for (const auto& s : steps) {
    switch (s.a) {
      case act::fine:
        fineRound(l);
        break;
      case act::throttle:
        oneThrottled(l);
        break;
      case act::wait:
        fc.t += s.wait;
        break;
    }
    ASSERT_EQ(l.level(), s.level) << s.why;
    ASSERT_EQ(l.inFlight(), 0);
  }

  // Answers of inputs started before a decrease count for nothing at the
  // lower level: neither a second decrease nor a round.
  AdaptiveLimit old(4, {}, fc.fn());
  auto olds = startAll(old);
  old.throttled(olds[0]);  // 4 → 2
  for (std::size_t i = 1; i < olds.size(); ++i) EXPECT_FALSE(old.succeeded(olds[i]));
  EXPECT_EQ(old.level(), 2);

  // Another error neither lowers nor raises.
  auto one = old.tryStart();
  ASSERT_TRUE(one);
  old.ended(*one);
  EXPECT_EQ(old.level(), 2);
  EXPECT_EQ(old.inFlight(), 0);
}

// The client library retries a refused request before the batch hears of
// it: answers that came back fine sooner after their round started than a
// refusal takes to show do not prove the level holds.
TEST(AdaptiveLimit, aRoundCountsOnlyOnceARefusalWouldHaveShown) {
  fakeClock fc;
  AdaptiveLimit l(8, {}, fc.fn());
  // Before the first refusal nobody knows how long one takes to show:
  // rounds at -j prove nothing, and the first refusal halves.
  for (int k = 0; k < 3; ++k) {
    fineRound(l);
    fc.t += 1s;
  }
  auto slow = l.tryStart();
  ASSERT_TRUE(slow);
  fc.t += 3s;  // its refusal took 3 s to come back
  ASSERT_TRUE(l.throttled(*slow));
  ASSERT_EQ(l.level(), 4);

  auto round = startAll(l);
  ASSERT_EQ(round.size(), 4u);
  fc.t += 2s;
  for (auto t : round) EXPECT_FALSE(l.succeeded(t)) << "2 s after the round started: a refusal could be on its way";
  fc.t += 1s;
  auto t = l.tryStart();
  ASSERT_TRUE(t);
  EXPECT_TRUE(l.succeeded(*t)) << "3 s: the round holds";
  EXPECT_EQ(l.level(), 6);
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

// ---- a batch against a service that admits a few requests at once ----------------

using ns = std::chrono::nanoseconds;

// Admits at most cap requests at once (0: any number) and answers each after
// latency and up to jitter more; refuses beyond the cap at once with a 429
// asking for retryAfter. A client sends an input's next request, or starts
// its next input, up to gap after an answer.
// During an outage it refuses every request with a 503 asking the same.
struct simService {
  std::vector<std::pair<ns, int>> caps{};    // (from, cap), by time
  std::vector<std::pair<ns, ns>> outages{};  // [from, to)
  ns latency = 100ms;
  ns jitter = 20ms;
  ns gap = 20ms;
  ns retryAfter = 100ms;

  int capAt(ns t) const {
    int cap = 0;
    for (auto [from, c] : caps)
      if (from <= t) cap = c;
    return cap;
  }
  bool down(ns t) const {
    return std::any_of(outages.begin(), outages.end(), [t](auto o) { return o.first <= t && t < o.second; });
  }
};

struct simResult {
  ns total{0};  // when the last input was answered
  int failed = 0;
  std::vector<std::pair<ns, int>> levels;  // (when, level), -j first

  int levelAt(ns t) const {
    int l = levels.front().second;
    for (auto [when, level] : levels)
      if (when <= t) l = level;
    return l;
  }
};

// A batch of inputs, each an upload then a parse, run by -j workers that
// take the limit's tickets and report outcomes as the batch engine does. As
// the client library does, a refused request is sent twice more (after the
// wait asked for) before the batch hears of it. Events run in time order on
// a fake clock.
class batchSim {
 public:
  batchSim(const simService& svc, int jobs, int inputs)
      : svc_(svc), inputs_(inputs), limit_(jobs, {}, clock_.fn()), workers_(jobs), t0_(clock_.t) {
    result_.levels.emplace_back(0ns, jobs);
  }

  simResult run() {
    for (auto& w : workers_) at(0ns, [this, &w] { next(w); });
    while (!events_.empty()) {
      auto e = events_.top();
      events_.pop();
      clock_.t = t0_ + e.when;
      e.fn();
    }
    return result_;
  }

 private:
  struct worker {
    std::optional<AdaptiveLimit::ticket> ticket;
    AdaptiveLimit::ThrottleRecord record;
    clock_::time_point attemptStart;
    int request = 0;  // 0: the upload, 1: the parse
    int tries = 0;
  };
  struct event {
    ns when;
    std::uint64_t seq;
    std::function<void()> fn;
    bool operator>(const event& o) const { return std::tie(when, seq) > std::tie(o.when, o.seq); }
  };

  ns now() const { return clock_.t - t0_; }
  void at(ns when, std::function<void()> fn) { events_.push({when, seq_++, std::move(fn)}); }
  void note(std::optional<AdaptiveLimit::change> c) {
    if (c) result_.levels.emplace_back(now(), c->to);
  }

  void next(worker& w) {
    if (taken_ == inputs_) return;
    ++taken_;
    w.record = {};
    attempt(w);
  }
  void attempt(worker& w) {
    w.ticket = limit_.tryStart();
    if (!w.ticket) {
      waiting_.push_back(&w);
      return;
    }
    w.attemptStart = clock_.t;
    w.request = 0;
    w.tries = 0;
    send(w);
  }
  void send(worker& w) {
    ++w.tries;
    int cap = svc_.capAt(now());
    if (!svc_.down(now()) && (cap == 0 || busy_ < cap)) {
      ++busy_;
      at(now() + svc_.latency + upTo(svc_.jitter), [this, &w] {
        --busy_;
        answered(w);
      });
      return;
    }
    if (w.tries < 3) {
      at(now() + svc_.retryAfter, [this, &w] { send(w); });
      return;
    }
    note(limit_.throttled(*w.ticket));
    auto again = limit_.retryAt(w.record, w.attemptStart, svc_.retryAfter);
    wake();
    if (!again) {
      ++result_.failed;
      next(w);
      return;
    }
    at(*again - t0_, [this, &w] { attempt(w); });
  }
  void answered(worker& w) {
    if (++w.request < 2) {
      w.tries = 0;
      at(now() + upTo(svc_.gap), [this, &w] { send(w); });
      return;
    }
    note(limit_.succeeded(*w.ticket));
    result_.total = now();
    wake();
    at(now() + upTo(svc_.gap), [this, &w] { next(w); });
  }
  ns upTo(ns d) { return d > 0ns ? ns(rng_() % d.count()) : 0ns; }
  void wake() {
    auto ready = std::exchange(waiting_, {});
    for (auto* w : ready) attempt(*w);
  }

  const simService& svc_;
  const int inputs_;
  fakeClock clock_;
  AdaptiveLimit limit_;
  std::vector<worker> workers_;
  const clock_::time_point t0_;
  std::priority_queue<event, std::vector<event>, std::greater<>> events_;
  std::uint64_t seq_ = 0;
  std::vector<worker*> waiting_;
  std::minstd_rand rng_{1};
  int taken_ = 0;
  int busy_ = 0;
  simResult result_;
};

// The least time the batch could take: as many inputs as the service
// admits requests (at most -j) in flight from start to end, each for its two
// answers and the client's gaps after them.
ns idealTime(const simService& svc, int jobs, int inputs) {
  const ns step = 1ms;
  ns work = (2 * svc.latency + svc.jitter + svc.gap) * inputs;
  ns t{0};
  for (; work > 0ns; t += step) {
    int cap = svc.capAt(t);
    int width = svc.down(t) ? 0 : cap == 0 ? jobs : std::min(cap, jobs);
    work -= step * width;
  }
  return t;
}

// When the level may still be on its way to what the service admits at t:
// up to settle after the start, a drop of the cap or the end of an outage,
// and up to the longest probe wait and 5 s after a rise.
bool settling(const simService& svc, ns settle, ns t) {
  ns until = settle;
  int before = 0;
  for (auto [from, cap] : svc.caps) {
    bool rise = before != 0 && (cap == 0 || cap > before);
    if (from > 0ns) until = std::max(until, from + (rise ? ns(AdaptiveLimit::longestProbeWait) + 5s : settle));
    if (from > t) break;
    before = cap;
  }
  for (auto [from, to] : svc.outages)
    if (from <= t) until = std::max(until, to + settle);
  return t < until;
}

TEST(AdaptiveLimit, aBatchSettlesAtWhatTheServiceAdmits) {
  struct scenario {
    const char* name;
    simService svc;
    int jobs;
    int inputs;
    ns settle = 2s;  // see settling()
    int above = 1;   // how far above the cap the level may go once settled (to try one more)
  };
  const std::vector<scenario> cases = {
      {"capped at 4, -j 16", {.caps = {{0s, 4}}}, 16, 80},
      {"capped at 6, -j 16, longer", {.caps = {{0s, 6}}}, 16, 600},
      // Refusals take seconds to show: slower to settle, and a level above
      // the cap can seem to hold for longer.
      {"capped at 4, 1 s asked after each refusal", {.caps = {{0s, 4}}, .retryAfter = 1s}, 16, 1000, 25s, 2},
      {"capped at 1, -j 8", {.caps = {{0s, 1}}}, 8, 40},
      {"capped above -j: nothing is refused", {.caps = {{0s, 20}}}, 16, 160},
      {"the cap drops from 8 to 3 at 10 s", {.caps = {{0s, 8}, {10s, 3}}}, 16, 625},
      {"the cap rises from 3 to 8 at 20 s", {.caps = {{0s, 3}, {20s, 8}}}, 16, 1900},
      {"an outage of 503s at 3 s", {.caps = {{0s, 4}}, .outages = {{3s, 3250ms}}}, 16, 200},
      {"503s now and then",
       {.caps = {{0s, 6}}, .outages = {{2s, 2250ms}, {5s, 5300ms}, {9s, 9250ms}, {14s, 14400ms}}},
       16,
       600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simResult r = batchSim(c.svc, c.jobs, c.inputs).run();
    std::string trace;
    for (auto [when, level] : r.levels)
      trace += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(when).count()) + "ms:" +
               std::to_string(level) + " ";
    SCOPED_TRACE("levels " + trace);
    auto seconds = [](ns d) { return std::chrono::duration<double>(d).count(); };

    EXPECT_EQ(r.failed, 0);
    const ns ideal = idealTime(c.svc, c.jobs, c.inputs);
    EXPECT_LE(r.total, ideal * 1.2) << seconds(r.total) << " s against " << seconds(ideal) << " s";
    // Once settled, the level is what the service admits, or a little more
    // while more is tried.
    for (ns t{0}; t < r.total; t += 10ms) {
      if (settling(c.svc, c.settle, t)) continue;
      int cap = c.svc.capAt(t);
      int want = cap == 0 ? c.jobs : std::min(cap, c.jobs);
      int level = r.levelAt(t);
      if (level < want || level > want + c.above) {
        ADD_FAILURE() << "level " << level << " at " << seconds(t) << " s, want " << want;
        break;
      }
    }
    // Nothing refused: the level never moves from -j.
    bool refuses = !c.svc.outages.empty() || std::any_of(c.svc.caps.begin(), c.svc.caps.end(), [&](auto p) {
      return p.second != 0 && p.second < c.jobs;
    });
    if (!refuses) {
      EXPECT_EQ(r.levels.size(), 1u);
    }
  }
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

