// What a file that is no library looks like, by its leading bytes: one
// case per kind the table knows, and files that look like none of them.
#include "members/open_lookalike.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_names.h"
#include "support/lbr_fixture.h"

namespace members {
namespace {

using namespace std::string_literals;

// Pairs a file's bytes with the exact words looks_like() must return. Each row goes through
// PrintTo for its label and through SaysWhatTheBytesAre for the comparison, where an empty `what`
// means that no table entry may claim the bytes. The builders below make only as much of a file as
// its signature needs, and a separate test covers a file longer than the bytes looked at.
struct Look {
  const char* label;
  std::string bytes;
  std::string what;  // "" for none
};
// Found by googletest through the parameter's namespace, so a failing row shows its label, not its
// raw bytes.
void PrintTo(const Look& c, std::ostream* os) { *os << c.label; }

// `size` must be at least head.size(), since the unsigned subtraction would otherwise wrap. A
// four-byte zip signature padded to 64 gets 60 zeros, and a zero is no text byte, so such a row
// cannot pass as plain text.
std::string padded(const std::string& head, size_t size, char fill = '\0') {
  return head + std::string(size - head.size(), fill);
}

// Overwrites in place, so the length stays `size` as long as offset plus magic fits: for tar, 257
// + 5 = 262 of 512.
std::string at(size_t offset, const std::string& magic, size_t size) {
  std::string s(size, '\0');
  s.replace(offset, magic.size(), magic);
  return s;
}

// A counterexample from the fixture builder: no signature may match a real library's leading
// bytes.
std::string library() {
  testing_support::FixtureLibrary layout;
  layout.members = {{testing_support::dir_form("A.TXT"), "text\r\n", 0, 0, 0, 0}};
  return testing_support::build_library(layout);
}

// Its rows run under the suite name Kinds/LooksLike, which leaves plain LooksLike free for the
// TEST at the end.
class LooksLike : public ::testing::TestWithParam<Look> {};

TEST_P(LooksLike, SaysWhatTheBytesAre) {
  const Look& c = GetParam();
  // Keeps the caller's contract: at most kLookalikeBytes are handed over, while the size passed is
  // that of the whole file. The filler rows are 512 bytes or fewer, so both numbers agree and the
  // answer says "throughout".
  std::string head = c.bytes.substr(0, kLookalikeBytes);
  EXPECT_EQ(looks_like(reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                       c.bytes.size()),
            c.what);
}

// Some rows also pin the table's order: the Lynx row starts with 01 08 like the C64 program, and
// the web page is made of text bytes too. "short text" has 16 bytes, under the 32 that text() asks
// for.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LooksLike,
    ::testing::Values(
        Look{"erased", std::string(512, '\xE5'), "an erased disk's bytes (0xE5 throughout)"},
        Look{"zeros", std::string(512, '\0'), "nothing but zero bytes (00 throughout)"},
        Look{"filler", std::string(128, '\x1A'), "nothing but CP/M's filler (0x1A throughout)"},
        Look{"zip", padded("PK\x03\x04", 64), "a zip archive"},
        Look{"empty zip", padded("PK\x05\x06", 22), "a zip archive"},
        Look{"gzip", padded("\x1F\x8B", 64), "a gzip file"},
        Look{"compress", padded("\x1F\x9D\x90", 64), "a compress (.Z) file"},
        Look{"bzip2", padded("BZh91AY", 64), "a bzip2 file"},
        Look{"xz", padded("\xFD" "7zXZ\0"s, 64), "an xz file"},
        Look{"7-Zip", padded("7z\xBC\xAF\x27\x1C", 64), "a 7-Zip archive"},
        Look{"RAR", padded("Rar!\x1A\x07", 64), "a RAR archive"},
        Look{"tar", at(257, "ustar", 512), "a tar archive"},
        Look{"LHA", padded("\x20\x1B-lh5-", 64), "an LHA (.LZH) archive"},
        Look{"zoo", padded("ZOO 2.10 Archive.\x1A\0\0\xDC\xA7\xC4\xFD"s, 64), "a zoo archive"},
        Look{"ARC", padded("\x1A\x08README.DOC", 64), "an ARC (or ARK) archive"},
        Look{"Lynx", padded("\x01\x08\x5B\x08\x0A\x00\x97 USE LYNX TO DISSOLVE THIS FILE"s, 256),
             "a Commodore 64 archive"},
        Look{"C64 program", padded("\x01\x08\x0B\x08\x0A\x00\x9E"s, 256),
             "a Commodore 64 program (it loads at 0x0801)"},
        Look{"CP/M-68K contiguous", padded("\x60\x1A", 256), "a CP/M-68K program"},
        Look{"CP/M-68K non-contiguous", padded("\x60\x1B", 256), "a CP/M-68K program"},
        Look{"DOS program", padded("MZ\x90", 256), "a DOS or Windows program (.EXE)"},
        Look{"ELF", padded("\x7F" "ELF\x02", 256), "a Linux program (ELF)"},
        Look{"PDF", padded("%PDF-1.4\n", 256), "a PDF document"},
        Look{"web page", "<!DOCTYPE html>\n<html><head><title>Not Found</title></head></html>\n",
             "a web page (HTML)"},
        Look{"text", "This library was lost; only its catalogue is left.\r\n\x1A\x1A\x1A",
             "plain text"},
        // Looks like none of them.
        Look{"a library", library(), ""},
        Look{"short text", "just a few words", ""},
        Look{"binary", padded("\x03\xFE\x20\x00\xC3\x00\x01"s, 256, '\x55'), ""},
        Look{"ARC byte then no name", padded("\x1A\x08", 64), ""},
        Look{"erased then data", std::string(100, '\xE5') + "X", ""}),
    testing_support::PrintedCaseName());

// What is seen of a file longer than the bytes looked at is said to be
// no more than that.
TEST(LooksLike, TellsHowMuchOfTheFileWasSeen) {
  // Length 4096 is less than size 100000, so filled() names the bytes seen. The larger size is
  // only a number here; no byte past `head` is read.
  std::string head(kLookalikeBytes, '\xE5');
  EXPECT_EQ(looks_like(reinterpret_cast<const uint8_t*>(head.data()), head.size(), 100000),
            "an erased disk's bytes (0xE5 in its first 4096 bytes)");
}

}  // namespace
}  // namespace members
