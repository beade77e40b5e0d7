#include "zelvora/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>

#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/types.h"

#include "zelvora/text.h"

namespace zelvora {

namespace {

using json = nlohmann::json;

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

constexpr char upperHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Query component escaping: unreserved bytes stay, space is "+".
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += upperHex[c >> 4];
      out += upperHex[c & 0xF];
    }
  }
  return out;
}

// The body text shown in a decode error: trimmed, cut to 120 bytes.
std::string shortBody(std::string_view body) {
  auto t = TrimSpace(body);
  if (t.size() > 120) return std::string(t.substr(0, 120)) + "…";
  return std::string(t);
}

Error decodeError(const Error& cause, std::string_view body) {
  return Error::withCause("zelvora: decode response: " + cause.message() + " (body: " + shortBody(body) + ")", cause);
}

// A Decoder for a JSON value turned into a record by conv.
template <class T, class Conv>
Client::Decoder typedDecoder(T* out, Conv conv) {
  return [out, conv](std::string_view body) -> Status {
    auto v = decodeJSON(body);
    if (!v) return std::unexpected(decodeError(v.error(), body));
    Result<T> r = conv(*v);
    if (!r) return std::unexpected(decodeError(r.error(), body));
    *out = std::move(*r);
    return {};
  };
}

Client::Decoder rawDecoder(std::string* out) {
  return [out](std::string_view body) -> Status {
    out->assign(body);
    return {};
  };
}

std::string jsonKind(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

Status readText(const json& obj, const char* key, std::string_view field, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string())
    return fail("json: cannot unmarshal " + jsonKind(*it) + " into field " + std::string(field) + " of type string");
  out = it->get<std::string>();
  return {};
}

// Reads from a ByteSource without owning it.
class SourceReader : public BodyReader {
 public:
  explicit SourceReader(ByteSource& s) : s_(s) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return s_.read(buf, n); }

 private:
  ByteSource& s_;
};

class BufferReader : public BodyReader {
 public:
  explicit BufferReader(std::shared_ptr<const std::string> b) : b_(std::move(b)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, b_->size() - off_);
    std::memcpy(buf, b_->data() + off_, k);
    off_ += k;
    return k;
  }

 private:
  std::shared_ptr<const std::string> b_;
  std::size_t off_ = 0;
};

// The upload body: the frame's head, exactly size bytes of the file, the
// frame's tail.
class MultipartReader : public BodyReader {
 public:
  MultipartReader(std::shared_ptr<const MultipartFrame> f, std::unique_ptr<BodyReader> file, std::int64_t size)
      : f_(std::move(f)), file_(std::move(file)), left_(size) {}

  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      if (headOff_ < f_->head.size()) {
        std::size_t k = std::min(n - done, f_->head.size() - headOff_);
        std::memcpy(buf + done, f_->head.data() + headOff_, k);
        headOff_ += k;
        done += k;
      } else if (left_ > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(n - done)));
        auto got = file_->read(buf + done, want);
        if (!got) return std::unexpected(Error::wrap("zelvora: upload: read", got.error()));
        if (*got == 0) return fail("zelvora: upload: read: unexpected EOF");
        left_ -= static_cast<std::int64_t>(*got);
        done += *got;
        // Hand what the file gave straight to the transport.
        if (done > 0 && left_ > 0) break;
      } else if (tailOff_ < f_->tail.size()) {
        std::size_t k = std::min(n - done, f_->tail.size() - tailOff_);
        std::memcpy(buf + done, f_->tail.data() + tailOff_, k);
        tailOff_ += k;
        done += k;
      } else {
        break;
      }
    }
    return done;
  }

 private:
  std::shared_ptr<const MultipartFrame> f_;
  std::unique_ptr<BodyReader> file_;
  std::int64_t left_;
  std::size_t headOff_ = 0;
  std::size_t tailOff_ = 0;
};

