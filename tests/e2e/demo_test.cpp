// `make demo` on a machine without GoogleTest: it builds the programs and
// shows them at work, while `make check` stops at once and says what it
// lacks. GoogleTest is hidden from CMake through a toolchain file that
// disables looking for it.
#include <gtest/gtest.h>

#include <string>

#include "support/helpers.h"

namespace {

using namespace testing_support;

class WithoutGoogleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_ = in_path("make");
    ASSERT_FALSE(make_.empty()) << "make is not installed";
    write_file(dir_ / "no-gtest.cmake",
               "set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)\n");
  }
  RunResult make(const std::string& target) {
    RunOptions options;
    options.cwd = SOURCE_DIR;
    options.input = "";
    options.env["CMAKE_TOOLCHAIN_FILE"] = dir_ / "no-gtest.cmake";
    return run(make_, {target, "BUILD=" + build(), "JOBS=4"}, options);
  }
  std::string build() const { return dir_ / "build"; }

  TempDir dir_;
  std::string make_;
};

TEST_F(WithoutGoogleTest, TheDemoBuildsTheProgramsAndRunsThemAndCheckSaysWhatItLacks) {
  RunResult demo = make("demo");
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("(all four extracted files match the originals)"),
            std::string::npos)
      << demo.out;
  for (const char* program : {"pamu", "pemi", "lbr"})
    EXPECT_TRUE(file_exists(build() + "/" + program)) << program;
  EXPECT_TRUE(file_exists(build() + "/EXAMPLE.LBR"));
  EXPECT_NE(read_file(build() + "/CMakeCache.txt").find("LBR_TESTS:BOOL=OFF"),
            std::string::npos);

  RunResult check = make("check-plain");
  EXPECT_NE(check.status, 0);
  EXPECT_NE((check.out + check.err).find("The tests need GoogleTest"),
            std::string::npos)
      << check.out << check.err;

  // The folder that check left configured with the tests still serves
  // the demo.
  RunResult again = make("demo");
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

}  // namespace
