/*
 * Runs pamu with no arguments in an empty folder and expects its banner and status 1.
 */
#include <gtest/gtest.h>

#include "support/helpers.h"

namespace {
using namespace testing_support;

TEST(Smoke, UsageWithoutArguments) {
  TempDir dir;
  RunResult r = run(pamu_path(), {}, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, 26), "PAMU Ver 5.00, 25 May 85; ");
}
}  // namespace
