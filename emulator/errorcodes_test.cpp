// The emulator's error codes, and the names its documentation gives, held
// against the ErrorCode list of the built-in API description.
#include "errorcodes.h"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "docsite.h"
#include "spec.h"

namespace zelvora::emulator {
namespace {

std::set<std::string> describedErrorCodes() {
  std::set<std::string> names;
  const nlohmann::json* schema = specSchema("ErrorCode");
  if (!schema || !schema->contains("enum")) return names;
  for (const auto& v : (*schema)["enum"])
    if (v.is_string()) names.insert(v.get<std::string>());
  return names;
}

TEST(ErrorCodes, EveryCodeTheEmulatorSendsIsInTheApiDescription) {
  std::set<std::string> described = describedErrorCodes();
  ASSERT_FALSE(described.empty()) << "the API description lists no ErrorCode values";
  for (const ErrorCodeName& row : kErrorCodes) EXPECT_TRUE(described.count(std::string(row.name))) << row.name;
}

// The errors page lists names in a sentence ("Names include A, B ... and
// Z.") and shows them in example bodies; each must be one the service has.
TEST(ErrorCodes, TheErrorsPageNamesOnlyDescribedCodes) {
  std::set<std::string> described = describedErrorCodes();
  ASSERT_FALSE(described.empty());
  const DocPage* page = findDocPage("reference/errors");
  ASSERT_NE(page, nullptr);
  const std::string& text = page->markdown;
  std::set<std::string> named;
  std::size_t from = text.find("Names include ");
  ASSERT_NE(from, std::string::npos);
  std::string sentence = text.substr(from, text.find('.', from) - from);
  std::regex name(R"([A-Z]{2,}(?:_[A-Z]+)*)");
  for (std::sregex_iterator it(sentence.begin(), sentence.end(), name), end; it != end; ++it) named.insert(it->str());
  std::regex example(R"re("name": "([A-Z_]+)")re");
  for (std::sregex_iterator it(text.begin(), text.end(), example), end; it != end; ++it) named.insert((*it)[1].str());
  EXPECT_GE(named.size(), 5u);
  for (const std::string& n : named) EXPECT_TRUE(described.count(n)) << n << " is named on the errors page";
}

}  // namespace
}  // namespace zelvora::emulator
