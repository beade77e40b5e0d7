#include "zelvora/errors.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "zelvora/format.h"
#include "zelvora/json.h"

#include "zelvora/text.h"

namespace zelvora {

namespace {

using json = nlohmann::json;

// The body text shown when nothing better was found: trimmed, and cut to
// 120 bytes with an ellipsis when longer.
std::string shortBody(std::string_view body) {
  auto t = TrimSpace(body);
  if (t.size() > 120) return std::string(t.substr(0, 120)) + "…";
  return std::string(t);
}

std::string kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::number_float: return "number " + formatJSONNumber(v);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "number " + formatJSONNumber(v);
    default: return "null";
  }
}

Error typeError(const json& v, std::string_view field, std::string_view type) {
  return Error("json: cannot unmarshal " + kindOf(v) + " into field " + std::string(field) + " of type " +
               std::string(type));
}

Status readString(const json& obj, const char* key, std::string_view field, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(typeError(*it, field, "string"));
  out = it->get<std::string>();
  return {};
}

Status readOptString(const json& obj, const char* key, std::string_view field, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(typeError(*it, field, "string"));
  out = it->get<std::string>();
  return {};
}

Result<std::int64_t> toInt64(const json& v, std::string_view field) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::unexpected(typeError(v, field, "int64"));
}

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

}  // namespace

Result<StringOrInt> decodeStringOrInt(const json& v) {
  StringOrInt out;
  if (v.is_null()) return out;
  if (v.is_string()) {
    out.String = v.get<std::string>();
    return out;
  }
  if (v.is_number()) {
    auto n = toInt64(v, "StringOrInt");
    if (!n) return std::unexpected(n.error());
    out.Int = *n;
    return out;
  }
  out.Unknown = encodeJSON(v);
  return out;
}

nlohmann::ordered_json encodeStringOrInt(const StringOrInt& v) {
  if (v.String) return *v.String;
  if (v.Int) return *v.Int;
  if (v.Unknown) {
    auto j = nlohmann::ordered_json::parse(*v.Unknown, nullptr, false);
    if (!j.is_discarded()) return j;
  }
  return nullptr;
}

Result<ErrorDetail> decodeErrorDetail(const json& v) {
  ErrorDetail d;
  if (v.is_null()) return d;
  if (!v.is_object()) return std::unexpected(typeError(v, "ErrorDetail", "ErrorDetail"));
  if (auto it = v.find("code"); it != v.end() && !it->is_null()) {
    auto n = toInt64(*it, "ErrorDetail.code");
    if (!n) return std::unexpected(n.error());
    d.Code = *n;
  }
  if (auto s = readString(v, "name", "ErrorDetail.name", d.Name); !s) return std::unexpected(s.error());
  if (auto s = readString(v, "message", "ErrorDetail.message", d.Message); !s) return std::unexpected(s.error());
  if (auto s = readOptString(v, "job_id", "ErrorDetail.job_id", d.JobID); !s) return std::unexpected(s.error());
  return d;
}

nlohmann::ordered_json encodeErrorDetail(const ErrorDetail& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = v.Code;
  j["name"] = v.Name;
  j["message"] = v.Message;
  if (v.JobID) j["job_id"] = *v.JobID;
  return j;
}

