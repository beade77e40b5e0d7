// The request log's record text and its one-line-per-record writing under
// concurrent use.
#include "zelvora/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zelvora {
namespace {

using namespace std::chrono_literals;

TEST(Logger, RecordText) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714557600123));
  std::string line = Logger::format(t, LogLevel::Info, "zelvora: retrying",
                                    {{"method", std::string("POST")},
                                     {"path", std::string("/parse")},
                                     {"attempt", std::int64_t{1}},
                                     {"wait", std::chrono::nanoseconds(1200ms)},
                                     {"cause", Error("zelvora: POST /parse: 503: busy")},
                                     {"request_id", std::string()},
                                     {"odd", std::string("a=b\"c\n")},
                                     {"slash", std::string("C:\\x")}});
  EXPECT_EQ(line,
            "time=2024-05-01T10:00:00.123Z level=INFO msg=\"zelvora: retrying\" method=POST path=/parse attempt=1 "
            "wait=1.2s cause=\"zelvora: POST /parse: 503: busy\" request_id=\"\" odd=\"a=b\\\"c\\n\" slash=C:\\x");
  EXPECT_THAT(Logger::format(t, LogLevel::Debug, "m", {{"d", std::chrono::nanoseconds(1h)}}),
              ::testing::EndsWith("level=DEBUG msg=m d=1h0m0s"));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(Logger, LevelsAndWholeLines) {
  std::vector<std::string> lines;
  Logger info(LogLevel::Info, [&](std::string_view l) { lines.emplace_back(l); });
  info.log(LogLevel::Debug, "hidden", {});
  EXPECT_TRUE(lines.empty());
  std::vector<std::thread> ts;
  for (int k = 0; k < 4; k++) {
    ts.emplace_back([&] {
      for (int i = 0; i < 50; i++) info.log(LogLevel::Info, "shown", {{"i", std::int64_t{i}}});
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) EXPECT_THAT(l, ::testing::MatchesRegex("time=[^ ]+ level=INFO msg=shown i=[0-9]+\n"));
}

}  // namespace
}  // namespace zelvora
