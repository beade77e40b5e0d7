#include "framework/help.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "discover/docs.h"
#include "framework/commands.h"
#include "output/layout.h"
#include "output/ui.h"

namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines under a heading, up to the next blank line.
std::vector<std::string> section(const std::string& text, const std::string& head) {
  auto all = lines(text);
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : all) {
    if (in && l.empty()) break;
    if (in) out.push_back(l);
    if (l.rfind(head, 0) == 0) in = true;
  }
  return out;
}

// True when every row is "  " + label padded to width + "  " + text.
void expectAligned(const std::vector<std::string>& rows, std::size_t width) {
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    ASSERT_GT(r.size(), width + 4) << r;
    EXPECT_EQ(r.substr(0, 2), "  ") << r;
    EXPECT_NE(r[2], ' ') << r;
    EXPECT_EQ(r.substr(width + 2, 2), "  ") << r;
    EXPECT_NE(r[width + 4], ' ') << r;
  }
}

class Help : public ::testing::Test {
 protected:
  Help() : s_(terminal{1, 2, false, false}) {}
  scopedStreams s_;
};

}  // namespace

TEST_F(Help, MainHelpPlainLinesUp) {
  std::string h = mainHelp();
  EXPECT_EQ(h.find('\x1b'), std::string::npos);
  auto all = lines(h);
  ASSERT_GT(all.size(), 10u);
  EXPECT_EQ(all[0], "zelvora — documents in, structured data out");
  EXPECT_EQ(all[1], "");
  EXPECT_EQ(all[2], "USAGE");

  auto docs = section(h, "DOCUMENT COMMANDS");
  ASSERT_EQ(docs.size(), 5u);
  EXPECT_EQ(docs[0], "  parse      Document → markdown, chunks, tables, figures");
  expectAligned(docs, 9);
  auto jobs = section(h, "JOBS & FILES");
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[4].substr(0, 9), "  studio ");
  EXPECT_EQ(jobs[5].substr(0, 9), "  report ");
  expectAligned(jobs, 9);
  auto discover = section(h, "DISCOVER");
  ASSERT_EQ(discover.size(), 4u);
  EXPECT_EQ(discover[3].substr(0, 10), "  version ");
  EXPECT_EQ(h.find("  login  "), std::string::npos);

  EXPECT_NE(h.find("\nCONFIG  four layers, later wins\n"), std::string::npos);
  expectAligned(section(h, "CONFIG"), 12);
  auto output = section(h, "OUTPUT  -o <fmt>");
  ASSERT_EQ(output.size(), 6u);
  output.pop_back();
  expectAligned(output, 7);

  auto flags = section(h, "GLOBAL FLAGS");
  ASSERT_EQ(flags.size(), 15u);  // color, help and version have no help text
  EXPECT_EQ(flags[0], "  -c, --config <file|json|->  Request body. Flags and --set are layered on top.");
  expectAligned(flags, 26);
  EXPECT_EQ(h.find("--color"), std::string::npos);

  auto recipes = section(h, "RECIPES");
  ASSERT_EQ(recipes.size(), 12u);
  for (const auto& r : recipes) {
    auto hash = r.find(" # ");
    ASSERT_NE(hash, std::string::npos) << r;
    if (hash < 2 + 66) ADD_FAILURE() << "short recipe not padded: " << r;
    if (hash > 2 + 66) {
      EXPECT_EQ(r.find("  ", 2), std::string::npos) << r;  // long ones: a single space
    }
  }
  EXPECT_GT(recipes[4].find(" # "), 68u);   // recipe 5 is longer than 66
  EXPECT_EQ(recipes[6].find(" # "), 68u);   // the form-filling recipe fits

  EXPECT_EQ(all.back(), "auth: zelvora login    env: ZELVORA_API_KEY  ZELVORA_BASE_URL  NO_COLOR    docs: " +
                            std::string(docsSite) + "/agent-guide");
}

