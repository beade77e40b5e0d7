#include "s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>

#include "files/digest.h"
#include "zelvora/text.h"

namespace zelvora::s3 {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string hexOf(std::string_view raw) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * raw.size());
  for (unsigned char c : raw) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A header value as signed: leading and trailing white space dropped, each
// inner run of spaces and tabs made one space.
std::string trimmedValue(std::string_view v) {
  v = TrimSpace(v);
  std::string out;
  out.reserve(v.size());
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Lower-case names with their values as signed, sorted by name; values of
// a repeated name joined by ",".
std::map<std::string, std::string> canonicalHeaderMap(const Params& headers) {
  std::map<std::string, std::string> m;
  for (const auto& [name, value] : headers) {
    std::string n = AsciiLower(TrimSpace(name));
    std::string v = trimmedValue(value);
    auto [it, fresh] = m.try_emplace(n, v);
    if (!fresh) it->second += "," + v;
  }
  return m;
}

std::string signedHeaderList(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [name, value] : m) out += (out.empty() ? "" : ";") + name;
  return out;
}

std::string credentialScope(std::string_view date, std::string_view region) {
  return std::string(date.substr(0, 8)) + "/" + std::string(region) + "/s3/aws4_request";
}

std::string signingKey(std::string_view secret, std::string_view date, std::string_view region) {
  std::string k = hmacSHA256("AWS4" + std::string(secret), date.substr(0, 8));
  k = hmacSHA256(k, region);
  k = hmacSHA256(k, "s3");
  return hmacSHA256(k, "aws4_request");
}

std::string signatureOf(std::string_view canonical, std::string_view date, std::string_view region,
                        std::string_view secret) {
  std::string toSign = std::string(kAlgorithm) + "\n" + std::string(date) + "\n" + credentialScope(date, region) +
                       "\n" + sha256Hex(canonical);
  return hexOf(hmacSHA256(signingKey(secret, date, region), toSign));
}

std::string canonicalURI(std::string_view path) { return path.empty() ? "/" : uriEncode(path, true); }

std::string addressOf(const SigningRequest& req, std::string_view query) {
  std::string url = req.scheme + "://" + req.host + canonicalURI(req.path);
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

Params withHost(const SigningRequest& req, const Params& headers) {
  Params all = headers;
  all.emplace_back("host", req.host);
  return all;
}

}  // namespace

std::string uriEncode(std::string_view s, bool keepSlash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (unreserved(c) || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string canonicalQuery(const Params& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [name, value] : query) enc.emplace_back(uriEncode(name, false), uriEncode(value, false));
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [name, value] : enc) out += (out.empty() ? "" : "&") + name + "=" + value;
  return out;
}

std::string amzDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  std::array<char, 20> buf{};
  std::strftime(buf.data(), buf.size(), "%Y%m%dT%H%M%SZ", &tm);
  return buf.data();
}

std::string canonicalRequest(const SigningRequest& req, const Params& query, const Params& signedHeaders,
                             std::string_view payloadHash) {
  auto m = canonicalHeaderMap(signedHeaders);
  std::string out = req.method + "\n" + canonicalURI(req.path) + "\n" + canonicalQuery(query) + "\n";
  for (const auto& [name, value] : m) out += name + ":" + value + "\n";
  out += "\n" + signedHeaderList(m) + "\n" + std::string(payloadHash);
  return out;
}

std::string hmacSHA256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

SignedRequest signWithHeader(const SigningRequest& req, const Credentials& creds, std::string_view region,
                             std::chrono::system_clock::time_point now) {
  std::string date = amzDate(now);
  SignedRequest out;
  out.headers = req.headers;
  out.headers.emplace_back("x-amz-date", date);
  out.headers.emplace_back("x-amz-content-sha256", req.payloadHash);
  if (!creds.sessionToken.empty()) out.headers.emplace_back("x-amz-security-token", creds.sessionToken);

  Params signedHeaders = withHost(req, out.headers);
  std::string canonical = canonicalRequest(req, req.query, signedHeaders, req.payloadHash);
  std::string signature = signatureOf(canonical, date, region, creds.secretAccessKey);
  out.headers.emplace_back("Authorization", std::string(kAlgorithm) + " Credential=" + creds.accessKeyId + "/" +
                                                credentialScope(date, region) +
                                                ",SignedHeaders=" + signedHeaderList(canonicalHeaderMap(signedHeaders)) +
                                                ",Signature=" + signature);
  out.url = addressOf(req, canonicalQuery(req.query));
  return out;
}

Result<std::string> presignURL(const SigningRequest& req, const Credentials& creds, std::string_view region,
                               std::chrono::system_clock::time_point now, std::chrono::seconds lifetime) {
  if (lifetime.count() < 1 || lifetime > kMaxPresignLifetime) {
    return fail("a presigned address lives from 1 second to 7 days, not " + std::to_string(lifetime.count()) +
                " seconds");
  }
  std::string date = amzDate(now);
  Params signedHeaders = withHost(req, req.headers);
  Params query = req.query;
  query.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
  query.emplace_back("X-Amz-Credential", creds.accessKeyId + "/" + credentialScope(date, region));
  query.emplace_back("X-Amz-Date", date);
  query.emplace_back("X-Amz-Expires", std::to_string(lifetime.count()));
  query.emplace_back("X-Amz-SignedHeaders", signedHeaderList(canonicalHeaderMap(signedHeaders)));
  if (!creds.sessionToken.empty()) query.emplace_back("X-Amz-Security-Token", creds.sessionToken);
  std::string canonical = canonicalRequest(req, query, signedHeaders, kUnsignedPayload);
  std::string signature = signatureOf(canonical, date, region, creds.secretAccessKey);
  return addressOf(req, canonicalQuery(query) + "&X-Amz-Signature=" + signature);
}

}  // namespace zelvora::s3
