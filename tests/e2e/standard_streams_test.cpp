// A run whose standard input is closed: the first file it opens must not
// stand in for it, or the slot prompt would read that file's bytes.
#include <gtest/gtest.h>

#include <string>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

TEST(StandardStreams, AClosedInputIsTheEndOfInputNotTheLibrarysBytes) {
  TempDir dir;
  FixtureLibrary layout;
  // Member data that reads as the answer "12" where taken for input.
  layout.members = {{dir_form("A.TXT"), "12\nmore", 0, 0, 0, 0}};
  const std::string before = build_library(layout);
  write_file(dir / "LIB.LBR", before);
  RunOptions options;
  options.cwd = dir.path();
  options.input = std::nullopt;  // closed
  RunResult r = run(pamu_path(), {"-r", "LIB"}, options);
  EXPECT_NE(r.out.find("Number of slots (3 - 255, 0 to abort): "),
            std::string::npos);
  EXPECT_EQ(r.out.find("Copying"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(read_file(dir / "LIB.LBR"), before);
}

}  // namespace
