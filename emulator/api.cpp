// The document-processing API of the emulator.
#include <algorithm>
#include <optional>

#include <zelvora/text.h>

#include "docsite.h"
#include "processing.h"
#include "server_impl.h"
#include "validation.h"

namespace zelvora::emulator {

namespace {

constexpr const char* kVersion = "0.2.0-emulator";

const std::map<std::string, std::string>& jobTypes() {
  static const std::map<std::string, std::string> types = {
      {"parse", "Parse"}, {"extract", "Extract"}, {"split", "Split"}, {"classify", "Classify"}, {"edit", "Edit"}};
  return types;
}

std::string stripQuery(const std::string& url) {
  std::size_t q = url.find_first_of("?#");
  return q == std::string::npos ? url : url.substr(0, q);
}

std::string lastSegment(const std::string& path) {
  std::string p = stripQuery(path);
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The parts of an http(s) input address that decide whether it may be fetched.
struct InputAddress {
  std::string host;    // as written, "[::1]" with its brackets
  std::string port;    // the scheme's default when none is written
  std::string target;  // path and query, "/" at least
  bool https = false;
};

InputAddress inputAddress(const std::string& handle) {
  InputAddress a;
  a.https = handle.rfind("https://", 0) == 0;
  std::size_t hostStart = handle.find("://") + 3;
  std::size_t pathStart = handle.find_first_of("/?#", hostStart);
  std::string authority = handle.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  a.target = pathStart == std::string::npos ? "/" : handle.substr(pathStart);
  if (a.target[0] != '/') a.target = "/" + a.target;
  a.host = authority;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    a.host = authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      a.port = authority.substr(close + 2);
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    a.host = authority.substr(0, colon);
    a.port = authority.substr(colon + 1);
  }
  if (a.port.empty()) a.port = a.https ? "443" : "80";
  return a;
}

// Whether --allow-fetch names the address's server ("HOST:PORT", the host
// compared without regard to case).
bool fetchAllowed(const std::vector<std::string>& allowed, const InputAddress& a) {
  for (const auto& hp : allowed)
    if (EqualFold(hp, a.host + ":" + a.port)) return true;
  return false;
}

// The last segment of an address's path, its escapes decoded: the fetched
// document's name.
std::string fetchedName(const std::string& target) {
  std::string name = httplib::detail::decode_url(lastSegment(target), false);
  return name.empty() ? "document" : name;
}

// The body member that names a document operation's input.
std::string inputKeyOf(const std::string& endpoint) { return endpoint == "edit" ? "document_url" : "input"; }

void replyServiceError(httplib::Response& res, const Error& e, const std::string& jobID = "") {
  if (auto* se = e.as<ServiceError>()) return replyError(res, se->status, se->code, e.message(), jobID);
  if (auto* de = e.as<DocumentError>()) return replyError(res, de->status, de->code, e.message(), jobID);
  replyError(res, 500, ErrorCode::InternalError, e.message(), jobID);
}

}  // namespace

void Server::Impl::api(const httplib::Request& req, httplib::Response& res, const std::string& op) {
  res.set_header("X-Request-ID", "req_" + randomHex(8));
  const std::string& path = req.path;
  const std::string& m = req.method;
  auto notAllowed = [&] {
    res.set_header("Allow", m == "GET" ? "POST" : "GET");
    replyDetail(res, 405, "Method Not Allowed");
  };
  if (op == "other") {
    replyDetail(res, 404, "Not Found");
    return;
  }
  if (op == "version") {
    if (m != "GET") return notAllowed();
    replyJSON(res, 200, kVersion);
    return;
  }
  if (!req.has_header("Authorization")) {
    res.set_header("WWW-Authenticate", "Bearer");
    replyDetail(res, 401, "Missing API key. Send it as Authorization: Bearer <key>");
    return;
  }
  if (!keyValid(req)) {
    res.set_header("WWW-Authenticate", "Bearer");
    replyDetail(res, 401, "Invalid API key");
    return;
  }
  if (op == "upload") return m == "POST" ? apiUpload(req, res) : notAllowed();
  if (op == "jobs") return m == "GET" ? apiJobs(req, res) : notAllowed();
  if (op == "cancel") return m == "POST" ? apiCancel(req, res, path.substr(8)) : notAllowed();
  if (op == "job.get" || op == "job.delete") {
    std::string id = path.substr(5);
    if (m == "GET") return apiGetJob(req, res, id);
    if (m == "DELETE") return apiDeleteJob(req, res, id);
    return notAllowed();
  }
  bool async = op.ends_with("_async");
  std::string endpoint = async ? op.substr(0, op.size() - 6) : op;
  if (async && endpoint == "classify") {
    replyDetail(res, 404, "Not Found");
    return;
  }
  if (m != "POST") return notAllowed();
  apiDocument(req, res, endpoint, async);
}

void Server::Impl::apiUpload(const httplib::Request& req, httplib::Response& res) {
  if (!req.is_multipart_form_data()) {
    replyDetail(res, 422, json::array({{{"loc", {"body", "file"}}, {"msg", "Field required"}, {"type", "missing"}}}));
    return;
  }
  if (!req.has_file("file")) {
    replyDetail(res, 422, json::array({{{"loc", {"body", "file"}}, {"msg", "Field required"}, {"type", "missing"}}}));
    return;
  }
  auto part = req.get_file_value("file");
  if (part.content.empty()) {
    replyError(res, 400, ErrorCode::InvalidRequest, "The uploaded file is empty");
    return;
  }
  if (part.content.size() > opts.maxUpload) {
    replyError(res, 413, ErrorCode::DocumentTooLarge,
               "The file exceeds the upload limit of " + std::to_string(opts.maxUpload) + " bytes");
    return;
  }
  StoredFile f;
  f.id = randomHex(16);
  f.name = part.filename.empty() ? "upload" : part.filename;
  f.ext = req.get_param_value("extension");
  if (!f.ext.empty() && f.ext[0] == '.') f.ext.erase(0, 1);
  if (f.ext.empty()) f.ext = extensionOf(f.name);
  f.bytes = std::make_shared<const std::string>(std::move(part.content));
  f.created = WallClock::now();
  std::string blobID = storeBlob({f.bytes, "application/octet-stream", f.name});
  std::string id = f.id;
  {
    std::lock_guard lock(mu);
    files[id] = std::move(f);
  }
  replyJSON(res, 200, {{"file_id", "zelvora://" + id}, {"presigned_url", presign(baseOf(req), blobID)}});
}

Result<std::shared_ptr<const Document>> Server::Impl::resolveInput(const httplib::Request& req, const std::string& handle,
                                                                    json* source) {
  if (handle.rfind("zelvora://", 0) == 0) {
    std::string id = handle.substr(10);
    std::shared_ptr<const std::string> bytes;
    std::string name, ext;
    {
      std::lock_guard lock(mu);
      auto it = files.find(id);
      if (it == files.end()) return std::unexpected(serviceError(404, ErrorCode::FileNotFound, "No uploaded file " + handle));
      if (it->second.doc) {
        *source = {{"type", "upload"}, {"file_id", handle}, {"filename", it->second.name}};
        return it->second.doc;
      }
      bytes = it->second.bytes;
      name = it->second.name;
      ext = it->second.ext;
    }
    auto doc = loadDocument(name, ext, *bytes);
    if (!doc) return std::unexpected(doc.error());
    auto shared = std::make_shared<const Document>(std::move(*doc));
    std::lock_guard lock(mu);
    auto it = files.find(id);
    if (it != files.end()) it->second.doc = shared;
    *source = {{"type", "upload"}, {"file_id", handle}, {"filename", name}};
    return shared;
  }
  if (handle.rfind("jobid://", 0) == 0) {
    std::string id = handle.substr(8);
    std::lock_guard lock(mu);
    auto it = jobs.find(id);
    if (it == jobs.end()) return std::unexpected(serviceError(404, ErrorCode::JobNotFound, "No job " + id));
    const Job& j = *it->second;
    if (!j.doc || j.failed || j.cancelled || !j.done()) {
      return std::unexpected(serviceError(400, ErrorCode::InvalidRequest, "Job " + id + " has no finished parse to reuse"));
    }
    *source = {{"type", "job"}, {"job_id", id}};
    return j.doc;
  }
  if (handle.rfind("http://", 0) == 0 || handle.rfind("https://", 0) == 0) {
    // Addresses of the emulator itself, and of the servers --allow-fetch
    // names: it has no other way out.
    InputAddress a = inputAddress(handle);
    bool self = (a.host == "127.0.0.1" || a.host == "localhost" || a.host == "[::1]" || a.host == opts.host) &&
                a.port == std::to_string(port) && a.https == opts.tls;
    if (!self && !fetchAllowed(opts.allowFetch, a)) {
      return std::unexpected(serviceError(400, ErrorCode::UrlFetchFailed,
                                          "The emulator cannot fetch " + stripQuery(handle) +
                                              ": it only reaches its own addresses and those of --allow-fetch. "
                                              "Upload the file instead."));
    }
    *source = {{"type", "url"}, {"url", handle}};
    return self ? resolveOwnAddress(handle, a.target) : fetchInput(handle, a.target);
  }
  (void)req;
  return std::unexpected(serviceError(422, ErrorCode::InvalidRequest, "not a document reference"));
}

Result<std::shared_ptr<const Document>> Server::Impl::resolveOwnAddress(const std::string& handle, const std::string& target) {
  std::string path = stripQuery(target);
  if (path.rfind("/_storage/", 0) == 0) {
    std::string id = path.substr(10, path.find('/', 10) == std::string::npos ? std::string::npos : path.find('/', 10) - 10);
    httplib::Request inner;
    std::size_t q = target.find('?');
    if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), inner.params);
    std::string why;
    if (!checkSignature(id, inner, &why)) {
      return std::unexpected(serviceError(400, ErrorCode::UrlFetchFailed, "Fetching " + handle + " failed: 403 " + why));
    }
    Blob blob;
    {
      std::lock_guard lock(mu);
      auto it = blobs.find(id);
      if (it == blobs.end()) return std::unexpected(serviceError(400, ErrorCode::UrlFetchFailed, "Fetching " + handle + " failed: 404"));
      blob = it->second;
    }
    auto doc = loadDocument(blob.name, extensionOf(blob.name), *blob.bytes);
    if (!doc) return std::unexpected(doc.error());
    return std::make_shared<const Document>(std::move(*doc));
  }
  std::string slug = path;
  if (slug.rfind("/docs/", 0) == 0) slug = slug.substr(5);
  if (slug.ends_with(".md")) {
    if (const DocPage* page = findDocPage(slug.substr(1, slug.size() - 4))) {
      auto doc = loadDocument(lastSegment(path), "md", page->markdown);
      if (!doc) return std::unexpected(doc.error());
      return std::make_shared<const Document>(std::move(*doc));
    }
  }
  return std::unexpected(serviceError(400, ErrorCode::UrlFetchFailed, "Fetching " + handle + " failed: 404"));
}

