#include "zelvora/client.h"

namespace zelvora {

Query ListJobsParams::query() const { return {}; }
Result<UploadResponse> decodeUploadResponse(const nlohmann::json&) { return fail("not built yet"); }
nlohmann::json encodeUploadResponse(const UploadResponse&) { return nullptr; }

Result<std::int64_t> ByteSource::seek(std::int64_t, int) { return fail("seek not supported"); }
Result<std::unique_ptr<FileSource>> FileSource::open(const std::string&) { return fail("not built yet"); }
FileSource::~FileSource() = default;
Result<std::size_t> FileSource::read(char*, std::size_t) { return fail("not built yet"); }
Result<std::int64_t> FileSource::seek(std::int64_t, int) { return fail("not built yet"); }

Error ErrUploadEmpty() { return Error("zelvora: upload: file is empty", std::make_shared<const UploadEmptyError>()); }
Error ErrUploadTooLarge() {
  return Error("zelvora: upload: file exceeds the size limit", std::make_shared<const UploadTooLargeError>());
}
Result<UploadSource> uploadSource(ByteSource&) { return fail("not built yet"); }
Result<MultipartFrame> multipartFrame(std::string_view) { return fail("not built yet"); }

bool retryableResponse(int, const Header&) { return false; }
Status sleep(const Context& ctx, std::chrono::nanoseconds d) { return ctx.sleep(d); }
std::shared_ptr<HTTPClient> defaultHTTPClient() { return std::make_shared<HTTPClient>(); }
const PlatformInfo& platformInfo() {
  static const PlatformInfo p{"cpp", "gcc", "", "Linux", "x64"};
  return p;
}
std::string escapePathSegment(std::string_view s) { return std::string(s); }
std::string encodeQuery(const Query&) { return ""; }

Client::Client() = default;
Client Client::with(const std::vector<Option>& opts) const {
  Client c = *this;
  for (auto& o : opts) o(c);
  return c;
}
std::string Client::userAgentValue() const { return ""; }
Result<std::string> Client::Do(const Context&, std::string_view, std::string_view, const Query&, const nlohmann::json*,
                               const std::vector<Option>&) const {
  return fail("not built yet");
}
Result<std::string> Client::CancelJob(const Context&, std::string_view, const std::vector<Option>&) const {
  return fail("not built yet");
}
Result<DeleteJobResponse> Client::DeleteJob(const Context&, std::string_view, const DeleteJobParams*,
                                            const std::vector<Option>&) const {
  return fail("not built yet");
}
Result<nlohmann::json> Client::ListJobs(const Context&, const ListJobsParams*, const std::vector<Option>&) const {
  return fail("not built yet");
}
Result<std::string> Client::Version(const Context&, const std::vector<Option>&) const { return fail("not built yet"); }
Result<UploadResponse> Client::UploadFile(const Context&, const std::string&, const std::vector<Option>&) const {
  return fail("not built yet");
}
Result<UploadResponse> Client::Upload(const Context&, ByteSource&, std::string_view, const UploadParams*,
                                      const std::vector<Option>&) const {
  return fail("not built yet");
}
Status Client::send(const Context&, const Decoder&, std::string_view, std::string_view, const Query&, std::string_view,
                    const std::string*, const BodySource&) const {
  return fail("not built yet");
}
Status Client::doCall(const Context&, std::string_view, std::string_view, const Query&, const nlohmann::json*,
                      const Decoder&, const std::vector<Option>&) const {
  return fail("not built yet");
}
void Client::setClientHeaders(Header&, std::int64_t) const {}
bool Client::shouldRetry(const Error&) const { return true; }
std::chrono::nanoseconds Client::backoff(std::int64_t, const Error&) const { return retryBase_; }

Client New(std::string apiKey, std::vector<Option> opts) {
  Client c;
  c.apiKey_ = std::move(apiKey);
  c.baseURL_ = DefaultBaseURL;
  for (auto& o : opts) o(c);
  return c;
}

Option WithBaseURL(std::string url) {
  return [url](Client& c) {
    c.baseURL_ = url;
    while (!c.baseURL_.empty() && c.baseURL_.back() == '/') c.baseURL_.pop_back();
  };
}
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
