#include "zelvora/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using zelvora::Clock;
using zelvora::Context;

TEST(Context, CancelWakesSleepPromptly) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = Clock::now();
  auto st = ctx.sleep(10s);
  auto took = Clock::now() - start;
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is<zelvora::Canceled>());
  EXPECT_EQ(st.error().message(), "cancelled");
  EXPECT_LT(took, 1s);
}

TEST(Context, ParentCancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withTimeout(parent, 1h);
  std::atomic<int> fired = 0;
  auto reg = child.onCancel([&] { fired++; });
  EXPECT_FALSE(child.done());
  cancel();
  EXPECT_TRUE(child.done());
  EXPECT_EQ(fired.load(), 1);
  cancelChild();
  EXPECT_EQ(fired.load(), 1);
  // A registration on an ended context fires at once.
  auto late = child.onCancel([&] { fired++; });
  EXPECT_EQ(fired.load(), 2);
}

TEST(Context, DeadlineEndsWaitWithDeadlineError) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 30ms);
  auto st = ctx.sleep(10s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is<zelvora::DeadlineExceeded>());
  EXPECT_FALSE(st.error().is<zelvora::Canceled>());
  // A child cannot outlive its parent's deadline.
  auto [child, c2] = Context::withTimeout(ctx, 1h);
  EXPECT_TRUE(child.done());
  cancel();
  c2();
}

TEST(Error, TypeTestsSeeThroughWrapping) {
  auto e = zelvora::Error::wrap("report.pdf", zelvora::Error::wrap("upload", zelvora::canceledError()));
  EXPECT_EQ(e.message(), "report.pdf: upload: cancelled");
  EXPECT_TRUE(e.is<zelvora::Canceled>());
  EXPECT_FALSE(e.is<zelvora::DeadlineExceeded>());
}
