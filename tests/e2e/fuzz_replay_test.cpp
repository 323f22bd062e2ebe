// The fuzzer's seeds, every input it once found a fault with, and the real
// libraries, run through the fuzzer's own checks: each command in turn, in
// a private folder, nothing written outside it, no member lost, no library
// changed by a command that only reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fuzz_harness.h"
#include "support/helpers.h"

namespace {
using namespace testing_support;

std::vector<std::string> inputs_in(const std::string& folder) {
  std::vector<std::string> paths;
  for (const std::string& name : list_dir(folder))
    if (name != "README.md") paths.push_back(folder + "/" + name);
  return paths;
}

void replay(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string bytes = read_file(path);
    EXPECT_EQ(fuzz_one_input(reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size()),
              "")
        << path;
  }
}

TEST(FuzzReplay, Seeds) {
  std::vector<std::string> seeds = inputs_in(std::string(SOURCE_DIR) + "/fuzz/seeds");
  ASSERT_FALSE(seeds.empty());
  replay(seeds);
}

TEST(FuzzReplay, FormerFindings) {
  std::vector<std::string> findings =
      inputs_in(std::string(SOURCE_DIR) + "/fuzz/regressions");
  ASSERT_FALSE(findings.empty()) << "no former findings in fuzz/regressions";
  replay(findings);
}

TEST(FuzzReplay, RealLibraries) {
  ASSERT_TRUE(require_corpus());
  replay(inputs_in(corpus_dir()));
}

TEST(FuzzReplay, EmptyAndTinyInputs) {
  for (const std::string& bytes :
       {std::string(), std::string("LBZ1"), std::string(31, '\0'),
        std::string("LBZ1\x03\x00\x80", 7)})
    EXPECT_EQ(fuzz_one_input(reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size()),
              "")
        << bytes.size() << " bytes";
}

}  // namespace