Result<std::shared_ptr<const Document>> Server::Impl::fetchInput(const std::string& handle, const std::string& target) {
  // The address as messages and the log show it: its query may hold a
  // signature, which stays out of both.
  const std::string shown = stripQuery(handle);
  LogEntry e;
  e.method = "GET";
  e.op = "fetch";
  e.path = httplib::detail::decode_url(stripQuery(target), false);
  e.target = shown;
  e.document = shown;
  e.headers = json::object();
  e.tMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  e.time = rfc3339(WallClock::now(), true);

  std::string bytes;
  bool tooLarge = false;
  int status = 0;
  HTTPRequest req;
  req.url = handle;
  req.bodySink = [&](const HTTPResponse& head, std::string_view chunk) -> Status {
    status = head.status;
    if (bytes.size() + chunk.size() > opts.maxUpload) {
      tooLarge = true;
      return fail("too large");
    }
    bytes.append(chunk);
    return {};
  };
  auto r = fetcher.perform(Context(), req);
  e.status = r ? r->status : status;
  e.bodySize = static_cast<std::int64_t>(bytes.size());
  e.doneMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  {
    std::lock_guard lock(mu);
    e.seq = nextSeq++;
    log.push_back(std::move(e));
    if (log.size() > 100000) log.pop_front();
  }

  if (tooLarge) {
    return std::unexpected(serviceError(413, ErrorCode::DocumentTooLarge,
                                        "The document at " + shown + " exceeds the limit of " +
                                            std::to_string(opts.maxUpload) + " bytes"));
  }
  if (!r) {
    // The transport's message holds the whole address; say what happened instead.
    auto* te = r.error().as<TransportError>();
    std::string why = te != nullptr && te->timeout ? "no answer in time" : "the server could not be reached";
    return std::unexpected(serviceError(400, ErrorCode::UrlFetchFailed, "Fetching " + shown + " failed: " + why));
  }
  if (r->status != 200) {
    return std::unexpected(
        serviceError(400, ErrorCode::UrlFetchFailed, "Fetching " + shown + " failed: " + std::to_string(r->status)));
  }
  std::string name = fetchedName(target);
  auto doc = loadDocument(name, extensionOf(name), bytes);
  if (!doc) return std::unexpected(doc.error());
  return std::make_shared<const Document>(std::move(*doc));
}

