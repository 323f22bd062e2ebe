// SHA-256 of a byte string, as lower-case hex (OpenSSL's libcrypto).
#pragma once

#include <string>

namespace testing_support {

std::string sha256_hex(const std::string& bytes);

}  // namespace testing_support
