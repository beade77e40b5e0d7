// The emulator driven over HTTP, as the program and the tests see it.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "pdf.h"
#include "s3/s3client.h"
#include "s3server.h"
#include "tlscert.h"

namespace zelvora::emulator {
namespace {

using nlohmann::json;

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.keys = {"k1", "k2"};
    server = std::make_unique<Server>(o);
    auto st = server->start();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    base = server->addresses().api;
  }

  httplib::Client client(bool key = true) const {
    httplib::Client c(base);
    c.set_read_timeout(20, 0);
    if (key) c.set_default_headers({{"Authorization", "Bearer k1"}});
    return c;
  }

  json post(const std::string& path, const json& body, int want = 200) {
    auto r = client().Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, want) << path << ": " << r->body;
    return json::parse(r->body, nullptr, false);
  }

  json get(const std::string& path, int want = 200) {
    auto r = client().Get(path);
    EXPECT_TRUE(r) << path;
    if (!r) return json();
    EXPECT_EQ(r->status, want) << path << ": " << r->body;
    return json::parse(r->body, nullptr, false);
  }

  void control(const std::string& what, const json& body) {
    auto r = client(false).Post("/_emulator/" + what, body.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << what << ": " << r->body;
  }

  std::string upload(const std::string& name, const std::string& bytes) {
    httplib::MultipartFormDataItems items = {{"file", bytes, name, "application/octet-stream"}};
    auto r = client().Post("/upload?extension=" + name.substr(name.rfind('.') + 1), items);
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body).value("file_id", "");
  }

  json requests() {
    auto r = client(false).Get("/_emulator/requests");
    return r ? json::parse(r->body) : json();
  }

  std::unique_ptr<Server> server;
  std::string base;
};

std::string samplePdf() {
  return writePdf({"# Invoice\nVendor: Acme Corp\nInvoice Number: INV-001\nTotal: 1234.50",
                   "Line items\nItem: bolts\nAmount: 10", "Terms\nPayment due within 30 days"},
                  "Sample invoice");
}

TEST_F(EmulatorTest, AddressesVersionAndKeys) {
  const Addresses& a = server->addresses();
  EXPECT_TRUE(std::regex_match(a.api, std::regex(R"(http://127\.0\.0\.1:\d+)"))) << a.api;
  EXPECT_EQ(a.docs, a.api + "/docs");
  EXPECT_EQ(a.signin, a.api + "/studio-api");
  EXPECT_EQ(a.studio, a.api + "/studio");

  auto v = client(false).Get("/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  EXPECT_TRUE(json::parse(v->body).is_string());

  auto missing = client(false).Get("/jobs");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 401);
  EXPECT_TRUE(json::parse(missing->body)["detail"].is_string());
  httplib::Client wrong(base);
  wrong.set_default_headers({{"Authorization", "Bearer nope"}});
  auto invalid = wrong.Get("/jobs");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 401);
  EXPECT_EQ(json::parse(invalid->body)["detail"], "Invalid API key");
  EXPECT_FALSE(invalid->get_header_value("X-Request-ID").empty());

  auto unknown = client().Get("/nothing-here");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(EmulatorTest, UploadedPdfParsesToItsRealTextPerPage) {
  std::string id = upload("invoice.pdf", samplePdf());
  ASSERT_EQ(id.rfind("zelvora://", 0), 0u) << id;
  json r = post("/parse", {{"input", id}});
  ASSERT_EQ(r["result"]["chunks"].size(), 3u);
  EXPECT_EQ(r["result"]["chunks"][0]["content"], "# Invoice\n\nVendor: Acme Corp\n\nInvoice Number: INV-001\n\nTotal: 1234.50");
  EXPECT_EQ(r["result"]["chunks"][2]["content"], "Terms Payment due within 30 days");
  EXPECT_EQ(r["usage"]["num_pages"], 3);
  std::string job = r["job_id"];
  // A jobid:// handle reuses that parse.
  json ex = post("/extract", {{"input", "jobid://" + job},
                              {"instructions", {{"schema", {{"type", "object"}, {"properties", {{"total", {{"type", "number"}}}}}}}}}});
  EXPECT_EQ(ex["result"][0]["total"], 1234.5);
  // The job page in the studio shows the blocks.
  auto page = client(false).Get("/studio/job/" + job);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Vendor: Acme Corp"), std::string::npos);
}

// The log says which document each request is about, so a test can count
// the requests made for every input.
TEST_F(EmulatorTest, TheLogNamesTheDocumentOfEachRequest) {
  std::string id = upload("doc7.txt", "seven");
  post("/parse", {{"input", id}});
  post("/parse_async", {{"input", id}});
  post("/edit", {{"document_url", id}, {"edit_instructions", "x"}});
  post("/parse", {{"input", "jobid://nope"}}, 404);
  get("/jobs");
  std::vector<std::string> docs;
  json log = requests();
  for (const auto& e : log["requests"]) docs.push_back(e["op"].get<std::string>() + " " + e["document"].get<std::string>());
  EXPECT_EQ(docs, (std::vector<std::string>{"upload doc7.txt", "parse doc7.txt", "parse_async doc7.txt", "edit doc7.txt",
                                            "parse jobid://nope", "jobs "}));
}

