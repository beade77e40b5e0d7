#include "batch/budget.h"

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zelvora {
namespace {

TEST(mayStart, withinEveryLimit) {
  using v = startVerdict;
  struct Case {
    std::string what;
    budgetLimits limits;
    spend charged, inFlight;
    int inFlightCount;
    double pages;
    std::optional<double> credits;
    startVerdict want;
  } cases[] = {
      {"no limit", {}, {1000, 1000}, {50, 50}, 3, 9, 9, v::start},
      {"exactly at the page limit", {30, {}}, {21, 0}, {6, 0}, 2, 3, {}, v::start},
      {"one page past it", {30, {}}, {21, 0}, {6, 0}, 2, 4, {}, v::overPages},
      {"in flight counts", {30, {}}, {0, 0}, {28, 0}, 4, 3, {}, v::overPages},
      {"credits at the limit", {{}, 10}, {0, 9}, {0, 0}, 0, 1, 1.0, v::start},
      {"credits past it", {{}, 10}, {0, 9}, {0, 0}, 0, 3, 3.0, v::overCredits},
      {"credits in flight count", {{}, 10}, {0, 3}, {0, 6}, 2, 3, 3.0, v::overCredits},
      {"no rate, nothing in flight: goes alone", {{}, 10}, {0, 9}, {0, 0}, 0, 3, {}, v::start},
      {"no rate, one in flight: waits for its rate", {{}, 10}, {0, 0}, {0, 0}, 1, 3, {}, v::wait},
      {"no rate, limit spent", {{}, 10}, {0, 10}, {0, 0}, 0, 3, {}, v::overCredits},
      {"pages refuse first", {5, 100}, {0, 0}, {0, 0}, 0, 6, 6.0, v::overPages},
      {"no page limit: credits only", {{}, 100}, {500, 0}, {0, 0}, 0, 60, 60.0, v::start},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mayStart(c.limits, c.charged, c.inFlight, c.inFlightCount, c.pages, c.credits), c.want) << c.what;
}

TEST(budgetGate, stopsAtTheLimitAndSaysWhatWasSpent) {
  budgetGate gate({{}, 10}, 1.0);
  Context ctx = Context::background();
  for (int i = 0; i < 3; ++i) {
    auto t = gate.start(ctx, 3);
    ASSERT_TRUE(t) << i;
    gate.finish(*t, 3, 3);
  }
  EXPECT_FALSE(gate.start(ctx, 3));  // 9 + 3 > 10
  EXPECT_TRUE(gate.reached());
  EXPECT_FALSE(gate.start(ctx, 0));  // nothing starts once reached
  EXPECT_EQ(gate.stop(7).Line(10), "budget reached: 7 of 10 inputs not attempted (spent 9 of 10 credits)");
}

TEST(budgetGate, unknownPagesCountAsTheMeanOfKnownOnes) {
  budgetGate gate({20, {}}, std::nullopt);
  Context ctx = Context::background();
  auto a = gate.start(ctx, 4);
  auto b = gate.start(ctx, 8);
  ASSERT_TRUE(a && b);
  auto unknown = gate.start(ctx, std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->pages, 6);
  EXPECT_FALSE(gate.start(ctx, std::nullopt));  // 18 + 6 > 20
  EXPECT_EQ(gate.stop(1).Line(4), "budget reached: 1 of 4 inputs not attempted (spent 0 of 20 pages)");
}

// Without a rate the first input goes alone; the rate it was charged at
// prices the next, and a recorded rate stands before any is charged.
TEST(budgetGate, creditRateFromTheFirstFinishedInputOrTheRecord) {
  Context ctx = Context::background();
  {
    budgetGate gate({{}, 10}, std::nullopt);
    auto first = gate.start(ctx, 2);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->credits);
    std::optional<budgetGate::ticket> second;
    std::thread waiter([&] { second = gate.start(ctx, 2); });
    gate.finish(*first, 2, 4);  // 2 credits a page
    waiter.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->credits, 4.0);
    EXPECT_FALSE(gate.start(ctx, 2));  // 4 charged + 4 in flight + 4 > 10
  }
  {
    budgetGate gate({{}, 10}, std::nullopt);
    gate.noteRecorded(10, 5);
    auto t = gate.start(ctx, 4);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->credits, 2.0);
  }
}

TEST(budgetGate, anEndedContextStartsNothing) {
  budgetGate gate({{}, 10}, std::nullopt);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto first = gate.start(ctx, 1);
  ASSERT_TRUE(first);
  std::optional<budgetGate::ticket> second{budgetGate::ticket{}};
  std::thread waiter([&] { second = gate.start(ctx, 1); });
  cancel();
  waiter.join();
  EXPECT_FALSE(second);
  EXPECT_FALSE(gate.reached());
}

}  // namespace
}  // namespace zelvora