namespace {

// A document operation's body, or nothing after answering 422: JSON that
// does not parse, a body that does not fit the API description, or an
// input that is none of the handles the service takes.
std::optional<json> readDocumentBody(const httplib::Request& req, httplib::Response& res, const std::string& endpoint,
                                     bool async) {
  auto read = readRequestJSON(req.body);
  if (!read) {
    std::string msg = "JSON decode error";
    if (read.error().is<JSONTooDeep>()) msg += ": " + read.error().message();
    replyDetail(res, 422, json::array({{{"loc", {"body", 0}}, {"msg", msg}, {"type", "json_invalid"}}}));
    return std::nullopt;
  }
  json body = std::move(*read);
  json problems = bodyProblems("/" + endpoint + (async ? "_async" : ""), body);
  if (!problems.empty()) {
    replyDetail(res, 422, problems);
    return std::nullopt;
  }
  std::string inputKey = inputKeyOf(endpoint);
  std::string handle = body.value(inputKey, std::string());
  bool known = handle.rfind("zelvora://", 0) == 0 || handle.rfind("jobid://", 0) == 0 ||
               handle.rfind("http://", 0) == 0 || handle.rfind("https://", 0) == 0;
  if (!known) {
    replyDetail(res, 422, json::array({{{"loc", {"body", inputKey}},
                                        {"msg", "Input should be a zelvora:// file id, a jobid:// handle or an http(s) URL"},
                                        {"type", "value_error"},
                                        {"input", body[inputKey]}}}));
    return std::nullopt;
  }
  return body;
}

// The first job script for endpoint (used up after its times); nothing
// when none is waiting. Caller holds mu.
std::optional<JobScript> takeJobScript(std::deque<JobScript>& scripts, const std::string& endpoint) {
  for (auto it = scripts.begin(); it != scripts.end(); ++it) {
    if (!it->op.empty() && it->op != endpoint) continue;
    JobScript script = *it;
    if (it->times > 0 && --it->times == 0) scripts.erase(it);
    return script;
  }
  return std::nullopt;
}

Result<Outcome> runEndpoint(const std::string& endpoint, const Document& doc, const json& body, const ProcessContext& ctx) {
  if (endpoint == "parse") return runParse(doc, body, ctx);
  if (endpoint == "extract") return runExtract(doc, body, ctx);
  if (endpoint == "split") return runSplit(doc, body, ctx);
  if (endpoint == "classify") return runClassify(doc, body, ctx);
  return runEdit(doc, body, ctx);
}

// The error object of a job whose input could not be read or processed.
json runError(const Error& e, const std::string& jobID) {
  ErrorCode code = ErrorCode::JobFailed;
  int status = 500;
  if (auto* se = e.as<ServiceError>()) code = se->code, status = se->status;
  if (auto* de = e.as<DocumentError>()) code = de->code, status = de->status;
  return {{"code", status}, {"name", errorName(code)}, {"message", e.message()}, {"job_id", jobID}};
}

// What the request that made job is answered: a ticket, the job's error
// (with its status) or its result.
json documentAnswer(const Job& job, bool ticket, int* status) {
  *status = 200;
  if (ticket) return {{"job_id", job.id}, {"status", job.done() ? (job.failed ? "Failed" : "Completed") : job.waitStatus}};
  if (!job.failed) return job.response;
  json err = job.error.is_object() ? job.error : json{{"code", 500}, {"name", errorName(ErrorCode::JobFailed)}, {"message", job.reason.empty() ? "job failed" : job.reason}};
  if (err.contains("code") && err["code"].is_number_integer() && err["code"].get<int>() >= 400 && err["code"].get<int>() < 600)
    *status = err["code"];
  else
    *status = 500;
  return {{"error", err}};
}

}  // namespace

