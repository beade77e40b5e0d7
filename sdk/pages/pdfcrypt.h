// PDF's standard security handler, as far as counting pages needs it: a
// document whose user password is empty (a password that only restricts
// printing or copying) opens without one, as readers open it, and its
// object streams are decrypted; any other password leaves it encrypted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages/pdfsyntax.h"

namespace zelvora::pages {

class PdfDecryptor {
 public:
  // The decryptor of a document that opens with the empty password, from
  // its /Encrypt dictionary and the first string of its /ID; nothing when
  // it needs a password or uses another handler.
  static std::optional<PdfDecryptor> withEmptyPassword(const PdfObject& encrypt, std::string_view id);

  // The data of the stream of object number generation, decrypted;
  // nothing when it does not decrypt.
  std::optional<std::string> stream(std::string_view data, std::uint32_t number, std::uint32_t generation) const;

 private:
  enum class Cipher { Identity, Rc4, Aes128, Aes256 };
  PdfDecryptor(std::string key, Cipher cipher) : key_(std::move(key)), cipher_(cipher) {}
  std::string key_;
  Cipher cipher_ = Cipher::Identity;
};

}  // namespace zelvora::pages
