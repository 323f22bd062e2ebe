// Names from the host as parts of an output path: kept when they are plain
// UTF-8 names of one part, else made safe; a library's folder from its file
// name through the same rule.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "members/naming.h"
#include "support/case_names.h"

namespace members {
namespace {

struct HostCase {
  std::string label;
  std::string name;
  std::string part;
  bool changed;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.label; }

class HostNamePart : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostNamePart, IsOnePlainPartOfAPath) {
  const HostCase& c = GetParam();
  bool changed = !c.changed;
  EXPECT_EQ(host_name_part(c.name, changed), c.part);
  EXPECT_EQ(changed, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostNamePart,
    ::testing::Values(HostCase{"plain", "UTILS", "UTILS", false},
                      HostCase{"UTF-8 kept", "\xC3\x84str menu", "\xC3\x84str menu", false},
                      HostCase{"a backslash", "a\\..\\b", "a_.._b", true},
                      HostCase{"a line feed", "c\nd", "c_d", true},
                      HostCase{"no UTF-8", "\xFF\xFE", "__", true},
                      HostCase{"a C1 control", "x\xC2\x85y", "x__y", true},
                      HostCase{"an escape sequence", "\x1B[31m", "_[31m", true},
                      HostCase{"empty", "", "_", true},
                      HostCase{"dot", ".", "_", true},
                      HostCase{"dot dot", "..", "_.", true},
                      HostCase{"too long for a file name", std::string(300, 'x') + "\x01",
                               std::string(255, 'x'), true}),
    testing_support::PrintedCaseName());

// A library's folder is its file name without the ending; one that would
// be no folder of its own, or would leave the output, is "_".
TEST(LibraryFolderOfHostNames, NeverLeavesTheOutput) {
  EXPECT_EQ(library_folder("in/...LBR"), "_");
  EXPECT_EQ(library_folder("..LBR"), "_");
  EXPECT_EQ(library_folder("in/a\\b.LBR"), "a_b");
  EXPECT_EQ(library_folder("\xC3\x84str.LQR"), "\xC3\x84str");
}

TEST(PathIn, JoinsWithOneSlash) {
  EXPECT_EQ(path_in("out", "A.TXT"), "out/A.TXT");
  EXPECT_EQ(path_in("out/", "A.TXT"), "out/A.TXT");
  EXPECT_EQ(path_in("", "A.TXT"), "A.TXT");
  EXPECT_EQ(path_in("out", ""), "out");
}

}  // namespace
}  // namespace members
