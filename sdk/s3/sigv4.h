// AWS Signature Version 4 for S3: the Authorization header form and the
// presigned (query) form, with the credentials and the time as parameters.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvora/error.h"

namespace zelvora::s3 {

// An access key pair, with the session token of temporary credentials.
// Never printed: messages name where credentials came from, not what
// they are.
struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty for long-term keys
};

using Params = std::vector<std::pair<std::string, std::string>>;

// The x-amz-content-sha256 of a request whose body is not hashed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// Presigned addresses live at most seven days.
inline constexpr std::chrono::seconds kMaxPresignLifetime{7 * 24 * 3600};

// One request to sign. The path and the query are given decoded; signing
// encodes them once, the same way for the address sent and for the
// signature, so the two cannot disagree.
struct SigningRequest {
  std::string method = "GET";
  std::string scheme = "https";
  // As the Host header carries it: "bucket.s3.eu-west-1.amazonaws.com",
  // "127.0.0.1:9000" (a default port left out).
  std::string host;
  std::string path = "/";  // decoded; starts with "/"
  Params query;            // decoded names and values
  Params headers;          // further headers, signed and sent
  // Hex SHA-256 of the body, or UNSIGNED-PAYLOAD. The header form sends it
  // as x-amz-content-sha256; presigned addresses always use UNSIGNED-PAYLOAD.
  std::string payloadHash = std::string(kUnsignedPayload);
};

struct SignedRequest {
  std::string url;  // scheme://host/path?query, encoded
  // What to send besides Host: the request's headers, x-amz-date,
  // x-amz-content-sha256, x-amz-security-token (session credentials) and
  // Authorization.
  Params headers;
};

// The Authorization header form.
SignedRequest signWithHeader(const SigningRequest& req, const Credentials& creds, std::string_view region,
                             std::chrono::system_clock::time_point now);

// The query form: an address that carries its own authorization for
// lifetime (1 s to 7 days). Only the Host header is signed.
Result<std::string> presignURL(const SigningRequest& req, const Credentials& creds, std::string_view region,
                               std::chrono::system_clock::time_point now, std::chrono::seconds lifetime);

// The pieces, for the tests.

// Percent-encoding per Signature Version 4: unreserved characters
// (A-Z a-z 0-9 - . _ ~) kept, every other byte as %XY in upper case; '/'
// kept when keepSlash.
std::string uriEncode(std::string_view s, bool keepSlash);
// The encoded query, pairs sorted by encoded name, then encoded value.
std::string canonicalQuery(const Params& query);
// "20130524T000000Z".
std::string amzDate(std::chrono::system_clock::time_point t);
// The canonical request of the header form for these signed headers
// (lower-case names, values as sent).
std::string canonicalRequest(const SigningRequest& req, const Params& query, const Params& signedHeaders,
                             std::string_view payloadHash);
// HMAC-SHA256, raw bytes. (SHA-256 as hex is zelvora::sha256Hex of
// "files/digest.h".)
std::string hmacSHA256(std::string_view key, std::string_view data);

}  // namespace zelvora::s3
