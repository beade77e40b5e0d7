// The client library's typed errors: a refusal by the service (APIError),
// a failure below HTTP (APIConnectionError) and an attempt that ran out of
// time (APITimeoutError), with the service's error bodies and the
// server-requested retry delay. Reach them through any wrapping with
// err.as<APIError>().
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"
#include "zelvora/http.h"

namespace zelvora {

// The records below are read from and written to JSON like the response
// models of types.h: reading fails (returns an error, never throws) on a
// value of the wrong JSON type; writing keeps the fields in their listed
// order.

// One JSON value that is a string or an integer (a validation error's
// location step such as "body", "settings", 0). At most one field is set;
// Unknown holds the raw JSON of any other kind of value.
struct StringOrInt {
  std::optional<std::string> String;
  std::optional<std::int64_t> Int;
  std::optional<std::string> Unknown;

  static Result<StringOrInt> fromJSON(std::string_view json);
  std::string toJSON() const;
  bool operator==(const StringOrInt&) const = default;
};

// The service's structured error.
struct ErrorDetail {
  std::int64_t Code = 0;
  std::string Name;  // an ErrorCode name such as "RATE_LIMIT"; any text accepted
  std::string Message;
  std::optional<std::string> JobID;

  static Result<ErrorDetail> fromJSON(std::string_view json);
  std::string toJSON() const;
  bool operator==(const ErrorDetail&) const = default;
};

// One field-level error of a 422 reply.
struct ValidationError {
  std::vector<StringOrInt> Loc;
  std::string Msg;
  std::string Type;
  std::optional<nlohmann::json> Input;  // omitted when absent
  std::optional<nlohmann::json> Ctx;    // a JSON object, omitted when absent

  static Result<ValidationError> fromJSON(std::string_view json);
  std::string toJSON() const;
  bool operator==(const ValidationError&) const = default;
};

// The service answered with a status outside 200 to 299.
struct APIError : ErrorPayload {
  int StatusCode = 0;
  std::string Method;
  std::string Path;  // as passed to the pipeline: no base address, no query
  std::string Body;
  zelvora::Header Header;
  std::string RequestID;
  std::optional<ErrorDetail> Detail;
  std::vector<ValidationError> Validation;
  std::string Message;

  // "zelvora: POST /parse: 401: Invalid API key (request id r1)"
  std::string errorText() const;
  // The delay the service asked for: "Retry-After-Ms" (milliseconds), else
  // "Retry-After" (seconds or an HTTP date). nullopt when absent or malformed.
  std::optional<std::chrono::nanoseconds> RetryAfter() const;
};

// The exchange failed below HTTP (refused, reset, name resolution, TLS).
struct APIConnectionError : ErrorPayload {
  std::string Method;
  std::string Path;
  Error Err;  // the transport's error

  std::string errorText() const;  // "zelvora: GET /x: connection error: ..."
  const Error& Unwrap() const { return Err; }
};

// An attempt ran out of time. Also a DeadlineExceeded, so a test for the
// deadline condition matches it.
struct APITimeoutError : DeadlineExceeded {
  std::string Method;
  std::string Path;
  std::chrono::nanoseconds After{0};  // the client's per-attempt time-out
  Error Err;

  std::string errorText() const;  // "zelvora: GET /x: timed out after 1h0m0s"
  const Error& Unwrap() const { return Err; }
  bool Timeout() const { return true; }
};

// Builds the APIError of a non-2xx reply from any body: the four JSON forms
// the service sends, other JSON, HTML, plain text or nothing.
APIError newAPIError(std::string method, std::string path, int status, Header header, std::string body);

// The Error value carrying each payload, with the payload's message.
Error makeError(APIError e);
Error makeError(APIConnectionError e);
Error makeError(APITimeoutError e);

// The first "X-Request-ID" value, else the first "Request-ID"; "" if none.
std::string requestID(const Header& h);

// "Retry-After" text: decimal seconds (fractions allowed) or an HTTP date in
// IMF-fixdate, RFC 850 or asctime form (the delay from now, negative when in
// the past). nullopt when empty or unreadable.
std::optional<std::chrono::nanoseconds> parseRetryAfter(
    std::string_view v, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zelvora