TEST_F(EmulatorTest, BodiesAreCheckedAgainstTheApiDescription) {
  std::string id = upload("a.txt", "hello");
  json r = post("/parse", {{"input", id}, {"unknown_thing", 1}, {"settings", {{"model", "r-2"}, {"force_ocr", "yes"}}}}, 422);
  ASSERT_TRUE(r["detail"].is_array());
  std::set<std::string> got;
  for (const auto& p : r["detail"]) got.insert(p["loc"].dump() + " " + p["type"].get<std::string>());
  EXPECT_EQ(got, (std::set<std::string>{R"(["body","unknown_thing"] extra_forbidden)", R"(["body","settings","model"] enum)",
                                        R"(["body","settings","force_ocr"] bool_type)"}));
  json missing = post("/split", {{"input", id}}, 422);
  EXPECT_EQ(missing["detail"][0]["loc"], json::parse(R"(["body","split_description"])"));
  EXPECT_EQ(missing["detail"][0]["type"], "missing");
  json item = post("/split", {{"input", id}, {"split_description", {{{"description", "x"}}}}}, 422);
  EXPECT_EQ(item["detail"][0]["loc"], json::parse(R"(["body","split_description",0,"name"])"));
  json notJSON = json::parse(client().Post("/parse", "{nope", "application/json")->body);
  EXPECT_EQ(notJSON["detail"][0]["type"], "json_invalid");
  json badInput = post("/parse", {{"input", "report.pdf"}}, 422);
  EXPECT_EQ(badInput["detail"][0]["loc"], json::parse(R"(["body","input"])"));
}

// Deep bodies are refused with the limit named, on every service, and the
// server keeps answering (echoing one back once overflowed its stack).
TEST_F(EmulatorTest, DeeplyNestedBodiesAreRefused) {
  std::string deep = "{\"input\":\"zelvora://x\",\"extra\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto r = client().Post("/parse", deep, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body)["detail"][0]["msg"], "JSON decode error: JSON value nested deeper than 1000 levels");
  auto ctl = client(false).Post("/_emulator/script", deep, "application/json");
  ASSERT_TRUE(ctl);
  EXPECT_EQ(ctl->status, 400);
  EXPECT_EQ(json::parse(ctl->body)["detail"], "control: the body must be a JSON object: JSON value nested deeper than 1000 levels");
  auto signin = client(false).Post("/studio-api/deviceAuth/deviceCode", deep, "application/json");
  ASSERT_TRUE(signin);
  EXPECT_EQ(signin->status, 400);
  EXPECT_TRUE(client().Get("/version"));
}

// Every call the control index lists is one the control interface answers;
// other paths and other methods on a listed path are refused by name.
TEST_F(EmulatorTest, ControlIndexListsTheCallsItAnswers) {
  auto send = [&](const std::string& method, const std::string& path) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    if (method != "GET") {
      req.body = "{}";
      req.set_header("Content-Type", "application/json");
    }
    return client(false).send(req);
  };
  auto index = client(false).Get("/_emulator");
  ASSERT_TRUE(index);
  json calls = json::parse(index->body)["endpoints"];
  ASSERT_GE(calls.size(), 10u);
  for (const auto& c : calls) {
    std::string call = c.get<std::string>();
    std::string method = call.substr(0, call.find(' '));
    std::string path = call.substr(call.find(' ') + 1);
    path = path.substr(0, path.find('?'));
    // {a|b}: the first choice; {id}: a job that does not exist.
    if (auto open = path.find('{'); open != std::string::npos) {
      std::string inner = path.substr(open + 1, path.find('}') - open - 1);
      path.replace(open, inner.size() + 2, inner == "id" ? "no-such-job" : inner.substr(0, inner.find('|')));
    }
    auto r = send(method, "/_emulator/" + path);
    ASSERT_TRUE(r) << call;
    EXPECT_NE(r->status, 404) << call << ": " << r->body;
  }

  struct Refused {
    std::string method, path;
    int status;
    std::string detail;
  };
  for (const Refused& t : std::vector<Refused>{
           {"POST", "/_emulator/nothing", 404, "control: no such operation: POST /_emulator/nothing"},
           {"GET", "/_emulator/script", 404, "control: no such operation: GET /_emulator/script"},
           {"PUT", "/_emulator/reset", 404, "control: no such operation: PUT /_emulator/reset"},
           {"POST", "/_emulator/device", 404, "control: no such operation: POST /_emulator/device"},
           {"POST", "/_emulator/jobs/no-such-job/script", 400, "control: no job no-such-job"},
           {"POST", "/_emulator/device/wave", 400, "control: no device login has started"},
       }) {
    auto r = send(t.method, t.path);
    ASSERT_TRUE(r) << t.path;
    EXPECT_EQ(r->status, t.status) << t.method << " " << t.path;
    EXPECT_EQ(json::parse(r->body)["detail"], t.detail) << t.method << " " << t.path;
  }
}

