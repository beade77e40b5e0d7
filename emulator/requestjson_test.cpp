#include "requestjson.h"

#include <gtest/gtest.h>

#include "zelvora/json.h"

using zelvora::emulator::readRequestJSON;

TEST(ReadRequestJSON, NestingIsHeldToTheLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto ok = readRequestJSON("{\"a\":" + nested(999) + "}");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->at("a").is_array());
  for (std::string deep : {nested(1001), "{\"a\":" + nested(1000) + "}", std::string(1 << 20, '[')}) {
    auto r = readRequestJSON(deep);
    ASSERT_FALSE(r.has_value()) << deep.size();
    EXPECT_EQ(r.error().message(), "JSON value nested deeper than 1000 levels");
    EXPECT_TRUE(r.error().is<zelvora::JSONTooDeep>());
  }
  auto bad = readRequestJSON("{nope");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "not valid JSON");
}
