// The decoder fuzzers' checks run over their seeds (made from every member
// of the corpus, as the fuzzers' seed maker makes them), over every input
// the fuzzers once found a fault with, and over the smallest inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decode_fuzz.h"
#include "support/helpers.h"

namespace {
using namespace testing_support;

std::string check(DecodeTarget target, const std::string& bytes) {
  return decode_fuzz_one(target, reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
}

class DecodeFuzzReplay : public ::testing::TestWithParam<DecodeTarget> {};

TEST_P(DecodeFuzzReplay, CorpusSeeds) {
  std::vector<DecodeSeed> seeds;
  std::string why;
  ASSERT_TRUE(corpus_decode_seeds(GetParam(), {corpus_dir(), corpus_dir() + "/compressed"},
                                  seeds, why))
      << why;
  // Every target has members of its own among the real libraries.
  EXPECT_GE(seeds.size(), 4u);
  for (const DecodeSeed& seed : seeds) EXPECT_EQ(check(GetParam(), seed.bytes), "") << seed.name;
}

// fuzz/decode-regressions/NAME holds what NAME_fuzz once found.
TEST(DecodeFuzzReplay, FormerFindings) {
  std::string folder = std::string(SOURCE_DIR) + "/fuzz/decode-regressions";
  size_t replayed = 0;
  for (DecodeTarget target : kDecodeTargets) {
    std::string found = folder + "/" + decode_target_name(target);
    for (const std::string& name : list_dir(found)) {
      EXPECT_EQ(check(target, read_file(found + "/" + name)), "")
          << decode_target_name(target) << "/" << name;
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "nothing in " << folder;
}

TEST_P(DecodeFuzzReplay, SmallestInputs) {
  for (size_t n = 0; n <= 12; ++n) {
    for (char fill : {'\0', '\x01', '\x76', '\xFF'}) {
      std::string bytes(n, fill);
      if (n >= 2 && fill == '\x76') bytes[1] = '\xFE';
      EXPECT_EQ(check(GetParam(), bytes), "") << n << " bytes of " << int(fill);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, DecodeFuzzReplay, ::testing::ValuesIn(kDecodeTargets),
                         [](const ::testing::TestParamInfo<DecodeTarget>& info) {
                           return std::string(decode_target_name(info.param));
                         });

}  // namespace
