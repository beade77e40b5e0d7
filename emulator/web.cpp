// The emulator's web side: the documentation site, the sign-in service's
// device-code calls, and the web app's device approval and job pages.
#include "docsite.h"
#include "server_impl.h"

namespace zelvora::emulator {

namespace {

std::string userCode() {
  static const char* letters = "BCDFGHJKLMNPQRSTVWXZ";  // no vowels: no words, no 0/O confusion
  std::string hex = randomHex(8);
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) out += '-';
    out += letters[static_cast<unsigned char>(std::stoi(hex.substr(static_cast<std::size_t>(2 * i), 2), nullptr, 16)) % 20];
  }
  return out;
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
         " · Zelvora Studio</title><style>body{font-family:system-ui,sans-serif;max-width:52rem;margin:2rem auto;"
         "padding:0 1rem;color:#222}code,pre{background:#f4f4f4;padding:.1rem .3rem}pre{padding:.6rem;overflow:auto;"
         "white-space:pre-wrap}.code{font-size:2rem;letter-spacing:.3rem;font-weight:bold}button{font-size:1rem;"
         "padding:.4rem 1.2rem;margin-right:.5rem}.block{border-left:3px solid #8ab;padding-left:.6rem;margin:.4rem 0}"
         ".type{color:#678;font-size:.8rem}</style></head><body>\n<h1>" +
         htmlEscape(title) + "</h1>\n" + body + "\n</body></html>\n";
}

}  // namespace

void Server::Impl::docs(const httplib::Request& req, httplib::Response& res, const std::string& prefix) {
  if (req.method != "GET") {
    res.status = 405;
    res.set_content("Method Not Allowed\n", "text/plain");
    return;
  }
  std::string rest = req.path.substr(prefix.size());
  std::string base = baseOf(req) + prefix;
  if (rest.empty() || rest == "/" || rest == "/llms.txt") {
    res.status = 200;
    res.set_content(llmsIndex(base), "text/plain; charset=utf-8");
    return;
  }
  if (rest.ends_with(".md")) {
    if (const DocPage* p = findDocPage(rest.substr(1, rest.size() - 4))) {
      res.status = 200;
      res.set_content(p->markdown, "text/markdown; charset=utf-8");
      return;
    }
  }
  res.status = 404;
  res.set_content("Not Found\n", "text/plain");
}

std::string Server::Impl::approveDevice(const std::string& code, const std::string& action, const json& extra) {
  std::lock_guard lock(mu);
  std::string uc = code.empty() ? latestUserCode : code;
  Device* d = nullptr;
  for (auto& [k, v] : devices)
    if (v.userCode == uc) d = &v;
  if (!d) return uc.empty() ? "no device login has started" : "no device login with code " + uc;
  if (action == "approve") {
    d->state = "approved";
    if (extra.contains("api_key") && extra["api_key"].is_string()) {
      d->apiKey = extra["api_key"];
    } else if (!keys.empty() && !opts.keys.empty()) {
      d->apiKey = opts.keys.front();
    } else {
      d->apiKey = "zk_emu_" + randomHex(16);
    }
    if (!keys.empty()) keys.insert(d->apiKey);  // the new key works at once
  } else if (action == "deny") {
    d->state = "denied";
  } else if (action == "expire") {
    d->state = "expired";
  } else if (action == "slow_down") {
    int n = extra.contains("count") && extra["count"].is_number_integer() ? extra["count"].get<int>() : 1;
    d->slowDowns += std::max(1, n);
  } else {
    return "unknown action " + action + " (approve, deny, expire, slow_down)";
  }
  return "";
}

void Server::Impl::signin(const httplib::Request& req, httplib::Response& res) {
  std::string rest = req.path.substr(std::string("/studio-api").size());
  if (req.method != "POST" || (rest != "/deviceAuth/deviceCode" && rest != "/deviceAuth/poll")) {
    replyJSON(res, rest.rfind("/deviceAuth/", 0) == 0 ? 405 : 404, {{"error", "not_found"}});
    return;
  }
  auto read = req.body.empty() ? Result<json>(json::object()) : readRequestJSON(req.body);
  if (!read || !read->is_object()) {
    replyJSON(res, 400, {{"error", "invalid_request"},
                         {"error_description", "the body must be a JSON object" + (read || !read.error().is<JSONTooDeep>() ? "" : ": " + read.error().message())}});
    return;
  }
  json body = std::move(*read);
  if (rest == "/deviceAuth/deviceCode") {
    Device d;
    d.deviceCode = randomHex(20);
    d.userCode = userCode();
    d.created = WallClock::now();
    d.lastPoll = Clock::now();
    d.clientInfo = body.contains("clientInfo") ? body["clientInfo"] : json::object();
    {
      std::lock_guard lock(mu);
      d.interval = deviceInterval;
      d.expiresIn = deviceExpires;
      latestUserCode = d.userCode;
      devices[d.deviceCode] = d;
    }
    std::string studioBase = baseOf(req) + "/studio";
    replyJSON(res, 200,
              {{"device_code", d.deviceCode},
               {"user_code", d.userCode},
               {"verification_uri", studioBase + "/device"},
               {"verification_uri_complete", studioBase + "/device?user_code=" + d.userCode},
               {"interval", d.interval},
               {"expires_in", d.expiresIn}});
    return;
  }
  std::string code = body.value("device_code", std::string());
  std::lock_guard lock(mu);
  auto it = devices.find(code);
  if (code.empty() || it == devices.end()) {
    replyJSON(res, 400, {{"error", "invalid_grant"}, {"error_description", "unknown device code"}});
    return;
  }
  Device& d = it->second;
  if (d.state == "pending" && WallClock::now() - d.created >= std::chrono::seconds(d.expiresIn)) d.state = "expired";
  auto now = Clock::now();
  bool tooFast = now - d.lastPoll < std::chrono::milliseconds(d.interval * 500);
  d.lastPoll = now;
  if (d.state == "pending" && (d.slowDowns > 0 || tooFast)) {
    if (d.slowDowns > 0) --d.slowDowns;
    replyJSON(res, 400, {{"error", "slow_down"}});
    return;
  }
  json answer = {{"status", d.state}};
  if (d.state == "approved") answer["api_key"] = d.apiKey;
  replyJSON(res, 200, answer);
}

