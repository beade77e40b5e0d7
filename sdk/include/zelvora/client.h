// The client of the document-processing service: construction and options
// (client.cpp), the request pipeline with retries and Do (pipeline.cpp), the
// job and version operations (operations.cpp) and file upload (upload.cpp).
// One Client is shared by every task of a run; it is read-only after New,
// and per-call options work on copies made by with().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/errors.h"
#include "zelvora/http.h"
#include "zelvora/log.h"
#include "zelvora/types.h"
#include "zelvora/version.h"

namespace zelvora {

// The service's public API address, used unless ZELVORA_BASE_URL or
// WithBaseURL says otherwise.
inline constexpr const char* DefaultBaseURL = "https://api.zelvora.com";

// Query keys and their values; keys go out in ascending order.
using Query = std::map<std::string, std::vector<std::string>>;

// The capture record: every HTTP reply received is copied here when a
// client has one (WithResponseInto). Written without a lock.
struct Response {
  int StatusCode = 0;
  zelvora::Header Header;
  std::string RequestID;
  std::string Body;
};

class Client;
using Option = std::function<void(Client&)>;
// See WithBeforeRetry.
using BeforeRetry = std::function<Result<std::optional<std::string>>(const Error& cut)>;

// ---- operation parameters and replies ----

struct ListJobsParams {
  std::optional<bool> ExcludeConfigs;
  std::optional<std::string> Cursor;  // sent when set, even if empty
  std::optional<std::int64_t> Limit;
  Query query() const;
};

struct DeleteJobParams {
  std::optional<bool> IncludePersisted;
};

struct DeleteJobResponse {
  std::string JobID;

  static Result<DeleteJobResponse> fromJSON(std::string_view json);
  std::string toJSON() const;
  bool operator==(const DeleteJobResponse&) const = default;
};

struct UploadParams {
  std::string Extension;  // with or without its leading "."
  // Told as the file's bytes go out: how many are sent so far and how many
  // there are, on the thread that uploads. A retried upload starts again
  // from 0.
  std::function<void(std::int64_t sent, std::int64_t total)> Progress;
};

struct UploadResponse {
  std::string FileID;
  std::optional<std::string> PresignedURL;

  static Result<UploadResponse> fromJSON(std::string_view json);
  std::string toJSON() const;
  bool operator==(const UploadResponse&) const = default;
};

// ---- upload sources and errors ----

// A source of bytes for Upload: read fills up to n bytes and returns how
// many (0 at the end). A source that can seek overrides seek (whence is
// SEEK_SET, SEEK_CUR or SEEK_END; returns the new offset); the default
// cannot seek.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
  virtual Result<std::int64_t> seek(std::int64_t offset, int whence);
};

// A file opened for reading; closed when destroyed. Seekable when the file
// is (a regular file is; a pipe is not).
class FileSource : public ByteSource {
 public:
  // The open error reads like "open <path>: No such file or directory".
  static Result<std::unique_ptr<FileSource>> open(const std::string& path);
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  Result<std::size_t> read(char* buf, std::size_t n) override;
  Result<std::int64_t> seek(std::int64_t offset, int whence) override;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Payloads of the two upload errors; test with err.is<UploadEmptyError>().
struct UploadEmptyError : ErrorPayload {};
struct UploadTooLargeError : ErrorPayload {};
Error ErrUploadEmpty();     // "zelvora: upload: file is empty"
Error ErrUploadTooLarge();  // "zelvora: upload: file exceeds the size limit"

// The library's default HTTP client: proxies from the environment, a
// connection pool, 5 s to connect, 30 s TCP keep-alive, at most 20 idle
// connections, redirects followed, no overall time-out.
std::shared_ptr<HTTPClient> defaultHTTPClient();

// Path segment escaping for ids in the paths given to Do: letters, digits
// and - _ . ~ $ & + : = @ stay; every other byte becomes %XX (upper-case
// hex).
std::string escapePathSegment(std::string_view s);

class Client {
 public:
  // A client with New's defaults and no options applied. Prefer New.
  Client();

