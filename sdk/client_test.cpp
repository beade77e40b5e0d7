// The client's construction, headers, retry loop, transport failures,
// cancellation and operations, against the scripted loopback server.
#include "zelvora/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "scopedenv.h"
#include "test_server.h"
#include "zelvora/clientinternal.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::HasSubstr;

Context bg() { return Context::background(); }

TEST(ClientNew, EnvironmentAndOptions) {
  {
    scopedEnv key("ZELVORA_API_KEY", "env-key ");
    scopedEnv base("ZELVORA_BASE_URL", "http://example.test///");
    Client c = New("");
    EXPECT_EQ(c.apiKey(), "env-key ");  // verbatim, not trimmed
    EXPECT_EQ(c.baseURL(), "http://example.test");
    Client d = New("arg-key", {WithBaseURL("http://other.test/v1//")});
    EXPECT_EQ(d.apiKey(), "arg-key");
    EXPECT_EQ(d.baseURL(), "http://other.test/v1");  // options win over the environment
  }
  {
    scopedEnv key("ZELVORA_API_KEY", nullptr);
    scopedEnv base("ZELVORA_BASE_URL", nullptr);
    Client c = New("");
    EXPECT_EQ(c.apiKey(), "");
    EXPECT_EQ(c.baseURL(), DefaultBaseURL);
    EXPECT_EQ(c.maxRetries(), 2);
    EXPECT_EQ(c.timeout(), 1h);
    EXPECT_EQ(c.retryBase(), 500ms);
    EXPECT_EQ(c.maxUploadSize(), 0);
    EXPECT_TRUE(c.clientInfo());
    EXPECT_NE(c.httpClient(), nullptr);
  }
}

TEST(ClientNew, LoggerFromEnvironment) {
  struct Case {
    const char* value;
    bool on;
    bool debug;
  } cases[] = {{"info", true, false}, {"DEBUG", true, true}, {"Info", true, false},
               {" debug", false, false}, {"trace", false, false}, {"", false, false}};
  for (const auto& c : cases) {
    scopedEnv v("ZELVORA_LOG", c.value);
    auto l = loggerFromEnv();
    EXPECT_EQ(l != nullptr, c.on) << c.value;
    if (l) {
      EXPECT_EQ(l->enabled(LogLevel::Debug), c.debug) << c.value;
    }
  }
}

TEST(ClientNew, WithCopiesAndLeavesTheOriginal) {
  Client base = New("k", {WithHeader("x-one", "1")});
  Client same = base.with({});
  EXPECT_EQ(same.headers(), base.headers());  // shares the header set
  Client copy = base.with({WithHeader("X-Two", "2"), WithAppInfo("app", "9")});
  EXPECT_EQ(base.headers()->get("X-Two"), "");
  EXPECT_EQ(base.app(), "");
  EXPECT_EQ(copy.headers()->get("X-One"), "1");
  EXPECT_EQ(copy.headers()->get("x-two"), "2");
  EXPECT_EQ(copy.httpClient(), base.httpClient());
}

