// docs and search against the emulator's documentation site: the index and
// pages through the one-day cache, offline serving and expiry, the search
// sections in their JSON form, and the help screens' plain and coloured forms.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

runResult zv(const zelvora::e2e::Emulator& emu, const tempDir& home, std::vector<std::string> args,
             std::map<std::string, std::string> extra = {}) {
  runOptions o;
  o.env = {{"HOME", home.str()}, {"XDG_CACHE_HOME", (home.path() / "cache").string()}};
  return run(against(emu, std::move(args), extra, std::move(o)));
}

std::vector<fs::path> cacheFiles(const tempDir& home) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.path() / "cache" / "zelvora", ec)) files.push_back(e.path());
  return files;
}

TEST(docs, indexPagesAndOneCacheFilePerPage) {
  zelvora::e2e::Emulator emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  tempDir home;

  auto index = zv(emu, home, {"docs"});
  ASSERT_TRUE(index.exitedWith(0)) << index.err;
  auto pages = json::parse(index.out);
  ASSERT_TRUE(pages.is_array());
  ASSERT_FALSE(pages.empty());
  EXPECT_THAT(index.out, StartsWith("[\n  {\n    \"title\""));
  std::string slug = pages[1]["slug"];

  auto text = zv(emu, home, {"docs", "-o", "pretty"});
  ASSERT_TRUE(text.exitedWith(0)) << text.err;
  EXPECT_THAT(text.out, HasSubstr(slug));
  EXPECT_THAT(text.out, Not(HasSubstr("\x1b[")));

  std::string first;
  for (const std::string& arg : {slug, slug + ".md", "/" + slug, emu.docsURL() + "/" + slug,
                                 emu.docsURL() + "/" + slug + ".md"}) {
    auto page = zv(emu, home, {"docs", arg});
    ASSERT_TRUE(page.exitedWith(0)) << arg << ": " << page.err;
    if (first.empty()) first = page.out;
    EXPECT_EQ(page.out, first) << arg;
  }
  EXPECT_EQ(cacheFiles(home).size(), 2u);  // the index and the one page
  EXPECT_EQ(emu.requestsTo("/docs/" + slug + ".md").size(), 1u);

  auto missing = zv(emu, home, {"docs", "no/such/page"});
  EXPECT_TRUE(missing.exitedWith(1));
  EXPECT_EQ(missing.err, "✖ " + emu.docsURL() + "/no/such/page.md: HTTP 404\n");
  EXPECT_EQ(missing.out, "");

  // Offline: a page a day old is still served; one older than a day is not.
  emu.stop();
  auto cached = zv(emu, home, {"docs", slug});
  EXPECT_TRUE(cached.exitedWith(0)) << cached.err;
  for (const auto& f : cacheFiles(home)) {
    if (f.filename().string().find("llms.txt") == std::string::npos) continue;
    struct utimbuf old {};
    old.actime = old.modtime = std::time(nullptr) - 23 * 3600;
    ASSERT_EQ(utime(f.c_str(), &old), 0);
    EXPECT_TRUE(zv(emu, home, {"docs"}).exitedWith(0));
    old.actime = old.modtime = std::time(nullptr) - 25 * 3600;
    ASSERT_EQ(utime(f.c_str(), &old), 0);
    auto stale = zv(emu, home, {"docs"});
    EXPECT_TRUE(stale.exitedWith(1));
    EXPECT_THAT(stale.err, StartsWith("✖ "));
  }
  for (const auto& f : cacheFiles(home)) EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0644));
}

TEST(search, sectionsScoringAndDocsFailure) {
  zelvora::e2e::Emulator emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  tempDir home;

  auto keys = zv(emu, home, {"search", "chunk", "by", "page", "--only", "keys"});
  ASSERT_TRUE(keys.exitedWith(0)) << keys.err;
  auto k = json::parse(keys.out);
  ASSERT_FALSE(k["keys"].empty());
  EXPECT_EQ(k["keys"][0]["path"], "retrieval.chunking.chunk_mode");
  EXPECT_EQ(k["flags"], json::array());
  EXPECT_EQ(k["docs"], json::array());
  EXPECT_EQ(k["query"], "chunk by page");
  EXPECT_FALSE(k.contains("docs_error"));

  // Global flags are scored with the first command, after its own flags.
  auto flags = zv(emu, home, {"search", "parse", "--only", "flags", "-n", "100"});
  auto f = json::parse(flags.out)["flags"];
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0]["command"], "parse");
  EXPECT_EQ(f[0]["flag"], "--model");
  EXPECT_EQ(f.back()["command"], "<any>");

  auto deep = zv(emu, home, {"search", "chunking", "modes", "--only", "docs", "--deep"});
  ASSERT_TRUE(deep.exitedWith(0)) << deep.err;
  auto d = json::parse(deep.out)["docs"];
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0]["slug"], "configs/parse/chunking-methods");

  auto nothing = zv(emu, home, {"search", "the", "a", "x", "-o", "pretty"});
  ASSERT_TRUE(nothing.exitedWith(0));
  EXPECT_THAT(nothing.out, HasSubstr("nothing matched. Try fewer or different words, or 'zelvora schema <command>'."));

  auto other = zv(emu, home, {"search", "chunk", "--only", "bogus", "-o", "json"});
  auto o = json::parse(other.out);
  EXPECT_TRUE(o["keys"].empty() && o["flags"].empty() && o["docs"].empty());

  emu.stop();
  tempDir fresh;
  auto offline = zv(emu, fresh, {"search", "tables", "-o", "pretty"});
  ASSERT_TRUE(offline.exitedWith(0)) << offline.err;
  EXPECT_THAT(offline.err, HasSubstr("! docs index unavailable: "));
  EXPECT_THAT(offline.out, HasSubstr("formatting.table_output_format"));
  auto offlineJSON = zv(emu, fresh, {"search", "tables"});
  EXPECT_TRUE(json::parse(offlineJSON.out).contains("docs_error"));
}

