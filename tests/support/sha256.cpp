/*
 * Hashes the whole string in one OpenSSL call and spells the digest out in hex, throwing if the
 * call fails.
 */
#include "support/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace testing_support {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(),
                 nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0x0F becomes "0f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace testing_support
