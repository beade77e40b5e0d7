// The client's request pipeline as the library itself and its tests use it
// (not installed): the retry loop and its decisions behind Client's public
// calls, request bodies made afresh for every attempt, and the upload body's
// pieces.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/client.h"

namespace zelvora {

// A request body produced afresh for every attempt: a reader positioned at
// the start and the body's length in bytes (-1 when unknown).
struct Client::BodyStream {
  std::unique_ptr<BodyReader> reader;
  std::int64_t length = -1;
};

// The pipeline members of Client, for the library's own operations and its
// tests.
struct ClientInternals {
  using Decoder = Client::Decoder;
  using BodyStream = Client::BodyStream;
  using BodySource = Client::BodySource;

  // The retry loop. bodyBytes and source are alternatives (both may be null).
  static Status send(const Client& c, const Context& ctx, const Decoder& decode, std::string_view method,
                     std::string_view path, const Query& query, std::string_view contentType,
                     const std::string* bodyBytes, const BodySource& source) {
    return c.send(ctx, decode, method, path, query, contentType, bodyBytes, source);
  }
  // do: encode body (when given) and run send with per-call options.
  static Status doCall(const Client& c, const Context& ctx, std::string_view method, std::string_view path,
                       const Query& query, const nlohmann::json* body, const Decoder& decode,
                       const std::vector<Option>& opts) {
    return c.doCall(ctx, method, path, query, body, decode, opts);
  }
  // The User-Agent and, unless switched off, the identification headers of
  // an attempt (0 for the first).
  static void setClientHeaders(const Client& c, Header& h, std::int64_t attempt) { c.setClientHeaders(h, attempt); }
  // Whether a failed attempt is tried again.
  static bool shouldRetry(const Client& c, const Error& err) { return c.shouldRetry(err); }
  // The wait before attempt (1 for the first retry) after the error prev.
  static std::chrono::nanoseconds backoff(const Client& c, std::int64_t attempt, const Error& prev) {
    return c.backoff(attempt, prev);
  }
};

using Decoder = ClientInternals::Decoder;
using BodyStream = ClientInternals::BodyStream;
using BodySource = ClientInternals::BodySource;

// uploadSource: how a byte source is sent on every attempt. open returns a
// reader at the start of the file bytes (reading the source itself after a
// seek back to where it was measured, or a fresh reader over the bytes
// buffered once when it cannot seek); size is the byte count. The source
// must outlive the UploadSource.
struct UploadSource {
  std::function<Result<std::unique_ptr<BodyReader>>()> open;
  std::int64_t size = 0;
  bool buffered = false;
};
Result<UploadSource> uploadSource(ByteSource& src);

// multipartFrame: the bytes around the file in an upload body.
struct MultipartFrame {
  std::string head;
  std::string tail;
  std::string contentType;
  std::string boundary;
};
Result<MultipartFrame> multipartFrame(std::string_view fileName);

// Retry rule for a reply status: "x-should-retry" true/false decides,
// otherwise 408, 429 and 500 and above are retried.
bool retryableResponse(int status, const Header& h);
// Waits d or until ctx ends; the context's error in that case.
Status sleep(const Context& ctx, std::chrono::nanoseconds d);

// Form encoding of a query: keys ascending, key=value joined by "&",
// space as "+".
std::string encodeQuery(const Query& q);

// Language, runtime and platform names sent in the identification headers.
struct PlatformInfo {
  std::string lang;            // "cpp"
  std::string runtime;         // compiler family: "gcc" or "clang"
  std::string runtimeVersion;  // digits and dots, e.g. "12.2.0"
  std::string os;              // "Linux", "MacOS", "Windows", "FreeBSD", ...
  std::string arch;            // "x64", "arm64", "x32", "arm", ...
};
const PlatformInfo& platformInfo();

}  // namespace zelvora