Result<ValidationError> decodeValidationError(const json& v) {
  ValidationError e;
  if (v.is_null()) return e;
  if (!v.is_object()) return std::unexpected(typeError(v, "ValidationError", "ValidationError"));
  if (auto it = v.find("loc"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(typeError(*it, "ValidationError.loc", "[]StringOrInt"));
    for (const auto& step : *it) {
      auto s = decodeStringOrInt(step);
      if (!s) return std::unexpected(s.error());
      e.Loc.push_back(std::move(*s));
    }
  }
  if (auto s = readString(v, "msg", "ValidationError.msg", e.Msg); !s) return std::unexpected(s.error());
  if (auto s = readString(v, "type", "ValidationError.type", e.Type); !s) return std::unexpected(s.error());
  if (auto it = v.find("input"); it != v.end() && !it->is_null()) e.Input = *it;
  if (auto it = v.find("ctx"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(typeError(*it, "ValidationError.ctx", "map[string]any"));
    e.Ctx = *it;
  }
  return e;
}

nlohmann::ordered_json encodeValidationError(const ValidationError& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  nlohmann::ordered_json loc = nlohmann::ordered_json::array();
  for (const auto& s : v.Loc) loc.push_back(encodeStringOrInt(s));
  j["loc"] = v.Loc.empty() ? nlohmann::ordered_json(nullptr) : loc;
  j["msg"] = v.Msg;
  j["type"] = v.Type;
  if (v.Input) j["input"] = nlohmann::ordered_json::parse(v.Input->dump());
  if (v.Ctx) j["ctx"] = nlohmann::ordered_json::parse(v.Ctx->dump());
  return j;
}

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

  // The envelope: an object (or null) with optional "error" and "detail".
  auto parsed = decodeJSON(e.Body);
  std::optional<ErrorDetail> errMember;
  const json* detail = nullptr;
  bool ok = parsed.has_value() && (parsed->is_object() || parsed->is_null());
  if (ok && parsed->is_object()) {
    if (auto it = parsed->find("error"); it != parsed->end() && !it->is_null()) {
      auto d = decodeErrorDetail(*it);
      if (d) errMember = std::move(*d);
      else ok = false;
    }
    if (auto it = parsed->find("detail"); it != parsed->end()) detail = &*it;
  }
  if (!ok) {
    e.Message = std::string(TrimSpace(e.Body));
    return e;
  }
  if (errMember) {
    e.Message = errMember->Message;
    e.Detail = std::move(errMember);
    return e;
  }
  if (detail != nullptr) {
    if (detail->is_array()) {
      std::vector<ValidationError> list;
      bool good = true;
      for (const auto& item : *detail) {
        auto v = decodeValidationError(item);
        if (!v) {
          good = false;
          break;
        }
        list.push_back(std::move(*v));
      }
      if (good) {
        e.Validation = std::move(list);
        if (!e.Validation.empty()) e.Message = e.Validation.front().Msg;
      }
    } else if (detail->is_object()) {
      auto d = decodeErrorDetail(*detail);
      if (d && !d->Message.empty()) {
        e.Message = d->Message;
        e.Detail = std::move(*d);
      }
    } else if (detail->is_string()) {
      e.Message = detail->get<std::string>();
    }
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

namespace {

constexpr std::string_view shortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view longDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A tiny cursor over the date text; every step fails the whole parse.
struct Scan {
  std::string_view s;
  bool ok = true;

  bool lit(std::string_view l) {
    if (!ok || !s.starts_with(l)) return ok = false;
    s.remove_prefix(l.size());
    return true;
  }
  int digits(std::size_t n) {
    if (!ok || s.size() < n) {
      ok = false;
      return 0;
    }
    int v = 0;
    for (std::size_t i = 0; i < n; i++) {
      if (s[i] < '0' || s[i] > '9') {
        ok = false;
        return 0;
      }
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  // One or two digits (a day written without padding).
  int digits12() {
    if (!ok || s.empty() || s[0] < '0' || s[0] > '9') {
      ok = false;
      return 0;
    }
    if (s.size() >= 2 && s[1] >= '0' && s[1] <= '9') return digits(2);
    return digits(1);
  }
  template <std::size_t N>
  int name(const std::string_view (&names)[N]) {
    if (!ok) return -1;
    for (std::size_t i = 0; i < N; i++) {
      if (s.starts_with(names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
  void clock(int& h, int& m, int& sec) {
    h = digits(2);
    lit(":");
    m = digits(2);
    lit(":");
    sec = digits(2);
  }
};

std::optional<std::chrono::sys_seconds> makeTime(int y, int mon, int d, int h, int m, int s) {
  using namespace std::chrono;
  if (mon < 1 || mon > 12 || h > 23 || m > 59 || s > 59) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mon)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(m) + seconds(s);
}

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::optional<std::chrono::sys_seconds> parseIMF(std::string_view v) {
  Scan c{v};
  c.name(shortDays);
  c.lit(", ");
  int d = c.digits(2);
  c.lit(" ");
  int mon = c.name(months) + 1;
  c.lit(" ");
  int y = c.digits(4);
  c.lit(" ");
  int h, m, s;
  c.clock(h, m, s);
  c.lit(" GMT");
  if (!c.ok || !c.s.empty()) return std::nullopt;
  return makeTime(y, mon, d, h, m, s);
}

// "Monday, 02-Jan-06 15:04:05 MST": any zone abbreviation, read at offset 0.
std::optional<std::chrono::sys_seconds> parseRFC850(std::string_view v) {
  Scan c{v};
  c.name(longDays);
  c.lit(", ");
  int d = c.digits(2);
  c.lit("-");
  int mon = c.name(months) + 1;
  c.lit("-");
  int yy = c.digits(2);
  c.lit(" ");
  int h, m, s;
  c.clock(h, m, s);
  c.lit(" ");
  if (!c.ok || c.s.size() < 3) return std::nullopt;
  for (char ch : c.s) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return std::nullopt;
  }
  int y = yy >= 69 ? 1900 + yy : 2000 + yy;
  return makeTime(y, mon, d, h, m, s);
}

// "Mon Jan _2 15:04:05 2006", read as UTC.
std::optional<std::chrono::sys_seconds> parseAsctime(std::string_view v) {
  Scan c{v};
  c.name(shortDays);
  c.lit(" ");
  int mon = c.name(months) + 1;
  c.lit(" ");
  if (c.ok && c.s.starts_with(' ')) c.s.remove_prefix(1);
  int d = c.digits12();
  c.lit(" ");
  int h, m, s;
  c.clock(h, m, s);
  c.lit(" ");
  int y = c.digits(4);
  if (!c.ok || !c.s.empty()) return std::nullopt;
  return makeTime(y, mon, d, h, m, s);
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseRetryAfter(std::string_view v, std::chrono::system_clock::time_point now) {
  v = TrimSpace(v);
  if (v.empty()) return std::nullopt;
  if (auto secs = parseDecimal(v)) return toNanos(*secs * 1e9);
  std::optional<std::chrono::sys_seconds> t = parseIMF(v);
  if (!t) t = parseRFC850(v);
  if (!t) t = parseAsctime(v);
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*t - now);
}

}  // namespace zelvora
