#include "server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "server_impl.h"
#include "spec.h"
#include "tlscert.h"
#include "zelvora/text.h"

namespace zelvora::emulator {

// ---- helpers ---------------------------------------------------------------

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    for (auto& b : buf) b = static_cast<unsigned char>(gen());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (auto b : buf) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string newUUID() {
  std::string h = randomHex(16);
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string rfc3339(WallClock::time_point t, bool micros) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  std::time_t tt = WallClock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (micros) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(us));
    out += frac;
  }
  return out + "Z";
}

void replyJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void replyError(httplib::Response& res, int status, const std::string& code, const std::string& message,
                const std::string& jobID) {
  json err = {{"code", status}, {"name", code}, {"message", message}};
  if (!jobID.empty()) err["job_id"] = jobID;
  replyJSON(res, status, {{"error", err}});
}

void replyDetail(httplib::Response& res, int status, const json& detail) { replyJSON(res, status, {{"detail", detail}}); }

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

// An httplib server that exposes its listening socket, so that the backlog
// can be raised after binding.
template <class Base>
class Front : public Base {
 public:
  using Base::Base;
  int fd() const { return static_cast<int>(this->svr_sock_); }
};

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

}  // namespace

// ---- lifecycle -----------------------------------------------------------

Server::Impl::Impl(Options o) : opts(std::move(o)) {
  secret = randomHex(32);
  resetState();
}

void Server::Impl::resetState() {
  std::lock_guard lock(mu);
  files.clear();
  blobs.clear();
  jobs.clear();
  jobOrder.clear();
  replies.clear();
  jobScripts.clear();
  latency.clear();
  faults = Faults{};
  log.clear();
  devices.clear();
  latestUserCode.clear();
  keys = std::set<std::string>(opts.keys.begin(), opts.keys.end());
  urlThreshold = opts.urlThreshold;
  defaultPolls = opts.defaultPolls;
  deviceInterval = opts.deviceInterval;
  deviceExpires = opts.deviceExpires;
  connections = 0;
}

Status Server::Impl::start() {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the process
  loadSpec();
  std::string scheme = opts.tls ? "https" : "http";
  if (opts.tls) {
    if (!opts.certFile.empty()) {
      if (opts.keyFile.empty()) return fail("--tls-cert needs --tls-key");
      http = std::make_unique<Front<httplib::SSLServer>>(opts.certFile.c_str(), opts.keyFile.c_str());
      addrs.caFile = opts.certFile;
    } else {
      auto cert = makeSelfSigned(opts.host);
      if (!cert) return std::unexpected(cert.error());
      std::string path = opts.certOut;
      if (path.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelvora-emulator-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return fail("tls: cannot create a temporary directory");
        tempDir = buf.data();
        path = tempDir + "/cert.pem";
      }
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << cert->certPEM;
      if (!out.good()) return fail("tls: cannot write " + path);
      out.close();
      http = std::make_unique<Front<httplib::SSLServer>>(cert->cert.get(), cert->key.get());
      addrs.caFile = path;
    }
    if (!http->is_valid()) return fail("tls: the certificate or key cannot be used");
  } else {
    http = std::make_unique<Front<httplib::Server>>();
  }
  auto* srv = http.get();
  std::size_t threads = std::max<std::size_t>(opts.threads, 8);
  srv->new_task_queue = [this, threads] { return new CountingPool(threads, &connections); };
  srv->set_tcp_nodelay(true);
  srv->set_keep_alive_max_count(1000);
  srv->set_keep_alive_timeout(5);
  srv->set_read_timeout(30, 0);
  srv->set_write_timeout(30, 0);
  srv->set_payload_max_length(opts.maxUpload + (1 << 16));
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
  srv->set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (!bodyMethod || req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    handler(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  srv->Get(".*", handler);
  srv->Post(".*", handler);
  srv->Put(".*", handler);
  srv->Patch(".*", handler);
  srv->Delete(".*", handler);
  srv->Options(".*", handler);
  // Replies that httplib makes by itself (a body over the size limit, a
  // malformed request) get the service's JSON error bodies too.
  srv->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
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
  srv->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    replyDetail(res, 500, "emulator error");
  });

  if (opts.port == 0) {
    port = srv->bind_to_any_port(opts.host);
    if (port <= 0) return fail("cannot bind a port on " + opts.host);
  } else {
    if (!srv->bind_to_port(opts.host, opts.port)) {
      return fail("cannot bind " + opts.host + ":" + std::to_string(opts.port));
    }
    port = opts.port;
  }
  int fd = opts.tls ? static_cast<Front<httplib::SSLServer>*>(srv)->fd() : static_cast<Front<httplib::Server>*>(srv)->fd();
  listenFd = fd;
  if (fd >= 0) ::listen(fd, 1024);  // room for bursts of new connections

  std::string host = opts.host;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string base = scheme + "://" + host + ":" + std::to_string(port);
  addrs.api = base;
  addrs.docs = base + "/docs";
  addrs.signin = base + "/studio-api";
  addrs.studio = base + "/studio";
  addrs.control = base + "/_emulator";

  running = true;
  thread = std::thread([this] {
    http->listen_after_bind();
    running = false;
    std::lock_guard lock(waitMu);
    stopped = true;
    waitCv.notify_all();
  });
  // Serve only once the accept loop runs.
  for (int i = 0; i < 500 && !http->is_running() && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return {};
}

Server::Server(Options opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}

Server::~Server() {
  stop();
  if (!impl_->tempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->tempDir, ec);
  }
}

