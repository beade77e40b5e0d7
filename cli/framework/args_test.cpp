#include "framework/args.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "framework/commands.h"

namespace {

using ::testing::ElementsAre;

const std::string apiHint =
    "\n  API options are not flags. Find the key with 'zelvora search <words>' and pass it with --set key=value";

// The flags a command is parsed with: the global flags, then its own.
std::vector<flagSpec> flagsFor(const std::string& name) {
  const command* c = findCommand(name);
  return c != nullptr ? flagsFor(*c) : globalFlags();
}

struct okCase {
  std::string cmd;
  std::vector<std::string> args;
  std::map<std::string, std::vector<std::string>> vals;
  std::vector<std::string> pos;
};

class parseOK : public ::testing::TestWithParam<okCase> {};

TEST_P(parseOK, records) {
  const auto& tc = GetParam();
  auto r = parseArgs(tc.args, flagsFor(tc.cmd));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->vals, tc.vals);
  EXPECT_EQ(r->pos, tc.pos);
}

INSTANTIATE_TEST_SUITE_P(
    table, parseOK,
    ::testing::Values(
        okCase{"parse", {"--chunk=page", "a.pdf"}, {{"chunk", {"page"}}}, {"a.pdf"}},
        okCase{"parse", {"--chunk", "page", "a.pdf"}, {{"chunk", {"page"}}}, {"a.pdf"}},
        okCase{"parse", {"a.pdf", "--", "--chunk", "page", "-q"}, {}, {"a.pdf", "--chunk", "page", "-q"}},
        okCase{"parse", {"--chunk="}, {{"chunk", {""}}}, {}},
        // The value after a value flag is taken whatever it looks like.
        okCase{"parse", {"-S", "-x"}, {{"set", {"-x"}}}, {}},
        okCase{"parse", {"-j", "-3"}, {{"jobs", {"-3"}}}, {}},
        okCase{"parse", {"--set", "--"}, {{"set", {"--"}}}, {}},
        okCase{"extract", {"--deep=false"}, {{"deep", {"false"}}}, {}},
        okCase{"extract", {"--no-deep"}, {{"deep", {"false"}}}, {}},
        okCase{"extract", {"--deep", "--no-deep=x"}, {{"deep", {"true", "false"}}}, {}},
        okCase{"parse", {"-qv"}, {{"quiet", {"true"}}, {"verbose", {"true"}}}, {}},
        okCase{"parse", {"-qq"}, {{"quiet", {"true", "true"}}}, {}},
        okCase{"parse", {"-ojson"}, {{"output", {"json"}}}, {}},
        okCase{"parse", {"-o=json"}, {{"output", {"=json"}}}, {}},
        okCase{"parse",
               {"-S", "a=1", "--set", "b=2", "-S", "c=3"},
               {{"set", {"a=1", "b=2", "c=3"}}},
               {}},
        okCase{"parse", {"-o", "json", "-o", "md"}, {{"output", {"json", "md"}}}, {}},
        okCase{"parse", {"-", ""}, {}, {"-", ""}},
        okCase{"parse", {"x", "-q", "y"}, {{"quiet", {"true"}}}, {"x", "y"}},
        okCase{"parse", {"--quiet=false", "--no-verbose"}, {{"quiet", {"false"}}, {"verbose", {"false"}}}, {}},
        // job's own --config switch replaces the global one by name, while
        // -c still reaches the global value flag and records under "config".
        okCase{"job", {"--config", "-c", "x"}, {{"config", {"true", "x"}}}, {}},
        // login's --force has its own short letter.
        okCase{"login", {"-f"}, {{"force", {"true"}}}, {}},
        okCase{"", {"--version", "--help"}, {{"version", {"true"}}, {"help", {"true"}}}, {}}));

struct errCase {
  std::string cmd;
  std::vector<std::string> args;
  std::string msg;
};

class parseErr : public ::testing::TestWithParam<errCase> {};

TEST_P(parseErr, fails) {
  const auto& tc = GetParam();
  auto r = parseArgs(tc.args, flagsFor(tc.cmd));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), tc.msg);
}

INSTANTIATE_TEST_SUITE_P(table, parseErr,
                         ::testing::Values(errCase{"parse", {"a.pdf", "--chunk"}, "--chunk needs a value"},
                                           errCase{"parse", {"-o"}, "-o needs a value"},
                                           errCase{"parse", {"--no-chunk"}, "unknown flag --no-chunk" + apiHint},
                                           errCase{"parse", {"--no-"}, "unknown flag --no-" + apiHint},
                                           errCase{"parse", {"-qo"}, "unknown flag -o" + apiHint},
                                           errCase{"parse", {"-qz"}, "unknown flag -z" + apiHint},
                                           errCase{"parse", {"-z"}, "unknown flag -z" + apiHint},
                                           errCase{"parse", {"--foo=bar"}, "unknown flag --foo" + apiHint},
                                           errCase{"parse", {"--=x"}, "unknown flag --" + apiHint},
                                           // Letters are whole UTF-8 characters.
                                           errCase{"parse", {"-é"}, "unknown flag -é" + apiHint},
                                           errCase{"parse", {"-qé"}, "unknown flag -é" + apiHint},
                                           // A command flag is unknown to another command.
                                           errCase{"extract", {"--chunk", "page"}, "unknown flag --chunk" + apiHint},
                                           // Global flags alone: -s is extract's, not global.
                                           errCase{"", {"-s", "schema.json"}, "unknown flag -s" + apiHint}));

