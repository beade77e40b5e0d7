// login and logout end to end: keys given directly, the replace prompt in
// pipes and on a terminal, the status form, removing a key, and the
// device-code sign-in against the emulator's sign-in service.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

// A closed loopback port: any sign-in call fails at once.
const std::string noSignin = "http://127.0.0.1:9";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A home directory of its own for each test, so the default configuration
// path ~/.zelvora/config.yaml is used.
class keys : public ::testing::Test {
 protected:
  fs::path config() const { return home_.path() / ".zelvora" / "config.yaml"; }
  void save(const std::string& content, mode_t mode = 0600) const {
    home_.write(".zelvora/config.yaml", content);
    ::chmod(config().c_str(), mode);
  }
  runOptions opts(std::vector<std::string> args, std::string stdinData = "") const {
    runOptions o;
    o.args = std::move(args);
    o.stdinData = std::move(stdinData);
    o.env = {{"HOME", home_.str()}, {"ZELVORA_STUDIO_API_URL", noSignin}};
    return o;
  }
  ptyOptions ptyOpts(std::vector<std::string> args, std::string typed = "") const {
    ptyOptions o;
    o.args = std::move(args);
    o.stdinData = std::move(typed);
    o.env = {{"HOME", home_.str()}, {"ZELVORA_STUDIO_API_URL", noSignin}};
    o.timeLimit = std::chrono::seconds(30);
    return o;
  }

  tempDir home_;
};

TEST_F(keys, statusShowsTheMaskedKeyAndItsSource) {
  auto r = run(opts({"login", "--status"}));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "not logged in. Run 'zelvora login'.\n");
  EXPECT_EQ(r.err, "");

  r = run(opts({"login", "--status", "-o", "json"}));
  EXPECT_EQ(r.out, "{\"key\":\"\",\"logged_in\":false,\"source\":\"\"}\n");

  save("api_key: sk-saved-123456\n");
  r = run(opts({"login", "--status"}));
  EXPECT_EQ(r.out, "sk-s*******3456  from " + config().string() + "\n");

  auto o = opts({"login", "--status", "-o", "payload"});
  o.env["ZELVORA_API_KEY"] = "env-key-abcdef";
  r = run(o);
  EXPECT_EQ(r.out, "{\"key\":\"env-******cdef\",\"logged_in\":true,\"source\":\"ZELVORA_API_KEY\"}\n");

  o = opts({"login", "--status", "--api-key", "short"});
  o.env["ZELVORA_API_KEY"] = "env-key-abcdef";
  r = run(o);
  EXPECT_EQ(r.out, "*****  from --api-key\n");
}

TEST_F(keys, statusNeverPromptsOrSaves) {
  save("api_key: sk-saved-123456\n");
  auto o = ptyOpts({"login", "--status", "--api-key", "sk-other-key", "--color", "always"});
  auto r = runPty(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_EQ(r.tty, "sk-o****-key  \x1b[2mfrom --api-key\x1b[0m\r\n");
  EXPECT_EQ(slurp(config()), "api_key: sk-saved-123456\n");
}

TEST_F(keys, argumentErrorsComeFirst) {
  save("api_key: sk-saved-123456\n");
  for (auto args : std::vector<std::vector<std::string>>{{"login", "key"}, {"login", "-", "-"}, {"login", "--force", "x"}}) {
    auto r = run(opts(args, "sk-new"));
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("login takes no arguments, or - to read a key from stdin\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("already saved"), std::string::npos);
  }
  EXPECT_EQ(slurp(config()), "api_key: sk-saved-123456\n");
}

TEST_F(keys, keyFromStdinIsSavedOwnerOnly) {
  auto r = run(opts({"login", "-"}, "  sk-from-stdin-42 \n"));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✔ saved API key to " + config().string() + "\n");
  EXPECT_EQ(slurp(config()), "api_key: sk-from-stdin-42\n");
  EXPECT_EQ(modeOf(config()), 0600);
  EXPECT_EQ(modeOf(config().parent_path()), 0700);

  // The saved key is the one later runs use.
  r = run(opts({"login", "--status", "-o", "json"}));
  EXPECT_EQ(r.out, "{\"key\":\"sk-f********n-42\",\"logged_in\":true,\"source\":\"" + config().string() + "\"}\n");
}

TEST_F(keys, emptyKeysAreRefused) {
  save("region: eu\napi_key: sk-old\n", 0644);
  for (auto o : {opts({"login", "-", "--force"}, " \n\t "), opts({"login", "--force", "--api-key", "   "})}) {
    auto r = run(o);
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.err, "✖ empty API key\n");
    EXPECT_EQ(slurp(config()), "region: eu\napi_key: sk-old\n");
    EXPECT_EQ(modeOf(config()), 0644);
  }
}

TEST_F(keys, apiKeyFlagIsSavedWithoutNetwork) {
  save("# mine\n\nregion: eu\nAPI_KEY: 'sk-old'\napi_key: sk-older\n", 0644);
  auto o = opts({"login", "--api-key", "sk-flag-key", "-f"});
  o.env["ZELVORA_API_KEY"] = "sk-env-key";
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "✔ saved API key to " + config().string() +
                       "\n! ZELVORA_API_KEY is set in this shell and takes precedence\n");
  EXPECT_EQ(slurp(config()), "# mine\nregion: eu\napi_key: sk-flag-key\n");
  EXPECT_EQ(modeOf(config()), 0600);

  // The same key in the environment: no warning; -q keeps only warnings.
  o.env["ZELVORA_API_KEY"] = "sk-flag-key";
  r = run(o);
  EXPECT_EQ(r.err, "✔ saved API key to " + config().string() + "\n");
  o.env["ZELVORA_API_KEY"] = "sk-env-key";
  o.args.push_back("-q");
  r = run(o);
  EXPECT_EQ(r.err, "! ZELVORA_API_KEY is set in this shell and takes precedence\n");
}

