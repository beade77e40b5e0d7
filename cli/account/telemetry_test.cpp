#include "account/telemetry.h"

#include <gtest/gtest.h>

#include <map>

namespace {

envLookup envOf(std::map<std::string, std::string> m) {
  return [m](std::string_view k) {
    auto it = m.find(std::string(k));
    return it == m.end() ? std::string() : it->second;
  };
}

TEST(Telemetry, OptOutRules) {
  struct Case {
    std::map<std::string, std::string> env;
    bool enabled;
  } cases[] = {
      {{}, true},
      {{{"DO_NOT_TRACK", "1"}, {"ZELVORA_TELEMETRY", "1"}}, false},
      {{{"DO_NOT_TRACK", "0"}}, true},
      {{{"DO_NOT_TRACK", "false"}}, true},
      {{{"ZELVORA_TELEMETRY", " Off "}}, false},
      {{{"ZELVORA_TELEMETRY", "n"}}, true},
      {{{"ZELVORA_TELEMETRY", "disabled"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(clientInfoEnabled(envOf(c.env)), c.enabled);
}

TEST(Telemetry, EnvKindAndTruthiness) {
  EXPECT_EQ(envKind(envOf({{"CI", "false"}}), false), "pipe");
  EXPECT_EQ(envKind(envOf({{"CI", "yes"}}), true), "ci");
  EXPECT_EQ(envKind(envOf({}), true), "tty");
  for (auto t : {"1", "yes", "true", "n", "2"}) EXPECT_TRUE(isTruthy(t)) << t;
  for (auto t : {"", " 0 ", "NO", "off", "False"}) EXPECT_FALSE(isTruthy(t)) << t;
}

TEST(Telemetry, SessionIDsAreFreshHex) {
  auto a = newSessionID(), b = newSessionID();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
