#include "pipeline.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "zelvora/format.h"
#include "zelvora/httpinternal.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace zelvora {

namespace {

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

bool is2xx(int s) { return s >= 200 && s <= 299; }

// One completed exchange.
struct response {
  int status = 0;
  Header header;
  std::string body;
};

}  // namespace

std::string shortBody(std::string_view body) {
  auto t = TrimSpace(body);
  if (t.size() > 120) return std::string(t.substr(0, 120)) + "…";
  return std::string(t);
}

Error decodeError(const Error& cause, std::string_view body) {
  return Error::withCause("zelvora: decode response: " + cause.message() + " (body: " + shortBody(body) + ")", cause);
}

Decoder rawDecoder(std::string* out) {
  return [out](std::string& body) -> Status {
    *out = std::move(body);
    return {};
  };
}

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
  if (uc != CURLUE_OK) return fail("zelvora: invalid URL " + quote(req.url) + ": " + curl_url_strerror(uc));
  if (auto st = checkMethod(req.method); !st) return std::unexpected(st.error());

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
      // The service may have acted on the cut exchange: ask before sending
      // it again.
      if (beforeRetry_ && i < attempts) {
        auto instead = (*beforeRetry_)(err);
        if (!instead) return fail(instead.error());
        if (*instead) {
          if (!decode || TrimSpace(**instead).empty()) return {};
          return decode(**instead);
        }
      }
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
                      const nlohmann::json* body, const Decoder& decode, const std::vector<Option>& opts) const {
  std::string bytes;
  if (body != nullptr) bytes = encodeJSON(*body, true);
  Client c = with(opts);
  return c.send(ctx, decode, method, path, query, body != nullptr ? "application/json" : "",
                body != nullptr ? &bytes : nullptr, BodySource{});
}

Result<std::string> Client::Do(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                               const nlohmann::json* body, const std::vector<Option>& opts) const {
  std::string out;
  auto s = doCall(ctx, method, path, query, body, rawDecoder(&out), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

}  // namespace zelvora