TEST(parseArgs, firstErrorEndsParsingEvenAfterGoodFlags) {
  auto r = parseArgs({"-q", "--bogus", "--chunk"}, flagsFor("parse"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unknown flag --bogus" + apiHint);
}

TEST(parsed, hasAndStr) {
  auto r = parseArgs({"--save=", "-o", "json", "-o", "md"}, flagsFor("parse"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->has("save"));  // an empty text still counts
  EXPECT_EQ(r->str("save"), "");
  EXPECT_EQ(r->str("output"), "md");
  EXPECT_FALSE(r->has("quiet"));
  EXPECT_EQ(r->str("quiet"), "");
}

TEST(commandTable, orderAndFlags) {
  std::vector<std::string> names;
  for (const auto& c : commands()) names.push_back(c.name);
  EXPECT_THAT(names, ElementsAre("parse", "extract", "split", "classify", "edit", "upload", "job", "jobs", "cancel",
                                 "studio", "search", "schema", "docs", "login", "logout", "version", "report"));
  std::vector<std::string> g;
  for (const auto& f : globalFlags()) {
    EXPECT_TRUE(f.global) << f.name;
    g.push_back(f.name);
  }
  EXPECT_THAT(g, ElementsAre("config", "set", "output", "save", "out-dir", "async", "pages", "jobs", "timeout",
                             "dry-run", "force", "quiet", "verbose", "color", "api-key", "base-url", "help",
                             "version"));
  for (const auto& c : commands()) {
    EXPECT_TRUE(static_cast<bool>(c.run)) << c.name;
    for (const auto& f : c.flags) EXPECT_FALSE(f.global) << c.name << " --" << f.name;
  }
  EXPECT_EQ(findCommand("help"), nullptr);
  EXPECT_EQ(findCommand("Parse"), nullptr);
  ASSERT_NE(findCommand("logout"), nullptr);
  EXPECT_EQ(findCommand("logout")->name, "logout");
}

// An options struct with one member of each kind a flag can fill.
struct sample {
  std::string text = "unset";
  std::vector<std::string> all;
  bool given = false;
  std::optional<bool> toggle;
  int number = 7;
};

std::optional<int> digits(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stoi(std::string(s));
}

TEST(flagBinding, readsTheTextsByMemberKind) {
  const std::vector<boundFlag<sample>> flags = {
      flag("text").value("<t>").into(&sample::text),
      flag("all", "a").value("<x>").into(&sample::all),
      flag("given").into(&sample::given),
      flag("toggle").into(&sample::toggle),
      flag("number").value("<n>").into(&sample::number, digits),
  };
  std::vector<flagSpec> specs;
  for (const auto& f : flags) specs.push_back(f.spec);
  auto read = [&](std::vector<std::string> args) {
    auto p = parseArgs(args, specs);
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return fillOptions(flags, p.value_or(parsed{}));
  };

  sample none = read({});
  EXPECT_EQ(none.text, "");  // absent: empty, like the last text of none
  EXPECT_TRUE(none.all.empty());
  EXPECT_FALSE(none.given);
  EXPECT_FALSE(none.toggle.has_value());
  EXPECT_EQ(none.number, 7);

  sample some = read({"--text", "a", "--text=b", "-a", "1", "--all", "2", "--given=false", "--no-toggle", "--number", "42"});
  EXPECT_EQ(some.text, "b");
  EXPECT_THAT(some.all, ElementsAre("1", "2"));
  EXPECT_TRUE(some.given);  // presence, whatever the text
  EXPECT_EQ(some.toggle, std::optional<bool>(false));
  EXPECT_EQ(some.number, 42);

  struct tc {
    std::vector<std::string> args;
    std::optional<bool> toggle;
    int number;
  } cases[] = {
      {{"--toggle"}, true, 7},
      {{"--toggle=yes", "--number", "x"}, true, 7},  // an unreadable number keeps the default
      {{"--toggle=1", "--number", "5", "--number="}, true, 7},
      {{"--toggle=on", "--toggle=true"}, true, 7},
      {{"--toggle", "--toggle=on"}, false, 7},
  };
  for (const auto& c : cases) {
    sample got = read(c.args);
    EXPECT_EQ(got.toggle, c.toggle) << c.args[0];
    EXPECT_EQ(got.number, c.number) << c.args[0];
  }
}

}  // namespace
