// A small S3 client over HTTPClient: listing page by page, HeadObject,
// GetObject streamed into a sink, PutObject (in parts when the body is
// large), DeleteObject and presigned GET addresses. Every request is
// signed with Signature Version 4. Errors name the s3:// address, the
// operation and the status or S3's error code; never a key, a signature or
// a presigned address.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/credentials.h"
#include "s3/s3url.h"
#include "s3/sigv4.h"
#include "zelvora/memoryreaders.h"
#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/http.h"

namespace zelvora::s3 {

// One object of a listing. The key is read back from the listing's URL
// encoding; the ETag is without its quotes.
struct ObjectEntry {
  std::string key;
  std::string etag;
  std::int64_t size = 0;
  std::string lastModified;  // as S3 gives it: "2024-05-01T12:00:00.000Z"
};

struct ListPage {
  std::vector<ObjectEntry> objects;  // in key order
  bool truncated = false;
  std::string nextToken;  // for the next page when truncated
};

struct ObjectHead {
  std::int64_t size = 0;
  std::string etag;          // without quotes
  std::string lastModified;  // the Last-Modified header
  std::string contentType;
};

// What a refused request carries for type tests: the HTTP status and S3's
// error code ("NoSuchKey", "AccessDenied", ...; for a HEAD, which has no
// body, "NotFound" and the like from the status).
struct S3Error : ErrorPayload {
  int status = 0;
  std::string code;
};

struct S3ClientOptions {
  // Bytes per part of a multipart upload; bodies longer than one part go up
  // in parts. S3 wants at least 5 MiB for every part but the last; the tests
  // use smaller parts against their server.
  std::size_t partSize = 8u << 20;
  // Keys per listing page (S3 gives at most 1000).
  int maxKeys = 1000;
  // The largest XML reply read (a listing page, an error).
  std::size_t maxReply = 8u << 20;
  // Tries of a request that failed in transport or with 500, 502, 503 or
  // 504, with a growing pause between them (retryPause, doubled each time).
  int attempts = 3;
  std::chrono::milliseconds retryPause{200};
  // The clock requests are signed with.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// Safe for concurrent use; shares the HTTPClient's connection pool, which
// must outlive it.
class S3Client {
 public:
  S3Client(const HTTPClient& http, S3Settings settings, S3ClientOptions opts = {});

  const S3Settings& settings() const { return settings_; }
  const S3ClientOptions& options() const { return opts_; }

  // One page of the objects whose keys begin with prefix.key (ListObjectsV2),
  // from the start when token is empty. A truncated page must name a token
  // other than the one it was asked with.
  Result<ListPage> listPage(const Context& ctx, const S3URL& prefix, std::string_view token) const;
  // Every object under the prefix, page by page, in key order; each stops
  // the listing with its error.
  Status list(const Context& ctx, const S3URL& prefix, const std::function<Status(const ObjectEntry&)>& each) const;

  Result<ObjectHead> head(const Context& ctx, const S3URL& object) const;
  // The object's bytes, chunk by chunk as they arrive; sink's error stops
  // the transfer and is returned.
  Status get(const Context& ctx, const S3URL& object, const std::function<Status(std::string_view)>& sink) const;
  // Stores body as the object in one request; the new ETag.
  Result<std::string> put(const Context& ctx, const S3URL& object, std::string body,
                          std::string_view contentType = "application/octet-stream") const;
  // Stores what body reads as the object: in one request when it fits one
  // part, else as a multipart upload (aborted when any step fails, so that
  // no part is left behind). The object appears whole or not at all.
  Result<std::string> upload(const Context& ctx, const S3URL& object, BodyReader& body,
                             std::string_view contentType = "application/octet-stream") const;
  Status remove(const Context& ctx, const S3URL& object) const;

  // An address anyone may GET the object with for lifetime (up to 7 days),
  // signed now. It is a secret: show the s3:// name instead.
  Result<std::string> presignGet(const S3URL& object, std::chrono::seconds lifetime) const;

  // The unsigned request for method on an object or, with an empty key, on
  // its bucket: the scheme, host and path of the address style in force.
  SigningRequest requestFor(std::string method, const S3URL& target, Params query = {}) const;

 private:
  struct Call;
  Result<HTTPResponse> perform(const Context& ctx, const Call& call) const;
  Result<HTTPResponse> attempt(const Context& ctx, const Call& call, bool* delivered) const;
  Result<std::string> uploadParts(const Context& ctx, const S3URL& object, BodyReader& body, std::string first,
                                  std::string second, std::string_view contentType) const;

  const HTTPClient& http_;
  S3Settings settings_;
  S3ClientOptions opts_;
};

}  // namespace zelvora::s3
