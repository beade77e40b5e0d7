// The program over real TLS against the emulator serving HTTPS with a
// certificate made for the run: trusted through SSL_CERT_FILE it works, and
// without it the peer is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "harness.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(tls, documentCommandOverHTTPS) {
  zelvora::e2e::EmulatorOptions eo;
  eo.tls = true;
  zelvora::e2e::Emulator emu(eo);
  ASSERT_TRUE(emu.ok()) << emu.error();
  ASSERT_THAT(emu.apiURL(), StartsWith("https://"));
  tempDir dir;
  std::string doc = dir.write("a.txt", "Vendor: Acme Corp\n");

  runOptions o;
  o.args = {"extract", doc, "-f", "vendor"};
  o.env = emu.env();
  auto trusted = run(o);
  ASSERT_TRUE(trusted.exitedWith(0)) << trusted.err;
  EXPECT_THAT(trusted.out, HasSubstr("\"vendor\": \"Acme Corp\""));

  o.env.erase("SSL_CERT_FILE");
  o.env.erase("CURL_CA_BUNDLE");
  auto refused = run(o);
  EXPECT_TRUE(refused.exitedWith(1));
  EXPECT_THAT(refused.err, HasSubstr("✖ "));
  EXPECT_TRUE(emu.requestsTo("/upload").size() == 1u);
}

}  // namespace
