#include "framework/manpage.h"

#include <gtest/gtest.h>

#include "framework/commands.h"

namespace {

TEST(roffEscape, keepsTextLiteral) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"--chunk-size", "\\-\\-chunk\\-size"},          // minus signs, so options copy back as typed
      {".zelvora/config.yaml", "\\&.zelvora/config.yaml"},  // a leading dot is no request
      {"a\n'b", "a\n\\&'b"},                           // nor is a leading quote on a later line
      {"a.b 'c'", "a.b 'c'"},                          // inside a line they stay
      {"C:\\tmp", "C:\\etmp"},
      {"parse→markdown", "parse\\(->markdown"},
      {"café", "caf\\[u00E9]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.in), c.want) << c.in;
}

// A flag as the pages tag it: bold names, a comma between the forms.
std::string tagOf(const std::string& shortName, const std::string& name) {
  std::string s;
  if (!shortName.empty()) s += "\\fB" + roffEscape("-" + shortName) + "\\fR, ";
  return s + "\\fB" + roffEscape("--" + name) + "\\fR";
}

TEST(manPages, coverTheCommandTable) {
  auto pages = manPages();
  ASSERT_EQ(pages.size(), commands().size() + 1);
  EXPECT_EQ(pages[0].file, "zelvora.1");
  const std::string& main = pages[0].text;
  for (const flagSpec& g : globalFlags()) {
    EXPECT_NE(main.find(".TP\n" + tagOf(g.shortName, g.name)), std::string::npos) << g.name;
  }
  for (std::size_t i = 0; i < commands().size(); i++) {
    const command& c = commands()[i];
    EXPECT_NE(main.find(".TP\n\\fB" + c.name + "\\fR\n"), std::string::npos) << c.name;
    EXPECT_EQ(pages[i + 1].file, "zelvora-" + c.name + ".1");
    EXPECT_EQ(pages[i + 1].text.rfind(".TH ZELVORA\\-", 0), 0u) << c.name;
    for (const flagSpec& f : c.flags) {
      EXPECT_NE(pages[i + 1].text.find(".TP\n" + tagOf(f.shortName, f.name)), std::string::npos)
          << c.name << " --" << f.name;
    }
  }
}

// A command's help sections are sections of its page, after its
// description.
TEST(manPages, helpSectionsFollowTheDescription) {
  std::string parse = commandManPage(*findCommand("parse"));
  auto description = parse.find(".SH DESCRIPTION\nDefault output is markdown text.");
  auto many = parse.find(".SH MANY INPUTS\n\\-o jsonl prints one compact JSON line per input");
  ASSERT_NE(description, std::string::npos);
  ASSERT_NE(many, std::string::npos);
  EXPECT_LT(description, many);
  EXPECT_LT(many, parse.find(".SH OPTIONS"));
}

// job's own --config is a switch; among job's global options -c alone
// still names the request body.
TEST(manPages, globalFlagsShowOnlyTheFormsThatStillMeanThem) {
  std::string job = commandManPage(*findCommand("job"));
  auto globals = job.find(".SH GLOBAL OPTIONS");
  ASSERT_NE(globals, std::string::npos);
  EXPECT_NE(job.find(".TP\n\\fB\\-c\\fR \\fI<file|json|\\->\\fR\n", globals), std::string::npos);
  EXPECT_EQ(job.find("\\fB\\-\\-config\\fR \\fI", globals), std::string::npos);
  EXPECT_LT(job.find(".TP\n\\fB\\-\\-config\\fR\n"), globals);
}

}  // namespace
