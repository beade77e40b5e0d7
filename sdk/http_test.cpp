// The generic transport: TLS with a certificate made here, proxies from the
// environment, connection reuse, streamed bodies both ways, redirects that
// resend a streamed body, header checks and the transport's own time-out.
#include "zelvora/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "scopedenv.h"
#include "test_server.h"
#include "zelvora/client.h"
#include "zelvora/httpinternal.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(Header, CanonicalNamesAndLookups) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"content-type", "Content-Type"}, {"X-Zelvora-Session-ID", "X-Zelvora-Session-Id"},
               {"x-should-retry", "X-Should-Retry"}, {"WWW-AUTHENTICATE", "Www-Authenticate"},
               {"bad name", "bad name"}, {"-a-", "-A-"}};
  for (const auto& c : cases) EXPECT_EQ(canonicalHeaderKey(c.in), c.out) << c.in;
  Header h;
  h.add("x-a", "1");
  h.add("X-A", "2");
  EXPECT_EQ(h.get("X-a"), "1");
  EXPECT_EQ(h.values("x-A").size(), 2u);
  h.set("x-a", "3");
  EXPECT_EQ(h.values("X-A"), std::vector<std::string>{"3"});
  h.del("X-A");
  EXPECT_FALSE(h.has("x-a"));
  EXPECT_EQ(methodURLPrefix("POST", "http://h/p"), "POST http://h/p");
}

TEST(HTTPClient, ReusesConnectionsAcrossRequestsAndThreads) {
  TestServer s;
  HTTPClient hc;
  for (int i = 0; i < 20; i++) {
    HTTPRequest req;
    req.url = s.url() + "/n/" + std::to_string(i);
    auto r = hc.perform(Context::background(), req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{}");
  }
  EXPECT_EQ(s.connections(), 1);

  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&] {
      for (int i = 0; i < 10; i++) {
        HTTPRequest req;
        req.url = s.url() + "/t";
        if (auto r = hc.perform(Context::background(), req); r && r->status == 200) ok++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_LE(s.connections(), 5);
}

// Hands out a body in small pieces.
class PieceReader : public BodyReader {
 public:
  explicit PieceReader(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, s_.size() - off_, std::size_t{3}});
    std::memcpy(buf, s_.data() + off_, k);
    off_ += k;
    return k;
  }

 private:
  std::string s_;
  std::size_t off_ = 0;
};

TEST(HTTPClient, StreamedBodiesBothWays) {
  TestServer s;
  s.push(Reply::json(201, "chunked-reply"));
  s.push(Reply::json(307, "").header("Location", "/again"));
  s.push(Reply::json(200, "done"));
  HTTPClient hc;

  HTTPRequest req;
  req.method = "PUT";
  req.url = s.url() + "/put";
  req.headers = {{"Content-Type", "text/plain"}, {"X-Empty", ""}};
  req.openBody = [] { return Result<std::unique_ptr<BodyReader>>(std::make_unique<PieceReader>("streamed body")); };
  std::string sunk;
  int sinkStatus = 0;
  req.bodySink = [&](const HTTPResponse& head, std::string_view chunk) -> Status {
    sinkStatus = head.status;
    sunk += chunk;
    return {};
  };
  auto r = hc.perform(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(sunk, "chunked-reply");
  EXPECT_EQ(sinkStatus, 201);
  auto q = s.requests().at(0);
  EXPECT_EQ(q.method, "PUT");
  EXPECT_EQ(q.header.get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(q.body, "streamed body");
  EXPECT_TRUE(q.header.has("X-Empty"));
  EXPECT_FALSE(q.header.has("Expect"));

  // A 307 resends a streamed body from its start.
  int opens = 0;
  HTTPRequest post;
  post.method = "POST";
  post.url = s.url() + "/first";
  post.contentLength = 5;
  post.openBody = [&] {
    opens++;
    return Result<std::unique_ptr<BodyReader>>(std::make_unique<PieceReader>("12345"));
  };
  auto r2 = hc.perform(Context::background(), post);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(r2->body, "done");
  EXPECT_EQ(r2->effectiveURL, s.url() + "/again");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/again");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].body, "12345");
  EXPECT_EQ(reqs[2].header.get("Content-Length"), "5");
  EXPECT_EQ(opens, 2);
}

TEST(HTTPClient, RefusesUnsafeRequestsAndReportsItsOwnTimeout) {
  TestServer s;
  HTTPClient hc;
  HTTPRequest bad;
  bad.url = s.url();
  bad.headers = {{"X-Inject", "a\r\nX-Evil: 1"}};
  auto r = hc.perform(Context::background(), bad);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("zelvora: invalid value for HTTP header \"X-Inject\""));
  bad.headers = {{"Bad Name", "v"}};
  auto name = hc.perform(Context::background(), bad);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(), "zelvora: invalid HTTP header name \"Bad Name\"");
  bad.headers.clear();
  bad.method = "GE T";
  auto method = hc.perform(Context::background(), bad);
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().message(), "zelvora: invalid HTTP method \"GE T\"");
  HTTPRequest ftp;
  ftp.url = "ftp://127.0.0.1/x";
  EXPECT_FALSE(hc.perform(Context::background(), ftp));
  EXPECT_EQ(s.requestCount(), 0u);

  s.setDefault(Reply::of(Reply::Action::Hang));
  HTTPClientOptions o;
  o.timeout = 200ms;
  HTTPClient limited(o);
  HTTPRequest req;
  req.url = s.url() + "/slow";
  auto t = limited.perform(Context::background(), req);
  ASSERT_FALSE(t);
  ASSERT_NE(t.error().as<TransportError>(), nullptr);
  EXPECT_TRUE(t.error().as<TransportError>()->timeout);
  EXPECT_THAT(t.error().message(), HasSubstr("GET " + s.url() + "/slow: "));
}