TEST_F(Help, MainHelpColouredMatchesPlainText) {
  std::string plain = mainHelp();
  initColor("always");
  std::string coloured = mainHelp();
  EXPECT_EQ(stripANSI(coloured), plain);
  EXPECT_NE(coloured.find("\x1b[1mzelvora\x1b[0m \x1b[2m— documents"), std::string::npos);
  EXPECT_NE(coloured.find("\n\x1b[1m\x1b[2mUSAGE\x1b[0m\x1b[0m\n"), std::string::npos);
  EXPECT_NE(coloured.find("  \x1b[36mparse    \x1b[0m  Document"), std::string::npos);
  EXPECT_NE(coloured.find("  \x1b[36m-c, --config <file|json|->\x1b[0m  Request body."), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[1m\x1b[2mCONFIG\x1b[0m\x1b[0m\x1b[2m  four layers, later wins\x1b[0m"),
            std::string::npos);
  EXPECT_NE(coloured.find(" \x1b[2m# markdown to stdout\x1b[0m\n"), std::string::npos);
}

TEST_F(Help, CommandWithoutExtrasShowsTitleAndUsageOnly) {
  const command* c = findCommand("cancel");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(commandHelp(*c), "zelvora cancel — Cancel a running job\n\nUSAGE\n  zelvora cancel <job_id>\n");
}

TEST_F(Help, DocumentCommandHelp) {
  const command* c = findCommand("parse");
  ASSERT_NE(c, nullptr);
  std::string h = commandHelp(*c);
  EXPECT_EQ(h.find('\x1b'), std::string::npos);
  auto flags = section(h, "FLAGS");
  ASSERT_EQ(flags.size(), c->flags.size());
  expectAligned(flags, 30);
  EXPECT_EQ(flags[0].substr(0, 34), "  --model <r-1|legacy>            ");
  auto other = section(h, "ANY OTHER FIELD");
  ASSERT_EQ(other.size(), 4u);
  EXPECT_EQ(other[0], "  zelvora schema parse [word]    lists every field with types and defaults");
  EXPECT_EQ(other[3], "  global flags: -o -p -c -S --save --out-dir --async --dry-run -j -q -v");
  auto examples = section(h, "EXAMPLES");
  ASSERT_EQ(examples.size(), c->examples.size());
  EXPECT_EQ(examples[0], "  zelvora parse report.pdf");

  initColor("always");
  std::string coloured = commandHelp(*c);
  EXPECT_EQ(stripANSI(coloured), h);
  EXPECT_NE(coloured.find("\x1b[1mzelvora parse\x1b[0m \x1b[2m— Document"), std::string::npos);
  EXPECT_NE(coloured.find("  \x1b[36m--chunk <mode>                \x1b[0m  variable"), std::string::npos);
  EXPECT_NE(coloured.find("  \x1b[2mzelvora search <words>"), std::string::npos);
}

TEST_F(Help, OnlyDocumentCommandsPointToOtherFields) {
  for (const command& c : commands()) {
    std::string h = commandHelp(c);
    bool doc = c.name == "parse" || c.name == "extract" || c.name == "split" || c.name == "classify" || c.name == "edit";
    EXPECT_EQ(h.find("ANY OTHER FIELD") != std::string::npos, doc) << c.name;
    EXPECT_EQ(h.find('\x1b'), std::string::npos) << c.name;
  }
}

TEST_F(Help, LongTextWrapsToColumns) {
  const char* old = std::getenv("COLUMNS");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("COLUMNS", "60", 1);
  const command* c = findCommand("login");
  ASSERT_NE(c, nullptr);
  std::string h = commandHelp(*c);
  if (saved) {
    ::setenv("COLUMNS", saved->c_str(), 1);
  } else {
    ::unsetenv("COLUMNS");
  }
  auto all = lines(h);
  // The paragraph sits between the usage line and the FLAGS heading.
  std::vector<std::string> para;
  for (std::size_t i = 5; i < all.size() && !all[i].empty(); ++i) para.push_back(all[i]);
  ASSERT_GT(para.size(), 3u) << h;
  std::string joined;
  for (const auto& l : para) {
    EXPECT_EQ(l.substr(0, 2), "  ") << l;
    EXPECT_NE(l[2], ' ') << l;
    EXPECT_LE(l.size(), 59u) << l;
    joined += (joined.empty() ? "" : " ") + l.substr(2);
  }
  EXPECT_EQ(joined, c->long_);
}

TEST_F(Help, PrintWritesToStandardOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const command* c = findCommand("version");
  ASSERT_NE(c, nullptr);
  {
    scopedStreams s(terminal{fds[1], 2, false, false});
    printCommandHelp(*c);
    printMainHelp();
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, commandHelp(*c) + mainHelp());
}