TEST_F(EmulatorTest, AsyncJobFollowsItsScriptedCourse) {
  std::string id = upload("n.md", "# Notes\nVendor: Acme");
  control("jobs/script", {{"op", "parse"}, {"polls", 2}, {"progress", {0.25, 0.75}}});
  json ticket = post("/parse_async", {{"input", id}});
  ASSERT_EQ(ticket.size(), 2u) << ticket;
  EXPECT_EQ(ticket["status"], "Pending");
  std::string job = ticket["job_id"];
  json p1 = get("/job/" + job);
  EXPECT_EQ(p1["status"], "Pending");
  EXPECT_EQ(p1["progress"], 0.25);
  EXPECT_FALSE(p1.contains("result"));
  EXPECT_EQ(get("/job/" + job)["progress"], 0.75);
  json done = get("/job/" + job + "?include_metadata=true");
  EXPECT_EQ(done["status"], "Completed");
  EXPECT_EQ(done["type"], "Parse");
  EXPECT_EQ(done["result"]["response_type"], "parse");
  EXPECT_EQ(json::parse(done["raw_config"].get<std::string>())["input"], id);
  EXPECT_FALSE(get("/job/" + job).contains("raw_config"));

  // Failures: an error object, then only a reason.
  control("jobs/script", {{"error", {{"code", 7}, {"name", "DOCUMENT_CORRUPTED"}, {"message", "bad pages"}}}});
  control("jobs/script", {{"reason", "ran out of time"}, {"polls", 1}});
  std::string f1 = post("/parse", {{"input", id}})["job_id"];
  std::string f2 = post("/parse_async", {{"input", id}})["job_id"];
  json r1 = get("/job/" + f1);
  EXPECT_EQ(r1["status"], "Failed");
  EXPECT_EQ(r1["error"]["name"], "DOCUMENT_CORRUPTED");
  EXPECT_EQ(get("/job/" + f2)["status"], "Pending");
  json r2 = get("/job/" + f2);
  EXPECT_EQ(r2["status"], "Failed");
  EXPECT_EQ(r2["reason"], "ran out of time");
  EXPECT_FALSE(r2.contains("error"));

  // Cancel a waiting job; a finished one cannot be cancelled; delete removes it.
  control("jobs/script", {{"polls", 5}});
  std::string c = post("/extract_async", {{"input", id},
                                          {"instructions", {{"schema", {{"type", "object"}, {"properties", json::object()}}}}}})["job_id"];
  post("/cancel/" + c, json::object());
  json cancelled = get("/job/" + c);
  EXPECT_EQ(cancelled["status"], "Failed");
  EXPECT_EQ(cancelled["error"]["name"], "JOB_CANCELLED");
  EXPECT_EQ(post("/cancel/" + job, json::object(), 400)["error"]["name"], "INVALID_REQUEST");
  EXPECT_EQ(post("/cancel/none", json::object(), 404)["error"]["name"], "JOB_NOT_FOUND");
  auto del = client().Delete("/job/" + job);
  ASSERT_TRUE(del);
  EXPECT_EQ(json::parse(del->body)["job_id"], job);
  EXPECT_EQ(get("/job/" + job, 404)["error"]["name"], "JOB_NOT_FOUND");
}

TEST_F(EmulatorTest, JobListPagesWithCursorsAndLeavesConfigsOut) {
  std::string id = upload("n.txt", "text");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(post("/parse", {{"input", id}})["job_id"]);
  json p1 = get("/jobs?limit=2&exclude_configs=true");
  ASSERT_EQ(p1["jobs"].size(), 2u);
  EXPECT_EQ(p1["jobs"][0]["job_id"], ids[4]);  // newest first
  EXPECT_FALSE(p1["jobs"][0].contains("raw_config"));
  EXPECT_EQ(p1["jobs"][0]["status"], "Completed");
  std::string cursor = p1["next_cursor"];
  json p2 = get("/jobs?limit=2&cursor=" + cursor);
  EXPECT_EQ(p2["jobs"][0]["job_id"], ids[2]);
  EXPECT_TRUE(p2["jobs"][0]["raw_config"].is_string());
  json p3 = get("/jobs?limit=2&cursor=" + p2["next_cursor"].get<std::string>());
  EXPECT_EQ(p3["jobs"].size(), 1u);
  EXPECT_FALSE(p3.contains("next_cursor"));
  EXPECT_EQ(get("/jobs?limit=500", 422)["detail"][0]["loc"], json::parse(R"(["query","limit"])"));
}

