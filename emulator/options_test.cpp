#include "options.h"

#include <gtest/gtest.h>

namespace zelvora::emulator {
namespace {

TEST(CommandLine, FlagsAndTheirErrors) {
  auto cl = parseCommandLine({"--port", "8080", "--keys", "a,,b", "--tls", "--url-threshold=10", "--host", "::1",
                              "--default-polls", "2", "--threads=64", "--allow-fetch", "127.0.0.1:9000",
                              "--allow-fetch=localhost:1", "--allow-fetch", "[::1]:65535"});
  ASSERT_TRUE(cl.has_value()) << cl.error().message();
  EXPECT_EQ(cl->opts.port, 8080);
  EXPECT_EQ(cl->opts.keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(cl->opts.tls);
  EXPECT_EQ(cl->opts.urlThreshold, 10u);
  EXPECT_EQ(cl->opts.host, "::1");
  EXPECT_EQ(cl->opts.defaultPolls, 2);
  EXPECT_EQ(cl->opts.threads, 64u);
  EXPECT_EQ(cl->opts.allowFetch, (std::vector<std::string>{"127.0.0.1:9000", "localhost:1", "[::1]:65535"}));

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"--port"}, "--port needs a value"},
      {{"--port", "x"}, "--port: \"x\" is not a valid number"},
      {{"--port", "70000"}, "--port: 70000 is not a port"},
      {{"--threads", "0"}, "--threads: \"0\" is not a valid number"},
      {{"--bogus"}, "unknown argument \"--bogus\"; see --help"},
      {{"--allow-fetch"}, "--allow-fetch needs a value"},
      {{"--allow-fetch", "127.0.0.1"}, "--allow-fetch: \"127.0.0.1\" is not HOST:PORT"},
      {{"--allow-fetch", "127.0.0.1:0"}, "--allow-fetch: \"127.0.0.1:0\" does not end in a port"},
      {{"--allow-fetch", "example.com:80"},
       "--allow-fetch: \"example.com:80\" is not a loopback address (127.x.x.x, localhost or [::1])"},
      {{"--allow-fetch", "127.0.0.1.evil.com:80"},
       "--allow-fetch: \"127.0.0.1.evil.com:80\" is not a loopback address (127.x.x.x, localhost or [::1])"},
      {{"--allow-fetch", "10.0.0.1:80"},
       "--allow-fetch: \"10.0.0.1:80\" is not a loopback address (127.x.x.x, localhost or [::1])"},
      {{"make-pdf", "out.pdf"}, "make-pdf needs OUT.pdf and at least one text file"},
  };
  for (const auto& c : bad) {
    auto r = parseCommandLine(c.args);
    ASSERT_FALSE(r.has_value()) << c.err;
    EXPECT_EQ(r.error().message(), c.err);
  }
  auto pdf = parseCommandLine({"make-pdf", "o.pdf", "a.txt", "b.txt", "--title", "T"});
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(pdf->makePdfOut, "o.pdf");
  EXPECT_EQ(pdf->makePdfIn, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(pdf->title, "T");
}

}  // namespace
}  // namespace zelvora::emulator
