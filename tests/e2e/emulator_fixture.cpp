#include "emulator_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <httplib.h>

extern char** environ;

namespace zelvora::e2e {

using nlohmann::json;

json EmuReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

namespace {

std::string defaultBinary() {
#ifdef ZELVORA_EMULATOR_BIN
  return ZELVORA_EMULATOR_BIN;
#else
  const char* env = std::getenv("ZELVORA_EMULATOR_BIN");
  return env ? env : "";
#endif
}

}  // namespace

Emulator::Emulator(EmulatorOptions opts) : opts_(std::move(opts)) {
  std::string bin = opts_.binary.empty() ? defaultBinary() : opts_.binary;
  if (bin.empty()) {
    error_ = "no emulator binary (ZELVORA_EMULATOR_BIN)";
    return;
  }
  std::vector<std::string> args = {bin, "--port", "0"};
  if (!opts_.keys.empty()) {
    std::string joined;
    for (const auto& k : opts_.keys) joined += (joined.empty() ? "" : ",") + k;
    args.push_back("--keys");
    args.push_back(joined);
  }
  if (opts_.tls) args.push_back("--tls");
  for (const auto& a : opts_.extraArgs) args.push_back(a);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, bin.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  outFd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + bin + ": " + std::strerror(rc);
    return;
  }

  // Read the address lines until "ready" (at most 20 s on a busy machine).
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ready = false;
  while (!ready) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      error_ = "the emulator printed no \"ready\" line in time";
      break;
    }
    pollfd p{outFd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[512];
    ssize_t n = read(outFd_, chunk, sizeof chunk);
    if (n <= 0) {
      error_ = "the emulator exited before it was ready";
      break;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line == "ready") {
        ready = true;
        break;
      }
      std::size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      std::string name = line.substr(0, sp), value = line.substr(sp + 1);
      if (name == "api") api_ = value;
      else if (name == "docs") docs_ = value;
      else if (name == "signin") signin_ = value;
      else if (name == "studio") studio_ = value;
      else if (name == "control") control_ = value;
      else if (name == "ca") ca_ = value;
    }
  }
  ok_ = ready && !api_.empty();
  if (!ok_) {
    if (error_.empty()) error_ = "the emulator printed no api address";
    stop();
  }
}

Emulator::~Emulator() { stop(); }

void Emulator::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
  ok_ = false;
}

std::map<std::string, std::string> Emulator::env() const {
  std::map<std::string, std::string> e = {
      {"ZELVORA_BASE_URL", api_},        {"ZELVORA_STUDIO_API_URL", signin_}, {"ZELVORA_STUDIO_URL", studio_},
      {"ZELVORA_DOCS_URL", docs_},       {"ZELVORA_API_KEY", key()},
  };
  if (!ca_.empty()) {
    e["CURL_CA_BUNDLE"] = ca_;
    e["SSL_CERT_FILE"] = ca_;
  }
  return e;
}

EmuReply Emulator::call(const std::string& method, const std::string& path, const std::string& body,
                        const std::map<std::string, std::string>& headers, const std::string& contentType) const {
  EmuReply out;
  if (api_.empty()) return out;
  httplib::Client c(api_);
  c.set_connection_timeout(10, 0);
  c.set_read_timeout(60, 0);
  if (!ca_.empty()) {
    c.set_ca_cert_path(ca_.c_str());
    c.enable_server_certificate_verification(true);
  }
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  httplib::Result r = method == "GET"    ? c.Get(path, h)
                      : method == "DELETE" ? c.Delete(path, h, body, contentType)
                                           : c.Post(path, h, body, contentType);
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  for (const auto& [k, v] : r->headers) out.headers.emplace(k, v);
  return out;
}

EmuReply Emulator::get(const std::string& path, const std::map<std::string, std::string>& headers) const {
  return call("GET", path, "", headers, "");
}
EmuReply Emulator::post(const std::string& path, const std::string& body, const std::map<std::string, std::string>& headers,
                        const std::string& contentType) const {
  return call("POST", path, body, headers, contentType);
}
EmuReply Emulator::del(const std::string& path, const std::map<std::string, std::string>& headers) const {
  return call("DELETE", path, "", headers, "");
}
EmuReply Emulator::apiGet(const std::string& path) const { return get(path, {{"Authorization", "Bearer " + key()}}); }
EmuReply Emulator::apiPost(const std::string& path, const json& body) const {
  return post(path, body.dump(), {{"Authorization", "Bearer " + key()}});
}

std::string Emulator::upload(const std::string& name, const std::string& bytes) const {
  std::string boundary = "zelvorafixture7d3a";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  std::string ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos) ext = name.substr(dot + 1);
  auto r = post("/upload" + (ext.empty() ? std::string() : "?extension=" + ext), body,
                {{"Authorization", "Bearer " + key()}}, "multipart/form-data; boundary=" + boundary);
  json j = r.json();
  return r.status == 200 && j.is_object() ? j.value("file_id", "") : "";
}

bool Emulator::control(const std::string& path, const json& body) const {
  return post("/_emulator/" + path, body.dump()).status == 200;
}

bool Emulator::scriptReply(const json& script) const { return control("script", script); }
bool Emulator::scriptJob(const json& script) const { return control("jobs/script", script); }
bool Emulator::scriptExistingJob(const std::string& jobID, const json& script) const {
  return control("jobs/" + jobID + "/script", script);
}
bool Emulator::setLatency(const std::string& op, int ms) const { return control("latency", {{"op", op}, {"ms", ms}}); }
bool Emulator::device(const std::string& action, const std::string& userCode, const json& extra) const {
  json body = extra.is_object() ? extra : json::object();
  if (!userCode.empty()) body["user_code"] = userCode;
  return control("device/" + action, body);
}
bool Emulator::configure(const json& settings) const { return control("config", settings); }
bool Emulator::reset() const { return control("reset", json::object()); }

std::vector<LoggedRequest> Emulator::requests(std::int64_t sinceSeq) const {
  std::vector<LoggedRequest> out;
  json j = get("/_emulator/requests?since=" + std::to_string(sinceSeq)).json();
  if (!j.is_object() || !j.contains("requests")) return out;
  for (const auto& e : j["requests"]) {
    LoggedRequest r;
    r.seq = e.value("seq", 0LL);
    r.method = e.value("method", "");
    r.path = e.value("path", "");
    r.target = e.value("target", "");
    r.query = e.value("query", "");
    if (e.contains("headers") && e["headers"].is_object())
      for (const auto& [k, v] : e["headers"].items())
        if (v.is_string()) r.headers[k] = v.get<std::string>();
    r.bodySize = e.value("body_size", 0LL);
    r.op = e.value("op", "");
    r.status = e.value("status", 0);
    r.tMs = e.value("t_ms", 0.0);
    r.time = e.value("time", "");
    r.remotePort = e.value("remote_port", 0);
    r.keyValid = e.value("key_valid", false);
    r.document = e.value("document", "");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LoggedRequest> Emulator::requestsTo(const std::string& path, const std::string& method) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests())
    if (r.path == path && (method.empty() || r.method == method)) out.push_back(std::move(r));
  return out;
}

std::int64_t Emulator::connections() const {
  json j = get("/_emulator/stats").json();
  return j.is_object() ? j.value("connections", 0LL) : -1;
}

}  // namespace zelvora::e2e