TEST(ClientHeaders, EveryIdentificationHeaderOnTheWire) {
  TestServer s;
  Client c = testClient(s, {WithAppInfo("zelvora-cli", "0.2.0"), WithHeader("X-Zelvora-Session-ID", "abc")});
  nlohmann::json body = {{"b", 1}, {"a", "<&>"}};
  ASSERT_TRUE(c.Do(bg(), "POST", "/parse", {}, &body));
  auto r = s.requests().at(0);
  const auto& p = platformInfo();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/parse");
  EXPECT_EQ(r.body, R"({"a":"\u003c\u0026\u003e","b":1})");
  EXPECT_EQ(r.header.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(r.header.get("Accept"), "application/json");
  EXPECT_EQ(r.header.get("Content-Type"), "application/json");
  EXPECT_EQ(r.header.get("User-Agent"), "zelvora-cli/0.2.0 Zelvora/cpp 0.2.0");
  EXPECT_EQ(r.header.get("X-Zelvora-Lang"), "cpp");
  EXPECT_EQ(r.header.get("X-Zelvora-Package-Version"), "0.2.0");
  EXPECT_EQ(r.header.get("X-Zelvora-OS"), p.os);
  EXPECT_EQ(r.header.get("X-Zelvora-Arch"), p.arch);
  EXPECT_EQ(r.header.get("X-Zelvora-Runtime"), p.runtime);
  EXPECT_EQ(r.header.get("X-Zelvora-Runtime-Version"), p.runtimeVersion);
  EXPECT_THAT(p.runtimeVersion, ::testing::MatchesRegex("[0-9.]+"));
  EXPECT_EQ(r.header.get("X-Zelvora-Async"), "false");
  EXPECT_EQ(r.header.get("X-Zelvora-Retry-Count"), "0");
  EXPECT_EQ(r.header.get("X-Zelvora-Read-Timeout"), "3600");
  EXPECT_EQ(r.header.get("X-Zelvora-Client"), "zelvora-cli");
  EXPECT_EQ(r.header.get("X-Zelvora-Client-Version"), "0.2.0");
  // Names go out in canonical form.
  bool sawSession = false;
  for (const auto& [n, v] : r.rawHeaders) {
    if (n == "X-Zelvora-Session-Id") sawSession = v == "abc";
    EXPECT_NE(n, "X-Zelvora-Session-ID");
  }
  EXPECT_TRUE(sawSession);
}

TEST(ClientHeaders, OptOutEmptyKeyAndOverrides) {
  TestServer s;
  scopedEnv key("ZELVORA_API_KEY", nullptr);
  scopedEnv base("ZELVORA_BASE_URL", nullptr);
  Client c = New("", {WithBaseURL(s.url()), WithClientInfo(false), WithHeader("accept", "text/plain"),
                      WithTimeout(500ms)});
  ASSERT_TRUE(c.Do(bg(), "GET", "/job/x"));
  auto r = s.requests().at(0);
  EXPECT_FALSE(r.header.has("Authorization"));
  EXPECT_EQ(r.header.get("Accept"), "text/plain");
  EXPECT_EQ(r.header.get("User-Agent"), "Zelvora/cpp 0.2.0");
  EXPECT_FALSE(r.header.has("Content-Type"));
  for (const auto& [n, v] : r.header.map()) EXPECT_FALSE(n.starts_with("X-Zelvora-")) << n;

  Client d = New("k", {WithBaseURL(s.url()), WithTimeout(500ms), WithUserAgent("custom/1")});
  ASSERT_TRUE(d.Do(bg(), "GET", "/version"));
  auto r2 = s.requests().at(1);
  EXPECT_EQ(r2.header.get("X-Zelvora-Read-Timeout"), "0.5");
  EXPECT_EQ(r2.header.get("User-Agent"), "custom/1");
  EXPECT_FALSE(r2.header.has("X-Zelvora-Client"));
}

TEST(ClientRetry, ThreeServiceErrorsWithDefaultWaits) {
  TestServer s;
  s.setDefault(Reply::json(503, R"({"detail":"busy"})"));
  Client c = testClient(s, {WithRetryBase(500ms)});
  auto start = Clock::now();
  auto r = c.Do(bg(), "POST", "/parse");
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  auto* api = r.error().as<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 503);
  EXPECT_EQ(r.error().message(), "zelvora: POST /parse: 503: busy");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < reqs.size(); i++)
    EXPECT_EQ(reqs[i].header.get("X-Zelvora-Retry-Count"), std::to_string(i));
  EXPECT_GE(took, 1500ms);  // 500 ms + 1 s at least
}

TEST(ClientRetry, StatusesAndShouldRetryHeader) {
  struct Case {
    int status;
    const char* shouldRetry;
    bool retried;
  } cases[] = {{408, nullptr, true},  {429, nullptr, true},  {500, nullptr, true},   {502, nullptr, true},
               {503, nullptr, true},  {504, nullptr, true},  {599, nullptr, true},   {400, nullptr, false},
               {401, nullptr, false}, {403, nullptr, false}, {404, nullptr, false},  {409, nullptr, false},
               {422, nullptr, false}, {503, "false", false}, {400, "TRUE", true},    {503, " false", true}};
  for (const auto& c : cases) {
    Header h;
    if (c.shouldRetry) h.set("X-Should-Retry", c.shouldRetry);
    EXPECT_EQ(retryableResponse(c.status, h), c.retried) << c.status << " " << (c.shouldRetry ? c.shouldRetry : "");
  }
  TestServer s;
  s.push(Reply::json(503, "{}").header("x-should-retry", "false"));
  s.push(Reply::json(400, "{}").header("X-Should-Retry", "TRUE"));
  s.push(Reply::json(200, R"({"ok":true})"));
  Client c = testClient(s);
  auto r1 = c.Do(bg(), "GET", "/a");
  ASSERT_FALSE(r1);
  EXPECT_EQ(s.requestCount(), 1u);
  auto r2 = c.Do(bg(), "GET", "/b");
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(*r2, R"({"ok":true})");
  EXPECT_EQ(s.requestCount(), 3u);
}