std::string readTimeoutText(std::chrono::nanoseconds d) {
  double secs = static_cast<double>(d.count() / 1'000'000'000) + static_cast<double>(d.count() % 1'000'000'000) / 1e9;
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(secs);
  return std::string(buf, p);
}

bool is2xx(int s) { return s >= 200 && s <= 299; }

}  // namespace

// ---- parameters and replies ----

Query ListJobsParams::query() const {
  Query q;
  if (ExcludeConfigs) q["exclude_configs"] = {*ExcludeConfigs ? "true" : "false"};
  if (Cursor) q["cursor"] = {*Cursor};
  if (Limit) q["limit"] = {std::to_string(*Limit)};
  return q;
}

Result<UploadResponse> decodeUploadResponse(const json& v) {
  UploadResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return fail("json: cannot unmarshal " + jsonKind(v) + " into a value of type UploadResponse");
  if (auto s = readText(v, "file_id", "UploadResponse.file_id", r.FileID); !s) return std::unexpected(s.error());
  if (auto it = v.find("presigned_url"); it != v.end() && !it->is_null()) {
    std::string u;
    if (auto s = readText(v, "presigned_url", "UploadResponse.presigned_url", u); !s) return std::unexpected(s.error());
    r.PresignedURL = std::move(u);
  }
  return r;
}

json encodeUploadResponse(const UploadResponse& v) {
  json j = json::object();
  j["file_id"] = v.FileID;
  if (v.PresignedURL) j["presigned_url"] = *v.PresignedURL;
  return j;
}

// ---- sources ----

Result<std::int64_t> ByteSource::seek(std::int64_t, int) { return fail("seek: not supported"); }

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + ErrnoText(errno));
  return std::make_unique<FileSource>(fd);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno != EINTR) return fail(ErrnoText(errno));
  }
}

Result<std::int64_t> FileSource::seek(std::int64_t offset, int whence) {
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return fail("seek: " + ErrnoText(errno));
  return static_cast<std::int64_t>(r);
}

Error ErrUploadEmpty() { return Error("zelvora: upload: file is empty", std::make_shared<const UploadEmptyError>()); }

Error ErrUploadTooLarge() {
  return Error("zelvora: upload: file exceeds the size limit", std::make_shared<const UploadTooLargeError>());
}

Result<UploadSource> uploadSource(ByteSource& src) {
  auto cur = src.seek(0, SEEK_CUR);
  if (cur) {
    auto end = src.seek(0, SEEK_END);
    if (end) {
      UploadSource us;
      us.size = *end - *cur;
      std::int64_t start = *cur;
      ByteSource* s = &src;
      us.open = [s, start]() -> Result<std::unique_ptr<BodyReader>> {
        auto r = s->seek(start, SEEK_SET);
        if (!r) return std::unexpected(Error::wrap("zelvora: upload: rewind", r.error()));
        return std::make_unique<SourceReader>(*s);
      };
      return us;
    }
  }
  auto data = std::make_shared<std::string>();
  char buf[64 * 1024];
  for (;;) {
    auto n = src.read(buf, sizeof buf);
    if (!n) return std::unexpected(Error::wrap("zelvora: upload: read", n.error()));
    if (*n == 0) break;
    data->append(buf, *n);
  }
  UploadSource us;
  us.size = static_cast<std::int64_t>(data->size());
  us.buffered = true;
  std::shared_ptr<const std::string> bytes = std::move(data);
  us.open = [bytes]() -> Result<std::unique_ptr<BodyReader>> { return std::make_unique<BufferReader>(bytes); };
  return us;
}

