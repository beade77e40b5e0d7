#include "s3/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tempfiles.h"

namespace zelvora::s3 {
namespace {

// Distinctive secrets, so that a test can look for them in any message.
constexpr const char* kFileSecret = "file-SECRET-0123456789";
constexpr const char* kEnvSecret = "env-SECRET-9876543210";

class LoadS3Settings : public ::testing::Test {
 protected:
  // A home folder holding ~/.aws/credentials and ~/.aws/config.
  void write(const std::string& credentials, const std::string& config) {
    std::filesystem::create_directories(home.path / ".aws");
    if (!credentials.empty()) home.file(".aws/credentials", credentials);
    if (!config.empty()) home.file(".aws/config", config);
  }
  Result<S3Settings> load(const Environment& env) { return loadS3Settings(env, home.path.string()); }
  std::string path(const std::string& rel) const { return (home.path / rel).string(); }

  tempDir home;
};

TEST_F(LoadS3Settings, KeysComeFromTheEnvironmentFirstThenTheProfile) {
  write(std::string("[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = ") + kFileSecret +
            "\n\n[work]\n# a comment\naws_access_key_id=AKIDWORK\naws_secret_access_key=" + kFileSecret +
            "\r\naws_session_token = tok-work\r\n",
        "[profile cfg]\naws_access_key_id = AKIDCFG\naws_secret_access_key = s\n");
  struct Case {
    const char* name;
    Environment env;
    std::string id, token, source;
  } cases[] = {
      {"environment",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", kEnvSecret}, {"AWS_SESSION_TOKEN", "tok-env"}},
       "AKIDENV", "tok-env", "the environment"},
      {"default profile", {}, "AKIDFILE", "", "profile \"default\" in " + path(".aws/credentials")},
      {"named profile", {{"AWS_PROFILE", "work"}}, "AKIDWORK", "tok-work", "profile \"work\" in " + path(".aws/credentials")},
      {"profile in the config file", {{"AWS_PROFILE", "cfg"}}, "AKIDCFG", "", "profile \"cfg\" in " + path(".aws/config")},
  };
  for (const auto& c : cases) {
    auto s = load(c.env);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(s->credentials.accessKeyId, c.id) << c.name;
    EXPECT_EQ(s->credentials.sessionToken, c.token) << c.name;
    EXPECT_EQ(s->credentialSource, c.source) << c.name;
  }
}

TEST_F(LoadS3Settings, FilesNamedByTheEnvironmentWithTheHomeExpanded) {
  home.file("creds", std::string("[default]\naws_access_key_id = AKIDOTHER\naws_secret_access_key = ") + kFileSecret);
  home.file("conf", "[default]\nregion = ap-south-2\n");
  auto s = load({{"AWS_SHARED_CREDENTIALS_FILE", "~/creds"}, {"AWS_CONFIG_FILE", path("conf")}});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->credentials.accessKeyId, "AKIDOTHER");
  EXPECT_EQ(s->region, "ap-south-2");
}

TEST_F(LoadS3Settings, RegionAndEndpointPrecedence) {
  write("[default]\naws_access_key_id = A\naws_secret_access_key = S\n",
        "[default]\nregion = eu-north-1\nendpoint_url = http://cfg.local:7000\n"
        "[profile styled]\nregion = eu-west-3\ns3 =\n  endpoint_url = http://styled.local:7001/\n"
        "  addressing_style = virtual\n");
  const Environment keys = {{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}};
  auto with = [&](Environment extra) {
    extra.insert(keys.begin(), keys.end());
    return extra;
  };
  struct Case {
    const char* name;
    Environment env;
    std::string region;
    std::optional<Endpoint> endpoint;
    bool pathStyle;
  } cases[] = {
      {"config file", with({}), "eu-north-1", Endpoint{"http", "cfg.local:7000"}, true},
      {"AWS_DEFAULT_REGION, AWS_ENDPOINT_URL",
       with({{"AWS_DEFAULT_REGION", "us-west-2"}, {"AWS_ENDPOINT_URL", "https://store.example:443/"}}), "us-west-2",
       Endpoint{"https", "store.example"}, true},
      {"AWS_REGION and AWS_ENDPOINT_URL_S3 first",
       with({{"AWS_REGION", "eu-central-1"}, {"AWS_DEFAULT_REGION", "us-west-2"},
             {"AWS_ENDPOINT_URL", "http://generic:1"}, {"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:9000"}}),
       "eu-central-1", Endpoint{"http", "127.0.0.1:9000"}, true},
      {"endpoints ignored", with({{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"AWS_ENDPOINT_URL", "http://x:1"}}),
       "eu-north-1", std::nullopt, false},
      {"nested s3 settings", with({{"AWS_PROFILE", "styled"}}), "eu-west-3", Endpoint{"http", "styled.local:7001"}, false},
  };
  for (const auto& c : cases) {
    auto s = load(c.env);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(s->region, c.region) << c.name;
    EXPECT_EQ(s->endpoint, c.endpoint) << c.name;
    EXPECT_EQ(s->pathStyle, c.pathStyle) << c.name;
  }
}

TEST_F(LoadS3Settings, AWSItselfByDefault) {
  auto s = load({{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->region, "us-east-1");
  EXPECT_FALSE(s->endpoint);
  EXPECT_FALSE(s->pathStyle);
}

TEST_F(LoadS3Settings, RefusalsSayWhatWasLookedForAndHoldNoSecret) {
  write(std::string("[half]\naws_secret_access_key = ") + kFileSecret + "\n",
        "[profile badstyle]\ns3 =\n  addressing_style = sideways\n");
  std::string creds = path(".aws/credentials"), conf = path(".aws/config");
  struct Case {
    Environment env;
    std::string message;
  } cases[] = {
      {{},
       "no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give profile \"default\" "
       "aws_access_key_id and aws_secret_access_key in " + creds + " or " + conf},
      {{{"AWS_ACCESS_KEY_ID", "AKID"}}, "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"},
      {{{"AWS_SECRET_ACCESS_KEY", kEnvSecret}}, "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"},
      {{{"AWS_PROFILE", "half"}},
       "profile \"half\" in " + creds + " has aws_secret_access_key but no aws_access_key_id"},
      {{{"AWS_PROFILE", "nosuch"}, {"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", kEnvSecret}},
       "AWS_PROFILE names profile \"nosuch\", which is in neither " + creds + " nor " + conf},
      {{{"AWS_REGION", "eu west"}}, "AWS_REGION: \"eu west\" is not a region name"},
      {{{"AWS_ENDPOINT_URL_S3", "ftp://x"}}, "AWS_ENDPOINT_URL_S3: \"ftp://x\" is not an http:// or https:// address"},
      {{{"AWS_ENDPOINT_URL", "http://h:1/base"}}, "AWS_ENDPOINT_URL: \"http://h:1/base\" has a path"},
      {{{"AWS_ENDPOINT_URL", "http://"}}, "names no host"},
      {{{"AWS_PROFILE", "badstyle"}}, "s3.addressing_style in " + conf + ": \"sideways\" is none of path, virtual and auto"},
  };
  for (const auto& c : cases) {
    auto s = load(c.env);
    ASSERT_FALSE(s) << c.message;
    const std::string& m = s.error().message();
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    EXPECT_EQ(m.find(kFileSecret), std::string::npos) << m;
    EXPECT_EQ(m.find(kEnvSecret), std::string::npos) << m;
  }
}

TEST_F(LoadS3Settings, AnUnreadableFileIsAnErrorAndAMissingOneIsNot) {
  std::filesystem::create_directories(home.path / ".aws" / "credentials");  // a folder where a file should be
  auto s = load({{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("cannot read " + path(".aws/credentials")), std::string::npos) << s.error().message();
  std::filesystem::remove(home.path / ".aws" / "credentials");
  EXPECT_TRUE(load({{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}}));
}

}  // namespace
}  // namespace zelvora::s3