Result<Outcome> Server::Impl::runJob(const httplib::Request& req, Job& job, const std::string& handle, const json& body,
                                     const std::string& base) {
  auto doc = resolveInput(req, handle, &job.source);
  if (!doc) return std::unexpected(doc.error());
  job.doc = *doc;
  ProcessContext ctx{job.id, addrs.studio.empty() ? "" : base + "/studio/job/" + job.id};
  return runEndpoint(job.op, **doc, body, ctx);
}

json Server::Impl::storeResults(Job& job, Outcome& out, const std::string& base, const std::optional<JobScript>& script,
                                std::size_t threshold) {
  json response = std::move(out.response);
  response["duration"] = job.duration;
  if (!out.editedBytes.empty()) {
    std::string blob = storeBlob({std::make_shared<const std::string>(std::move(out.editedBytes)), out.editedType, out.editedName});
    job.blobs.push_back(blob);
    response["document_url"] = presign(base, blob);
  }
  // Large results (or scripted ones) are stored and handed back as links.
  bool forceURL = script && script->urlResult.value_or(false);
  bool neverURL = script && script->urlResult.has_value() && !*script->urlResult;
  if (!neverURL && response.contains("result") &&
      (forceURL || (threshold > 0 && response["result"].dump().size() > threshold))) {
    for (const char* member : {"result", "citations"}) {
      if (!response.contains(member)) continue;
      std::string blob = storeBlob({std::make_shared<const std::string>(response[member].dump()), "application/json",
                                    std::string(member) + ".json"});
      job.blobs.push_back(blob);
      response[member] = {{"type", "url"}, {"url", presign(base, blob)}, {"result_id", blob}};
    }
  }
  return response;
}