Status Server::start() { return impl_->start(); }
const Addresses& Server::addresses() const { return impl_->addrs; }
int Server::port() const { return impl_->port; }
std::int64_t Server::connections() const { return impl_->connections.load(); }
bool Server::running() const { return impl_->running.load(); }

void Server::stop() {
  if (impl_->http) impl_->http->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard lock(impl_->waitMu);
  impl_->stopped = true;
  impl_->waitCv.notify_all();
}

void Server::wait() {
  std::unique_lock lock(impl_->waitMu);
  impl_->waitCv.wait(lock, [this] { return impl_->stopped; });
}

// ---- the front -------------------------------------------------------------

bool Server::Impl::keyValid(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (auth.size() <= 7 || AsciiLower(auth.substr(0, 7)) != "bearer ") return false;
  std::string key = auth.substr(7);
  while (!key.empty() && key.front() == ' ') key.erase(0, 1);
  if (key.empty()) return false;
  std::lock_guard lock(mu);
  return keys.empty() || keys.count(key) > 0;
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
  std::int64_t seq = 0;
  ReplyScript script;
  bool scripted = false;
  bool truncateReply = false;  // a random fault: the real answer, cut short
  int delay = 0;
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
    e.seq = seq = nextSeq++;
    log.push_back(std::move(e));
    if (log.size() > 100000) log.pop_front();
    for (auto it = replies.begin(); it != replies.end(); ++it) {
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
    if (lat != latency.end()) delay = lat->second;
  }
  sleepMs(delay + (scripted ? script.delayMs : 0));

  scriptedReply = scripted;
  if (scripted && script.close) {
    closeConnection(req);
    res.status = 500;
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
  std::lock_guard lock(mu);
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->seq == seq) {
      it->status = res.status;
      break;
    }
    if (it->seq < seq) break;
  }
}

// ---- storage -------------------------------------------------------------

std::string Server::Impl::storeBlob(Blob blob) {
  std::string id = randomHex(12);
  std::lock_guard lock(mu);
  blobs[id] = std::move(blob);
  return id;
}

namespace {

std::string hmacHex(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

std::string urlSegment(const std::string& s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string Server::Impl::presign(const std::string& base, const std::string& blobID) {
  std::string name;
  {
    std::lock_guard lock(mu);
    auto it = blobs.find(blobID);
    if (it != blobs.end()) name = it->second.name;
  }
  if (name.empty()) name = "result.json";
  std::string path = "/_storage/" + blobID + "/" + urlSegment(name);
  long long expires = std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count() + 3600;
  std::string sig = hmacHex(secret, blobID + "\n" + std::to_string(expires));
  return base + path + "?X-Zelvora-Expires=" + std::to_string(expires) + "&X-Zelvora-Signature=" + sig;
}

bool Server::Impl::checkSignature(const std::string& blobID, const httplib::Request& req, std::string* why) {
  std::string expires = req.get_param_value("X-Zelvora-Expires");
  std::string sig = req.get_param_value("X-Zelvora-Signature");
  if (expires.empty() || sig.empty()) {
    *why = "the address is not signed";
    return false;
  }
  if (hmacHex(secret, blobID + "\n" + expires) != sig) {
    *why = "the signature does not match";
    return false;
  }
  long long now = std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
  if (std::atoll(expires.c_str()) < now) {
    *why = "the address has expired";
    return false;
  }
  return true;
}

void Server::Impl::serveStorage(const httplib::Request& req, httplib::Response& res) {
  std::string rest = req.path.substr(std::string("/_storage/").size());
  std::string id = rest.substr(0, rest.find('/'));
  std::string why;
  if (req.method != "GET") {
    res.status = 405;
    res.set_content("method not allowed\n", "text/plain");
    return;
  }
  if (!checkSignature(id, req, &why)) {
    res.status = 403;
    res.set_content("AccessDenied: " + why + "\n", "text/plain");
    return;
  }
  Blob blob;
  {
    std::lock_guard lock(mu);
    auto it = blobs.find(id);
    if (it == blobs.end()) {
      res.status = 404;
      res.set_content("NoSuchKey: the object was deleted\n", "text/plain");
      return;
    }
    blob = it->second;
  }
  res.status = 200;
  res.set_content(*blob.bytes, blob.contentType);
}

// ---- control interface ---------------------------------------------------

namespace {

json logJSON(const LogEntry& e) {
  return {{"seq", e.seq},         {"method", e.method},   {"path", e.path},   {"target", e.target},
          {"query", e.query},     {"op", e.op},           {"headers", e.headers}, {"body_size", e.bodySize},
          {"status", e.status},   {"t_ms", e.tMs},        {"time", e.time},   {"remote_port", e.remotePort},
          {"key_valid", e.keyValid}, {"document", e.document}};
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
                 "POST reset"}},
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
               {"faults",
                {{"unavailable", faults.counts[0]}, {"drop", faults.counts[1]}, {"truncate", faults.counts[2]},
                 {"slow", faults.counts[3]}}}});
    return;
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