TEST(ClientRetry, StatusTableOnTheWire) {
  TestServer s;
  Client c = testClient(s, {WithMaxRetries(1)});
  for (int status : {408, 429, 500, 502, 503, 504, 599, 400, 401, 403, 404, 409, 422}) {
    bool retried = status == 408 || status == 429 || status >= 500;
    s.setDefault(Reply::json(status, "{}"));
    std::size_t before = s.requestCount();
    auto r = c.Do(bg(), "GET", "/job/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().as<APIError>()->StatusCode, status);
    EXPECT_EQ(s.requestCount() - before, retried ? 2u : 1u) << status;
  }
}

TEST(ClientRetry, BackoffRangesAndServerDelays) {
  Client c = New("k");
  Error plain("boom");
  struct Range {
    std::int64_t attempt;
    std::chrono::milliseconds lo, hi;
  } ranges[] = {{1, 500ms, 750ms}, {2, 1s, 1500ms}, {3, 2s, 3s}, {4, 4s, 6s}, {5, 8s, 12s}, {40, 8s, 12s}};
  for (const auto& r : ranges) {
    for (int k = 0; k < 50; k++) {
      auto d = ClientInternals::backoff(c, r.attempt, plain);
      EXPECT_GE(d, r.lo) << r.attempt;
      EXPECT_LE(d, r.hi) << r.attempt;
    }
  }
  auto withHeader = [](const char* name, const char* value) {
    Header h;
    h.set(name, value);
    return makeError(newAPIError("GET", "/x", 429, h, ""));
  };
  EXPECT_EQ(ClientInternals::backoff(c, 1, withHeader("Retry-After-Ms", "250")), 250ms);
  EXPECT_EQ(ClientInternals::backoff(c, 3, withHeader("Retry-After", "2")), 2s);
  EXPECT_EQ(ClientInternals::backoff(c, 1, Error::wrap("label", withHeader("Retry-After", "1.5"))), 1500ms);
  for (const char* ignored : {"120", "0", "-1"}) {
    auto d = ClientInternals::backoff(c, 1, withHeader("Retry-After", ignored));
    EXPECT_GE(d, 500ms) << ignored;
    EXPECT_LE(d, 750ms) << ignored;
  }
  Client zero = New("k", {WithRetryBase(0ns)});
  EXPECT_GE(ClientInternals::backoff(zero, 1, plain), 8s);
  Client huge = New("k", {WithRetryBase(std::chrono::hours(1000000))});
  EXPECT_LE(ClientInternals::backoff(huge, 17, plain), 12s);
}

TEST(ClientRetry, RetryAfterMsIsHonouredOnTheWire) {
  TestServer s;
  s.push(Reply::json(429, "{}").header("Retry-After-Ms", "250"));
  s.push(Reply::json(200, R"("v1")"));
  std::vector<std::string> lines;
  std::mutex mu;
  auto logger = std::make_shared<Logger>(LogLevel::Info, [&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  Client c = testClient(s, {WithLogger(logger)});
  auto v = c.Version(bg());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "v1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(R"(level=INFO msg="zelvora: retrying" method=GET path=/version attempt=1 wait=250ms cause="zelvora: GET /version: 429: {}")"));

  // Delays beyond 60 s, zero or in the past fall back to the exponential wait.
  for (const char* ra : {"120", "0", "Wed, 21 Oct 2015 07:28:00 GMT"}) {
    s.push(Reply::json(503, "{}").header("Retry-After", ra));
    s.push(Reply::json(200, R"("v2")"));
    lines.clear();
    ASSERT_TRUE(c.Version(bg()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(".* wait=1(\\.[0-9]+)?ms .*\n")) << ra;
  }
  s.push(Reply::json(503, "{}").header("Retry-After", "1"));
  s.push(Reply::json(200, R"("v3")"));
  lines.clear();
  ASSERT_TRUE(c.Version(bg()));
  EXPECT_THAT(lines.at(0), HasSubstr(" wait=1s "));
}

TEST(ClientPipeline, DebugLogRecords) {
  TestServer s;
  s.push(Reply::json(200, "{}").header("X-Request-ID", "req-9"));
  std::vector<std::string> lines;
  auto logger = std::make_shared<Logger>(LogLevel::Debug, [&](std::string_view l) { lines.emplace_back(l); });
  Client c = testClient(s, {WithLogger(logger)});
  Query q{{"include_metadata", {"true"}}};
  ASSERT_TRUE(c.Do(bg(), "GET", "/job/abc", q));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                            R"(time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2}) level=DEBUG msg="zelvora: request" method=GET path=/job/abc attempt=0
)"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(
                            R"(.* level=DEBUG msg="zelvora: response" method=GET path=/job/abc status=200 duration=[0-9.]+(µs|ms|s) request_id=req-9
)"));
  EXPECT_EQ(s.requests().at(0).target, "/job/abc?include_metadata=true");
}

TEST(ClientPipeline, BodiesAndDecoding) {
  TestServer s;
  s.push(Reply::json(200, ""));
  s.push(Reply::json(200, "  \n"));
  s.push(Reply::json(200, " {\"a\": 1} \n"));
  std::string junk = "<html>" + std::string(194, 'x');
  s.push(Reply::json(200, junk));
  s.push(Reply::json(200, R"({"v":1})"));
  Client c = testClient(s);
  EXPECT_EQ(c.Do(bg(), "POST", "/parse").value(), "");
  EXPECT_EQ(c.Do(bg(), "POST", "/parse").value(), "");
  EXPECT_EQ(c.Do(bg(), "POST", "/parse").value(), " {\"a\": 1} \n");  // untrimmed
  auto v = c.Version(bg());
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().message(), HasSubstr("zelvora: decode response: invalid character '<'"));
  EXPECT_THAT(v.error().message(), HasSubstr("(body: " + junk.substr(0, 120) + "…)"));
  auto v2 = c.Version(bg());
  ASSERT_FALSE(v2);
  EXPECT_THAT(v2.error().message(), HasSubstr("(body: {\"v\":1})"));
  EXPECT_EQ(s.requestCount(), 5u);  // decode failures are not retried
}

TEST(ClientPipeline, CaptureRecordHoldsTheLastReply) {
  TestServer s;
  s.push(Reply::json(500, "first").header("Request-Id", "r1"));
  s.push(Reply::json(404, R"({"detail":"gone"})").header("X-Request-Id", "r2"));
  Response cap;
  Client c = testClient(s, {WithResponseInto(&cap)});
  auto r = c.Do(bg(), "GET", "/job/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "zelvora: GET /job/x: 404: gone (request id r2)");
  EXPECT_EQ(cap.StatusCode, 404);
  EXPECT_EQ(cap.RequestID, "r2");
  EXPECT_EQ(cap.Body, R"({"detail":"gone"})");
  EXPECT_EQ(cap.Header.get("content-type"), "application/json");
}

TEST(ClientTransport, DroppedAndTruncatedRepliesAreRetried) {
  TestServer s;
  s.push(Reply::of(Reply::Action::Close));
  Reply t = Reply::json(200, R"({"partial)");
  t.action = Reply::Action::Truncate;
  s.push(t);
  s.push(Reply::json(200, R"({"done":true})"));
  Client c = testClient(s);
  auto r = c.Do(bg(), "POST", "/parse");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"done":true})");
  EXPECT_EQ(s.requestCount(), 3u);
}

