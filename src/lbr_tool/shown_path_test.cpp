/*
 * Runs shown_path() over a table of byte strings, each paired with the exact text expected back.
 */
#include "lbr_tool/shown_path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_names.h"

namespace lbr_tool {
namespace {

struct Shown {
  std::string label;
  // Built from a C literal, so a NUL byte in a case would end it there.
  std::string bytes;
  std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints a case as its label, not its raw
// bytes.
void PrintTo(const Shown& c, std::ostream* os) { *os << c.label; }

class ShownPath : public ::testing::TestWithParam<Shown> {};

TEST_P(ShownPath, EscapesWhatATerminalWouldActOn) {
  EXPECT_EQ(shown_path(GetParam().bytes), GetParam().shown);
}

// Literals are split where a hex digit follows an escape, which would otherwise swallow it:
// "\xc3A" is one escape. E0 80 AF decodes to 0x2F, below the 0x800 a three-byte form needs, so it
// is escaped as invalid; C2 9B is valid but gives 0x9B, a C1 control.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownPath,
    ::testing::Values(
        Shown{"plain ASCII, backslash and all", "old.v2/A B\\C~.LBR", "old.v2/A B\\C~.LBR"},
        Shown{"an escaped member name unchanged", "L: \\x01EVIL.TXT", "L: \\x01EVIL.TXT"},
        Shown{"control bytes", "A\x1b[31m\x07\n\t\x7f", "A\\x1B[31m\\x07\\x0A\\x09\\x7F"},
        Shown{"valid UTF-8 kept", "caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80",
              "caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"},
        Shown{"bytes that are no UTF-8", "U\xff\xfe.LBR", "U\\xFF\\xFE.LBR"},
        Shown{"a sequence cut short", "x\xe2\x82", "x\\xE2\\x82"},
        Shown{"a lead byte before ASCII", "\xc3" "A", "\\xC3A"},
        Shown{"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
        Shown{"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        Shown{"past the last code point", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        Shown{"a C1 control (CSI)", "a\xc2\x9b" "2J", "a\\xC2\\x9B2J"},
        Shown{"bidirectional overrides", "x\xe2\x80\xaetxt.exe\xe2\x81\xa6",
              "x\\xE2\\x80\\xAEtxt.exe\\xE2\\x81\\xA6"},
        Shown{"a paragraph separator kept", "\xe2\x80\xa9", "\xe2\x80\xa9"}),
    testing_support::PrintedCaseName());

}  // namespace
}  // namespace lbr_tool