void Server::Impl::apiDocument(const httplib::Request& req, httplib::Response& res, const std::string& endpoint,
                               bool async) {
  std::optional<json> body = readDocumentBody(req, res, endpoint, async);
  if (!body) return;
  std::string handle = body->value(inputKeyOf(endpoint), std::string());

  // The job and its course.
  auto job = std::make_shared<Job>();
  job->id = newUUID();
  job->op = endpoint;
  job->type = jobTypes().at(endpoint);
  job->rawConfig = body->dump();
  job->created = WallClock::now();
  std::optional<JobScript> script;
  std::size_t threshold;
  {
    std::lock_guard lock(mu);
    script = takeJobScript(jobScripts, endpoint);
    job->pollsBeforeDone = script ? script->polls : (async ? defaultPolls : 0);
    threshold = urlThreshold;
  }
  if (script) {
    job->progress = script->progress;
    job->waitStatus = script->waitStatus;
  }
  std::string base = baseOf(req);

  auto started = Clock::now();
  Result<Outcome> outcome = runJob(req, *job, handle, *body, base);
  job->duration = std::chrono::duration<double>(Clock::now() - started).count();

  if (!outcome) {
    // A document the service cannot read: the sync path refuses it at once,
    // an async job fails.
    if (!async && !script) {
      replyServiceError(res, outcome.error());
      return;
    }
    job->failed = true;
    job->error = runError(outcome.error(), job->id);
  } else {
    job->numPages = outcome->numPages;
    job->totalPages = outcome->totalPages;
    job->response = storeResults(*job, *outcome, base, script, threshold);
  }
  if (script && script->fail) {
    job->failed = true;
    job->error = script->error.is_object() ? script->error : json();
    job->reason = script->reason;
  }

  bool ticket = async || (script && script->ticket.value_or(true)) || job->pollsBeforeDone > 0;
  int status = 200;
  json answer = documentAnswer(*job, ticket, &status);
  {
    std::lock_guard lock(mu);
    jobs[job->id] = job;
    jobOrder.push_back(job->id);
  }
  replyJSON(res, status, answer);
}

