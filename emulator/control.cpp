// The control interface (/_emulator/...): how tests script the emulator.
// One row per call in kControlCalls; control() looks the request up there.
#include <string_view>

#include "server_impl.h"

namespace zelvora::emulator {

namespace {

// One control request being answered: its parsed body, what the {...} part
// of its row's path matched, and the replies every call gives.
struct ControlCall {
  Server::Impl& emu;
  const httplib::Request& req;
  httplib::Response& res;
  const json& body;
  std::string arg;

  void ok() { replyJSON(res, 200, {{"ok", true}}); }
  void bad(const std::string& msg) { replyDetail(res, 400, "control: " + msg); }
  // The body's number at key as an int; def when missing or not a number.
  int intOf(const char* key, int def) const {
    auto it = body.find(key);
    return it != body.end() && it->is_number() ? it->get<int>() : def;
  }
};

using ControlHandler = void (*)(ControlCall&);

struct ControlRow {
  std::string_view method;
  std::string_view path;   // below /_emulator/; a {...} part matches any text, "" is the index
  std::string_view query;  // the query it reads, as the index shows it
  ControlHandler handler;
};

// ---- the calls ---------------------------------------------------------------

void listCalls(ControlCall& c);  // the index, which reads the table below

std::string headerValue(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// The headers a reply script sends: "headers" and the retry shorthands.
void readScriptHeaders(const json& body, ReplyScript& s) {
  if (body.contains("headers") && body["headers"].is_object())
    for (const auto& [k, v] : body["headers"].items()) s.headers.push_back({k, headerValue(v)});
  if (body.contains("should_retry")) s.headers.push_back({"x-should-retry", headerValue(body["should_retry"])});
  if (body.contains("retry_after")) s.headers.push_back({"Retry-After", headerValue(body["retry_after"])});
  if (body.contains("retry_after_ms")) s.headers.push_back({"Retry-After-Ms", headerValue(body["retry_after_ms"])});
}

// The body a reply script sends ("json" or "body"), its type and how much of it.
void readScriptBody(const json& body, ReplyScript& s) {
  if (body.contains("json")) {
    s.body = body["json"].dump();
  } else if (body.contains("body") && body["body"].is_string()) {
    s.body = body["body"];
    s.contentType = body.value("content_type", std::string("text/plain"));
  }
  if (body.contains("content_type") && body["content_type"].is_string()) s.contentType = body["content_type"];
  if (body.contains("truncate")) {
    if (body["truncate"].is_boolean()) s.truncate = body["truncate"].get<bool>() ? static_cast<long long>(s.body.size() / 2) : -1;
    else if (body["truncate"].is_number()) s.truncate = body["truncate"].get<long long>();
    if (s.status == 0) s.status = 200;
  }
}

void addReplyScript(ControlCall& c) {
  ReplyScript s;
  s.method = c.body.value("method", std::string());
  s.path = c.body.value("path", std::string());
  if (s.path.empty() || s.path[0] != '/') return c.bad("script needs a \"path\" beginning with /");
  s.status = c.intOf("status", 0);
  s.delayMs = c.intOf("delay_ms", 0);
  s.close = c.body.value("close", false);
  s.times = c.intOf("times", 1);
  readScriptHeaders(c.body, s);
  readScriptBody(c.body, s);
  if (s.status == 0 && (!s.body.empty() || !s.headers.empty())) s.status = 200;
  std::lock_guard lock(c.emu.mu);
  c.emu.replies.push_back(std::move(s));
  c.ok();
}

void clearReplyScripts(ControlCall& c) {
  std::lock_guard lock(c.emu.mu);
  c.emu.replies.clear();
  c.ok();
}

void setLatency(ControlCall& c) {
  std::string op = c.body.value("op", std::string("*"));
  int ms = c.intOf("ms", 0);
  std::lock_guard lock(c.emu.mu);
  if (ms <= 0) c.emu.latency.erase(op);
  else c.emu.latency[op] = ms;
  c.ok();
}

void setFaults(ControlCall& c) {
  Faults f;
  auto rate = [&](const char* key) {
    auto it = c.body.find(key);
    return it != c.body.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  f.unavailable = rate("unavailable");
  f.drop = rate("drop");
  f.truncate = rate("truncate");
  f.slow = rate("slow");
  for (double r : {f.unavailable, f.drop, f.truncate, f.slow}) {
    if (!(r >= 0 && r <= 1)) return c.bad("fault rates must be between 0 and 1");
  }
  if (f.unavailable + f.drop + f.truncate + f.slow > 1) return c.bad("fault rates must add up to at most 1");
  f.slowMs = std::max(0, c.intOf("slow_ms", 0));
  f.path = c.body.value("path", std::string("*"));
  f.rng.seed(c.body.value("seed", std::uint64_t{1}));
  f.on = true;
  std::lock_guard lock(c.emu.mu);
  c.emu.faults = std::move(f);
  c.ok();
}

void clearFaults(ControlCall& c) {
  std::lock_guard lock(c.emu.mu);
  c.emu.faults = Faults{};
  c.ok();
}

// The course a job script sets: polls, progress, failure, result form.
JobScript readJobScript(const ControlCall& c) {
  const json& body = c.body;
  JobScript s;
  s.op = body.value("op", std::string());
  if (s.op.ends_with("_async")) s.op.resize(s.op.size() - 6);
  s.polls = std::max(0, c.intOf("polls", 0));
  if (body.contains("progress") && body["progress"].is_array())
    for (const auto& p : body["progress"])
      if (p.is_number()) s.progress.push_back(p.get<double>());
  s.waitStatus = body.value("wait_status", std::string("Pending"));
  if (body.contains("error") && body["error"].is_object()) {
    s.fail = true;
    s.error = body["error"];
  }
  if (body.contains("reason") && body["reason"].is_string()) {
    s.fail = true;
    s.reason = body["reason"];
  }
  if (body.value("fail", false)) s.fail = true;
  if (body.contains("url_result") && body["url_result"].is_boolean()) s.urlResult = body["url_result"].get<bool>();
  if (body.contains("ticket") && body["ticket"].is_boolean()) s.ticket = body["ticket"].get<bool>();
  s.times = c.intOf("times", 1);
  return s;
}

void addJobScript(ControlCall& c) {
  JobScript s = readJobScript(c);
  std::lock_guard lock(c.emu.mu);
  c.emu.jobScripts.push_back(std::move(s));
  c.ok();
}

// Sets the rest of the course of a job that exists already.
void scriptJob(ControlCall& c) {
  const std::string& id = c.arg;
  JobScript s = readJobScript(c);
  std::lock_guard lock(c.emu.mu);
  auto it = c.emu.jobs.find(id);
  if (it == c.emu.jobs.end()) return c.bad("no job " + id);
  Job& j = *it->second;
  j.pollsBeforeDone = j.polls + s.polls;
  j.progress = s.progress;
  j.waitStatus = s.waitStatus;
  if (s.fail) {
    j.failed = true;
    j.error = s.error.is_object() ? s.error : json();
    j.reason = s.reason;
  }
  c.ok();
}

void actOnDevice(ControlCall& c) {
  std::string err = c.emu.approveDevice(c.body.value("user_code", std::string()), c.arg, c.body);
  if (!err.empty()) return c.bad(err);
  c.ok();
}

void listDevices(ControlCall& c) {
  json list = json::array();
  std::lock_guard lock(c.emu.mu);
  for (const auto& [k, d] : c.emu.devices)
    list.push_back({{"user_code", d.userCode}, {"state", d.state}, {"created", rfc3339(d.created, true)},
                    {"latest", d.userCode == c.emu.latestUserCode}});
  replyJSON(c.res, 200, {{"devices", list}});
}

json logJSON(const LogEntry& e) {
  return {{"seq", e.seq},         {"method", e.method},   {"path", e.path},   {"target", e.target},
          {"query", e.query},     {"op", e.op},           {"headers", e.headers}, {"body_size", e.bodySize},
          {"status", e.status},   {"t_ms", e.tMs},        {"done_ms", e.doneMs}, {"time", e.time},
          {"remote_port", e.remotePort}, {"key_valid", e.keyValid}, {"document", e.document}};
}

void listRequests(ControlCall& c) {
  long long since = std::atoll(c.req.get_param_value("since").c_str());
  json list = json::array();
  std::lock_guard lock(c.emu.mu);
  for (const auto& e : c.emu.log)
    if (e.seq > since) list.push_back(logJSON(e));
  replyJSON(c.res, 200, {{"requests", list}, {"connections", c.emu.connections.load()}});
}

void reportStats(ControlCall& c) {
  Server::Impl& emu = c.emu;
  std::lock_guard lock(emu.mu);
  replyJSON(c.res, 200,
            {{"connections", emu.connections.load()},
             {"requests", emu.nextSeq - 1},
             {"jobs", emu.jobs.size()},
             {"files", emu.files.size()},
             {"peak_in_flight", emu.peakInFlight},
             {"throttled", emu.throttled},
             {"overloaded", emu.overloaded},
             {"faults",
              {{"unavailable", emu.faults.counts[0]}, {"drop", emu.faults.counts[1]}, {"truncate", emu.faults.counts[2]},
               {"slow", emu.faults.counts[3]}}}});
}

void configure(ControlCall& c) {
  const json& body = c.body;
  Server::Impl& emu = c.emu;
  std::lock_guard lock(emu.mu);
  if (body.contains("url_threshold") && body["url_threshold"].is_number())
    emu.urlThreshold = body["url_threshold"].get<std::size_t>();
  if (body.contains("default_polls") && body["default_polls"].is_number()) emu.defaultPolls = body["default_polls"];
  if (body.contains("device_interval") && body["device_interval"].is_number()) emu.deviceInterval = body["device_interval"];
  if (body.contains("device_expires") && body["device_expires"].is_number()) emu.deviceExpires = body["device_expires"];
  if (body.contains("keys") && body["keys"].is_array()) {
    emu.keys.clear();
    for (const auto& k : body["keys"])
      if (k.is_string()) emu.keys.insert(k.get<std::string>());
  }
  c.ok();
}

// Each call states the whole setting: what it leaves out is off (the
// Retry-After default of 1 second aside), and the counters start again.
void setThrottle(ControlCall& c) {
  Throttle t;
  auto number = [&](const char* k, double min, double* to) -> bool {
    auto it = c.body.find(k);
    if (it == c.body.end() || it->is_null()) return true;
    if (!it->is_number() || it->get<double>() < min) return false;
    *to = it->get<double>();
    return true;
  };
  double maxInFlight = 0, rps = 0, overload = 0;
  if (!number("max_in_flight", 0, &maxInFlight) || !number("rps", 0, &rps) ||
      !number("overload_in_flight", 0, &overload) || !number("retry_after", 0, &t.retryAfter) ||
      !number("retry_after_ms", 0, &t.retryAfterMs))
    return c.bad("throttle settings are numbers of 0 or more");
  t.maxInFlight = static_cast<int>(maxInFlight);
  t.rps = static_cast<int>(rps);
  t.overloadInFlight = static_cast<int>(overload);
  std::lock_guard lock(c.emu.mu);
  c.emu.throttle = t;
  c.emu.admitted.clear();
  c.emu.peakInFlight = 0;
  c.emu.throttled = c.emu.overloaded = 0;
  c.ok();
}

void resetEmulator(ControlCall& c) {
  c.emu.resetState();
  c.ok();
}

// ---- the table -----------------------------------------------------------------

// The index comes first and lists every other row, in this order.
constexpr ControlRow kControlCalls[] = {
    {"GET", "", "", listCalls},
    {"POST", "script", "", addReplyScript},
    {"DELETE", "script", "", clearReplyScripts},
    {"POST", "latency", "", setLatency},
    {"POST", "faults", "", setFaults},
    {"DELETE", "faults", "", clearFaults},
    {"POST", "jobs/script", "", addJobScript},
    {"POST", "jobs/{id}/script", "", scriptJob},
    {"POST", "device/{approve|deny|expire|slow_down}", "", actOnDevice},
    {"GET", "devices", "", listDevices},
    {"GET", "requests", "since=N", listRequests},
    {"GET", "stats", "", reportStats},
    {"POST", "config", "", configure},
    {"POST", "throttle", "", setThrottle},
    {"POST", "reset", "", resetEmulator},
};

void listCalls(ControlCall& c) {
  json calls = json::array();
  for (const ControlRow& r : kControlCalls) {
    if (r.path.empty()) continue;
    calls.push_back(std::string(r.method) + " " + std::string(r.path) + (r.query.empty() ? "" : "?" + std::string(r.query)));
  }
  const Addresses& a = c.emu.addrs;
  replyJSON(c.res, 200,
            {{"endpoints", calls},
             {"addresses", {{"api", a.api}, {"docs", a.docs}, {"signin", a.signin}, {"studio", a.studio}}}});
}

// Whether what (the path below /_emulator/) fits pattern; *arg gets what a
// {...} part matched.
bool matchControlPath(std::string_view pattern, std::string_view what, std::string* arg) {
  std::size_t open = pattern.find('{');
  if (open == std::string_view::npos) return pattern == what;
  std::string_view prefix = pattern.substr(0, open);
  std::string_view suffix = pattern.substr(pattern.find('}', open) + 1);
  if (what.size() < prefix.size() + suffix.size() || !what.starts_with(prefix) || !what.ends_with(suffix)) return false;
  *arg = std::string(what.substr(prefix.size(), what.size() - prefix.size() - suffix.size()));
  return true;
}

}  // namespace

void Server::Impl::control(const httplib::Request& req, httplib::Response& res) {
  std::string what = req.path.size() > 10 ? req.path.substr(11) : "";
  auto read = req.body.empty() ? Result<json>(json::object()) : readRequestJSON(req.body);
  if (!read || !read->is_object()) {
    replyDetail(res, 400, "control: the body must be a JSON object" + (read || !read.error().is<JSONTooDeep>() ? "" : ": " + read.error().message()));
    return;
  }
  const json body = std::move(*read);
  for (const ControlRow& r : kControlCalls) {
    std::string arg;
    if (r.method != req.method || !matchControlPath(r.path, what, &arg)) continue;
    ControlCall call{*this, req, res, body, std::move(arg)};
    r.handler(call);
    return;
  }
  replyDetail(res, 404, "control: no such operation: " + req.method + " " + req.path);
}

}  // namespace zelvora::emulator
