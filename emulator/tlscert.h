// A self-signed certificate for serving HTTPS on loopback: an EC P-256 key
// and a certificate for 127.0.0.1, ::1 and localhost that clients can trust
// by pointing their CA bundle at the written PEM file.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zelvora/error.h>

namespace zelvora::emulator {

struct SelfSigned {
  std::unique_ptr<X509, void (*)(X509*)> cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, EVP_PKEY_free};
  std::string certPEM;
  std::string keyPEM;
};

// extraHost is added to the names when it is not a loopback name.
Result<SelfSigned> makeSelfSigned(const std::string& extraHost = "");

}  // namespace zelvora::emulator