TEST(HTTPClient, ProxyFromTheEnvironmentButNeverForLoopback) {
  TestServer proxy, direct;
  proxy.push(Reply::json(200, "via proxy"));
  scopedEnv hp("http_proxy", proxy.url().c_str());
  scopedEnv np("no_proxy", nullptr);
  scopedEnv npu("NO_PROXY", nullptr);
  HTTPClient hc;
  HTTPRequest req;
  req.url = "http://zelvora-proxy-test.invalid/x?y=1";
  auto r = hc.perform(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "via proxy");
  auto got = proxy.requests().at(0);
  EXPECT_EQ(got.target, "http://zelvora-proxy-test.invalid/x?y=1");
  EXPECT_EQ(got.header.get("Host"), "zelvora-proxy-test.invalid");

  HTTPRequest local;
  local.url = direct.url() + "/here";
  ASSERT_TRUE(hc.perform(Context::background(), local));
  EXPECT_EQ(direct.requestCount(), 1u);
  EXPECT_EQ(proxy.requestCount(), 1u);
}

// A self-signed certificate for "localhost" made with the OpenSSL API.
struct TestCert {
  std::string certPath, keyPath, dir;

  TestCert() {
    std::string tmpl = (fs::temp_directory_path() / "zelvora-tls-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    certPath = dir + "/cert.pem";
    keyPath = dir + "/key.pem";
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    FILE* f = std::fopen(certPath.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(keyPath.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  ~TestCert() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(HTTPClient, TLSVerifiesPeerAndHostName) {
  TestCert cert;
  httplib::SSLServer srv(cert.certPath.c_str(), cert.keyPath.c_str());
  ASSERT_TRUE(srv.is_valid());
  srv.Get("/version", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Authorization") == "Bearer tls-key" ? "\"tls-ok\"" : "\"no key\"",
                    "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread th([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  struct Stop {
    httplib::SSLServer& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{srv, th};

  HTTPClientOptions trusting;
  trusting.caFile = cert.certPath;
  auto hc = std::make_shared<HTTPClient>(trusting);
  const std::string base = "https://localhost:" + std::to_string(port);
  Client c = New("tls-key", {WithBaseURL(base), WithHTTPClient(hc), WithMaxRetries(0)});
  auto v = c.Version(Context::background());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "tls-ok");

  // Not in the system's trust store: refused.
  Client untrusted = New("tls-key", {WithBaseURL(base), WithMaxRetries(0)});
  auto u = untrusted.Version(Context::background());
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().as<APIConnectionError>(), nullptr) << u.error().message();
  EXPECT_THAT(u.error().message(), HasSubstr("certificate"));

  // Trusted certificate, wrong host name: refused.
  Client wrongHost = New("tls-key", {WithBaseURL("https://127.0.0.1:" + std::to_string(port)), WithHTTPClient(hc),
                                     WithMaxRetries(0)});
  auto w = wrongHost.Version(Context::background());
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().as<APIConnectionError>(), nullptr) << w.error().message();
  EXPECT_THAT(w.error().message(), HasSubstr("target host name '127.0.0.1'"));
}

}  // namespace
}  // namespace zelvora