TEST_F(EmulatorTest, LargeOrScriptedResultsComeBackAsSignedLinks) {
  std::string id = upload("n.md", "# Title\nsome text");
  control("jobs/script", {{"url_result", true}, {"ticket", false}});
  json r = post("/parse", {{"input", id}});
  ASSERT_EQ(r["result"]["type"], "url") << r;
  std::string url = r["result"]["url"];
  ASSERT_EQ(url.rfind(base + "/_storage/", 0), 0u) << url;
  httplib::Client plain(base);  // no key needed
  auto got = plain.Get(url.substr(base.size()));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(json::parse(got->body)["chunks"][0]["content"], "# Title\n\nsome text");
  auto tampered = plain.Get(url.substr(base.size(), url.size() - base.size() - 1) + (url.back() == '0' ? "1" : "0"));
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->status, 403);

  // Over the size threshold, without a script; citations go the same way.
  control("config", {{"url_threshold", 10}});
  json ex = post("/extract", {{"input", id},
                              {"instructions", {{"schema", {{"type", "object"}, {"properties", {{"title", {{"type", "string"}}}}}}}}},
                              {"settings", {{"citations", {{"enabled", true}}}}}});
  EXPECT_EQ(ex["result"]["type"], "url");
  EXPECT_EQ(ex["citations"]["type"], "url");
}

TEST_F(EmulatorTest, EditGivesADownloadableEditedCopy) {
  std::string id = upload("invoice.pdf", samplePdf());
  json r = post("/edit", {{"document_url", id}, {"edit_instructions", "set Total to 99.00"}});
  std::string url = r["document_url"];
  ASSERT_EQ(url.rfind(base, 0), 0u) << r;
  auto got = httplib::Client(base).Get(url.substr(base.size()));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  auto pdf = readPdf(got->body);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_NE(pdf->pages[0].text.find("Total: 99.00"), std::string::npos) << pdf->pages[0].text;
  // The edited copy's address is a document the emulator itself can parse.
  json again = post("/parse", {{"input", url}});
  EXPECT_NE(again["result"]["chunks"][0]["content"].get<std::string>().find("Total: 99.00"), std::string::npos);
  json outside = post("/parse", {{"input", "https://example.com/a.pdf"}}, 400);
  EXPECT_EQ(outside["error"]["name"], "URL_FETCH_FAILED");
}

TEST_F(EmulatorTest, DocsIndexUsesTheCalledBaseAndPagesAreMarkdown) {
  for (std::string prefix : {"/docs", ""}) {
    auto idx = client(false).Get(prefix + "/llms.txt");
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->status, 200);
    std::string b = base + prefix;
    std::regex line("- \\[(.+?)\\]\\(" + std::regex_replace(b, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)") +
                    "/(.+?)\\.md\\)(:\\s*(.*))?");
    int entries = 0;
    std::string firstSlug;
    std::istringstream in(idx->body);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_match(l, m, line)) {
        if (!entries++) firstSlug = m[2];
      }
    }
    EXPECT_GE(entries, 8) << idx->body;
    auto page = client(false).Get(prefix + "/" + firstSlug + ".md");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body.rfind("# ", 0), 0u);
  }
  auto chunking = client(false).Get("/docs/configs/parse/chunking-methods.md");
  ASSERT_TRUE(chunking);
  EXPECT_NE(chunking->body.find("chunk_mode"), std::string::npos);
  EXPECT_EQ(client(false).Get("/docs/nope.md")->status, 404);
}

