// The encoder fuzzer's checks run over its seeds (every member of the
// corpus as a file holds it, as the fuzzers' seed maker makes them) and
// over the smallest inputs, under every control byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decode_fuzz.h"
#include "support/encode_fuzz.h"
#include "support/helpers.h"

namespace {
using namespace testing_support;

std::string check(const std::string& bytes) {
  return encode_fuzz_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(EncodeFuzzReplay, CorpusSeeds) {
  std::vector<DecodeSeed> members;
  std::string why;
  ASSERT_TRUE(corpus_decode_seeds(DecodeTarget::kHeader,
                                  {corpus_dir(), corpus_dir() + "/compressed"}, members, why))
      << why;
  size_t seeds = 0;
  for (const DecodeSeed& m : members) {
    std::string seed;
    if (!encode_seed(m.bytes, seed)) continue;
    ++seeds;
    EXPECT_EQ(check(seed), "") << m.name;
  }
  // All but the few compressed members that do not decode whole.
  EXPECT_GE(seeds + 10, members.size());
  EXPECT_GT(seeds, 200u);
}

TEST(EncodeFuzzReplay, SmallestInputs) {
  for (int control = 0; control < 8; ++control) {
    for (size_t n = 0; n <= 12; ++n) {
      for (char fill : {'\0', '\x01', '\x76', '\x90', '\xFF'}) {
        std::string bytes = std::string(1, char(control)) + std::string(n, fill);
        EXPECT_EQ(check(bytes), "") << control << ": " << n << " bytes of " << int(fill);
      }
    }
  }
}

}  // namespace