TEST(ClientTransport, ConnectionRefusedGivesConnectionError) {
  int port;
  {
    TestServer gone;
    port = gone.port();
  }
  scopedEnv base("ZELVORA_BASE_URL", nullptr);
  Client c = New("k", {WithBaseURL("http://127.0.0.1:" + std::to_string(port)), WithRetryBase(1ms)});
  auto r = c.Do(bg(), "GET", "/version");
  ASSERT_FALSE(r);
  auto* ce = r.error().as<APIConnectionError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Method, "GET");
  EXPECT_EQ(ce->Path, "/version");
  EXPECT_NE(ce->Unwrap().as<TransportError>(), nullptr);
  EXPECT_THAT(r.error().message(), HasSubstr("zelvora: GET /version: connection error: GET http://127.0.0.1:"));
  EXPECT_FALSE(r.error().is<DeadlineExceeded>());
}

TEST(ClientTransport, AttemptDeadlineGivesTimeoutError) {
  TestServer s;
  s.setDefault(Reply::of(Reply::Action::Hang));
  Client c = testClient(s, {WithTimeout(200ms), WithMaxRetries(1)});
  auto r = c.Do(bg(), "POST", "/parse");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "zelvora: POST /parse: timed out after 200ms");
  auto* te = r.error().as<APITimeoutError>();
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(te->Timeout());
  EXPECT_EQ(te->After, 200ms);
  EXPECT_TRUE(Error::wrap("parse report.pdf", r.error()).is<DeadlineExceeded>());
  EXPECT_FALSE(r.error().is<Canceled>());
  EXPECT_EQ(s.requestCount(), 2u);
}

