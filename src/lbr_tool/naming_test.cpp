// The numbered name that keeps both of two outputs.
#include "lbr_tool/naming.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace lbr_tool {
namespace {

struct Numbered {
  const char* file;
  int n;
  const char* expected;
};
void PrintTo(const Numbered& c, std::ostream* os) { *os << c.file << " " << c.n; }

class NumberedName : public ::testing::TestWithParam<Numbered> {};

// The mark ends the name before its last dot, the name cut so that both
// keep to eight characters; the type stays whole.
TEST_P(NumberedName, StaysAnEightDotThreeName) {
  const Numbered& c = GetParam();
  EXPECT_EQ(numbered_name(c.file, c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NumberedName,
    ::testing::Values(Numbered{"YAM5.C", 1, "YAM5~1.C"},
                      Numbered{"LONGNAME.DOC", 1, "LONGNA~1.DOC"},
                      Numbered{"LONGNAME.DOC", 12, "LONGN~12.DOC"},
                      Numbered{"README", 2, "README~2"},
                      Numbered{"yam5.c", 3, "yam5~3.c"},
                      Numbered{"A.B.C", 1, "A.B~1.C"}),
    [](const ::testing::TestParamInfo<Numbered>& info) {
      std::string name;
      for (const char* p = info.param.file; *p != '\0'; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
      return name + "_" + std::to_string(info.param.n);
    });

}  // namespace
}  // namespace lbr_tool
