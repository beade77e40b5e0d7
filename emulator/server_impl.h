// Inside the emulator's server: the shared state (files, jobs, stored
// results, device logins, scripts, request log) and the handlers of each
// service: server.cpp (starting and stopping), front.cpp (every request's
// way in), storage.cpp (signed storage links), control.cpp (the control
// interface), api.cpp (the document-processing API) and web.cpp (docs site,
// sign-in, studio); reply.cpp and stamps.cpp hold the shared helpers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zelvora/http.h>

#include "document.h"
#include "errorcodes.h"
#include "processing.h"
#include "requestjson.h"
#include "server.h"

namespace zelvora::emulator {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

struct StoredFile {
  std::string id;  // without "zelvora://"
  std::string name, ext;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const Document> doc;  // loaded on first use
  WallClock::time_point created;
};

// Something served under /_storage/: a URL result, an edited document, an upload.
struct Blob {
  std::shared_ptr<const std::string> bytes;
  std::string contentType, name;
};

struct JobScript {
  std::string op;  // endpoint name; empty matches any
  int polls = 0;
  std::vector<double> progress;
  std::string waitStatus = "Pending";
  bool fail = false;
  json error;  // the job's "error" object when it fails
  std::string reason;
  std::optional<bool> urlResult;
  std::optional<bool> ticket;  // sync path answers with a ticket (default: yes when scripted)
  int times = 1;               // 0: every job
};

struct Job {
  std::string id, op, type;
  std::string rawConfig;
  json source;
  WallClock::time_point created;
  int pollsBeforeDone = 0, polls = 0;
  std::vector<double> progress;
  std::string waitStatus = "Pending";
  bool cancelled = false;
  bool failed = false;
  json error;  // object or null
  std::string reason;
  json response;  // the finished result
  int numPages = 0, totalPages = 0;
  double duration = 0;
  std::shared_ptr<const Document> doc;
  std::vector<std::string> blobs;

  bool done() const { return cancelled || polls >= pollsBeforeDone; }
};

struct ReplyScript {
  std::string method;  // empty: any
  std::string path;    // exact, or a prefix when it ends in "*"
  int status = 0;      // 0: no reply of its own (only a delay)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;
  bool close = false;
  long long truncate = -1;  // bytes of the body actually sent; -1: all
  int times = 1;            // 0: every time
};

// Random faults on the requests whose path matches: each request draws
// once from a generator seeded by the caller, so a run of requests meets
// the same sequence of faults every time.
struct Faults {
  bool on = false;
  std::string path = "*";  // exact, or a prefix when it ends in "*"
  double unavailable = 0;  // answer 503
  double drop = 0;         // close the connection without an answer
  double truncate = 0;     // send half the body, then close
  double slow = 0;         // answer after slowMs
  int slowMs = 0;
  std::mt19937_64 rng;
  std::int64_t counts[4] = {0, 0, 0, 0};  // unavailable, drop, truncate, slow
};

struct Device {
  std::string deviceCode, userCode;
  WallClock::time_point created;
  Clock::time_point lastPoll;
  int interval = 1, expiresIn = 600;
  std::string state = "pending";  // pending, approved, denied, expired
  int slowDowns = 0;
  std::string apiKey;
  json clientInfo;
};

// How much one API key may ask of the service at once, and what the
// service answers beyond that. Zero limits are off.
struct Throttle {
  int maxInFlight = 0;       // API requests being served per key; 429 beyond
  int rps = 0;               // API requests admitted per key in any one second; 429 beyond
  int overloadInFlight = 0;  // API requests being served for all keys together; 503 beyond
  double retryAfter = 1;     // seconds, sent as "Retry-After"; 0: not sent
  double retryAfterMs = 0;   // milliseconds, sent as "Retry-After-Ms"; 0: not sent
};

struct LogEntry {
  std::int64_t seq = 0;
  std::string method, path, target, query, op;
  // The document the request is about: the file name of an upload, and for
  // a document operation the name of the uploaded file its input names (or
  // the input itself when it is not an upload). Empty for anything else.
  std::string document;
  json headers;
  std::int64_t bodySize = 0;
  int status = 0;
  double tMs = 0;
  double doneMs = 0;  // when the reply was ready; 0 while in flight
  std::string time;
  int remotePort = 0;
  bool keyValid = false;
};

struct Server::Impl {
  Options opts;
  Addresses addrs;
  int port = 0;
  std::unique_ptr<httplib::Server> http;
  int listenFd = -1;
  std::thread thread;
  std::atomic<std::int64_t> connections{0};
  std::atomic<bool> running{false};
  std::mutex waitMu;
  std::condition_variable waitCv;
  bool stopped = false;
  std::string tempDir;  // holds a generated certificate
  Clock::time_point started = Clock::now();
  std::string secret;   // signs storage addresses
  zelvora::HTTPClient fetcher;  // fetches inputs from the --allow-fetch servers