TEST_F(EmulatorTest, DeviceLoginRoundTrips) {
  auto c = client(false);
  auto start = [&] {
    auto r = c.Post("/studio-api/deviceAuth/deviceCode", R"({"clientInfo":{"cli_version":"0.2.0","hostname":"h","os":"linux amd64"}})",
                    "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return json::parse(r->body);
  };
  auto poll = [&](const std::string& code, int* status) {
    auto r = c.Post("/studio-api/deviceAuth/poll", json{{"device_code", code}}.dump(), "application/json");
    *status = r ? r->status : 0;
    return r ? json::parse(r->body) : json();
  };
  control("config", {{"device_interval", 1}});
  json d = start();
  EXPECT_EQ(d["interval"], 1);
  EXPECT_EQ(d["expires_in"], 600);
  std::string code = d["device_code"], user = d["user_code"];
  EXPECT_EQ(d["verification_uri_complete"], base + "/studio/device?user_code=" + user);
  int status = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(poll(code, &status)["status"], "pending");
  control("device/slow_down", json::object());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(poll(code, &status)["error"], "slow_down");
  EXPECT_EQ(status, 400);
  // The approval page, then its Approve button.
  auto pageR = c.Get("/studio/device?user_code=" + user);
  ASSERT_TRUE(pageR);
  EXPECT_NE(pageR->body.find(user), std::string::npos);
  EXPECT_NE(pageR->body.find("linux amd64"), std::string::npos);
  auto approve = c.Post("/studio/device/approve", "user_code=" + user, "application/x-www-form-urlencoded");
  ASSERT_TRUE(approve);
  EXPECT_EQ(approve->status, 200) << approve->body;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  json ok = poll(code, &status);
  EXPECT_EQ(ok["status"], "approved");
  EXPECT_EQ(ok["api_key"], "k1");

  for (std::string action : {"deny", "expire"}) {
    json d2 = start();
    control("device/" + action, json::object());  // the latest login
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(poll(d2["device_code"], &status)["status"], action == "deny" ? "denied" : "expired");
  }
}

// Seeded random faults: every kind happens, and the same seed gives the
// same sequence of outcomes.
TEST_F(EmulatorTest, RandomFaultsFollowTheirSeed) {
  auto outcomes = [&] {
    control("faults", {{"seed", 7}, {"path", "/version"}, {"unavailable", 0.25}, {"drop", 0.25}, {"truncate", 0.25},
                       {"slow", 0.25}, {"slow_ms", 1}});
    std::string seen;
    for (int i = 0; i < 40; ++i) {
      auto r = client().Get("/version");
      seen += !r ? 'x' : r->status == 503 ? 'u' : 'o';  // a cut answer fails to read, like a dropped one
    }
    return seen;
  };
  std::string first = outcomes();
  EXPECT_EQ(outcomes(), first);
  json f = get("/_emulator/stats")["faults"];  // counted since the faults were set
  auto count = [&](char c) { return static_cast<int>(std::count(first.begin(), first.end(), c)); };
  EXPECT_EQ(f["unavailable"].get<int>(), count('u'));
  EXPECT_EQ(f["drop"].get<int>() + f["truncate"].get<int>(), count('x'));
  EXPECT_EQ(f["slow"].get<int>(), count('o'));
  for (const char* kind : {"unavailable", "drop", "truncate", "slow"}) EXPECT_GT(f[kind].get<int>(), 0) << kind;
  EXPECT_EQ(client(false).Post("/_emulator/faults", R"({"drop":0.8,"slow":0.8})", "application/json")->status, 400);
  auto off = client(false).Delete("/_emulator/faults");
  ASSERT_TRUE(off);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(client().Get("/version")->status, 200);
}

TEST_F(EmulatorTest, ScriptedFaultsHappenAndAreLogged) {
  control("script", {{"method", "GET"},
                     {"path", "/jobs"},
                     {"status", 503},
                     {"json", {{"detail", "busy"}}},
                     {"should_retry", "true"},
                     {"retry_after", "2"},
                     {"times", 2}});
  for (int i = 0; i < 2; ++i) {
    auto r = client().Get("/jobs");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->get_header_value("x-should-retry"), "true");
    EXPECT_EQ(r->get_header_value("Retry-After"), "2");
    EXPECT_EQ(json::parse(r->body)["detail"], "busy");
  }
  EXPECT_EQ(client().Get("/jobs")->status, 200);  // used up

  control("script", {{"path", "/version"}, {"close", true}});
  auto closed = client().Get("/version");
  EXPECT_FALSE(closed);  // no reply at all
  control("script", {{"path", "/version"}, {"status", 200}, {"json", std::string(200, 'x')}, {"truncate", true}});
  auto cut = client().Get("/version");
  EXPECT_TRUE(!cut || cut->body.size() < 202);
  EXPECT_EQ(client().Get("/version")->status, 200);  // still alive

  control("script", {{"path", "/job/*"}, {"status", 429}, {"json", {{"error", {{"name", "RATE_LIMIT"}}}}}, {"retry_after_ms", "1.5"}});
  auto limited = client().Get("/job/whatever");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->get_header_value("Retry-After-Ms"), "1.5");

  json log = requests();
  std::vector<int> statuses;
  for (const auto& e : log["requests"]) statuses.push_back(e["status"]);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 0, 200, 200, 429}));  // 0: dropped
  const json& first = log["requests"][0];
  EXPECT_EQ(first["method"], "GET");
  EXPECT_EQ(first["path"], "/jobs");
  EXPECT_EQ(first["headers"]["authorization"], "Bearer **");  // never the whole key
  EXPECT_EQ(first["key_valid"], true);
  EXPECT_GE(log["connections"].get<int>(), 3);
}

