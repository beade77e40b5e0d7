// The emulator's HTTP front: the handlers it installs, API keys and the
// throttle, the request log, scripted replies and random faults, and the
// routing of each request to the service that answers it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_impl.h"
#include "zelvora/text.h"

namespace zelvora::emulator {

namespace {

// The document operations, whose request bodies name an input.
constexpr const char* kDocumentOps[] = {"parse", "extract", "split", "classify", "edit"};

// Set while a scripted reply is being written, so that the error handler
// leaves its (possibly empty) body alone.
thread_local bool scriptedReply = false;

// The input handle of a document operation's JSON body ("input", or
// "document_url" for edit); empty for other requests.
std::string documentHandle(const httplib::Request& req, const std::string& op) {
  bool document = false;
  for (const char* o : kDocumentOps) document = document || op == o || op == std::string(o) + "_async";
  if (!document) return "";
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return "";
  for (const char* key : {"input", "document_url"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

}  // namespace

std::string opName(const std::string& method, const std::string& path) {
  auto starts = [&](std::string_view p) { return path.rfind(p, 0) == 0; };
  if (starts("/_emulator")) return "control";
  if (starts("/_storage/")) return "storage";
  if (starts("/studio-api/")) {
    if (path.ends_with("/deviceCode")) return "signin.deviceCode";
    if (path.ends_with("/poll")) return "signin.poll";
    return "signin";
  }
  if (starts("/studio")) return "studio";
  if (starts("/docs") || path == "/llms.txt" || path.ends_with(".md")) return "docs";
  if (starts("/job/")) return method == "DELETE" ? "job.delete" : "job.get";
  if (starts("/cancel/")) return "cancel";
  if (path == "/jobs") return "jobs";
  if (path == "/version") return "version";
  if (path == "/upload") return "upload";
  for (const char* op : kDocumentOps) {
    std::string p = std::string("/") + op;
    if (path == p) return op;
    if (path == p + "_async") return std::string(op) + "_async";
  }
  return "other";
}

namespace {

std::string maskAuth(const std::string& v) {
  // Keys never appear whole in the log: the scheme and the last 4 characters.
  std::string scheme, key = v;
  std::size_t sp = v.find(' ');
  if (sp != std::string::npos) {
    scheme = v.substr(0, sp + 1);
    key = v.substr(sp + 1);
  }
  if (key.size() <= 4) return scheme + std::string(key.size(), '*');
  return scheme + "****" + key.substr(key.size() - 4);
}

bool matchPath(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == path;
}

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The key of an "Authorization: Bearer <key>" header; empty when there is none.
std::string bearerKey(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (auth.size() <= 7 || AsciiLower(auth.substr(0, 7)) != "bearer ") return "";
  std::string key = auth.substr(7);
  while (!key.empty() && key.front() == ' ') key.erase(0, 1);
  return key;
}

// Operations of the API proper, which the throttle meters; the control
// interface, storage links, docs, sign-in, studio and /version are not.
bool metered(const std::string& op) {
  static const std::set<std::string> free = {"control", "storage", "signin", "signin.deviceCode", "signin.poll",
                                             "studio",  "docs",    "other",  "version"};
  return free.count(op) == 0;
}

// A number of seconds or milliseconds as a header value: "2", "1.5".
std::string headerNumber(double v) {
  json n = v == static_cast<double>(static_cast<long long>(v)) ? json(static_cast<long long>(v)) : json(v);
  return n.dump();
}

}  // namespace

// ---- handlers ------------------------------------------------------------------

void Server::Impl::installHandlers(httplib::Server& srv) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    try {
      handle(req, res);
    } catch (const std::exception& e) {
      replyDetail(res, 500, std::string("emulator error: ") + e.what());
    } catch (...) {
      replyDetail(res, 500, "emulator error");
    }
  };
  // A request with a body method but neither Content-Length nor chunked
  // encoding has no body (RFC 9112); httplib would refuse it, so such
  // requests are answered before it tries to read one.
  srv.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (!bodyMethod || req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    handler(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.Get(".*", handler);
  srv.Post(".*", handler);
  srv.Put(".*", handler);
  srv.Patch(".*", handler);
  srv.Delete(".*", handler);
  srv.Options(".*", handler);
  // Replies that httplib makes by itself (a body over the size limit, a
  // malformed request) get the service's JSON error bodies too.
  srv.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (scriptedReply || !res.body.empty() || res.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      replyError(res, 413, ErrorCode::DocumentTooLarge, "The request body exceeds the size limit");
    } else {
      const char* text = res.status == 400 ? "Bad Request" : res.status == 404 ? "Not Found" : res.status == 414 ? "URI Too Long"
                         : res.status == 431 ? "Request Header Fields Too Large" : "Request failed";
      replyDetail(res, res.status, text);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    replyDetail(res, 500, "emulator error");
  });
}

// ---- keys and the throttle ------------------------------------------------------

bool Server::Impl::keyValid(const httplib::Request& req) {
  std::string key = bearerKey(req);
  if (key.empty()) return false;
  std::lock_guard lock(mu);
  return keys.empty() || keys.count(key) > 0;
}

int Server::Impl::admit(const std::string& key) {
  const Throttle& t = throttle;
  if (t.overloadInFlight > 0 && inFlightAll >= t.overloadInFlight) {
    ++overloaded;
    return 503;
  }
  int& mine = inFlight[key];
  if (t.maxInFlight > 0 && mine >= t.maxInFlight) {
    ++throttled;
    return 429;
  }
  if (t.rps > 0) {
    auto now = Clock::now();
    auto& times = admitted[key];
    while (!times.empty() && now - times.front() >= std::chrono::seconds(1)) times.pop_front();
    if (static_cast<int>(times.size()) >= t.rps) {
      ++throttled;
      return 429;
    }
    times.push_back(now);
  }
  ++mine;
  ++inFlightAll;
  peakInFlight = std::max(peakInFlight, mine);
  return 0;
}

void Server::Impl::endRequest(const std::string& key) {
  std::lock_guard lock(mu);
  auto it = inFlight.find(key);
  if (it != inFlight.end() && --it->second <= 0) inFlight.erase(it);
  --inFlightAll;
}

void Server::Impl::replyThrottled(httplib::Response& res, int status) {
  Throttle t;
  {
    std::lock_guard lock(mu);
    t = throttle;
  }
  res.set_header("X-Request-ID", "req_" + randomHex(8));
  if (t.retryAfter > 0) res.set_header("Retry-After", headerNumber(t.retryAfter));
  if (t.retryAfterMs > 0) res.set_header("Retry-After-Ms", headerNumber(t.retryAfterMs));
  if (status == 503) {
    replyError(res, 503, ErrorCode::ServiceUnavailable, "The service is under heavy load; try again later");
  } else {
    replyError(res, 429, ErrorCode::RateLimit, "Too many requests for this API key; slow down");
  }
}

// ---- connections ----------------------------------------------------------------

std::string Server::Impl::baseOf(const httplib::Request& req) const {
  std::string host = req.get_header_value("Host");
  if (host.empty() || host.find_first_of("/\\ @") != std::string::npos) return addrs.api;
  return std::string(opts.tls ? "https" : "http") + "://" + host;
}

void Server::Impl::closeConnection(const httplib::Request& req) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (req.ssl) {
    int fd = SSL_get_fd(req.ssl);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    return;
  }
#endif
  // Find this request's socket among the process's descriptors by its two ends.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == listenFd) continue;
    sockaddr_storage peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) continue;
    auto portOf = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
      if (a.ss_family == AF_INET6) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
      return -1;
    };
    if (portOf(peer) == req.remote_port && portOf(self) == port) {
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

// ---- one request ----------------------------------------------------------------

namespace {

// What the front decided for one request before answering it.
struct FrontPlan {
  ReplyScript script;
  bool scripted = false;       // script holds the reply (or the fault) to give
  bool truncateReply = false;  // a random fault: the real answer, cut short
  int latencyMs = 0;           // the latency set for the request's operation
  int refused = 0;             // the throttle's 429 or 503; 0: admitted
};

// Sets the logged status and finish time, and lets go of the request's
// place in its key's in-flight count, however the request ends.
struct RequestFinisher {
  Server::Impl* impl;
  const httplib::Response& res;
  const std::string& key;
  std::int64_t seq = 0;
  bool admitted = false;
  bool dropped = false;  // no reply at all: the log keeps status 0
  ~RequestFinisher() {
    if (admitted) impl->endRequest(key);
    double done = std::chrono::duration<double, std::milli>(Clock::now() - impl->started).count();
    std::lock_guard lock(impl->mu);
    for (auto it = impl->log.rbegin(); it != impl->log.rend(); ++it) {
      if (it->seq == seq) {
        if (!dropped) it->status = res.status;
        it->doneMs = done;
        break;
      }
      if (it->seq < seq) break;
    }
  }
};

// The log entry of a request as it arrives (no sequence number yet; the
// document only for an upload).
LogEntry arrivalEntry(const httplib::Request& req, const std::string& op, bool keyValid, Clock::time_point started) {
  LogEntry e;
  e.method = req.method;
  e.path = req.path;
  e.target = req.target;
  std::size_t q = req.target.find('?');
  if (q != std::string::npos) e.query = req.target.substr(q + 1);
  e.op = op;
  e.headers = json::object();
  for (const auto& [k, v] : req.headers) {
    std::string name = AsciiLower(k);
    if (name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port") continue;
    std::string value = name == "authorization" ? maskAuth(v) : v;
    if (e.headers.contains(name)) e.headers[name] = e.headers[name].get<std::string>() + ", " + value;
    else e.headers[name] = value;
  }
  std::string cl = req.get_header_value("Content-Length");
  e.bodySize = cl.empty() ? static_cast<std::int64_t>(req.body.size()) : std::atoll(cl.c_str());
  auto now = Clock::now();
  e.tMs = std::chrono::duration<double, std::milli>(now - started).count();
  e.time = rfc3339(WallClock::now(), true);
  e.remotePort = req.remote_port;
  e.keyValid = keyValid;
  if (op == "upload" && req.has_file("file")) e.document = req.get_file_value("file").filename;
  return e;
}

// Appends e to the log, naming the document its input handle refers to;
// returns its sequence number. Caller holds mu.
std::int64_t appendToLog(Server::Impl& emu, LogEntry e, const std::string& handle) {
  if (!handle.empty()) {
    auto f = handle.rfind("zelvora://", 0) == 0 ? emu.files.find(handle.substr(10)) : emu.files.end();
    e.document = f != emu.files.end() ? f->second.name : handle;
  }
  std::int64_t seq = e.seq = emu.nextSeq++;
  emu.log.push_back(std::move(e));
  if (emu.log.size() > 100000) emu.log.pop_front();
  return seq;
}

// Takes the first reply script that matches the request (used up after its
// times). Caller holds mu.
void takeReplyScript(Server::Impl& emu, const httplib::Request& req, FrontPlan& plan) {
  for (auto it = emu.replies.begin(); it != emu.replies.end(); ++it) {
    if ((!it->method.empty() && it->method != req.method) || !matchPath(it->path, req.path)) continue;
    plan.script = *it;
    plan.scripted = true;
    if (it->times > 0 && --it->times == 0) emu.replies.erase(it);
    return;
  }
}

// Draws the request's random fault, if faults are on for its path: 503,
// a dropped connection, a truncated answer or a slow one. Caller holds mu.
void drawFault(Faults& faults, const std::string& path, FrontPlan& plan) {
  if (!faults.on || !matchPath(faults.path, path)) return;
  double r = std::uniform_real_distribution<double>(0, 1)(faults.rng);
  double edges[4] = {faults.unavailable, faults.drop, faults.truncate, faults.slow};
  for (int k = 0; k < 4; ++k) {
    if (r >= edges[k]) {
      r -= edges[k];
      continue;
    }
    faults.counts[k]++;
    plan.scripted = true;
    if (k == 0) {
      plan.script.status = 503;
      plan.script.body = R"({"detail":"Service Unavailable"})";
    }
    if (k == 1) plan.script.close = true;
    if (k == 2) plan.truncateReply = true;
    if (k == 3) plan.script.delayMs = faults.slowMs;
    return;
  }
}

// The latency set for op (or for every op with "*"); 0 when none. Caller holds mu.
int latencyFor(const std::map<std::string, int>& latency, const std::string& op) {
  auto lat = latency.find(op);
  if (lat == latency.end()) lat = latency.find("*");
  return lat != latency.end() ? lat->second : 0;
}

// Sends body with its full length announced but only its first cut bytes:
// the rest never comes and the connection is dropped.
void sendCutShort(httplib::Response& res, std::shared_ptr<std::string> body, std::size_t cut, const std::string& type) {
  res.set_content_provider(body->size(), type, [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    if (offset < cut) {
      sink.write(body->data() + offset, cut - offset);
      return true;
    }
    return false;
  });
}

void sendScriptedReply(const ReplyScript& script, httplib::Response& res) {
  res.status = script.status;
  for (const auto& [k, v] : script.headers) res.set_header(k, v);
  if (!res.has_header("X-Request-ID")) res.set_header("X-Request-ID", "req_" + randomHex(8));
  if (script.truncate >= 0 && static_cast<std::size_t>(script.truncate) < script.body.size()) {
    sendCutShort(res, std::make_shared<std::string>(script.body), static_cast<std::size_t>(script.truncate), script.contentType);
  } else {
    res.set_content(script.body, script.contentType);
  }
}

// Hands the request to the service its path belongs to.
void route(Server::Impl& emu, const httplib::Request& req, httplib::Response& res, const std::string& op) {
  const std::string& path = req.path;
  if (path.rfind("/_storage/", 0) == 0) {
    emu.serveStorage(req, res);
  } else if (path.rfind("/studio-api/", 0) == 0 || path == "/studio-api") {
    emu.signin(req, res);
  } else if (path.rfind("/studio", 0) == 0 && (path.size() == 7 || path[7] == '/')) {
    emu.studio(req, res);
  } else if (path == "/docs" || path.rfind("/docs/", 0) == 0) {
    emu.docs(req, res, "/docs");
  } else if (path == "/llms.txt" || (path.ends_with(".md") && req.method == "GET")) {
    emu.docs(req, res, "");
  } else {
    emu.api(req, res, op);
  }
}

}  // namespace

void Server::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/_emulator" || req.path.rfind("/_emulator/", 0) == 0) {
    control(req, res);
    return;
  }
  scriptedReply = false;
  std::string op = opName(req.method, req.path);
  bool valid = keyValid(req);
  const std::string key = valid && metered(op) ? bearerKey(req) : std::string();
  RequestFinisher fin{this, res, key};
  LogEntry entry = arrivalEntry(req, op, valid, started);
  std::string handle = documentHandle(req, op);
  FrontPlan plan;
  {
    std::lock_guard lock(mu);
    fin.seq = appendToLog(*this, std::move(entry), handle);
    if (!key.empty()) {
      plan.refused = admit(key);
      fin.admitted = plan.refused == 0;
    }
    if (plan.refused == 0) takeReplyScript(*this, req, plan);
    if (!plan.scripted) drawFault(faults, req.path, plan);  // drawn (and counted) for refused requests too
    if (plan.refused == 0) plan.latencyMs = latencyFor(latency, op);
  }
  if (plan.refused != 0) {
    replyThrottled(res, plan.refused);  // at once: a refusal costs the service nothing
    return;
  }
  sleepMs(plan.latencyMs + (plan.scripted ? plan.script.delayMs : 0));

  scriptedReply = plan.scripted;
  if (plan.scripted && plan.script.close) {
    closeConnection(req);
    res.status = 500;
    fin.dropped = true;
    return;
  }
  if (plan.scripted && plan.script.status > 0) sendScriptedReply(plan.script, res);
  else route(*this, req, res, op);
  if (plan.truncateReply && !res.body.empty()) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    sendCutShort(res, body, body->size() / 2, type.empty() ? "application/json" : type);
    scriptedReply = true;
  }
}

}  // namespace zelvora::emulator
