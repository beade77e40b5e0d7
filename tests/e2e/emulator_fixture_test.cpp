// The emulator as a separate process: the fixture's start-up, the printed
// addresses, the control helpers and the request log over real sockets,
// and a clean stop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator_fixture.h"

namespace {

using zelvora::e2e::Emulator;
using zelvora::e2e::EmulatorOptions;
using json = nlohmann::json;

TEST(EmulatorProcess, StartsPrintsItsAddressesAndAnswers) {
  Emulator emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  EXPECT_EQ(emu.docsURL(), emu.apiURL() + "/docs");
  EXPECT_EQ(emu.env().at("ZELVORA_STUDIO_API_URL"), emu.signinURL());
  EXPECT_EQ(emu.env().at("ZELVORA_API_KEY"), "test-key");

  std::string id = emu.upload("a.md", "# Hello\nVendor: Acme");
  ASSERT_EQ(id.rfind("zelvora://", 0), 0u);
  auto parsed = emu.apiPost("/parse", {{"input", id}});
  ASSERT_EQ(parsed.status, 200) << parsed.body;
  EXPECT_EQ(parsed.json()["result"]["chunks"][0]["content"], "# Hello\n\nVendor: Acme");
  EXPECT_EQ(emu.apiGet("/version").status, 200);
  EXPECT_EQ(emu.get("/jobs").status, 401);

  auto log = emu.requestsTo("/parse", "POST");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, 200);
  EXPECT_TRUE(log[0].keyValid);
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_GE(emu.connections(), 1);
}

TEST(EmulatorProcess, ControlHelpersScriptFaultsJobsAndLogins) {
  Emulator emu;
  ASSERT_TRUE(emu.ok()) << emu.error();
  ASSERT_TRUE(emu.scriptReply({{"path", "/version"}, {"status", 502}, {"body", "<html>bad gateway</html>"}}));
  auto bad = emu.get("/version");
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.body, "<html>bad gateway</html>");

  std::string id = emu.upload("a.txt", "Total: 5");
  ASSERT_TRUE(emu.scriptJob({{"polls", 1}, {"progress", {0.5}}}));
  std::string job = emu.apiPost("/parse", {{"input", id}}).json()["job_id"];
  EXPECT_EQ(emu.apiGet("/job/" + job).json()["progress"], 0.5);
  EXPECT_EQ(emu.apiGet("/job/" + job).json()["status"], "Completed");

  ASSERT_TRUE(emu.throttle({{"rps", 1}, {"retry_after_ms", 40}}));
  EXPECT_EQ(emu.apiGet("/jobs").status, 200);
  auto limited = emu.apiGet("/jobs");
  EXPECT_EQ(limited.status, 429);
  auto ms = limited.headers.find("Retry-After-Ms");
  ASSERT_NE(ms, limited.headers.end());
  EXPECT_EQ(ms->second, "40");
  EXPECT_EQ(emu.stats()["throttled"], 1);
  EXPECT_EQ(emu.requests().back().status, 429);
  EXPECT_FALSE(emu.throttle({{"rps", "many"}}));
  ASSERT_TRUE(emu.throttle(nlohmann::json::object()));

  ASSERT_TRUE(emu.setLatency("version", 1));
  EXPECT_FALSE(emu.device("approve"));  // no login has started
  auto start = emu.post(emu.signinURL().substr(emu.apiURL().size()) + "/deviceAuth/deviceCode", "{}");
  ASSERT_EQ(start.status, 200);
  EXPECT_TRUE(emu.device("approve", start.json()["user_code"]));

  ASSERT_TRUE(emu.reset());
  EXPECT_TRUE(emu.requests().empty());
  EXPECT_EQ(emu.apiGet("/job/" + job).status, 404);
}

TEST(EmulatorProcess, TlsAndStop) {
  EmulatorOptions o;
  o.tls = true;
  o.keys = {};
  Emulator emu(o);
  ASSERT_TRUE(emu.ok()) << emu.error();
  ASSERT_EQ(emu.apiURL().rfind("https://", 0), 0u);
  EXPECT_EQ(emu.env().at("CURL_CA_BUNDLE"), emu.caFile());
  EXPECT_EQ(emu.apiGet("/jobs").status, 200);  // any key is accepted without --keys
  pid_t pid = emu.pid();
  std::string ca = emu.caFile();
  ASSERT_EQ(access(ca.c_str(), R_OK), 0);
  emu.stop();
  EXPECT_FALSE(emu.ok());
  EXPECT_EQ(emu.exitCode(), 0);  // a clean stop on SIGTERM
  EXPECT_EQ(kill(pid, 0), -1);   // reaped
  EXPECT_NE(access(ca.c_str(), F_OK), 0);  // the generated certificate is removed
}

TEST(EmulatorProcess, ABadBinaryIsReported) {
  EmulatorOptions o;
  o.binary = "/nonexistent/zelvora-emulator";
  Emulator emu(o);
  EXPECT_FALSE(emu.ok());
  EXPECT_FALSE(emu.error().empty());
}

}  // namespace
