// libFuzzer target for the encoders: each input (a control byte, then a
// file's bytes; tests/support/encode_fuzz.h) compressed with each method
// and decoded again. A check that fails, and any sanitizer report, is a
// finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/encode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string wrong = testing_support::encode_fuzz_one(data, size);
  if (!wrong.empty()) {
    std::fprintf(stderr, "encode_fuzz: %s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
