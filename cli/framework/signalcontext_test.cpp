#include "framework/signalcontext.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Sends sig to the whole process once the main thread is asleep, and checks
// that the run context's sleep wakes within 100 ms of it.
void checkSignalCancels(int sig) {
  auto rc = signalContext::start();
  ASSERT_TRUE(rc.has_value()) << rc.error().message();
  const zelvora::Context& ctx = (*rc)->ctx();

  std::atomic<std::chrono::steady_clock::rep> sentAt{0};
  std::thread sender([&] {
    std::this_thread::sleep_for(200ms);
    sentAt = std::chrono::steady_clock::now().time_since_epoch().count();
    kill(getpid(), sig);
  });
  auto st = ctx.sleep(10s);
  auto woke = std::chrono::steady_clock::now();
  sender.join();

  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is<zelvora::Canceled>());
  auto sent = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(sentAt.load()));
  EXPECT_LT(woke - sent, 100ms);
  EXPECT_TRUE(ctx.done());
}

TEST(signalContext, interruptCancelsASleep) { checkSignalCancels(SIGINT); }

TEST(signalContext, terminationCancelsASleep) { checkSignalCancels(SIGTERM); }

TEST(signalContext, releaseRestoresSignalHandling) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    auto rc = signalContext::start();
    ASSERT_TRUE(rc.has_value());
    struct sigaction during {};
    sigaction(SIGINT, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
    // Only one run context at a time; the refused one leaves the live one working.
    EXPECT_FALSE(signalContext::start().has_value());
    EXPECT_FALSE((*rc)->ctx().done());
    kill(getpid(), SIGINT);
    EXPECT_TRUE((*rc)->ctx().waitUntil(std::chrono::steady_clock::now() + 5s));
    kill(getpid(), SIGINT);  // a second signal is swallowed, not fatal
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_handler, SIG_DFL);

  // A fresh run context works again after the first was released.
  auto rc2 = signalContext::start();
  ASSERT_TRUE(rc2.has_value());
  EXPECT_FALSE((*rc2)->ctx().done());
}

}  // namespace
