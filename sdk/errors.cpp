#include "zelvora/errors.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "jsoncodec.h"
#include "pipeline.h"
#include "zelvora/format.h"
#include "zelvora/text.h"
#include "zelvora/time.h"

namespace zelvora {

namespace {

// A decimal floating-point number, the whole text, an optional sign first.
std::optional<double> parseDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return neg ? -v : v;
}

// Whole nanoseconds, truncated towards zero and held inside the range.
std::chrono::nanoseconds toNanos(double ns) {
  if (ns >= 9.2e18) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  if (ns <= -9.2e18) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// Reads a value of the checked raw JSON v into out; false when it does not fit.
template <class T>
bool readInto(std::string_view v, T& out) {
  codec::Ctx ctx;
  return bool(codec::decode(v, out, ctx));
}

}  // namespace

std::string APIError::errorText() const {
  std::string s = "zelvora: " + Method + " " + Path + ": " + std::to_string(StatusCode);
  if (Detail) s += " " + Detail->Name;
  if (!Message.empty()) s += ": " + Message;
  if (!RequestID.empty()) s += " (request id " + RequestID + ")";
  return s;
}

std::optional<std::chrono::nanoseconds> APIError::RetryAfter() const {
  if (auto v = parseDecimal(TrimSpace(Header.get("Retry-After-Ms")))) return toNanos(*v * 1e6);
  return parseRetryAfter(Header.get("Retry-After"));
}

std::string APIConnectionError::errorText() const {
  return "zelvora: " + Method + " " + Path + ": connection error: " + Err.message();
}

std::string APITimeoutError::errorText() const {
  return "zelvora: " + Method + " " + Path + ": timed out after " + formatDuration(After);
}

APIError newAPIError(std::string method, std::string path, int status, zelvora::Header header, std::string body) {
  APIError e;
  e.StatusCode = status;
  e.Method = std::move(method);
  e.Path = std::move(path);
  e.Body = std::move(body);
  e.Header = std::move(header);
  e.RequestID = requestID(e.Header);

  // The envelope: an object (or null) with optional "error" and "detail",
  // a repeated key keeping its last value.
  std::string_view errorMember, detail;
  bool ok = bool(codec::validate(e.Body));
  if (ok) {
    std::string_view v = codec::trimJSONSpace(e.Body);
    if (v[0] == '{') {
      codec::forEachMember(v, [&](std::string_view key, std::string_view value) {
        if (codec::keyEquals(key, "error")) errorMember = value;
        if (codec::keyEquals(key, "detail")) detail = value;
        return true;
      });
    } else {
      ok = v[0] == 'n';
    }
  }
  std::optional<ErrorDetail> structured;
  if (ok && !errorMember.empty() && errorMember[0] != 'n') {
    structured.emplace();
    ok = readInto(errorMember, *structured);
  }
  if (!ok) {
    e.Message = std::string(TrimSpace(e.Body));
    return e;
  }
  if (structured) {
    e.Message = structured->Message;
    e.Detail = std::move(structured);
    return e;
  }
  switch (detail.empty() ? '\0' : detail[0]) {
    case '[': {
      List<ValidationError> list;
      if (readInto(detail, list)) {
        e.Validation = std::move(list);
        if (!e.Validation.empty()) e.Message = e.Validation.front().Msg;
      }
      break;
    }
    case '{': {
      ErrorDetail d;
      if (readInto(detail, d) && !d.Message.empty()) {
        e.Message = d.Message;
        e.Detail = std::move(d);
      }
      break;
    }
    case '"':
      e.Message = codec::unquote(detail);
      break;
    default:  // absent, null, a number or a boolean
      break;
  }
  if (e.Message.empty() && !e.Body.empty()) e.Message = shortBody(e.Body);
  return e;
}

Error makeError(APIError e) {
  auto msg = e.errorText();
  return Error(std::move(msg), std::make_shared<const APIError>(std::move(e)));
}

Error makeError(APIConnectionError e) {
  auto msg = e.errorText();
  return Error(std::move(msg), std::make_shared<const APIConnectionError>(std::move(e)));
}

Error makeError(APITimeoutError e) {
  auto msg = e.errorText();
  return Error(std::move(msg), std::make_shared<const APITimeoutError>(std::move(e)));
}

std::string requestID(const zelvora::Header& h) {
  auto id = h.get("X-Request-ID");
  if (id.empty()) id = h.get("Request-ID");
  return id;
}

std::optional<std::chrono::nanoseconds> parseRetryAfter(std::string_view v, std::chrono::system_clock::time_point now) {
  v = TrimSpace(v);
  if (v.empty()) return std::nullopt;
  if (auto secs = parseDecimal(v)) return toNanos(*secs * 1e9);
  auto t = parseHTTPDate(v);
  if (!t) return std::nullopt;
  // A date centuries away is further off than nanoseconds can count:
  // subtract in whole seconds first and hold the result inside the range.
  using std::chrono::nanoseconds;
  const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  const std::int64_t apart = (*t - nowSeconds).count();
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (apart > limit) return nanoseconds::max();
  if (apart < -limit) return nanoseconds::min();
  return std::chrono::seconds(apart) - (now - nowSeconds);
}

}  // namespace zelvora
