#include "pages/pdfcrypt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace zelvora::pages {

namespace {

// The 32 bytes a password is padded with.
constexpr unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                        0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                        0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

std::string_view padding() { return {reinterpret_cast<const char*>(kPadding), sizeof kPadding}; }

std::string digest(const EVP_MD* md, std::string_view in) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(in.data(), in.size(), out, &n, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string md5(std::string_view in) { return digest(EVP_md5(), in); }

std::string rc4(std::string_view key, std::string_view in) {
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i) s[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  if (key.empty()) return std::string(in);
  for (std::size_t i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::string out(in.size(), '\0');
  for (std::size_t k = 0, i = 0, j = 0; k < in.size(); ++k) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[k] = static_cast<char>(static_cast<unsigned char>(in[k]) ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES in CBC mode over whole blocks; padding removed on decryption when
// asked.
std::optional<std::string> aesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in, bool pad) {
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
  if (cipher == nullptr || iv.size() != 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  std::string out(in.size() + 32, '\0');
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// The hash of revision 6 (SHA-256, -384 and -512 over AES rounds) of the
// empty password with a salt.
std::string hashR6(std::string_view salt) {
  std::string k = digest(EVP_sha256(), salt);
  for (int round = 0;; ++round) {
    std::string k1;
    for (int i = 0; i < 64; ++i) k1 += k;
    auto e = aesCbc(true, std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), k1, false);
    if (!e || e->size() < 16) return {};
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>((*e)[static_cast<std::size_t>(i)]);
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = digest(md, *e);
    if (round >= 63 && static_cast<unsigned char>(e->back()) <= round + 1 - 32) break;
  }
  return k.substr(0, 32);
}

std::int64_t intOf(const PdfObject& d, std::string_view key, std::int64_t fallback) {
  const PdfObject* v = d.get(key);
  return v != nullptr && v->kind == PdfObject::Kind::Integer ? v->integer : fallback;
}

std::string stringOf(const PdfObject& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  return v != nullptr && v->kind == PdfObject::Kind::String ? v->text : std::string();
}

// The crypt filter of streams (version 4 and 5): its method name.
std::string streamMethod(const PdfObject& encrypt) {
  const PdfObject* stmf = encrypt.get("StmF");
  if (stmf == nullptr || stmf->kind != PdfObject::Kind::Name || stmf->text == "Identity") return "None";
  const PdfObject* cf = encrypt.get("CF");
  const PdfObject* filter = cf != nullptr ? cf->get(stmf->text) : nullptr;
  const PdfObject* cfm = filter != nullptr ? filter->get("CFM") : nullptr;
  return cfm != nullptr && cfm->kind == PdfObject::Kind::Name ? cfm->text : "None";
}

}  // namespace

std::optional<PdfDecryptor> PdfDecryptor::withEmptyPassword(const PdfObject& encrypt, std::string_view id) {
  const PdfObject* filter = encrypt.get("Filter");
  if (filter == nullptr || !filter->isName("Standard")) return std::nullopt;
  std::int64_t v = intOf(encrypt, "V", 0), r = intOf(encrypt, "R", 0);
  std::string o = stringOf(encrypt, "O"), u = stringOf(encrypt, "U");

  if (r == 5 || r == 6) {
    if (u.size() < 48) return std::nullopt;
    std::string_view uv(u);
    std::string check = r == 6 ? hashR6(uv.substr(32, 8)) : digest(EVP_sha256(), uv.substr(32, 8));
    if (check.empty() || check != uv.substr(0, 32)) return std::nullopt;
    std::string inter = r == 6 ? hashR6(uv.substr(40, 8)) : digest(EVP_sha256(), uv.substr(40, 8));
    std::string ue = stringOf(encrypt, "UE");
    if (ue.size() < 32) return std::nullopt;
    auto key = aesCbc(false, inter, std::string(16, '\0'), std::string_view(ue).substr(0, 32), false);
    if (!key) return std::nullopt;
    std::string method = streamMethod(encrypt);
    return PdfDecryptor(std::move(*key), method == "None" ? Cipher::Identity : Cipher::Aes256);
  }
  if (r < 2 || r > 4 || o.size() < 32 || u.size() < 32) return std::nullopt;
  std::int64_t bits = v == 1 ? 40 : intOf(encrypt, "Length", 40);
  if (v == 4) bits = 128;
  std::size_t n = r == 2 ? 5 : static_cast<std::size_t>(std::clamp<std::int64_t>(bits / 8, 5, 16));
  std::int64_t p = intOf(encrypt, "P", 0);
  std::string in(padding());
  in += o.substr(0, 32);
  for (int i = 0; i < 4; ++i) in += static_cast<char>((static_cast<std::uint64_t>(p) >> (8 * i)) & 0xFF);
  in += id;
  const PdfObject* em = encrypt.get("EncryptMetadata");
  if (r >= 4 && em != nullptr && em->kind == PdfObject::Kind::Bool && em->integer == 0) in += std::string(4, '\xFF');
  std::string key = md5(in);
  if (r >= 3)
    for (int i = 0; i < 50; ++i) key = md5(std::string_view(key).substr(0, n));
  key.resize(n);

  // The user password is the empty one when its check value comes out.
  if (r == 2) {
    if (rc4(key, padding()) != std::string_view(u).substr(0, 32)) return std::nullopt;
  } else {
    std::string x = rc4(key, md5(std::string(padding()) + std::string(id)));
    for (int i = 1; i <= 19; ++i) {
      std::string k = key;
      for (auto& c : k) c = static_cast<char>(c ^ i);
      x = rc4(k, x);
    }
    if (x != std::string_view(u).substr(0, 16)) return std::nullopt;
  }
  Cipher cipher = Cipher::Rc4;
  if (v == 4) {
    std::string method = streamMethod(encrypt);
    cipher = method == "AESV2" ? Cipher::Aes128 : method == "V2" ? Cipher::Rc4 : Cipher::Identity;
  }
  return PdfDecryptor(std::move(key), cipher);
}

std::optional<std::string> PdfDecryptor::stream(std::string_view data, std::uint32_t number,
                                                std::uint32_t generation) const {
  if (cipher_ == Cipher::Identity) return std::string(data);
  std::string key = key_;
  if (cipher_ != Cipher::Aes256) {
    std::string in = key_;
    for (int i = 0; i < 3; ++i) in += static_cast<char>((number >> (8 * i)) & 0xFF);
    for (int i = 0; i < 2; ++i) in += static_cast<char>((generation >> (8 * i)) & 0xFF);
    if (cipher_ == Cipher::Aes128) in += "sAlT";
    key = md5(in).substr(0, std::min<std::size_t>(key_.size() + 5, 16));
  }
  if (cipher_ == Cipher::Rc4) return rc4(key, data);
  if (data.size() < 32 || data.size() % 16 != 0) return std::nullopt;
  return aesCbc(false, key, data.substr(0, 16), data.substr(16), true);
}

}  // namespace zelvora::pages