TEST_F(EmulatorTest, LatencyAndDelaysAreAtLeastWhatWasSet) {
  // Lower bounds only: a loaded machine may always be slower.
  auto timed = [&](const std::string& path) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = client().Get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  control("latency", {{"op", "version"}, {"ms", 300}});
  EXPECT_GE(timed("/version"), 300);
  control("latency", {{"op", "*"}, {"ms", 200}});
  control("script", {{"path", "/jobs"}, {"delay_ms", 150}});
  EXPECT_GE(timed("/jobs"), 350);  // "*" latency plus the scripted delay; the reply itself is the real one
  control("latency", {{"op", "version"}, {"ms", 0}});
  control("latency", {{"op", "*"}, {"ms", 0}});
  json log = requests();
  EXPECT_EQ(log["requests"].back()["op"], "jobs");
  EXPECT_EQ(log["requests"].back()["status"], 200);
}

// The throttle caps each key's API requests in flight (429 beyond, with the
// Retry-After it was given), optionally per second, and all keys together
// (503 beyond); it meters only the API, and a call without a limit turns it off.
TEST_F(EmulatorTest, ThrottleRefusesBeyondItsLimitsWithRetryAfter) {
  struct reply {
    int status = 0;
    std::string name, retryAfter, retryAfterMs;
  };
  auto getAs = [&](const std::string& key, const std::string& path) {
    httplib::Client c(base);
    c.set_read_timeout(30, 0);
    c.set_default_headers({{"Authorization", "Bearer " + key}});
    auto r = c.Get(path);
    reply out;
    if (!r) return out;
    out.status = r->status;
    out.retryAfter = r->get_header_value("Retry-After");
    out.retryAfterMs = r->get_header_value("Retry-After-Ms");
    json b = json::parse(r->body, nullptr, false);
    if (b.is_object() && b.contains("error")) out.name = b["error"].value("name", "");
    return out;
  };
  // Requests started together, each held for the latency of "jobs".
  auto together = [&](const std::vector<std::string>& keys) {
    std::vector<reply> out(keys.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&, i] { out[i] = getAs(keys[i], "/jobs"); });
    for (auto& t : threads) t.join();
    return out;
  };
  auto count = [](const std::vector<reply>& rs, int status) {
    return std::count_if(rs.begin(), rs.end(), [&](const reply& r) { return r.status == status; });
  };
  control("latency", {{"op", "jobs"}, {"ms", 1500}});

  control("throttle", {{"max_in_flight", 2}, {"retry_after", 3}});
  auto rs = together({"k1", "k1", "k1", "k1", "k1", "k1", "k2"});
  EXPECT_EQ(count(rs, 200), 3);  // two of k1's and k2's own
  EXPECT_EQ(count(rs, 429), 4);
  EXPECT_EQ(rs.back().status, 200);  // another key has a cap of its own
  for (const auto& r : rs) {
    if (r.status != 429) continue;
    EXPECT_EQ(r.name, "RATE_LIMIT");
    EXPECT_EQ(r.retryAfter, "3");
    EXPECT_EQ(r.retryAfterMs, "");
  }
  json stats = get("/_emulator/stats");
  EXPECT_EQ(stats["peak_in_flight"], 2);
  EXPECT_EQ(stats["throttled"], 4);
  int refusedInLog = 0;
  json log = requests();
  for (const auto& e : log["requests"]) {
    if (e["status"] != 429) continue;
    ++refusedInLog;
    EXPECT_LT(e["done_ms"].get<double>() - e["t_ms"].get<double>(), 1500);  // refused at once
  }
  EXPECT_EQ(refusedInLog, 4);

  // Per second, with the delay in milliseconds only; /version is not metered.
  control("latency", {{"op", "jobs"}, {"ms", 0}});
  control("throttle", {{"rps", 3}, {"retry_after", 0}, {"retry_after_ms", 250}});
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(getAs("k1", "/jobs").status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429}));
  auto limited = getAs("k1", "/jobs");
  EXPECT_EQ(limited.retryAfterMs, "250");
  EXPECT_EQ(limited.retryAfter, "");
  EXPECT_EQ(getAs("k1", "/version").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(getAs("k1", "/jobs").status, 200);  // a new second

  // Under load for all keys together: 503 with the default Retry-After.
  control("latency", {{"op", "jobs"}, {"ms", 1500}});
  control("throttle", {{"overload_in_flight", 1}});
  rs = together({"k1", "k2"});
  EXPECT_EQ(count(rs, 200), 1);
  EXPECT_EQ(count(rs, 503), 1);
  for (const auto& r : rs) {
    if (r.status != 503) continue;
    EXPECT_EQ(r.name, "SERVICE_UNAVAILABLE");
    EXPECT_EQ(r.retryAfter, "1");
  }
  EXPECT_EQ(get("/_emulator/stats")["overloaded"], 1);

  control("throttle", json::object());
  rs = together({"k1", "k1", "k1"});
  EXPECT_EQ(count(rs, 200), 3);
  auto bad = client(false).Post("/_emulator/throttle", R"({"max_in_flight": -1})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(EmulatorTest, ServesManyRequestsAtOnce) {
  control("script", {{"path", "/version"}, {"delay_ms", 1500}, {"times", 0}});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&] {
      httplib::Client c(base);
      c.set_read_timeout(30, 0);
      auto r = c.Get("/version");
      if (r && r->status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 64);
  json log = requests();
  ASSERT_EQ(log["requests"].size(), 64u);
  double first = 1e18, last = 0;
  for (const auto& e : log["requests"]) {
    first = std::min(first, e["t_ms"].get<double>());
    last = std::max(last, e["t_ms"].get<double>());
  }
  // Had the requests waited for one another, arrivals would be 1.5 s apart.
  EXPECT_LT(last - first, 1500);
  EXPECT_GE(log["connections"].get<int>(), 64);
}

TEST_F(EmulatorTest, SurvivesMalformedRequestsAndAbruptDisconnects) {
  // A loopback connection to the emulator that has sent bytes.
  auto rawConnect = [&](const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server->port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_GT(write(fd, bytes.data(), bytes.size()), 0);
    return fd;
  };
  auto rawSend = [&](const std::string& bytes) { close(rawConnect(bytes)); };
  // A POST without Content-Length has no body: answered, not refused.
  {
    int fd = rawConnect("POST /cancel/nojob HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer k1\r\nConnection: close\r\n\r\n");
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
    EXPECT_NE(reply.find("JOB_NOT_FOUND"), std::string::npos);
  }
  rawSend("GARBAGE\r\n\r\n");
  rawSend("POST /parse HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{\"input\":");
  rawSend(std::string(20000, 'A') + "\r\n\r\n");
  rawSend("POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer k1\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
          "Content-Length: 50\r\n\r\n--zz\r\nbroken");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto r = client().Get("/version");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// With --allow-fetch the emulator fetches input addresses from the servers
// named (here an s3rver holding a document behind a presigned address),
// logs each fetch without the address's query, and still refuses every
// other address.
TEST(EmulatorAllowFetch, FetchesPresignedAddressesOfAllowedServersOnly) {
  s3Server store;
  if (store.unavailable()) GTEST_SKIP() << "npm is not installed, so s3rver cannot run: " << store.error();
  ASSERT_TRUE(store.ok()) << store.error();
  zelvora::HTTPClient http;
  s3::S3Settings settings;
  settings.credentials = {s3Server::accessKeyId, s3Server::secretAccessKey, ""};
  settings.endpoint = s3::Endpoint{"http", "127.0.0.1:" + std::to_string(store.port())};
  settings.pathStyle = true;
  s3::S3Client bucket(http, settings);
  const std::string pdf = samplePdf();
  ASSERT_TRUE(bucket.put(Context(), {"docs", "in/invoice 1.pdf"}, pdf));
  ASSERT_TRUE(bucket.put(Context(), {"docs", "in/big.txt"}, std::string(pdf.size() + 5000, 'x')));
  auto presigned = [&](const std::string& key) { return *bucket.presignGet({"docs", key}, std::chrono::hours(1)); };

  Options o;
  o.keys = {"k1"};
  o.allowFetch = {store.hostPort()};
  o.maxUpload = pdf.size() + 100;
  Server emu(o);
  ASSERT_TRUE(emu.start());
  httplib::Client c(emu.addresses().api);
  c.set_read_timeout(30, 0);
  c.set_default_headers({{"Authorization", "Bearer k1"}});
  auto parse = [&](const std::string& input) {
    auto r = c.Post("/parse", json{{"input", input}}.dump(), "application/json");
    return r ? std::make_pair(r->status, json::parse(r->body, nullptr, false)) : std::make_pair(0, json());
  };

  auto [status, parsed] = parse(presigned("in/invoice 1.pdf"));
  ASSERT_EQ(status, 200) << parsed;
  EXPECT_EQ(parsed["result"]["chunks"].size(), 3u);
  EXPECT_NE(parsed["result"]["chunks"][0]["content"].get<std::string>().find("Vendor: Acme Corp"), std::string::npos);

  const std::string storeBase = store.endpoint() + "/docs/in/";
  struct Refusal {
    const char* name;
    std::string input;
    int status;
    std::string error, message;
  } refusals[] = {
      {"a missing object", presigned("in/missing.pdf"), 400, "URL_FETCH_FAILED",
       "Fetching " + storeBase + "missing.pdf failed: 404"},
      {"too large", presigned("in/big.txt"), 413, "DOCUMENT_TOO_LARGE",
       "The document at " + storeBase + "big.txt exceeds the limit of " + std::to_string(o.maxUpload) + " bytes"},
      {"another port", "http://127.0.0.1:" + std::to_string(store.port() == 65535 ? 1 : store.port() + 1) +
                           "/docs/x.pdf?X-Amz-Signature=abc",
       400, "URL_FETCH_FAILED", "only reaches its own addresses and those of --allow-fetch"},
      {"another host", "https://example.com/docs/in/a.pdf?X-Amz-Signature=abc", 400, "URL_FETCH_FAILED",
       "The emulator cannot fetch https://example.com/docs/in/a.pdf: "},
  };
  for (const auto& r : refusals) {
    auto [st, body] = parse(r.input);
    EXPECT_EQ(st, r.status) << r.name << ": " << body;
    EXPECT_EQ(body["error"]["name"], r.error) << r.name;
    std::string message = body["error"].value("message", "");
    EXPECT_NE(message.find(r.message), std::string::npos) << r.name << ": " << message;
    EXPECT_EQ(message.find("X-Amz-"), std::string::npos) << r.name << ": " << message;
  }

  // One "fetch" entry per fetch: the address without its query, the status
  // and the bytes; no upload.
  auto log = httplib::Client(emu.addresses().api).Get("/_emulator/requests");
  ASSERT_TRUE(log);
  std::vector<std::string> fetches;
  std::vector<std::int64_t> sizes;
  json entries = json::parse(log->body)["requests"];
  for (const auto& e : entries) {
    EXPECT_NE(e["op"], "upload");
    if (e["op"] != "fetch") continue;
    EXPECT_EQ(e["method"], "GET");
    EXPECT_EQ(e.dump().find("X-Amz-"), std::string::npos) << e;
    fetches.push_back(e["document"].get<std::string>() + " " + std::to_string(e["status"].get<int>()));
    sizes.push_back(e["body_size"].get<std::int64_t>());
  }
  EXPECT_EQ(fetches, (std::vector<std::string>{storeBase + "invoice%201.pdf 200", storeBase + "missing.pdf 404",
                                               storeBase + "big.txt 200"}));
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], static_cast<std::int64_t>(pdf.size()));
  EXPECT_LE(sizes[2], static_cast<std::int64_t>(o.maxUpload));
  emu.stop();

  // Without --allow-fetch the same address is refused as before.
  Options closed;
  closed.keys = {"k1"};
  Server plain(closed);
  ASSERT_TRUE(plain.start());
  httplib::Client pc(plain.addresses().api);
  pc.set_default_headers({{"Authorization", "Bearer k1"}});
  auto refused = pc.Post("/parse", json{{"input", presigned("in/invoice 1.pdf")}}.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body)["error"]["name"], "URL_FETCH_FAILED");
  plain.stop();
}

