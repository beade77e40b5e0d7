#include "zelvora/errors.h"

namespace zelvora {

Result<StringOrInt> decodeStringOrInt(const nlohmann::json&) { return fail("not built yet"); }
nlohmann::json encodeStringOrInt(const StringOrInt&) { return nullptr; }
Result<ErrorDetail> decodeErrorDetail(const nlohmann::json&) { return fail("not built yet"); }
nlohmann::json encodeErrorDetail(const ErrorDetail&) { return nullptr; }
Result<ValidationError> decodeValidationError(const nlohmann::json&) { return fail("not built yet"); }
nlohmann::json encodeValidationError(const ValidationError&) { return nullptr; }

std::string APIError::errorText() const { return "zelvora: " + Method + " " + Path; }
std::optional<std::chrono::nanoseconds> APIError::RetryAfter() const { return std::nullopt; }
std::string APIConnectionError::errorText() const { return "zelvora: " + Method + " " + Path + ": connection error"; }
std::string APITimeoutError::errorText() const { return "zelvora: " + Method + " " + Path + ": timed out"; }

APIError newAPIError(std::string method, std::string path, int status, Header header, std::string body) {
  APIError e;
  e.Method = std::move(method);
  e.Path = std::move(path);
  e.StatusCode = status;
  e.Header = std::move(header);
  e.Body = std::move(body);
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

std::string requestID(const Header&) { return ""; }
std::optional<std::chrono::nanoseconds> parseRetryAfter(std::string_view, std::chrono::system_clock::time_point) {
  return std::nullopt;
}

}  // namespace zelvora
