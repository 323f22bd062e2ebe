// libFuzzer target: arbitrary bytes taken as a library (and as the slot
// answer and the names) and run through every command in a private folder.
// Any check that fails, and any sanitizer report, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string wrong = testing_support::fuzz_one_input(data, size);
  if (!wrong.empty()) {
    std::fprintf(stderr, "lbr_fuzz: %s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