  // A copy with the options applied in order; with no options, *this.
  Client with(const std::vector<Option>& opts) const;

  // The "User-Agent" value.
  std::string userAgentValue() const;

  // POST/GET a path with an optional query and JSON body; the raw JSON
  // bytes of a 2xx reply ("" for an empty or blank body).
  Result<std::string> Do(const Context& ctx, std::string_view method, std::string_view path,
                         const Query& query = {}, const nlohmann::json* body = nullptr,
                         const std::vector<Option>& opts = {}) const;

  // POST /cancel/{id}: the raw JSON reply.
  Result<std::string> CancelJob(const Context& ctx, std::string_view jobID, const std::vector<Option>& opts = {}) const;
  // DELETE /job/{id}.
  Result<DeleteJobResponse> DeleteJob(const Context& ctx, std::string_view jobID,
                                      const DeleteJobParams* params = nullptr,
                                      const std::vector<Option>& opts = {}) const;
  // GET /jobs: the reply as a JobsResponse (types.h); a 2xx body that does
  // not read as one fails with the decode error.
  Result<JobsResponse> ListJobs(const Context& ctx, const ListJobsParams* params = nullptr,
                                const std::vector<Option>& opts = {}) const;
  // GET /version: the service's version text.
  Result<std::string> Version(const Context& ctx, const std::vector<Option>& opts = {}) const;

  // POST /upload of a local file, streamed from disk on every attempt.
  // The extension comes from the path unless params names one. The path
  // names a regular file: a FIFO or a device is refused ("PATH: not a
  // regular file") before anything is sent, without waiting on it; Upload
  // takes a pipe opened as a FileSource.
  Result<UploadResponse> UploadFile(const Context& ctx, const std::string& path,
                                    const std::vector<Option>& opts = {}) const;
  Result<UploadResponse> UploadFile(const Context& ctx, const std::string& path, const UploadParams& params,
                                    const std::vector<Option>& opts = {}) const;
  // POST /upload of any byte source under the given file name.
  Result<UploadResponse> Upload(const Context& ctx, ByteSource& src, std::string_view name,
                                const UploadParams* params = nullptr, const std::vector<Option>& opts = {}) const;

  // Read access to the settings.
  const std::string& baseURL() const { return baseURL_; }
  const std::string& apiKey() const { return apiKey_; }
  const std::shared_ptr<HTTPClient>& httpClient() const { return httpClient_; }
  const std::string& app() const { return app_; }
  const std::string& appVersion() const { return appVersion_; }
  bool clientInfo() const { return clientInfo_; }
  std::int64_t maxRetries() const { return maxRetries_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }
  const Header* headers() const { return headers_.get(); }
  const std::shared_ptr<Logger>& logger() const { return logger_; }
  std::int64_t maxUploadSize() const { return maxUploadSize_; }
  std::chrono::nanoseconds retryBase() const { return retryBase_; }
  Response* responseInto() const { return responseInto_; }

 private:
  // The request pipeline (pipeline.cpp) and the pieces its tests check;
  // the library reaches them through ClientInternals
  // (zelvora/clientinternal.h, not installed).
  friend struct ClientInternals;
  // Receives a 2xx body that is not blank: a raw holder (which may take
  // the bytes, leaving the string empty) or a typed decoder.
  using Decoder = std::function<Status(std::string& body)>;
  // A request body produced afresh for every attempt.
  struct BodyStream;
  using BodySource = std::function<Result<BodyStream>()>;
  // The retry loop. bodyBytes and source are alternatives (both may be null).
  Status send(const Context& ctx, const Decoder& decode, std::string_view method, std::string_view path,
              const Query& query, std::string_view contentType, const std::string* bodyBytes,
              const BodySource& source) const;
  // do: encode body (when given) and run send with per-call options.
  Status doCall(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                const nlohmann::json* body, const Decoder& decode, const std::vector<Option>& opts) const;
  void setClientHeaders(Header& h, std::int64_t attempt) const;
  bool shouldRetry(const Error& err) const;
  std::chrono::nanoseconds backoff(std::int64_t attempt, const Error& prev) const;

