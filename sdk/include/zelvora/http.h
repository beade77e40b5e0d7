// A small generic HTTP transport over libcurl: one connection pool per
// HTTPClient (connections, TLS sessions and DNS shared between all threads
// that use it), bodies from memory or from a streaming reader, and prompt
// cancellation through a Context. The API client, the result downloader, the
// docs fetcher and the sign-in calls all use it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvora/context.h"
#include "zelvora/error.h"

namespace zelvora {

// "content-type" -> "Content-Type": the first letter and every letter after
// a hyphen in upper case, the rest lower case. A name holding a byte that
// may not appear in a header name is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// A header set: canonical name -> values in the order received or added.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // First value of the name (matched without regard to case); "" if none.
  std::string get(std::string_view name) const;
  // All values of the name; empty if none.
  const std::vector<std::string>& values(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of the name by this one.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  bool empty() const { return m_.empty(); }
  const Map& map() const { return m_; }
  bool operator==(const Header&) const = default;

 private:
  Map m_;
};

// A streaming request body. read fills up to buf.size() bytes and returns
// how many it wrote; 0 means the end of the body. An error aborts the
// exchange and is reported as the exchange's error.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order; a later header of the same name does not remove an
  // earlier one (use Header::set semantics before filling this in).
  std::vector<std::pair<std::string, std::string>> headers;

  // The body: bytes in memory, or a streaming body. openBody is called for
  // the first send and again if a redirect needs the body resent; it returns
  // a reader positioned at the start. contentLength is the exact length of
  // the streaming body, or -1 when unknown (sent chunked).
  std::optional<std::string> body;
  std::function<Result<std::unique_ptr<BodyReader>>()> openBody;
  std::int64_t contentLength = -1;

  // When set, reply body bytes go here instead of into HTTPResponse::body.
  // head holds the final status and headers when the first chunk arrives.
  // An error aborts the exchange and is reported as its error.
  std::function<Status(const struct HTTPResponse& head, std::string_view chunk)> bodySink;
};

struct HTTPResponse {
  int status = 0;
  Header header;
  std::string body;
  std::string effectiveURL;  // after redirects
};

// What a failed exchange reports besides its message: whether the failure
// was a time-out of the transport itself (connect or overall limit), and
// libcurl's result code.
struct TransportError : ErrorPayload {
  int curlCode = 0;
  bool timeout = false;
};

struct HTTPClientOptions {
  // Connection set-up limit; zero or negative means libcurl's default.
  std::chrono::milliseconds connectTimeout{5000};
  // Whole-exchange limit (send, wait, read the body); zero means none.
  std::chrono::milliseconds timeout{0};
  bool followRedirects = true;
  long maxRedirects = 10;
  // Idle connections kept for reuse (the pool serves one host in practice).
  long maxIdlePerHost = 20;
  std::chrono::seconds keepAlive{30};
  // Trusted certificates (PEM file) in place of the system store; empty
  // means $SSL_CERT_FILE when that is set, else the system store.
  // Peer and host name verification are always on.
  std::string caFile;
};

// Safe for concurrent use by any number of threads; copies are not
// possible, share it by pointer.
class HTTPClient {
 public:
  explicit HTTPClient(HTTPClientOptions opts = {});
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  const HTTPClientOptions& options() const { return opts_; }

  // One exchange, following redirects when the options say so. A reply
  // with any status is a success; errors are transport failures, a body
  // source or sink error, or the context's end: when ctx is cancelled or
  // its deadline passes, the exchange stops within 100 ms and the error
  // wraps ctx's error. Authorization headers are only ever sent to the
  // scheme, host and port of req.url, never after a redirect elsewhere.
  // A request sent on a pooled connection that the server had already
  // closed (no byte of a reply came back) is sent again once on a fresh
  // connection, within this one call.
  Result<HTTPResponse> perform(const Context& ctx, const HTTPRequest& req) const;

  struct Impl;

 private:
  HTTPClientOptions opts_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora
