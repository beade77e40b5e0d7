#include "tlscert.h"

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace zelvora::emulator {

namespace {

bool addExt(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

Result<SelfSigned> makeSelfSigned(const std::string& extraHost) {
  SelfSigned out;
  out.key.reset(EVP_EC_gen("P-256"));
  if (!out.key) return fail("tls: cannot generate a key");
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  X509_set_version(cert, 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail("tls: no random bytes");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zelvora emulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  if (!extraHost.empty() && extraHost != "localhost" && extraHost != "127.0.0.1" && extraHost != "::1") {
    unsigned char buf[16];
    bool ip = inet_pton(AF_INET, extraHost.c_str(), buf) == 1 || inet_pton(AF_INET6, extraHost.c_str(), buf) == 1;
    san += (ip ? ",IP:" : ",DNS:") + extraHost;
  }
  if (!addExt(cert, NID_subject_alt_name, san) || !addExt(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExt(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !addExt(cert, NID_ext_key_usage, "serverAuth") || !addExt(cert, NID_subject_key_identifier, "hash")) {
    return fail("tls: cannot build the certificate");
  }
  if (X509_sign(cert, out.key.get(), EVP_sha256()) == 0) return fail("tls: cannot sign the certificate");
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return fail("tls: cannot write the certificate");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  out.certPEM.assign(data, static_cast<std::size_t>(len));
  std::unique_ptr<BIO, int (*)(BIO*)> kbio(BIO_new(BIO_s_mem()), BIO_free);
  if (!kbio || PEM_write_bio_PrivateKey(kbio.get(), out.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail("tls: cannot write the key");
  }
  len = BIO_get_mem_data(kbio.get(), &data);
  out.keyPEM.assign(data, static_cast<std::size_t>(len));
  return out;
}

}  // namespace zelvora::emulator
