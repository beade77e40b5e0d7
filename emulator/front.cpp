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

// The input handle of a document operation's JSON body ("input", or
// "document_url" for edit); empty for other requests.
static std::string documentHandle(const httplib::Request& req, const std::string& op) {
  static const char* ops[] = {"parse", "extract", "split", "classify", "edit"};
  bool document = false;
  for (const char* o : ops) document = document || op == o || op == std::string(o) + "_async";
  if (!document) return "";
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return "";
  for (const char* key : {"input", "document_url"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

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
  static const char* ops[] = {"parse", "extract", "split", "classify", "edit"};
  for (const char* op : ops) {
    std::string p = std::string("/") + op;
    if (path == p) return op;
    if (path == p + "_async") return std::string(op) + "_async";
  }
  return "other";
}

namespace {

// Set while a scripted reply is being written, so that the error handler
// leaves its (possibly empty) body alone.
thread_local bool scriptedReply = false;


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
      replyError(res, 413, "DOCUMENT_TOO_LARGE", "The request body exceeds the size limit");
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
    replyError(res, 503, "SERVICE_UNAVAILABLE", "The service is under heavy load; try again later");
  } else {
    replyError(res, 429, "RATE_LIMIT", "Too many requests for this API key; slow down");
  }
}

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

void Server::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  if (path == "/_emulator" || path.rfind("/_emulator/", 0) == 0) {
    control(req, res);
    return;
  }
  scriptedReply = false;
  std::string op = opName(req.method, path);
  bool valid = keyValid(req);
  const std::string key = valid && metered(op) ? bearerKey(req) : std::string();
  std::int64_t seq = 0;
  ReplyScript script;
  bool scripted = false;
  bool truncateReply = false;  // a random fault: the real answer, cut short
  int delay = 0;
  int refused = 0;
  // Sets the logged status and finish time, and lets go of the request's
  // place in its key's in-flight count, however the request ends.
  struct finisher {
    Impl* impl;
    const httplib::Response& res;
    const std::string& key;
    std::int64_t seq = 0;
    bool admitted = false;
    bool dropped = false;  // no reply at all: the log keeps status 0
    ~finisher() {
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
  } fin{this, res, key};
  {
    LogEntry e;
    e.method = req.method;
    e.path = path;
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
    e.keyValid = valid;
    std::string handle = documentHandle(req, op);
    if (op == "upload" && req.has_file("file")) e.document = req.get_file_value("file").filename;
    std::lock_guard lock(mu);
    if (!handle.empty()) {
      auto f = handle.rfind("zelvora://", 0) == 0 ? files.find(handle.substr(10)) : files.end();
      e.document = f != files.end() ? f->second.name : handle;
    }
    e.seq = seq = fin.seq = nextSeq++;
    log.push_back(std::move(e));
    if (log.size() > 100000) log.pop_front();
    if (!key.empty()) {
      refused = admit(key);
      fin.admitted = refused == 0;
    }
    for (auto it = replies.begin(); it != replies.end() && refused == 0; ++it) {
      if ((!it->method.empty() && it->method != req.method) || !matchPath(it->path, path)) continue;
      script = *it;
      scripted = true;
      if (it->times > 0 && --it->times == 0) replies.erase(it);
      break;
    }
    if (!scripted && faults.on && matchPath(faults.path, path)) {
      double r = std::uniform_real_distribution<double>(0, 1)(faults.rng);
      double edges[4] = {faults.unavailable, faults.drop, faults.truncate, faults.slow};
      for (int k = 0; k < 4; ++k) {
        if (r >= edges[k]) {
          r -= edges[k];
          continue;
        }
        faults.counts[k]++;
        scripted = true;
        if (k == 0) {
          script.status = 503;
          script.body = R"({"detail":"Service Unavailable"})";
        }
        if (k == 1) script.close = true;
        if (k == 2) truncateReply = true;
        if (k == 3) script.delayMs = faults.slowMs;
        break;
      }
    }
    auto lat = latency.find(op);
    if (lat == latency.end()) lat = latency.find("*");
    if (lat != latency.end() && refused == 0) delay = lat->second;
  }
  if (refused != 0) {
    replyThrottled(res, refused);  // at once: a refusal costs the service nothing
    return;
  }
  sleepMs(delay + (scripted ? script.delayMs : 0));

  scriptedReply = scripted;
  if (scripted && script.close) {
    closeConnection(req);
    res.status = 500;
    fin.dropped = true;
    return;
  }
  if (scripted && script.status > 0) {
    res.status = script.status;
    for (const auto& [k, v] : script.headers) res.set_header(k, v);
    if (!res.has_header("X-Request-ID")) res.set_header("X-Request-ID", "req_" + randomHex(8));
    if (script.truncate >= 0 && static_cast<std::size_t>(script.truncate) < script.body.size()) {
      auto body = std::make_shared<std::string>(script.body);
      std::size_t cut = static_cast<std::size_t>(script.truncate);
      res.set_content_provider(body->size(), script.contentType,
                               [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < cut) {
                                   sink.write(body->data() + offset, cut - offset);
                                   return true;
                                 }
                                 return false;  // the rest never comes: the connection is dropped
                               });
    } else {
      res.set_content(script.body, script.contentType);
    }
  } else if (path.rfind("/_storage/", 0) == 0) {
    serveStorage(req, res);
  } else if (path.rfind("/studio-api/", 0) == 0 || path == "/studio-api") {
    signin(req, res);
  } else if (path.rfind("/studio", 0) == 0 && (path.size() == 7 || path[7] == '/')) {
    studio(req, res);
  } else if (path == "/docs" || path.rfind("/docs/", 0) == 0) {
    docs(req, res, "/docs");
  } else if (path == "/llms.txt" || (path.ends_with(".md") && req.method == "GET")) {
    docs(req, res, "");
  } else {
    api(req, res, op);
  }
  if (truncateReply && !res.body.empty()) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::size_t cut = body->size() / 2;
    std::string type = res.get_header_value("Content-Type");
    res.set_content_provider(body->size(), type.empty() ? "application/json" : type,
                             [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < cut) {
                                 sink.write(body->data() + offset, cut - offset);
                                 return true;
                               }
                               return false;
                             });
    scriptedReply = true;
  }
}

}  // namespace zelvora::emulator
