// libFuzzer target for one decoder, or for detection and the headers
// (chosen when built: DECODE_FUZZ_TARGET names a testing_support::
// DecodeTarget). The input forms and the checks are those of
// tests/support/decode_fuzz.h; a check that fails, and any sanitizer
// report, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr testing_support::DecodeTarget target =
      testing_support::DecodeTarget::DECODE_FUZZ_TARGET;
  std::string wrong = testing_support::decode_fuzz_one(target, data, size);
  if (!wrong.empty()) {
    std::fprintf(stderr, "%s_fuzz: %s\n", testing_support::decode_target_name(target),
                 wrong.c_str());
    std::abort();
  }
  return 0;
}