TEST(EmulatorLimits, OversizedUploadsGetAJsonRefusal) {
  Options o;
  o.maxUpload = 1000;
  Server s(o);
  ASSERT_TRUE(s.start().has_value());
  httplib::Client c(s.addresses().api);
  c.set_default_headers({{"Authorization", "Bearer any"}});
  for (std::size_t size : {2000u, 200000u}) {  // over the limit; over the limit of the whole request
    httplib::MultipartFormDataItems items = {{"file", std::string(size, 'x'), "big.txt", "text/plain"}};
    auto r = c.Post("/upload", items);
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(nlohmann::json::parse(r->body, nullptr, false)["error"]["name"], "DOCUMENT_TOO_LARGE") << r->body;
  }
}

TEST(EmulatorTLS, ServesHttpsWithAGeneratedCertificate) {
  Options o;
  o.tls = true;
  Server s(o);
  ASSERT_TRUE(s.start().has_value());
  const Addresses& a = s.addresses();
  ASSERT_EQ(a.api.rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_FALSE(a.caFile.empty());
  httplib::Client c(a.api);
  c.set_ca_cert_path(a.caFile.c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Get("/version");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  httplib::Client untrusting(a.api);
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_ca_cert_path("/nonexistent");
  EXPECT_FALSE(untrusting.Get("/version"));
}

TEST(EmulatorTLS, ServesAGivenCertificateAndKey) {
  auto made = makeSelfSigned();
  ASSERT_TRUE(made.has_value());
  std::string dir = ::testing::TempDir();
  std::string cert = dir + "/emu-given-cert.pem", key = dir + "/emu-given-key.pem";
  std::ofstream(cert) << made->certPEM;
  std::ofstream(key) << made->keyPEM;
  Options o;
  o.tls = true;
  o.certFile = cert;
  o.keyFile = key;
  Server s(o);
  ASSERT_TRUE(s.start().has_value());
  EXPECT_EQ(s.addresses().caFile, cert);
  httplib::Client c(s.addresses().api);
  c.set_ca_cert_path(cert.c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Get("/docs/llms.txt");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_NE(r->body.find("(" + s.addresses().docs + "/"), std::string::npos);  // https addresses in the index
  Options bad = o;
  bad.keyFile = "/nonexistent.pem";
  Server broken(bad);
  EXPECT_FALSE(broken.start().has_value());
}

}  // namespace
}  // namespace zelvora::emulator
