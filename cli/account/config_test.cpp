#include "account/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include "scopedenv.h"
#include "tempfiles.h"

namespace fs = std::filesystem;

namespace {

void spit(const fs::path& p, const std::string& s, mode_t mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
  }
  ::chmod(p.c_str(), mode);
}

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A private directory with ZELVORA_CONFIG pointing into it and no key in
// the environment.
class configFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvora-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "nested" / "deeper" / "config.yaml";
    cfg_.emplace("ZELVORA_CONFIG", path_.string());
    key_.emplace("ZELVORA_API_KEY", std::nullopt);
  }
  void TearDown() override {
    cfg_.reset();
    key_.reset();
    fs::remove_all(dir_);
  }
  void makeParent() { fs::create_directories(path_.parent_path()); }

  fs::path dir_, path_;
  std::optional<scopedEnv> cfg_, key_;
};

TEST(parseConfigAPIKey, readsTheFirstKeyLine) {
  struct tc {
    std::string content, want;
  } cases[] = {
      {"api_key: sk-123\n", "sk-123"},
      {"API_KEY : sk-123\r\n", "sk-123"},
      {"  Api_Key:sk-123", "sk-123"},
      {"api_key: \"sk-123\"\n", "sk-123"},
      {"api_key: 'sk-123'\n", "sk-123"},
      {"api_key: \"'sk-123'\"\n", "sk-123"},
      {"api_key: sk\"12'3\n", "sk\"12'3"},
      {"api_key: a: b\n", "a: b"},
      {"# comment\nother: x\napi_key: first\napi_key: second\n", "first"},
      {"api_key:\napi_key: second\n", ""},
      {"apikey: x\napi-key: y\n", ""},
      {"api_key sk-123\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseConfigAPIKey(c.content), c.want) << c.content;
}

TEST(setConfigAPIKey, keepsOtherLinesAndCollapsesKeyLines) {
  struct tc {
    std::string content, key, want;
  } cases[] = {
      {"", "k1", "api_key: k1\n"},
      {"\n\n", "k1", "api_key: k1\n"},
      {"# zelvora\n\nregion: eu\nAPI_KEY: old\nother: 1\napi_key: older\n\n\n", "k1",
       "# zelvora\nregion: eu\napi_key: k1\nother: 1\n"},
      {"region: eu", "k1", "region: eu\napi_key: k1\n"},
      {"region: eu\r\n  \napi_key: old\r\n", "k1", "region: eu\r\napi_key: k1\n"},
      {"api_key: old\n", "", ""},
      {"api_key: old\nregion: eu\napi_key: x\n", "", "region: eu\n"},
      {"region: eu\n", "", "region: eu\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(setConfigAPIKey(c.content, c.key), c.want) << c.content;
}

TEST(mask, keepsLengthAndHidesTheMiddle) {
  EXPECT_EQ(mask(""), "");
  EXPECT_EQ(mask("abc"), "***");
  EXPECT_EQ(mask("12345678"), "********");
  EXPECT_EQ(mask("123456789"), "1234*6789");
  EXPECT_EQ(mask("sk-abcdefghi"), "sk-a****fghi");
}

TEST_F(configFile, configPathPrefersTheVariableThenHome) {
  EXPECT_EQ(configPath().value(), path_.string());
  scopedEnv noCfg("ZELVORA_CONFIG", "");
  scopedEnv home("HOME", "/home/someone/");
  EXPECT_EQ(configPath().value(), "/home/someone/.zelvora/config.yaml");
}

TEST_F(configFile, noHomeMeansNoKeyAndWritesFail) {
  scopedEnv noCfg("ZELVORA_CONFIG", std::nullopt);
  scopedEnv noHome("HOME", std::nullopt);
  auto p = configPath();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "$HOME is not defined");
  EXPECT_EQ(readSavedAPIKey(), "");
  EXPECT_EQ(resolveAPIKey("").source, "");
  auto w = writeAPIKey("k");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "$HOME is not defined");
  ASSERT_FALSE(removeAPIKey());
}

TEST_F(configFile, writeCreatesPrivateDirectoriesAndFile) {
  auto w = writeAPIKey("  sk-new-key \n");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(*w, path_.string());
  EXPECT_EQ(slurp(path_), "api_key: sk-new-key\n");
  EXPECT_EQ(modeOf(path_), 0600);
  EXPECT_EQ(modeOf(path_.parent_path()), 0700);
  EXPECT_EQ(modeOf(path_.parent_path().parent_path()), 0700);
  EXPECT_EQ(readSavedAPIKey(), "sk-new-key");
  // Nothing but the file is left in its directory (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(configFile, writeKeepsOtherLinesAndNarrowsAWideFile) {
  makeParent();
  spit(path_, "# mine\n\nregion: eu\napi_key: old\napi_key: older\n", 0644);
  ASSERT_TRUE(writeAPIKey("sk-2"));
  EXPECT_EQ(slurp(path_), "# mine\nregion: eu\napi_key: sk-2\n");
  EXPECT_EQ(modeOf(path_), 0600);
}

TEST_F(configFile, writeFollowsALinkToTheRealFile) {
  makeParent();
  fs::path real = dir_ / "real.yaml";
  spit(real, "region: eu\n", 0600);
  fs::create_symlink(real, path_);
  ASSERT_TRUE(writeAPIKey("sk-3"));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(slurp(real), "region: eu\napi_key: sk-3\n");
}

TEST_F(configFile, writeFailsWhenTheDirectoryCannotBeMade) {
  spit(dir_ / "nested", "a file, not a directory", 0600);
  auto w = writeAPIKey("sk-4");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "mkdir " + (dir_ / "nested").string() + ": not a directory");
}

TEST_F(configFile, removeDeletesAFileHoldingOnlyTheKey) {
  ASSERT_TRUE(writeAPIKey("sk-5"));
  auto r = removeAPIKey();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->removed);
  EXPECT_EQ(r->path, path_.string());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(configFile, removeRewritesAFileWithOtherLines) {
  makeParent();
  spit(path_, "region: eu\napi_key: sk-6\n\nother: 1\n", 0644);
  auto r = removeAPIKey();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->removed);
  EXPECT_EQ(slurp(path_), "region: eu\nother: 1\n");
  EXPECT_EQ(modeOf(path_), 0600);
}

