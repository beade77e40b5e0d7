// The control interface (/_emulator/...): how tests script the emulator.
#include "server_impl.h"

namespace zelvora::emulator {

namespace {

json logJSON(const LogEntry& e) {
  return {{"seq", e.seq},         {"method", e.method},   {"path", e.path},   {"target", e.target},
          {"query", e.query},     {"op", e.op},           {"headers", e.headers}, {"body_size", e.bodySize},
          {"status", e.status},   {"t_ms", e.tMs},        {"done_ms", e.doneMs}, {"time", e.time},
          {"remote_port", e.remotePort}, {"key_valid", e.keyValid}, {"document", e.document}};
}

std::string headerValue(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace

void Server::Impl::control(const httplib::Request& req, httplib::Response& res) {
  std::string what = req.path.size() > 10 ? req.path.substr(11) : "";
  auto read = req.body.empty() ? Result<json>(json::object()) : readRequestJSON(req.body);
  if (!read || !read->is_object()) {
    replyDetail(res, 400, "control: the body must be a JSON object" + (read || !read.error().is<JSONTooDeep>() ? "" : ": " + read.error().message()));
    return;
  }
  json body = std::move(*read);
  auto ok = [&](json extra = json::object()) {
    extra["ok"] = true;
    replyJSON(res, 200, extra);
  };
  auto bad = [&](const std::string& msg) { replyDetail(res, 400, "control: " + msg); };
  auto intOf = [&](const char* key, int def) {
    auto it = body.find(key);
    return it != body.end() && it->is_number() ? it->get<int>() : def;
  };

  if (what.empty() && req.method == "GET") {
    replyJSON(res, 200,
              {{"endpoints",
                {"POST script", "DELETE script", "POST latency", "POST faults", "DELETE faults", "POST jobs/script", "POST jobs/{id}/script",
                 "POST device/{approve|deny|expire|slow_down}", "GET devices", "GET requests?since=N", "GET stats", "POST config",
                 "POST throttle", "POST reset"}},
               {"addresses",
                {{"api", addrs.api}, {"docs", addrs.docs}, {"signin", addrs.signin}, {"studio", addrs.studio}}}});
    return;
  }
  if (what == "script" && req.method == "POST") {
    ReplyScript s;
    s.method = body.value("method", std::string());
    s.path = body.value("path", std::string());
    if (s.path.empty() || s.path[0] != '/') return bad("script needs a \"path\" beginning with /");
    s.status = intOf("status", 0);
    s.delayMs = intOf("delay_ms", 0);
    s.close = body.value("close", false);
    s.times = intOf("times", 1);
    if (body.contains("headers") && body["headers"].is_object())
      for (const auto& [k, v] : body["headers"].items()) s.headers.push_back({k, headerValue(v)});
    if (body.contains("should_retry")) s.headers.push_back({"x-should-retry", headerValue(body["should_retry"])});
    if (body.contains("retry_after")) s.headers.push_back({"Retry-After", headerValue(body["retry_after"])});
    if (body.contains("retry_after_ms")) s.headers.push_back({"Retry-After-Ms", headerValue(body["retry_after_ms"])});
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
    if (s.status == 0 && (!s.body.empty() || !s.headers.empty())) s.status = 200;
    std::lock_guard lock(mu);
    replies.push_back(std::move(s));
    return ok();
  }
  if (what == "script" && req.method == "DELETE") {
    std::lock_guard lock(mu);
    replies.clear();
    return ok();
  }
  if (what == "faults" && req.method == "POST") {
    Faults f;
    auto rate = [&](const char* key) {
      auto it = body.find(key);
      return it != body.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    f.unavailable = rate("unavailable");
    f.drop = rate("drop");
    f.truncate = rate("truncate");
    f.slow = rate("slow");
    for (double r : {f.unavailable, f.drop, f.truncate, f.slow}) {
      if (!(r >= 0 && r <= 1)) return bad("fault rates must be between 0 and 1");
    }
    if (f.unavailable + f.drop + f.truncate + f.slow > 1) return bad("fault rates must add up to at most 1");
    f.slowMs = std::max(0, intOf("slow_ms", 0));
    f.path = body.value("path", std::string("*"));
    f.rng.seed(body.value("seed", std::uint64_t{1}));
    f.on = true;
    std::lock_guard lock(mu);
    faults = std::move(f);
    return ok();
  }
  if (what == "faults" && req.method == "DELETE") {
    std::lock_guard lock(mu);
    faults = Faults{};
    return ok();
  }
  if (what == "latency" && req.method == "POST") {
    std::string op = body.value("op", std::string("*"));
    int ms = intOf("ms", 0);
    std::lock_guard lock(mu);
    if (ms <= 0) latency.erase(op);
    else latency[op] = ms;
    return ok();
  }
  auto jobScript = [&](JobScript& s) {
    s.op = body.value("op", std::string());
    if (s.op.ends_with("_async")) s.op.resize(s.op.size() - 6);
    s.polls = std::max(0, intOf("polls", 0));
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
    s.times = intOf("times", 1);
  };
  if (what == "jobs/script" && req.method == "POST") {
    JobScript s;
    jobScript(s);
    std::lock_guard lock(mu);
    jobScripts.push_back(std::move(s));
    return ok();
  }
  if (what.rfind("jobs/", 0) == 0 && what.ends_with("/script") && req.method == "POST") {
    std::string id = what.substr(5, what.size() - 5 - 7);
    JobScript s;
    jobScript(s);
    std::lock_guard lock(mu);
    auto it = jobs.find(id);
    if (it == jobs.end()) return bad("no job " + id);
    Job& j = *it->second;
    j.pollsBeforeDone = j.polls + s.polls;
    j.progress = s.progress;
    j.waitStatus = s.waitStatus;
    if (s.fail) {
      j.failed = true;
      j.error = s.error.is_object() ? s.error : json();
      j.reason = s.reason;
    }
    return ok();
  }
  if (what.rfind("device/", 0) == 0 && req.method == "POST") {
    std::string action = what.substr(7);
    std::string err = approveDevice(body.value("user_code", std::string()), action, body);
    if (!err.empty()) return bad(err);
    return ok();
  }
  if (what == "requests" && req.method == "GET") {
    long long since = std::atoll(req.get_param_value("since").c_str());
    json list = json::array();
    std::lock_guard lock(mu);
    for (const auto& e : log)
      if (e.seq > since) list.push_back(logJSON(e));
    replyJSON(res, 200, {{"requests", list}, {"connections", connections.load()}});
    return;
  }
  if (what == "devices" && req.method == "GET") {
    json list = json::array();
    std::lock_guard lock(mu);
    for (const auto& [k, d] : devices)
      list.push_back({{"user_code", d.userCode}, {"state", d.state}, {"created", rfc3339(d.created, true)},
                      {"latest", d.userCode == latestUserCode}});
    replyJSON(res, 200, {{"devices", list}});
    return;
  }
  if (what == "stats" && req.method == "GET") {
    std::lock_guard lock(mu);
    replyJSON(res, 200,
              {{"connections", connections.load()},
               {"requests", nextSeq - 1},
               {"jobs", jobs.size()},
               {"files", files.size()},
               {"peak_in_flight", peakInFlight},
               {"throttled", throttled},
               {"overloaded", overloaded},
               {"faults",
                {{"unavailable", faults.counts[0]}, {"drop", faults.counts[1]}, {"truncate", faults.counts[2]},
                 {"slow", faults.counts[3]}}}});
    return;
  }
  if (what == "throttle" && req.method == "POST") {
    // Each call states the whole setting: what it leaves out is off (the
    // Retry-After default of 1 second aside), and the counters start again.
    Throttle t;
    auto number = [&](const char* k, double min, double* to) -> bool {
      auto it = body.find(k);
      if (it == body.end() || it->is_null()) return true;
      if (!it->is_number() || it->get<double>() < min) return false;
      *to = it->get<double>();
      return true;
    };
    double maxInFlight = 0, rps = 0, overload = 0;
    if (!number("max_in_flight", 0, &maxInFlight) || !number("rps", 0, &rps) ||
        !number("overload_in_flight", 0, &overload) || !number("retry_after", 0, &t.retryAfter) ||
        !number("retry_after_ms", 0, &t.retryAfterMs))
      return bad("throttle settings are numbers of 0 or more");
    t.maxInFlight = static_cast<int>(maxInFlight);
    t.rps = static_cast<int>(rps);
    t.overloadInFlight = static_cast<int>(overload);
    std::lock_guard lock(mu);
    throttle = t;
    admitted.clear();
    peakInFlight = 0;
    throttled = overloaded = 0;
    return ok();
  }
  if (what == "config" && req.method == "POST") {
    std::lock_guard lock(mu);
    if (body.contains("url_threshold") && body["url_threshold"].is_number())
      urlThreshold = body["url_threshold"].get<std::size_t>();
    if (body.contains("default_polls") && body["default_polls"].is_number()) defaultPolls = body["default_polls"];
    if (body.contains("device_interval") && body["device_interval"].is_number()) deviceInterval = body["device_interval"];
    if (body.contains("device_expires") && body["device_expires"].is_number()) deviceExpires = body["device_expires"];
    if (body.contains("keys") && body["keys"].is_array()) {
      keys.clear();
      for (const auto& k : body["keys"])
        if (k.is_string()) keys.insert(k.get<std::string>());
    }
    return ok();
  }
  if (what == "reset" && req.method == "POST") {
    resetState();
    return ok();
  }
  replyDetail(res, 404, "control: no such operation: " + req.method + " " + req.path);
}

}  // namespace zelvora::emulator
