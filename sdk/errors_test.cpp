// Error bodies, messages, request ids and server-requested delays, plus
// type tests through wrapping; the wire cases run against the loopback
// server.
#include "zelvora/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_server.h"
#include "zelvora/client.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(NewAPIError, BodyForms) {
  std::string html = "<html>" + std::string(10000, 'x') + "</html>";
  std::string longObj = R"({"status":")" + std::string(200, 'y') + R"("})";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
    std::optional<std::string> detailName;
    std::size_t validation;
  } cases[] = {
      {"structured", 429, R"({"error":{"code":7,"name":"RATE_LIMIT","message":"slow down","job_id":"j"}})", "slow down",
       "RATE_LIMIT", 0},
      {"structured, empty message", 500, R"({"error":{"code":5,"name":"TIMEOUT","message":""}})", "", "TIMEOUT", 0},
      {"validation", 422,
       R"({"detail":[{"loc":["body","settings",0],"msg":"field required","type":"missing"},{"loc":["body"],"msg":"second","type":"x"}]})",
       "field required", std::nullopt, 2},
      {"detail object", 404, R"({"detail":{"code":1,"name":"NOT_FOUND","message":"no such job"}})", "no such job",
       "NOT_FOUND", 0},
      {"detail object, empty message", 404, R"({"detail": {"code": 1, "name": "NOT_FOUND", "message": ""}})",
       R"({"detail": {"code": 1, "name": "NOT_FOUND", "message": ""}})", std::nullopt, 0},
      {"plain detail", 401, R"({"detail":"Invalid API key"})", "Invalid API key", std::nullopt, 0},
      {"html", 502, "\n  " + html + "\n", html, std::nullopt, 0},
      {"long object", 500, longObj, longObj.substr(0, 120) + "…", std::nullopt, 0},
      {"empty", 503, "", "", std::nullopt, 0},
      {"null", 500, "null", "null", std::nullopt, 0},
      {"list body", 500, "[1,2]", "[1,2]", std::nullopt, 0},
      {"error of the wrong shape", 500, R"({"error":"broken"})", R"({"error":"broken"})", std::nullopt, 0},
      {"detail number", 500, R"({"detail":5})", R"({"detail":5})", std::nullopt, 0},
      {"empty validation list", 422, R"({"detail":[]})", R"({"detail":[]})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    APIError e = newAPIError("POST", "/parse", c.status, Header(), c.body);
    EXPECT_EQ(e.Message, c.message) << c.name;
    EXPECT_EQ(e.Detail.has_value(), c.detailName.has_value()) << c.name;
    if (e.Detail && c.detailName) {
      EXPECT_EQ(e.Detail->Name, *c.detailName) << c.name;
    }
    EXPECT_EQ(e.Validation.size(), c.validation) << c.name;
    EXPECT_EQ(e.Body, c.body) << c.name;
    EXPECT_EQ(e.StatusCode, c.status);
  }
  APIError v = newAPIError("POST", "/parse", 422, Header(),
                           R"({"detail":[{"loc":["body",3,true],"msg":"m","type":"t","input":{"a":1},"ctx":{"k":"v"}}]})");
  ASSERT_EQ(v.Validation.size(), 1u);
  const auto& loc = v.Validation[0].Loc;
  ASSERT_EQ(loc.size(), 3u);
  EXPECT_EQ(loc[0].String, "body");
  EXPECT_EQ(loc[1].Int, 3);
  EXPECT_EQ(loc[2].Unknown, "true");
  EXPECT_EQ(v.Validation[0].Input, nlohmann::json({{"a", 1}}));
  EXPECT_EQ(v.Validation[0].toJSON(), R"({"loc":["body",3,true],"msg":"m","type":"t","input":{"a":1},"ctx":{"k":"v"}})");
  // A "ctx" that is not an object makes the entry, and so the list, unreadable.
  APIError bad = newAPIError("POST", "/parse", 422, Header(), R"({"detail":[{"msg":"m","ctx":[1]}]})");
  EXPECT_TRUE(bad.Validation.empty());
  EXPECT_EQ(bad.Message, R"({"detail":[{"msg":"m","ctx":[1]}]})");
}

TEST(NewAPIError, Messages) {
  Header h;
  h.set("X-Request-ID", "r1");
  EXPECT_EQ(makeError(newAPIError("POST", "/parse", 401, h, R"({"detail":"Invalid API key"})")).message(),
            "zelvora: POST /parse: 401: Invalid API key (request id r1)");
  EXPECT_EQ(makeError(newAPIError("GET", "/job/abc", 429, Header(),
                                  R"({"error":{"code":3,"name":"RATE_LIMIT","message":"slow down"}})"))
                .message(),
            "zelvora: GET /job/abc: 429 RATE_LIMIT: slow down");
  EXPECT_EQ(makeError(newAPIError("GET", "/x", 500, Header(), R"({"error":{"code":5,"name":"TIMEOUT","message":""}})"))
                .message(),
            "zelvora: GET /x: 500 TIMEOUT");
  EXPECT_EQ(makeError(newAPIError("GET", "/x", 503, Header(), "")).message(), "zelvora: GET /x: 503");

  APIConnectionError ce{};
  ce.Method = "GET";
  ce.Path = "/version";
  ce.Err = Error("dial tcp: refused");
  EXPECT_EQ(makeError(ce).message(), "zelvora: GET /version: connection error: dial tcp: refused");
  APITimeoutError te{};
  te.Method = "POST";
  te.Path = "/parse";
  te.After = 1h;
  EXPECT_EQ(makeError(te).message(), "zelvora: POST /parse: timed out after 1h0m0s");
}

