#include "zelvora/client.h"

#include <charconv>
#include <cstdlib>

#include "zelvora/clientinternal.h"

namespace zelvora {

namespace {

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string readTimeoutText(std::chrono::nanoseconds d) {
  double secs = static_cast<double>(d.count() / 1'000'000'000) + static_cast<double>(d.count() % 1'000'000'000) / 1e9;
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(secs);
  return std::string(buf, p);
}

}  // namespace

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

Option WithBeforeRetry(BeforeRetry check) {
  auto shared = std::make_shared<const BeforeRetry>(std::move(check));
  return [shared](Client& c) { c.beforeRetry_ = shared; };
}

}  // namespace zelvora