TEST(ClientTransport, CallerDeadlineIsReturnedUnchanged) {
  TestServer s;
  s.setDefault(Reply::of(Reply::Action::Hang));
  Client c = testClient(s);
  auto [ctx, cancel] = Context::withTimeout(bg(), 150ms);
  auto r = c.Do(ctx, "GET", "/job/x");
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "time limit exceeded");
  EXPECT_EQ(s.requestCount(), 1u);
}

TEST(ClientTransport, MalformedAddressIsRetriedThenReturned) {
  scopedEnv base("ZELVORA_BASE_URL", nullptr);
  Client c = New("k", {WithBaseURL("http://exa mple/"), WithRetryBase(1ms)});
  auto r = c.Do(bg(), "GET", "/version");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("zelvora: invalid URL \"http://exa mple/version\""));
}

template <class T>
Status status(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// How long a call takes to return after its context is cancelled.
template <class Call, class When>
std::chrono::nanoseconds cancelLatency(Call call, When when) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<std::int64_t> cancelledAt{0};
  std::thread t([&, cancel = cancel] {
    when();
    cancelledAt = Clock::now().time_since_epoch().count();
    cancel();
  });
  Status st = call(ctx);
  auto end = Clock::now().time_since_epoch().count();
  t.join();
  EXPECT_FALSE(st);
  if (!st) {
    EXPECT_TRUE(st.error().is<Canceled>()) << st.error().message();
    EXPECT_EQ(st.error().message(), "cancelled");
  }
  return std::chrono::nanoseconds(end - cancelledAt.load());
}

// Wherever a call waits (for the reply, inside its body, between
// attempts), cancelling it ends it within 100 ms, with no further attempt.
TEST(ClientCancel, EndsPromptlyWhereverTheCallWaits) {
  Reply hangInBody = Reply::json(200, R"({"partial":)");
  hangInBody.action = Reply::Action::HangInBody;
  struct Case {
    const char* name;
    Reply reply;
    std::chrono::nanoseconds retryBase;
  } cases[] = {
      {"hanging response", Reply::of(Reply::Action::Hang), 1ms},
      {"hanging body", hangInBody, 1ms},
      {"backoff wait", Reply::json(503, "{}"), 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer s;
    s.setDefault(c.reply);
    Client client = testClient(s, {WithRetryBase(c.retryBase)});
    auto lat = cancelLatency([&](const Context& ctx) -> Status { return status(client.Do(ctx, "GET", "/job/x")); },
                             [&] {
                               s.waitRequests(1);
                               std::this_thread::sleep_for(100ms);
                             });
    EXPECT_LT(lat, 100ms);
    EXPECT_EQ(s.requestCount(), 1u);
  }
}

TEST(ClientCancel, SlowConnectEndsPromptly) {
  StuckListener stuck;
  scopedEnv base("ZELVORA_BASE_URL", nullptr);
  Client c = New("k", {WithBaseURL(stuck.url())});
  auto start = Clock::now();
  auto lat = cancelLatency([&](const Context& ctx) -> Status { return status(c.Do(ctx, "GET", "/version")); },
                           [] { std::this_thread::sleep_for(300ms); });
  EXPECT_LT(lat, 100ms);
  EXPECT_LT(Clock::now() - start, 4s);  // well before the 5 s dial limit
}

TEST(ClientSafety, KeyNeverFollowsARedirectToAnotherPort) {
  TestServer api, other;
  api.push(Reply::json(302, "").header("Location", other.url() + "/elsewhere"));
  api.push(Reply::json(307, "").header("Location", "/job/moved"));
  api.push(Reply::json(200, R"({"here":1})"));
  other.push(Reply::json(200, R"({"there":1})"));
  Client c = testClient(api);
  auto r = c.Do(bg(), "GET", "/job/a");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"there":1})");
  auto o = other.requests().at(0);
  EXPECT_EQ(o.path, "/elsewhere");
  EXPECT_FALSE(o.header.has("Authorization"));
  EXPECT_EQ(api.requests().at(0).header.get("Authorization"), "Bearer sk-test");

  // A redirect within the same address keeps the key.
  auto r2 = c.Do(bg(), "GET", "/job/b");
  ASSERT_TRUE(r2) << r2.error().message();
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/job/moved");
  EXPECT_EQ(reqs[2].header.get("Authorization"), "Bearer sk-test");
}