json Server::Impl::jobRecord(const Job& j, bool metadata) {
  json r = json::object();
  std::string status;
  if (j.cancelled) status = "Failed";
  else if (!j.done()) status = j.waitStatus;
  else status = j.failed ? "Failed" : "Completed";
  r["status"] = status;
  r["type"] = j.type;
  r["created_at"] = rfc3339(j.created, true);
  if (!j.source.is_null()) r["source"] = j.source;
  if (j.cancelled) {
    r["error"] = {{"code", 400}, {"name", errorName(ErrorCode::JobCancelled)}, {"message", "The job was cancelled"}, {"job_id", j.id}};
    r["reason"] = "cancelled";
  } else if (!j.done()) {
    if (!j.progress.empty()) {
      std::size_t k = static_cast<std::size_t>(j.polls);
      r["progress"] = j.progress[std::min(k, j.progress.size() - 1)];
    }
  } else if (j.failed) {
    if (j.error.is_object()) r["error"] = j.error;
    if (!j.reason.empty()) r["reason"] = j.reason;
  } else {
    r["progress"] = 1.0;
    r["result"] = j.response;
    r["num_pages"] = j.numPages;
    r["total_pages"] = j.totalPages;
    r["duration"] = j.duration;
  }
  if (metadata) r["raw_config"] = j.rawConfig;
  return r;
}

void Server::Impl::apiGetJob(const httplib::Request& req, httplib::Response& res, const std::string& id) {
  std::string meta = req.get_param_value("include_metadata");
  json record;
  {
    std::lock_guard lock(mu);
    auto it = jobs.find(id);
    if (it == jobs.end()) return replyError(res, 404, ErrorCode::JobNotFound, "No job " + id, id);
    Job& j = *it->second;
    // The first pollsBeforeDone reads see the job waiting; the next one finished.
    record = jobRecord(j, meta == "true" || meta == "1");
    if (!j.cancelled && j.polls < j.pollsBeforeDone) ++j.polls;
  }
  replyJSON(res, 200, record);
}

