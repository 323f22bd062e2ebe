// What a file that is neither a library nor a compressed file looks like,
// told from its leading bytes: the files that old collections hold under
// a library's name (an erased disk's bytes, another archiver's archive, a
// program of another machine), so that "not a library" can say what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace members {

// How many leading bytes looks_like() is given, when the file has them.
constexpr size_t kLookalikeBytes = 4096;

// "a zip archive", "a CP/M-68K program", "an erased disk's bytes (every
// byte is 0xE5)", ...: what the first `length` bytes of a file of `size`
// bytes look like; "" when they look like none of the table's.
std::string looks_like(const uint8_t* head, size_t length, uint64_t size);

}  // namespace members