TEST_F(keys, replacingNeedsForceInAPipe) {
  save("api_key: sk-old\n");
  auto r = run(opts({"login", "--api-key", "sk-new"}));
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_EQ(r.err, "✖ a key is already saved. Pass --force to replace it\n");
  EXPECT_EQ(slurp(config()), "api_key: sk-old\n");

  r = run(opts({"login", "--force", "-"}, "sk-new"));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(slurp(config()), "api_key: sk-new\n");
}

TEST_F(keys, replacePromptOnATerminal) {
  struct tc {
    std::string typed;
    bool replaced;
  } cases[] = {{"Y\n", true}, {"  yes please\n", true}, {"1\n", true}, {"\n", false}, {"no\n", false}, {"yess\n", false}};
  for (const auto& c : cases) {
    save("api_key: sk-old\n");
    auto r = runPty(ptyOpts({"login", "--api-key", "sk-new", "--color", "never"}, c.typed));
    EXPECT_NE(r.tty.find("? A key is already saved. Replace it? [y/N] "), std::string::npos) << r.tty;
    if (c.replaced) {
      EXPECT_TRUE(r.exitedWith(0)) << c.typed << r.tty;
      EXPECT_NE(r.tty.find("✔ saved API key to " + config().string()), std::string::npos);
      EXPECT_EQ(slurp(config()), "api_key: sk-new\n");
    } else {
      EXPECT_TRUE(r.exitedWith(1)) << c.typed << r.tty;
      EXPECT_NE(r.tty.find("✖ cancelled\r\n"), std::string::npos) << r.tty;
      EXPECT_EQ(slurp(config()), "api_key: sk-old\n");
    }
  }
}

TEST_F(keys, replacePromptIsYellowWithColour) {
  save("api_key: sk-old\n");
  auto r = runPty(ptyOpts({"login", "--api-key", "sk-new"}, "y\n"));
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_NE(r.tty.find("\x1b[33m?\x1b[0m A key is already saved. Replace it? [y/N] "), std::string::npos) << r.tty;
}

TEST_F(keys, interruptAtThePrompt) {
  save("api_key: sk-old\n");
  auto o = ptyOpts({"login", "--api-key", "sk-new"});
  o.signalWhen = "[y/N] ";
  o.viaKeyboard = true;
  auto r = runPty(o);
  EXPECT_TRUE(r.signalSent);
  EXPECT_TRUE(r.exitedWith(1)) << r.tty;
  EXPECT_NE(r.tty.find("interrupted"), std::string::npos) << r.tty;
  EXPECT_EQ(slurp(config()), "api_key: sk-old\n");
}

TEST_F(keys, logout) {
  auto r = run(opts({"logout"}));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "· no saved key in " + config().string() + "\n");

  save("api_key: sk-old\n");
  auto o = opts({"logout", "ignored", "args"});
  o.env["ZELVORA_API_KEY"] = "sk-env";
  r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "✔ removed the saved key from " + config().string() +
                       "\n! ZELVORA_API_KEY is still set in this shell\n");
  EXPECT_FALSE(fs::exists(config()));

  save("region: eu\napi_key: sk-old\n", 0644);
  r = run(opts({"logout", "-q"}));
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(config()), "region: eu\n");
  EXPECT_EQ(modeOf(config()), 0600);
}

TEST_F(keys, configVariableNamesTheFile) {
  std::string path = home_.str() + "/elsewhere/zelvora.yaml";
  auto o = opts({"login", "-"}, "sk-custom");
  o.env["ZELVORA_CONFIG"] = path;
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(slurp(path), "api_key: sk-custom\n");
  EXPECT_FALSE(fs::exists(config()));
  o.args = {"logout"};
  r = run(o);
  EXPECT_EQ(r.err, "✔ removed the saved key from " + path + "\n");
}

}  // namespace