TEST_F(configFile, removeLeavesFilesWithoutAKeyAlone) {
  auto r = removeAPIKey();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->removed);
  EXPECT_FALSE(fs::exists(path_));

  makeParent();
  spit(path_, "region: eu\n\napi_key: \"\"\n", 0644);
  r = removeAPIKey();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->removed);
  EXPECT_EQ(slurp(path_), "region: eu\n\napi_key: \"\"\n");
  EXPECT_EQ(modeOf(path_), 0644);
}

TEST_F(configFile, unreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  makeParent();
  spit(path_, "api_key: sk-7\n", 0000);
  EXPECT_EQ(readSavedAPIKey(), "");
  auto r = removeAPIKey();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + path_.string() + ": permission denied");
  ASSERT_TRUE(writeAPIKey("sk-8"));
  EXPECT_EQ(slurp(path_), "api_key: sk-8\n");
}

TEST_F(configFile, aDirectoryInPlaceOfTheFile) {
  fs::create_directories(path_);
  EXPECT_EQ(readSavedAPIKey(), "");
  auto r = removeAPIKey();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + path_.string() + ": is a directory");
  auto w = writeAPIKey("sk-9");
  ASSERT_FALSE(w);
  EXPECT_TRUE(fs::is_directory(path_));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(configFile, resolveOrderFlagThenEnvironmentThenFile) {
  ASSERT_TRUE(writeAPIKey("from-file"));
  auto r = resolveAPIKey("");
  EXPECT_EQ(r.key, "from-file");
  EXPECT_EQ(r.source, path_.string());
  scopedEnv env("ZELVORA_API_KEY", " from-env");
  r = resolveAPIKey("");
  EXPECT_EQ(r.key, " from-env");
  EXPECT_EQ(r.source, "ZELVORA_API_KEY");
  r = resolveAPIKey(" from-flag ");
  EXPECT_EQ(r.key, " from-flag ");
  EXPECT_EQ(r.source, "--api-key");
}

TEST_F(configFile, resolveFindsNothing) {
  scopedEnv env("ZELVORA_API_KEY", "");
  auto r = resolveAPIKey("");
  EXPECT_EQ(r.key, "");
  EXPECT_EQ(r.source, "");
}

}  // namespace
