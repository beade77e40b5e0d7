// Error replies and times: any status, headers and body make an APIError
// whose message, request id and retry delay can be read; the error body
// records read back what they write; timestamps that read write a form that
// reads back to the same time.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <string>

#include "check.h"
#include "zelvora/errors.h"
#include "zelvora/time.h"

using namespace zelvora;
using fuzz::require;

namespace {

void times(std::string_view in) {
  if (auto t = Time::parse(in)) {
    auto back = Time::parse(t->String());
    require(back && *back == *t, "RFC 3339 text does not read back", t->String());
    (void)t->format("%b %d %H:%M");
    (void)t->Local();
  }
  if (auto t = Time::fromJSON(in)) {
    auto back = Time::fromJSON(t->toJSON());
    require(back && *back == *t, "JSON time does not read back", t->toJSON());
  }
  (void)parseHTTPDate(in);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  (void)parseRetryAfter(in, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  times(fuzz::text(data, size));

  FuzzedDataProvider fdp(data, size);
  int status = fdp.ConsumeIntegralInRange(100, 599);
  Header h;
  h.set("Retry-After", fdp.ConsumeRandomLengthString(40));
  h.set("Retry-After-Ms", fdp.ConsumeRandomLengthString(20));
  h.set("X-Request-ID", fdp.ConsumeRandomLengthString(20));
  std::string body = fdp.ConsumeRemainingBytesAsString();

  APIError e = newAPIError("POST", "/parse", status, h, body);
  require(e.StatusCode == status, "status lost");
  std::string text = e.errorText();
  require(text.starts_with("zelvora: POST /parse: "), "message without its prefix", text);
  require(makeError(e).message() == text, "Error message differs from errorText", text);
  (void)e.RetryAfter();
  (void)requestID(h);

  fuzz::roundTrip<ErrorDetail>(body, "ErrorDetail");
  fuzz::roundTrip<ValidationError>(body, "ValidationError");
  fuzz::roundTrip<StringOrInt>(body, "StringOrInt");
  return 0;
}