  // Everything below is guarded by mu.
  std::mutex mu;
  std::map<std::string, StoredFile> files;
  std::map<std::string, Blob> blobs;
  std::map<std::string, std::shared_ptr<Job>> jobs;
  std::vector<std::string> jobOrder;  // creation order
  std::vector<ReplyScript> replies;
  std::deque<JobScript> jobScripts;
  std::map<std::string, int> latency;  // op -> ms
  Faults faults;
  std::deque<LogEntry> log;
  std::int64_t nextSeq = 1;
  std::map<std::string, Device> devices;  // by device code
  std::string latestUserCode;
  std::set<std::string> keys;
  Throttle throttle;
  std::map<std::string, int> inFlight;  // API requests being served, by key
  int inFlightAll = 0;
  std::map<std::string, std::deque<Clock::time_point>> admitted;  // by key, in the last second (with rps)
  int peakInFlight = 0;                   // the most API requests one key had in flight
  std::int64_t throttled = 0, overloaded = 0;  // 429s and 503s the throttle sent
  std::size_t urlThreshold = 0;
  int defaultPolls = 0, deviceInterval = 1, deviceExpires = 600;

  explicit Impl(Options o);
  Status start();
  Status makeTlsServer();
  Status bindPort();
  void setAddresses();
  void resetState();

  // The front.
  void installHandlers(httplib::Server& srv);  // routes every request to handle()
  void handle(const httplib::Request& req, httplib::Response& res);
  bool keyValid(const httplib::Request& req);
  // Admits an API request of key or says why not: 0 (admitted; release it
  // with endRequest), 429 or 503. Caller holds mu.
  int admit(const std::string& key);
  void endRequest(const std::string& key);
  void replyThrottled(httplib::Response& res, int status);
  std::string baseOf(const httplib::Request& req) const;  // scheme://host[:port] as the client called it
  void closeConnection(const httplib::Request& req);

  // Storage addresses.
  std::string storeBlob(Blob blob);  // returns the blob id
  std::string presign(const std::string& base, const std::string& blobID);
  bool checkSignature(const std::string& path, const httplib::Request& req, std::string* why);
  void serveStorage(const httplib::Request& req, httplib::Response& res);

  // The control interface (/_emulator/...).
  void control(const httplib::Request& req, httplib::Response& res);

  // The API.
  void api(const httplib::Request& req, httplib::Response& res, const std::string& op);
  void apiUpload(const httplib::Request& req, httplib::Response& res);
  void apiDocument(const httplib::Request& req, httplib::Response& res, const std::string& endpoint, bool async);
  // Reads the job's input and runs its operation on it.
  Result<Outcome> runJob(const httplib::Request& req, Job& job, const std::string& handle, const json& body,
                         const std::string& base);
  // The finished job's response, with an edited copy and large (or scripted)
  // results stored and given as signed links.
  json storeResults(Job& job, Outcome& out, const std::string& base, const std::optional<JobScript>& script,
                    std::size_t threshold);
  void apiGetJob(const httplib::Request& req, httplib::Response& res, const std::string& id);
  void apiDeleteJob(const httplib::Request& req, httplib::Response& res, const std::string& id);
  void apiCancel(const httplib::Request& req, httplib::Response& res, const std::string& id);
  void apiJobs(const httplib::Request& req, httplib::Response& res);
  Result<std::shared_ptr<const Document>> resolveInput(const httplib::Request& req, const std::string& handle, json* source);
  // An input address of the emulator itself (a storage link, a docs page).
  Result<std::shared_ptr<const Document>> resolveOwnAddress(const std::string& handle, const std::string& target);
  // An input address on an --allow-fetch server: fetched, bounded in size
  // and time, and logged as a "fetch" entry.
  Result<std::shared_ptr<const Document>> fetchInput(const std::string& handle, const std::string& target);
  json jobRecord(const Job& job, bool metadata);  // caller holds mu

  // The web side.
  void docs(const httplib::Request& req, httplib::Response& res, const std::string& prefix);
  void signin(const httplib::Request& req, httplib::Response& res);
  void studio(const httplib::Request& req, httplib::Response& res);
  std::string approveDevice(const std::string& userCode, const std::string& action, const json& extra);
};

// Helpers shared by the handler files.
std::string randomHex(std::size_t bytes);
std::string newUUID();
std::string rfc3339(WallClock::time_point t, bool micros = false);
void replyJSON(httplib::Response& res, int status, const json& body);
void replyError(httplib::Response& res, int status, ErrorCode code, const std::string& message,
                const std::string& jobID = "");
void replyDetail(httplib::Response& res, int status, const json& detail);
std::string opName(const std::string& method, const std::string& path);

}  // namespace zelvora::emulator