TEST(ClientOperations, PathsQueriesAndReplies) {
  TestServer s;
  Client c = testClient(s);
  s.push(Reply::json(200, R"({"ok":true})"));
  EXPECT_EQ(c.CancelJob(bg(), "a/b").value(), R"({"ok":true})");
  s.push(Reply::json(200, R"({"job_id":"j 1"})"));
  EXPECT_EQ(c.DeleteJob(bg(), "j 1;x?é").value().JobID, "j 1");
  DeleteJobParams keep{false};
  s.push(Reply::json(200, "{}"));
  ASSERT_TRUE(c.DeleteJob(bg(), "j", &keep));
  ListJobsParams lp;
  lp.Limit = 20;
  lp.ExcludeConfigs = true;
  s.push(Reply::json(200, R"({"jobs":[],"next_cursor":"c2"})"));
  ASSERT_TRUE(c.ListJobs(bg(), &lp));
  lp.Cursor = "";
  ASSERT_TRUE(c.ListJobs(bg(), &lp));
  ASSERT_TRUE(c.ListJobs(bg()));
  s.push(Reply::json(200, R"({"version":"1"})"));
  auto v = c.Version(bg());
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().message(), HasSubstr("zelvora: decode response: "));
  EXPECT_THAT(v.error().message(), HasSubstr(R"((body: {"version":"1"}))"));
  s.push(Reply::json(200, ""));
  EXPECT_EQ(c.Version(bg()).value(), "");
  s.push(Reply::json(404, R"({"detail":"Job not found"})"));
  auto nf = c.CancelJob(bg(), "zz");
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().as<APIError>()->StatusCode, 404);

  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/cancel/a%2Fb");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].header.get("Content-Length"), "0");
  EXPECT_FALSE(reqs[0].header.has("Content-Type"));
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].target, "/job/j%201%3Bx%3F%C3%A9");
  EXPECT_EQ(reqs[2].target, "/job/j?include_persisted=false");
  EXPECT_EQ(reqs[3].target, "/jobs?exclude_configs=true&limit=20");
  EXPECT_EQ(reqs[4].target, "/jobs?cursor=&exclude_configs=true&limit=20");
  EXPECT_EQ(reqs[5].target, "/jobs");
  EXPECT_EQ(reqs[6].target, "/version");
  EXPECT_EQ(reqs[8].target, "/cancel/zz");
}

TEST(ClientOperations, Escaping) {
  EXPECT_EQ(escapePathSegment("aZ09-_.~$&+:=@"), "aZ09-_.~$&+:=@");
  EXPECT_EQ(escapePathSegment("a/b;c,d?e f"), "a%2Fb%3Bc%2Cd%3Fe%20f");
  EXPECT_EQ(escapePathSegment("\xc3\xa9%"), "%C3%A9%25");
  EXPECT_EQ(encodeQuery({{"b", {"x y", "&"}}, {"a", {"é"}}}), "a=%C3%A9&b=x+y&b=%26");
}

}  // namespace
}  // namespace zelvora