void Server::Impl::apiDeleteJob(const httplib::Request&, httplib::Response& res, const std::string& id) {
  std::lock_guard lock(mu);
  auto it = jobs.find(id);
  if (it == jobs.end()) return replyError(res, 404, ErrorCode::JobNotFound, "No job " + id, id);
  for (const auto& b : it->second->blobs) blobs.erase(b);
  jobs.erase(it);
  jobOrder.erase(std::remove(jobOrder.begin(), jobOrder.end(), id), jobOrder.end());
  replyJSON(res, 200, {{"job_id", id}});
}

void Server::Impl::apiCancel(const httplib::Request&, httplib::Response& res, const std::string& id) {
  std::lock_guard lock(mu);
  auto it = jobs.find(id);
  if (it == jobs.end()) return replyError(res, 404, ErrorCode::JobNotFound, "No job " + id, id);
  Job& j = *it->second;
  if (j.cancelled) return replyJSON(res, 200, {{"job_id", id}, {"status", "Cancelled"}});
  if (j.done()) {
    return replyError(res, 400, ErrorCode::InvalidRequest, "Job " + id + " already finished as " + (j.failed ? "Failed" : "Completed"), id);
  }
  j.cancelled = true;
  replyJSON(res, 200, {{"job_id", id}, {"status", "Cancelled"}});
}

void Server::Impl::apiJobs(const httplib::Request& req, httplib::Response& res) {
  long long limit = 20;
  if (req.has_param("limit")) {
    std::string l = req.get_param_value("limit");
    char* end = nullptr;
    limit = std::strtoll(l.c_str(), &end, 10);
    if (l.empty() || *end != '\0') {
      return replyDetail(res, 422, json::array({{{"loc", {"query", "limit"}},
                                                 {"msg", "Input should be a valid integer, unable to parse string as an integer"},
                                                 {"type", "int_parsing"},
                                                 {"input", l}}}));
    }
    if (limit < 1 || limit > 100) {
      return replyDetail(res, 422, json::array({{{"loc", {"query", "limit"}},
                                                 {"msg", limit < 1 ? "Input should be greater than or equal to 1"
                                                                   : "Input should be less than or equal to 100"},
                                                 {"type", limit < 1 ? "greater_than_equal" : "less_than_equal"},
                                                 {"input", l}}}));
    }
  }
  std::string exclude = req.get_param_value("exclude_configs");
  bool noConfigs = exclude == "true" || exclude == "1";
  std::string cursor = req.get_param_value("cursor");
  std::lock_guard lock(mu);
  std::vector<std::string> order(jobOrder.rbegin(), jobOrder.rend());  // newest first
  std::size_t start = 0;
  if (!cursor.empty()) {
    auto it = std::find(order.begin(), order.end(), cursor.rfind("cur_", 0) == 0 ? cursor.substr(4) : std::string());
    if (it == order.end()) return replyError(res, 400, ErrorCode::InvalidRequest, "Invalid cursor " + cursor);
    start = static_cast<std::size_t>(it - order.begin());
  }
  json list = json::array();
  std::size_t end = std::min(order.size(), start + static_cast<std::size_t>(limit));
  for (std::size_t i = start; i < end; ++i) {
    const Job& j = *jobs.at(order[i]);
    std::string status = j.cancelled ? "Cancelled" : !j.done() ? j.waitStatus : j.failed ? "Failed" : "Completed";
    json item = {{"job_id", j.id}, {"status", status}, {"type", j.type}, {"created_at", rfc3339(j.created, true)}};
    if (!noConfigs) item["raw_config"] = j.rawConfig;
    if (!j.source.is_null()) item["source"] = j.source;
    if (status == "Completed") {
      item["num_pages"] = j.numPages;
      item["total_pages"] = j.totalPages;
      item["duration"] = j.duration;
    }
    list.push_back(item);
  }
  json answer = {{"jobs", list}};
  if (end < order.size()) answer["next_cursor"] = "cur_" + order[end];
  replyJSON(res, 200, answer);
}

}  // namespace zelvora::emulator