TEST(NewAPIError, TypeTestsSeeThroughWrapping) {
  Error api = makeError(newAPIError("POST", "/parse", 401, Header(), R"({"detail":"no"})"));
  Error wrapped = Error::wrap("report.pdf", Error::wrap("parse", api));
  EXPECT_EQ(wrapped.message(), "report.pdf: parse: zelvora: POST /parse: 401: no");
  ASSERT_NE(wrapped.as<APIError>(), nullptr);
  EXPECT_EQ(wrapped.as<APIError>()->StatusCode, 401);
  EXPECT_FALSE(wrapped.is<APITimeoutError>());

  APITimeoutError te{};
  te.Method = "GET";
  te.Path = "/x";
  te.After = 2s;
  te.Err = Error("slow");
  Error t = Error::wrap("label", makeError(te));
  EXPECT_TRUE(t.is<DeadlineExceeded>());
  EXPECT_TRUE(t.is<APITimeoutError>());
  EXPECT_FALSE(t.is<APIConnectionError>());
  EXPECT_EQ(t.as<APITimeoutError>()->Unwrap().message(), "slow");
}

TEST(RequestID, HeaderLookup) {
  Header a;
  a.add("x-request-id", "one");
  a.add("Request-Id", "two");
  EXPECT_EQ(requestID(a), "one");
  Header b;
  b.add("request-id", "two");
  EXPECT_EQ(requestID(b), "two");
  Header c;
  c.add("X-Request-Id", "");
  c.add("Request-ID", "three");
  EXPECT_EQ(requestID(c), "three");
  EXPECT_EQ(requestID(Header()), "");
}

TEST(RetryAfter, MillisecondsSecondsAndDates) {
  auto after = [](std::vector<std::pair<const char*, const char*>> hs) {
    Header h;
    for (auto [n, v] : hs) h.add(n, v);
    return newAPIError("GET", "/x", 429, h, "").RetryAfter();
  };
  EXPECT_EQ(after({{"Retry-After-Ms", "1.5"}}), std::chrono::nanoseconds(1'500'000));
  EXPECT_EQ(after({{"Retry-After-Ms", " 250 "}}), 250ms);
  EXPECT_EQ(after({{"Retry-After-Ms", "abc"}, {"Retry-After", "3"}}), 3s);
  EXPECT_EQ(after({{"Retry-After-Ms", "abc"}}), std::nullopt);
  EXPECT_EQ(after({{"Retry-After", "0.25"}}), 250ms);
  EXPECT_EQ(after({{"Retry-After", "soon"}}), std::nullopt);
  EXPECT_EQ(after({}), std::nullopt);

  using namespace std::chrono;
  sys_seconds now = sys_days(year{2015} / October / 21) + hours(7) + minutes(28);
  struct Case {
    const char* text;
    std::optional<nanoseconds> want;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:10 GMT", nanoseconds(10s)},
      {"Wednesday, 21-Oct-15 07:28:20 GMT", nanoseconds(20s)},
      {"Wed Oct 21 07:28:30 2015", nanoseconds(30s)},
      {"Wed Oct  1 07:28:00 2015", nanoseconds(-hours(24 * 20))},
      {"Wed, 21 Oct 2015 07:27:00 GMT", nanoseconds(-60s)},  // in the past: negative
      {"  12  ", nanoseconds(12s)},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:10 UTC", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:10 GMT", std::nullopt},
      {"21 Oct 2015", std::nullopt},
      // Further away than nanoseconds reach: held at the ends of the range.
      {"Sun Nov  6 08:49:37 3194", nanoseconds::max()},
      {"Sat, 01 Jan 1700 00:00:00 GMT", nanoseconds::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.text, now), c.want) << c.text;
}

TEST(StringOrIntJSON, ReadAndWrite) {
  EXPECT_EQ(StringOrInt::fromJSON(R"("a")")->String, "a");
  EXPECT_EQ(StringOrInt::fromJSON("-4")->Int, -4);
  EXPECT_EQ(*StringOrInt::fromJSON("null"), StringOrInt{});
  EXPECT_EQ(StringOrInt::fromJSON(R"( {"k":[1]} )")->Unknown, R"({"k":[1]})");
  EXPECT_FALSE(StringOrInt::fromJSON("1.5"));
  EXPECT_FALSE(StringOrInt::fromJSON("18446744073709551615"));
  EXPECT_EQ(StringOrInt{}.toJSON(), "null");
  EXPECT_EQ(StringOrInt::fromJSON("7")->toJSON(), "7");
  EXPECT_EQ(StringOrInt::fromJSON("[ true ]")->toJSON(), "[ true ]");
}

// A service error read off the wire keeps its headers, request id and body.
TEST(NewAPIError, FromTheWire) {
  testing::TestServer s;
  s.push(testing::Reply::json(422, R"({"detail":[{"loc":["body","input"],"msg":"Field required","type":"missing"}]})")
             .header("x-request-id", "rq-7"));
  Client c = New("k", {WithBaseURL(s.url())});
  nlohmann::json body = nlohmann::json::object();
  auto r = c.Do(Context::background(), "POST", "/extract", {}, &body);
  ASSERT_FALSE(r);
  const APIError* e = r.error().as<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(r.error().message(), "zelvora: POST /extract: 422: Field required (request id rq-7)");
  EXPECT_EQ(e->Path, "/extract");
  EXPECT_EQ(e->Header.get("Content-Type"), "application/json");
  ASSERT_EQ(e->Validation.size(), 1u);
  EXPECT_EQ(e->Validation[0].Loc[1].String, "input");
  EXPECT_EQ(s.requestCount(), 1u);
}

}  // namespace
}  // namespace zelvora
