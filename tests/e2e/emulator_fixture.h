// Runs build/zelvora-emulator as a child process for end-to-end tests and
// benchmarks: starts it on a free loopback port, reads the addresses it
// prints, drives its control interface (scripted replies, job courses,
// latency, device logins, request log) and stops it on destruction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvora::e2e {

struct EmulatorOptions {
  // Accepted API keys; empty means any non-empty bearer key is accepted.
  std::vector<std::string> keys{"test-key"};
  // Serve HTTPS with a generated self-signed certificate (see caFile()).
  bool tls = false;
  // Further command-line arguments for the emulator.
  std::vector<std::string> extraArgs;
  // Binary to run; empty means ZELVORA_EMULATOR_BIN (or $ZELVORA_EMULATOR_BIN).
  std::string binary;
};

// One entry of the emulator's request log.
struct LoggedRequest {
  std::int64_t seq = 0;
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // the request target as sent (escapes kept, query included)
  std::string query;   // raw query text, without "?"
  std::map<std::string, std::string> headers;  // lower-case names; Authorization is masked
  std::int64_t bodySize = 0;
  std::string op;        // operation name, e.g. "parse", "job.get", "upload"
  int status = 0;        // reply status; 0 while in flight or when the connection was dropped by a script
  double tMs = 0;        // arrival, milliseconds since the emulator started
  std::string time;      // arrival, RFC 3339 with microseconds
  int remotePort = 0;    // client port: equal ports mean a reused connection
  bool keyValid = false; // the bearer key was accepted
  // The document the request is about: an upload's file name; for a
  // document operation the uploaded file its input names, or the input.
  std::string document;

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A reply from the emulator to one of the fixture's own HTTP calls.
struct EmuReply {
  int status = 0;  // 0 when the call failed below HTTP
  std::string body;
  std::multimap<std::string, std::string> headers;
  nlohmann::json json() const;  // parsed body, discarded value when not JSON
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions opts = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // False when the process could not be started or printed no addresses;
  // error() then says why.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  const std::string& apiURL() const { return api_; }        // ZELVORA_BASE_URL
  const std::string& docsURL() const { return docs_; }      // documentation site base
  const std::string& signinURL() const { return signin_; }  // ZELVORA_STUDIO_API_URL
  const std::string& studioURL() const { return studio_; }  // ZELVORA_STUDIO_URL
  const std::string& controlURL() const { return control_; }
  const std::string& caFile() const { return ca_; }         // certificate file with --tls
  std::string key() const { return opts_.keys.empty() ? "any-key" : opts_.keys.front(); }

  // Environment for running the program against this emulator:
  // ZELVORA_BASE_URL, ZELVORA_STUDIO_API_URL, ZELVORA_STUDIO_URL,
  // ZELVORA_DOCS_URL, ZELVORA_API_KEY, and with TLS CURL_CA_BUNDLE and
  // SSL_CERT_FILE.
  std::map<std::string, std::string> env() const;

  // Plain HTTP calls to the emulator (path relative to its root, which is
  // the API base address).
  EmuReply get(const std::string& path, const std::map<std::string, std::string>& headers = {}) const;
  EmuReply post(const std::string& path, const std::string& body,
                const std::map<std::string, std::string>& headers = {},
                const std::string& contentType = "application/json") const;
  EmuReply del(const std::string& path, const std::map<std::string, std::string>& headers = {}) const;
  // Same with "Authorization: Bearer key()".
  EmuReply apiGet(const std::string& path) const;
  EmuReply apiPost(const std::string& path, const nlohmann::json& body) const;
  // Uploads bytes as a multipart file; returns the zelvora:// file id or "".
  std::string upload(const std::string& name, const std::string& bytes) const;

  // Control interface. Each returns true when the emulator accepted it.
  // scriptReply: {"method","path" (exact, or prefix ending in "*"),
  //   "status","headers":{..},"body" (text) or "json" (value),"delay_ms",
  //   "close" (drop the connection without a reply),
  //   "truncate" (send only part of the body),"should_retry" ("true"/"false"),
  //   "retry_after","retry_after_ms","times" (default 1; 0 = every time)}.
  bool scriptReply(const nlohmann::json& script) const;
  // scriptJob: {"op" (parse, extract, ...; empty = any),"polls","progress":[..],
  //   "wait_status" ("Pending"/"Idle"),"error":{..} or "reason" (fail),
  //   "url_result","ticket" (sync path answers with a ticket),"times"}.
  bool scriptJob(const nlohmann::json& script) const;
  // Changes the course of an existing job (same members as scriptJob).
  bool scriptExistingJob(const std::string& jobID, const nlohmann::json& script) const;
  // Extra latency for one operation ("parse", "job.get", ..., or "*").
  bool setLatency(const std::string& op, int ms) const;
  // action: approve, deny, expire, slow_down. userCode "" = the latest login.
  bool device(const std::string& action, const std::string& userCode = "",
              const nlohmann::json& extra = nlohmann::json::object()) const;
  // Runtime settings: url_threshold, default_polls, device_interval,
  // device_expires, keys.
  bool configure(const nlohmann::json& settings) const;
  bool reset() const;

  std::vector<LoggedRequest> requests(std::int64_t sinceSeq = 0) const;
  // Requests whose path equals path (and method when not empty).
  std::vector<LoggedRequest> requestsTo(const std::string& path, const std::string& method = "") const;
  std::int64_t connections() const;

  // Stops the process (SIGTERM, then SIGKILL after 5 s). Idempotent.
  void stop();
  // After stop(): the exit status, or minus the signal that ended it.
  int exitCode() const { return exitCode_; }

 private:
  EmuReply call(const std::string& method, const std::string& path, const std::string& body,
                const std::map<std::string, std::string>& headers, const std::string& contentType) const;
  bool control(const std::string& path, const nlohmann::json& body) const;

  EmulatorOptions opts_;
  bool ok_ = false;
  std::string error_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  int outFd_ = -1;
  std::string api_, docs_, signin_, studio_, control_, ca_;
};

}  // namespace zelvora::e2e
