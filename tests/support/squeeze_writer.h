// Squeezed files made for tests, by code written apart from the decoders:
// a balanced code tree over the bytes the data uses, 0x90 sent as "90 00",
// bits least significant first, and optionally the date block after the
// end code.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

struct SqueezeDate {
  uint16_t date = 0;  // DOS packed date; 0: no date block
  uint16_t time = 0;
};

// The whole squeezed file: signature, checksum of `data`, the name field
// (the stored name, then 00), the tree and the coded data.
std::string squeezed(const std::string& stored_name, const std::string& data,
                     SqueezeDate date = {});

}  // namespace testing_support