// At a terminal the three sections, snippets and all, take no more columns
// than the terminal has, whatever COLUMNS says or does not say.
TEST(search, resultsFitTheTerminal) {
  zelvora::e2e::Emulator emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  tempDir home;
  for (unsigned short cols : {40, 80}) {
    ptyOptions o;
    o.cols = cols;
    o.env = {{"HOME", home.str()}, {"XDG_CACHE_HOME", (home.path() / "cache").string()}};
    auto r = runPty(against(emu, {"search", "chunking", "modes", "page", "--deep", "-n", "3"}, {}, std::move(o)));
    ASSERT_TRUE(r.exitedWith(0)) << r.tty;
    EXPECT_THAT(r.tty, HasSubstr("Config keys"));
    EXPECT_THAT(r.tty, HasSubstr("CLI flags"));
    EXPECT_THAT(r.tty, HasSubstr("Docs"));
    EXPECT_THAT(r.tty, HasSubstr("›"));
    auto rows = screenRows(r.tty, 1000);
    for (const auto& row : rows) {
      int width = 0;
      for (unsigned char ch : row) width += (ch & 0xC0) != 0x80;
      EXPECT_LE(width, cols) << row;
    }
  }
}

TEST(help, plainInAPipeColouredAtATerminal) {
  auto plain = e2e::zelvora({"--help"});
  ASSERT_TRUE(plain.exitedWith(0));
  EXPECT_THAT(plain.out, Not(HasSubstr("\x1b[")));
  EXPECT_THAT(plain.out, HasSubstr("GLOBAL FLAGS"));
  auto cmd = e2e::zelvora({"parse", "--help"});
  ASSERT_TRUE(cmd.exitedWith(0));
  EXPECT_THAT(cmd.out, HasSubstr("zelvora parse"));
  EXPECT_THAT(cmd.out, Not(HasSubstr("\x1b[")));

  ptyOptions o;
  o.args = {"--help"};
  auto tty = runPty(o);
  ASSERT_TRUE(tty.exitedWith(0));
  EXPECT_THAT(tty.tty, HasSubstr("\x1b[1m\x1b[2m"));
}

}  // namespace

// Every docs page a help screen or the README sends the reader to exists on
// the emulator's docs site: "zelvora docs <slug>" examples and links into the
// docs site.
TEST(docs, everyPageTheHelpAndReadmeNameExists) {
  zelvora::e2e::Emulator emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  tempDir home;

  auto mainHelp = e2e::zelvora({"--help"});
  ASSERT_TRUE(mainHelp.exitedWith(0));
  std::string texts = mainHelp.out;
  static const std::regex commandLine(R"(^  ([a-z]+) {2,}\S)");
  std::istringstream lines(mainHelp.out);
  int commands = 0;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, commandLine)) continue;
    auto help = e2e::zelvora({m[1].str(), "--help"});
    if (!help.exitedWith(0)) continue;  // a line of another section
    texts += help.out;
    ++commands;
  }
  EXPECT_GE(commands, 15);
  std::ifstream readme(fs::path(ZELVORA_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(readme.is_open());
  texts.append(std::istreambuf_iterator<char>(readme), {});

  std::set<std::string> slugs;
  static const std::regex named(R"(zelvora docs ([a-z][a-z0-9/_-]*))");
  static const std::regex linked(R"(https://docs\.zelvora\.com/([a-z][a-z0-9/_-]*))");
  for (const auto* re : {&named, &linked}) {
    for (std::sregex_iterator it(texts.begin(), texts.end(), *re), end; it != end; ++it) slugs.insert((*it)[1]);
  }
  EXPECT_TRUE(slugs.contains("agent-guide"));
  EXPECT_TRUE(slugs.contains("configs/parse/chunking-methods"));
  for (const auto& slug : slugs) {
    auto page = zv(emu, home, {"docs", slug});
    EXPECT_TRUE(page.exitedWith(0)) << slug << ": " << page.err;
  }
}
