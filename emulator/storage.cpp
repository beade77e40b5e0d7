// Storage addresses: blobs (URL results, edited documents, uploads) kept
// under /_storage/, handed out as links signed with the server's secret
// and served only while the signature holds and the blob exists.
#include <openssl/hmac.h>

#include "server_impl.h"

namespace zelvora::emulator {

std::string Server::Impl::storeBlob(Blob blob) {
  std::string id = randomHex(12);
  std::lock_guard lock(mu);
  blobs[id] = std::move(blob);
  return id;
}

namespace {

std::string hmacHex(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

std::string urlSegment(const std::string& s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string Server::Impl::presign(const std::string& base, const std::string& blobID) {
  std::string name;
  {
    std::lock_guard lock(mu);
    auto it = blobs.find(blobID);
    if (it != blobs.end()) name = it->second.name;
  }
  if (name.empty()) name = "result.json";
  std::string path = "/_storage/" + blobID + "/" + urlSegment(name);
  long long expires = std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count() + 3600;
  std::string sig = hmacHex(secret, blobID + "\n" + std::to_string(expires));
  return base + path + "?X-Zelvora-Expires=" + std::to_string(expires) + "&X-Zelvora-Signature=" + sig;
}

bool Server::Impl::checkSignature(const std::string& blobID, const httplib::Request& req, std::string* why) {
  std::string expires = req.get_param_value("X-Zelvora-Expires");
  std::string sig = req.get_param_value("X-Zelvora-Signature");
  if (expires.empty() || sig.empty()) {
    *why = "the address is not signed";
    return false;
  }
  if (hmacHex(secret, blobID + "\n" + expires) != sig) {
    *why = "the signature does not match";
    return false;
  }
  long long now = std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
  if (std::atoll(expires.c_str()) < now) {
    *why = "the address has expired";
    return false;
  }
  return true;
}

void Server::Impl::serveStorage(const httplib::Request& req, httplib::Response& res) {
  std::string rest = req.path.substr(std::string("/_storage/").size());
  std::string id = rest.substr(0, rest.find('/'));
  std::string why;
  if (req.method != "GET") {
    res.status = 405;
    res.set_content("method not allowed\n", "text/plain");
    return;
  }
  if (!checkSignature(id, req, &why)) {
    res.status = 403;
    res.set_content("AccessDenied: " + why + "\n", "text/plain");
    return;
  }
  Blob blob;
  {
    std::lock_guard lock(mu);
    auto it = blobs.find(id);
    if (it == blobs.end()) {
      res.status = 404;
      res.set_content("NoSuchKey: the object was deleted\n", "text/plain");
      return;
    }
    blob = it->second;
  }
  res.status = 200;
  res.set_content(*blob.bytes, blob.contentType);
}

}  // namespace zelvora::emulator