void Server::Impl::studio(const httplib::Request& req, httplib::Response& res) {
  std::string rest = req.path.substr(std::string("/studio").size());
  auto html = [&](int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_content(page(title, body), "text/html; charset=utf-8");
  };
  if (rest == "/device" && req.method == "GET") {
    std::string code = req.get_param_value("user_code");
    json info;
    std::string state;
    {
      std::lock_guard lock(mu);
      for (const auto& [k, d] : devices)
        if (d.userCode == code) {
          info = d.clientInfo;
          state = d.state;
        }
    }
    if (state.empty()) {
      return html(404, "Device login", "<p>No sign-in is waiting for the code <code>" + htmlEscape(code) +
                                           "</code>. Run <code>zelvora login</code> again.</p>");
    }
    std::string who;
    if (info.is_object()) {
      for (const char* k : {"hostname", "os", "cli_version"})
        if (info.contains(k) && info[k].is_string()) who += "<li>" + std::string(k) + ": " + htmlEscape(info[k].get<std::string>()) + "</li>";
    }
    std::string form = state == "pending"
                           ? "<form method=\"post\" action=\"device/approve\"><input type=\"hidden\" name=\"user_code\" value=\"" +
                                 htmlEscape(code) + "\"><button>Approve</button></form>" +
                                 "<form method=\"post\" action=\"device/deny\"><input type=\"hidden\" name=\"user_code\" value=\"" +
                                 htmlEscape(code) + "\"><button>Deny</button></form>"
                           : "<p>This sign-in is " + htmlEscape(state) + ".</p>";
    return html(200, "Sign in zelvora",
                "<p>Confirm that this code matches the one in your terminal:</p><p class=\"code\">" + htmlEscape(code) +
                    "</p><ul>" + who + "</ul>" + form);
  }
  if ((rest == "/device/approve" || rest == "/device/deny") && req.method == "POST") {
    std::string code = req.get_param_value("user_code");
    std::string action = rest == "/device/approve" ? "approve" : "deny";
    std::string err = code.empty() ? "no code given" : approveDevice(code, action, json::object());
    if (!err.empty()) return html(404, "Device login", "<p>" + htmlEscape(err) + "</p>");
    return html(200, action == "approve" ? "Signed in" : "Sign-in denied",
                action == "approve" ? "<p>zelvora is signed in. You can close this window and return to the terminal.</p>"
                                    : "<p>The sign-in was denied.</p>");
  }
  if (rest.rfind("/job/", 0) == 0 && req.method == "GET") {
    std::string id = rest.substr(5);
    json record;
    {
      std::lock_guard lock(mu);
      auto it = jobs.find(id);
      if (it == jobs.end()) return html(404, "Job not found", "<p>No job <code>" + htmlEscape(id) + "</code>.</p>");
      record = jobRecord(*it->second, false);
    }
    std::string body = "<p>Job <code>" + htmlEscape(id) + "</code> · " + htmlEscape(record.value("type", "")) + " · <b>" +
                       htmlEscape(record.value("status", "")) + "</b> · created " + htmlEscape(record.value("created_at", "")) + "</p>";
    const json& result = record.contains("result") ? record["result"] : json();
    if (result.is_object() && result.value("response_type", "") == "parse" && result.contains("result") &&
        result["result"].is_object() && result["result"].contains("chunks")) {
      int n = 0;
      for (const auto& chunk : result["result"]["chunks"]) {
        body += "<h2>Chunk " + std::to_string(++n) + "</h2>";
        for (const auto& b : chunk.value("blocks", json::array())) {
          const json& bb = b.value("bbox", json::object());
          char where[128];
          std::snprintf(where, sizeof where, "page %d · left %.2f top %.2f", bb.value("page", 0), bb.value("left", 0.0),
                        bb.value("top", 0.0));
          body += "<div class=\"block\"><div class=\"type\">" + htmlEscape(b.value("type", "")) + " · " + where +
                  "</div>" + htmlEscape(b.value("content", "")) + "</div>";
        }
      }
    } else if (!result.is_null()) {
      body += "<pre>" + htmlEscape(result.dump(2)) + "</pre>";
    } else if (record.contains("error")) {
      body += "<pre>" + htmlEscape(record["error"].dump(2)) + "</pre>";
    }
    return html(200, "Job " + id, body);
  }
  if ((rest.empty() || rest == "/") && req.method == "GET") {
    std::string list = "<ul>";
    {
      std::lock_guard lock(mu);
      for (auto it = jobOrder.rbegin(); it != jobOrder.rend(); ++it)
        list += "<li><a href=\"" + std::string(rest.empty() ? "studio/" : "") + "job/" + htmlEscape(*it) + "\">" +
                htmlEscape(*it) + "</a> " + htmlEscape(jobs.at(*it)->type) + "</li>";
    }
    return html(200, "Jobs", list + "</ul>");
  }
  html(404, "Not found", "<p>Nothing here.</p>");
}

}  // namespace zelvora::emulator