Result<MultipartFrame> multipartFrame(std::string_view fileName) {
  unsigned char rnd[30];
  std::size_t got = 0;
  while (got < sizeof rnd) {
    ssize_t n = getrandom(rnd + got, sizeof rnd - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("zelvora: upload: boundary: " + ErrnoText(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  MultipartFrame f;
  for (unsigned char b : rnd) {
    f.boundary += hex[b >> 4];
    f.boundary += hex[b & 0xF];
  }
  // Backslashes and quotes are escaped inside the quoted file name; a
  // carriage return or line feed is percent-encoded (as browsers do) so a
  // file name can never start a new header line of the part.
  std::string name;
  for (char c : fileName) {
    switch (c) {
      case '\\': name += "\\\\"; break;
      case '"': name += "\\\""; break;
      case '\r': name += "%0D"; break;
      case '\n': name += "%0A"; break;
      default: name += c;
    }
  }
  f.head = "--" + f.boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n" +
           "Content-Type: application/octet-stream\r\n" + "\r\n";
  f.tail = "\r\n--" + f.boundary + "--\r\n";
  f.contentType = "multipart/form-data; boundary=" + f.boundary;
  return f;
}

// ---- pipeline helpers ----

bool retryableResponse(int status, const Header& h) {
  std::string v;
  for (const auto& [name, values] : h.map()) {
    if (AsciiLower(name) == "x-should-retry" && !values.empty()) {
      v = AsciiLower(values.front());
      break;
    }
  }
  if (v == "true") return true;
  if (v == "false") return false;
  return status == 408 || status == 429 || status >= 500;
}

Status sleep(const Context& ctx, std::chrono::nanoseconds d) { return ctx.sleep(d); }

std::shared_ptr<HTTPClient> defaultHTTPClient() {
  HTTPClientOptions o;
  o.connectTimeout = std::chrono::seconds(5);
  o.keepAlive = std::chrono::seconds(30);
  o.maxIdlePerHost = 20;
  o.followRedirects = true;
  o.timeout = std::chrono::milliseconds(0);
  return std::make_shared<HTTPClient>(o);
}

const PlatformInfo& platformInfo() {
  static const PlatformInfo info = [] {
    PlatformInfo p;
    p.lang = "cpp";
#if defined(__clang__)
    p.runtime = "clang";
    p.runtimeVersion = std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    p.runtime = "gcc";
    p.runtimeVersion = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
    p.runtime = "unknown";
    p.runtimeVersion = "0";
#endif
#if defined(_WIN32)
    p.os = "Windows";
#elif defined(__APPLE__)
    p.os = "MacOS";
#elif defined(__linux__)
    p.os = "Linux";
#elif defined(__FreeBSD__)
    p.os = "FreeBSD";
#elif defined(__OpenBSD__)
    p.os = "OpenBSD";
#else
    p.os = "Unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    p.arch = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    p.arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    p.arch = "x32";
#elif defined(__arm__)
    p.arch = "arm";
#else
    p.arch = "unknown";
#endif
    return p;
  }();
  return info;
}

std::string escapePathSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (isAlnum(c) || std::strchr("-_.~$&+:=@", c) != nullptr) {
      if (c != 0) {
        out += static_cast<char>(c);
        continue;
      }
    }
    out += '%';
    out += upperHex[c >> 4];
    out += upperHex[c & 0xF];
  }
  return out;
}

std::string encodeQuery(const Query& q) {
  std::string out;
  for (const auto& [k, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(k);
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

// ---- Client ----

Client::Client() : baseURL_(DefaultBaseURL), httpClient_(defaultHTTPClient()) {}

Client::Client(NoDefaults) {}

Client Client::with(const std::vector<Option>& opts) const {
  if (opts.empty()) return *this;
  Client c = *this;
  for (const auto& o : opts) {
    if (o) o(c);
  }
  return c;
}

std::string Client::userAgentValue() const {
  if (!userAgent_.empty()) return userAgent_;
  std::string token = "Zelvora/" + platformInfo().lang + " " + PackageVersion;
  if (!app_.empty()) return app_ + "/" + appVersion_ + " " + token;
  return token;
}

void Client::setClientHeaders(Header& h, std::int64_t attempt) const {
  h.set("User-Agent", userAgentValue());
  if (!clientInfo_) return;
  const auto& p = platformInfo();
  h.set("X-Zelvora-Lang", p.lang);
  h.set("X-Zelvora-Package-Version", PackageVersion);
  h.set("X-Zelvora-OS", p.os);
  h.set("X-Zelvora-Arch", p.arch);
  h.set("X-Zelvora-Runtime", p.runtime);
  h.set("X-Zelvora-Runtime-Version", p.runtimeVersion);
  h.set("X-Zelvora-Async", "false");
  h.set("X-Zelvora-Retry-Count", std::to_string(attempt));
  if (timeout_.count() > 0) h.set("X-Zelvora-Read-Timeout", readTimeoutText(timeout_));
  if (!app_.empty()) {
    h.set("X-Zelvora-Client", app_);
    h.set("X-Zelvora-Client-Version", appVersion_);
  }
}

bool Client::shouldRetry(const Error& err) const {
  if (auto* a = err.as<APIError>()) return retryableResponse(a->StatusCode, a->Header);
  return true;
}

std::chrono::nanoseconds Client::backoff(std::int64_t attempt, const Error& prev) const {
  using std::chrono::nanoseconds;
  if (auto* a = prev.as<APIError>()) {
    if (auto d = a->RetryAfter(); d && d->count() > 0 && *d <= std::chrono::seconds(60)) return *d;
  }
  const nanoseconds cap = std::chrono::seconds(8);
  std::int64_t base = retryBase_.count();
  std::int64_t doublings = std::clamp<std::int64_t>(attempt - 1, 0, 16);
  for (std::int64_t k = 0; k < doublings && base > 0; k++) {
    if (base > std::numeric_limits<std::int64_t>::max() / 2) {
      base = 0;  // overflow
      break;
    }
    base *= 2;
  }
  if (base <= 0 || base > cap.count()) base = cap.count();
  std::mt19937_64 gen(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> jitter(0, base / 2);
  return nanoseconds(base + jitter(gen));
}

namespace {

// One completed exchange.
struct response {
  int status = 0;
  Header header;
  std::string body;
};

}  // namespace

struct Client::Call {
  std::string_view method;
  std::string_view path;
  const Query* query = nullptr;
  std::string_view contentType;
  const std::string* bodyBytes = nullptr;
  const BodySource* source = nullptr;
};

Result<HTTPRequest> Client::newRequest(std::int64_t attempt, const Call& call) const {
  HTTPRequest req;
  req.method = std::string(call.method);
  req.url = baseURL_ + std::string(call.path);
  if (call.query != nullptr && !call.query->empty()) req.url += "?" + encodeQuery(*call.query);

  if (call.source != nullptr && *call.source) {
    auto b = (*call.source)();
    if (!b) return std::unexpected(b.error());
    auto first = std::make_shared<std::unique_ptr<BodyReader>>(std::move(b->reader));
    const BodySource src = *call.source;
    req.openBody = [first, src]() -> Result<std::unique_ptr<BodyReader>> {
      if (*first) return std::move(*first);
      auto again = src();
      if (!again) return std::unexpected(again.error());
      return std::move(again->reader);
    };
    req.contentLength = b->length;
  } else if (call.bodyBytes != nullptr) {
    req.body = *call.bodyBytes;
  }

  auto* u = curl_url();
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0);
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return fail("parse " + quote(req.url) + ": " + curl_url_strerror(uc));
  bool methodOK = !req.method.empty() && std::all_of(req.method.begin(), req.method.end(), [](char c) {
    return isAlnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
  if (!methodOK) return fail("net/http: invalid method " + quote(req.method));

  Header h;
  if (!apiKey_.empty()) h.set("Authorization", "Bearer " + apiKey_);
  h.set("Accept", "application/json");
  setClientHeaders(h, attempt);
  if (!call.contentType.empty()) h.set("Content-Type", std::string(call.contentType));
  if (headers_) {
    for (const auto& [name, values] : headers_->map()) {
      h.del(name);
      for (const auto& v : values) h.add(name, v);
    }
  }
  for (const auto& [name, values] : h.map()) {
    for (const auto& v : values) req.headers.emplace_back(name, v);
  }
  return req;
}

Error Client::transportError(const Context& ctx, const Context& attemptCtx, const Error& err, std::string_view method,
                             std::string_view path) const {
  if (auto e = ctx.err()) return *e;
  auto* te = err.as<TransportError>();
  auto ae = attemptCtx.err();
  if ((ae && ae->is<DeadlineExceeded>()) || (te != nullptr && te->timeout)) {
    APITimeoutError t;
    t.Method = std::string(method);
    t.Path = std::string(path);
    t.After = timeout_;
    t.Err = err;
    return makeError(std::move(t));
  }
  APIConnectionError c;
  c.Method = std::string(method);
  c.Path = std::string(path);
  c.Err = err;
  return makeError(std::move(c));
}

Status Client::send(const Context& ctx, const Decoder& decode, std::string_view method, std::string_view path,
                    const Query& query, std::string_view contentType, const std::string* bodyBytes,
                    const BodySource& source) const {
  Call call{method, path, &query, contentType, bodyBytes, source ? &source : nullptr};
  auto log = [&](LogLevel l, std::string_view msg, std::vector<LogAttr> attrs) {
    if (logger_ && logger_->enabled(l)) logger_->log(l, msg, attrs);
  };
  std::optional<Error> last;
  const std::int64_t attempts = std::max<std::int64_t>(maxRetries_, 0);
  for (std::int64_t i = 0; i <= attempts; i++) {
    if (i > 0) {
      auto wait = backoff(i, *last);
      log(LogLevel::Info, "zelvora: retrying",
          {{"method", std::string(method)},
           {"path", std::string(path)},
           {"attempt", i},
           {"wait", wait},
           {"cause", *last}});
      if (auto s = sleep(ctx, wait); !s) return s;
    }

    // attempt: its own deadline, released when it returns.
    Context actx = ctx;
    std::function<void()> release;
    if (timeout_.count() > 0) std::tie(actx, release) = Context::withTimeout(ctx, timeout_);
    struct Release {
      std::function<void()>& f;
      ~Release() {
        if (f) f();
      }
    } releaseGuard{release};

    auto req = newRequest(i, call);
    if (!req) {
      if (auto e = ctx.err()) return fail(*e);
      last = req.error();
      continue;
    }
    log(LogLevel::Debug, "zelvora: request", {{"method", std::string(method)}, {"path", std::string(path)}, {"attempt", i}});
    auto start = Clock::now();
    auto got = httpClient_ ? httpClient_->perform(actx, *req) : fail("zelvora: no HTTP client");
    if (!got) {
      Error err = transportError(ctx, actx, got.error(), method, path);
      if (auto e = ctx.err()) return fail(*e);
      if (!shouldRetry(err)) return fail(err);
      last = std::move(err);
      continue;
    }
    response r{got->status, std::move(got->header), std::move(got->body)};
    log(LogLevel::Debug, "zelvora: response",
        {{"method", std::string(method)},
         {"path", std::string(path)},
         {"status", static_cast<std::int64_t>(r.status)},
         {"duration", std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)},
         {"request_id", requestID(r.header)}});

    // capture
    if (responseInto_ != nullptr) {
      responseInto_->StatusCode = r.status;
      responseInto_->Header = r.header;
      responseInto_->RequestID = requestID(r.header);
      responseInto_->Body = r.body;
    }

    if (is2xx(r.status)) {
      if (!decode || TrimSpace(r.body).empty()) return {};
      return decode(r.body);
    }
    bool retry = retryableResponse(r.status, r.header);
    last = makeError(newAPIError(std::string(method), std::string(path), r.status, std::move(r.header), std::move(r.body)));
    if (!retry) return fail(*last);
  }
  if (!last) return {};
  return fail(*last);
}

Status Client::doCall(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                      const json* body, const Decoder& decode, const std::vector<Option>& opts) const {
  std::string bytes;
  if (body != nullptr) bytes = encodeJSON(*body, true);
  Client c = with(opts);
  return c.send(ctx, decode, method, path, query, body != nullptr ? "application/json" : "",
                body != nullptr ? &bytes : nullptr, BodySource{});
}

Result<std::string> Client::Do(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                               const json* body, const std::vector<Option>& opts) const {
  std::string out;
  auto s = doCall(ctx, method, path, query, body, rawDecoder(&out), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

// ---- operations ----

Result<std::string> Client::CancelJob(const Context& ctx, std::string_view jobID,
                                      const std::vector<Option>& opts) const {
  std::string out;
  auto s = doCall(ctx, "POST", "/cancel/" + escapePathSegment(jobID), {}, nullptr, rawDecoder(&out), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<DeleteJobResponse> Client::DeleteJob(const Context& ctx, std::string_view jobID, const DeleteJobParams* params,
                                            const std::vector<Option>& opts) const {
  Query q;
  if (params != nullptr && params->IncludePersisted) q["include_persisted"] = {*params->IncludePersisted ? "true" : "false"};
  DeleteJobResponse out;
  auto conv = [](const json& v) -> Result<DeleteJobResponse> {
    DeleteJobResponse r;
    if (v.is_null()) return r;
    if (!v.is_object()) return fail("json: cannot unmarshal " + jsonKind(v) + " into a value of type DeleteJobResponse");
    if (auto s = readText(v, "job_id", "DeleteJobResponse.job_id", r.JobID); !s) return std::unexpected(s.error());
    return r;
  };
  auto s = doCall(ctx, "DELETE", "/job/" + escapePathSegment(jobID), q, nullptr, typedDecoder(&out, conv), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<json> Client::ListJobs(const Context& ctx, const ListJobsParams* params, const std::vector<Option>& opts) const {
  Query q = params != nullptr ? params->query() : Query{};
  json out;
  Decoder decode = [&out](std::string_view body) -> Status {
    // The reply must read as a JobsResponse; the caller gets the JSON tree.
    auto typed = JobsResponse::fromJSON(body);
    if (!typed) return std::unexpected(decodeError(typed.error(), body));
    auto v = decodeJSON(body);
    if (!v) return std::unexpected(decodeError(v.error(), body));
    out = std::move(*v);
    return {};
  };
  auto s = doCall(ctx, "GET", "/jobs", q, nullptr, decode, opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<std::string> Client::Version(const Context& ctx, const std::vector<Option>& opts) const {
  std::string out;
  auto conv = [](const json& v) -> Result<std::string> {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return fail("json: cannot unmarshal " + jsonKind(v) + " into a value of type string");
    return v.get<std::string>();
  };
  auto s = doCall(ctx, "GET", "/version", {}, nullptr, typedDecoder(&out, conv), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<UploadResponse> Client::UploadFile(const Context& ctx, const std::string& path,
                                          const std::vector<Option>& opts) const {
  auto f = FileSource::open(path);
  if (!f) return std::unexpected(f.error());
  struct stat st{};
  if (::fstat((*f)->fd(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("read " + path + ": is a directory");

  std::string_view p = path;
  std::string_view name = p;
  if (auto slash = p.find_last_of('/'); slash != std::string_view::npos) name = p.substr(slash + 1);
  UploadParams params;
  for (std::size_t i = p.size(); i-- > 0;) {
    if (p[i] == '.') {
      params.Extension = std::string(p.substr(i));
      break;
    }
    if (p[i] == '/' || p[i] == '\\') break;
  }
  return Upload(ctx, **f, name, &params, opts);
}

Result<UploadResponse> Client::Upload(const Context& ctx, ByteSource& src, std::string_view name,
                                      const UploadParams* params, const std::vector<Option>& opts) const {
  Client c = with(opts);
  auto us = uploadSource(src);
  if (!us) return std::unexpected(us.error());
  if (us->size == 0) return fail(ErrUploadEmpty());
  if (c.maxUploadSize_ > 0 && us->size > c.maxUploadSize_) {
    Error base = ErrUploadTooLarge();
    return fail(Error::withCause(base.message() + ": " + std::to_string(us->size) + " bytes, limit " + std::to_string(c.maxUploadSize_),
                                 base));
  }
  auto frame = multipartFrame(name);
  if (!frame) return std::unexpected(frame.error());
  Query q;
  if (params != nullptr && !params->Extension.empty()) {
    std::string_view ext = params->Extension;
    if (ext.starts_with('.')) ext.remove_prefix(1);
    q["extension"] = {std::string(ext)};
  }
  auto f = std::make_shared<const MultipartFrame>(std::move(*frame));
  const std::int64_t size = us->size;
  auto open = us->open;
  BodySource source = [f, size, open]() -> Result<BodyStream> {
    auto file = open();
    if (!file) return std::unexpected(file.error());
    BodyStream b;
    b.length = static_cast<std::int64_t>(f->head.size()) + size + static_cast<std::int64_t>(f->tail.size());
    b.reader = std::make_unique<MultipartReader>(f, std::move(*file), size);
    return b;
  };
  UploadResponse out;
  auto s = c.send(ctx, typedDecoder(&out, decodeUploadResponse), "POST", "/upload", q, f->contentType, nullptr, source);
  if (!s) return std::unexpected(s.error());
  return out;
}

// ---- construction and options ----

Client New(std::string apiKey, std::vector<Option> opts) {
  Client c{Client::NoDefaults{}};
  if (apiKey.empty()) {
    if (const char* k = std::getenv("ZELVORA_API_KEY")) apiKey = k;
  }
  c.baseURL_ = DefaultBaseURL;
  c.apiKey_ = std::move(apiKey);
  c.httpClient_ = defaultHTTPClient();
  c.logger_ = loggerFromEnv();
  if (const char* b = std::getenv("ZELVORA_BASE_URL"); b != nullptr && *b != '\0') c.baseURL_ = trimTrailingSlashes(b);
  for (const auto& o : opts) {
    if (o) o(c);
  }
  return c;
}

Option WithBaseURL(std::string url) { return [url](Client& c) { c.baseURL_ = trimTrailingSlashes(url); }; }

Option WithHeader(std::string name, std::string value) {
  return [name, value](Client& c) {
    auto h = c.headers_ ? std::make_shared<Header>(*c.headers_) : std::make_shared<Header>();
    h->set(name, value);
    c.headers_ = std::move(h);
  };
}

Option WithClientInfo(bool on) { return [on](Client& c) { c.clientInfo_ = on; }; }

Option WithAppInfo(std::string name, std::string version) {
  return [name, version](Client& c) {
    c.app_ = name;
    c.appVersion_ = version;
  };
}

Option WithHTTPClient(std::shared_ptr<HTTPClient> hc) { return [hc](Client& c) { c.httpClient_ = hc; }; }
Option WithUserAgent(std::string ua) { return [ua](Client& c) { c.userAgent_ = ua; }; }
Option WithMaxRetries(std::int64_t n) { return [n](Client& c) { c.maxRetries_ = n; }; }
Option WithTimeout(std::chrono::nanoseconds d) { return [d](Client& c) { c.timeout_ = d; }; }
Option WithRetryBase(std::chrono::nanoseconds d) { return [d](Client& c) { c.retryBase_ = d; }; }
Option WithMaxUploadSize(std::int64_t n) { return [n](Client& c) { c.maxUploadSize_ = n; }; }
Option WithLogger(std::shared_ptr<Logger> l) { return [l](Client& c) { c.logger_ = l; }; }
Option WithResponseInto(Response* r) { return [r](Client& c) { c.responseInto_ = r; }; }

}  // namespace zelvora