  struct NoDefaults {};
  explicit Client(NoDefaults);
  struct Call;
  Result<HTTPRequest> newRequest(std::int64_t attempt, const Call& call) const;
  Error transportError(const Context& ctx, const Context& attemptCtx, const Error& err, std::string_view method,
                       std::string_view path) const;

  friend Client New(std::string apiKey, std::vector<Option> opts);
  friend Option WithBaseURL(std::string url);
  friend Option WithHeader(std::string name, std::string value);
  friend Option WithClientInfo(bool on);
  friend Option WithAppInfo(std::string name, std::string version);
  friend Option WithHTTPClient(std::shared_ptr<HTTPClient> hc);
  friend Option WithUserAgent(std::string ua);
  friend Option WithMaxRetries(std::int64_t n);
  friend Option WithTimeout(std::chrono::nanoseconds d);
  friend Option WithRetryBase(std::chrono::nanoseconds d);
  friend Option WithMaxUploadSize(std::int64_t n);
  friend Option WithLogger(std::shared_ptr<Logger> l);
  friend Option WithResponseInto(Response* r);
// Asked before a request is sent again after an exchange that was cut
// (the service may have acted on the first attempt): the text of an
// answer to take instead (a 2xx body), or nothing to send again. For calls
// that make something at the service, such as a job.
Option WithBeforeRetry(BeforeRetry check);
  friend Option WithBeforeRetry(BeforeRetry check);

  std::string baseURL_;
  std::string apiKey_;
  std::shared_ptr<HTTPClient> httpClient_;
  std::string userAgent_;
  std::string app_;
  std::string appVersion_;
  bool clientInfo_ = true;
  std::int64_t maxRetries_ = 2;
  std::chrono::nanoseconds timeout_ = std::chrono::hours(1);
  std::shared_ptr<const Header> headers_;
  std::shared_ptr<Logger> logger_;
  std::int64_t maxUploadSize_ = 0;
  std::chrono::nanoseconds retryBase_ = std::chrono::milliseconds(500);
  Response* responseInto_ = nullptr;
  std::shared_ptr<const BeforeRetry> beforeRetry_;
};

// A client for the key (ZELVORA_API_KEY when empty) with the defaults,
// ZELVORA_BASE_URL when set, then the options in order. Never fails.
Client New(std::string apiKey = "", std::vector<Option> opts = {});

// Base address; every trailing "/" is removed.
Option WithBaseURL(std::string url);
// An extra header on every request, replacing one of the same name; the
// name is stored in canonical form.
Option WithHeader(std::string name, std::string value);
// Whether the identification headers are sent (default true).
Option WithClientInfo(bool on);
// The calling application's name and version.
Option WithAppInfo(std::string name, std::string version);

// Settings New fixes by default, for programs and tests that need others.
Option WithHTTPClient(std::shared_ptr<HTTPClient> hc);
Option WithUserAgent(std::string ua);
Option WithMaxRetries(std::int64_t n);
Option WithTimeout(std::chrono::nanoseconds d);
Option WithRetryBase(std::chrono::nanoseconds d);
Option WithMaxUploadSize(std::int64_t n);
Option WithLogger(std::shared_ptr<Logger> l);
Option WithResponseInto(Response* r);
// Asked before a request is sent again after an exchange that was cut
// (the service may have acted on the first attempt): the text of an
// answer to take instead (a 2xx body), or nothing to send again. For calls
// that make something at the service, such as a job.
Option WithBeforeRetry(BeforeRetry check);

}  // namespace zelvora
