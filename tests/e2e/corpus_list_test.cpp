// List on every library of the corpus. Each expected listing was written
// down from the library's bytes read by hand (entry fields, day numbers,
// time words and sizes worked out from the format), not from our output.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

struct CorpusCase {
  const char* file;
  int status;  // 1 after a directory CRC warning or for a file that is no library
  std::string out;
};

const std::vector<CorpusCase>& corpus_cases() {
  static const std::vector<CorpusCase> kCases = {
    // ACPOZ8D1.LBR: pad counts 0 and 45 (723 = 6 * 128 - 45); entry 0 has a
    // change date: the long header.
    {"ACPOZ8D1.LBR", 0,
         "\n"
         "Library: ACPOZ8D1.LBR\n"
         "Filename        Bytes    Index   CRC   --- Created ---    --- Updated ---\n"
         "directory         128        0  3603  11/06/88 09:35:00  11/06/88 09:35:00\n"
         "ACPOZ8D1.FOR      256        1  e175  11/06/88 00:00:00  11/06/88 09:34:00\n"
         "ACPOZ8D1.HEX      128        3  c8c2  11/06/88 00:00:00  11/06/88 09:32:00\n"
         "ACPOZ8D1.ZZ0      723        4  7856  11/06/88 00:00:00  11/06/88 09:32:00\n"
         "\n"
         "   1235 bytes used;    4 active entries;     0 deleted;     0 empty.\n"},
    // APZCPR2.LBR: entry 1 deleted (0xFE), eight empty; the stored CRC f5ff
    // does not match. Entry 0 carries a pad count of 33: its line shows 384,
    // the total counts 351.
    // Its dates: day 42445 is 17 March 2094, 61732 stands for 2 August 1967.
    {"APZCPR2.LBR", 1,
         "Warning: Directory CRC error.\a\n"
         "Directory seems to have 12 entries.\n"
         "\n"
         "Library: APZCPR2.LBR\n"
         "Filename        Bytes    Index   CRC   --- Created ---    --- Updated ---\n"
         "directory         384        0  f5ff  03/17/194 28:31:02  08/02/67 15:47:42\n"
         "ZCPRBT.ASM       1792       27  0000\n"
         "APZCPR2.INS      3200       41  0000\n"
         "\n"
         "   5343 bytes used;    3 active entries;     1 deleted;     8 empty.\n"},
    // AT.LBR: 3586 bytes, not whole sectors; member names of one character "@".
    {"AT.LBR", 0,
         "\n"
         "Library: AT.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         128        0  b03a\n"
         "@.CZM            3072        1  2edf\n"
         "@.DOC             384       25  a175\n"
         "\n"
         "   3584 bytes used;    3 active entries;     0 deleted;     1 empty.\n"},
    // CHESS.LBR: not a library: bytes 14 and 15 give 0x200D directory sectors.
    {"CHESS.LBR", 1,
         "Directory error: CHESS.LBR is bad or not an LBR file\n"
         "Error: LBR file: CHESS.LBR, not found\n"},
    // CMDLN11A.LBR: only creation dates (day 3658, 6 January 1988); a member of length 0
    // whose name is "-01-06-8" with type "8##".
    {"CMDLN11A.LBR", 0,
         "\n"
         "Library: CMDLN11A.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         128        0  dd04  01/06/88 00:00:00\n"
         "-01-06-8.8##        0        1  0000  01/06/88 00:00:00\n"
         "CMDLN.DOC         512        1  3804  01/06/88 00:00:00\n"
         "CMDLN11.COM       512        5  7597  01/06/88 00:00:00\n"
         "\n"
         "   1152 bytes used;    4 active entries;     0 deleted;     0 empty.\n"},
    // COLDBOOT.LBR: the smallest: one directory sector, no dates.
    {"COLDBOOT.LBR", 0,
         "\n"
         "Library: COLDBOOT.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         128        0  e58c\n"
         "COLDBOOT.CZM      128        1  5f72\n"
         "COLDBOOT.DZC      256        2  49fb\n"
         "\n"
         "    512 bytes used;    3 active entries;     0 deleted;     1 empty.\n"},
    // COM2X.LBR: not a library: entry 0 has status 0x60 and a length of 0.
    {"COM2X.LBR", 1,
         "COM2X.LBR is not a Library.\n"
         "Error: LBR file: COM2X.LBR, not found\n"},
    // CRNCH23.LBR: lower-case names; four entries of status 0x7E counted nowhere; the
    // directory CRC 2033 does not match.
    {"CRNCH23.LBR", 1,
         "Warning: Directory CRC error.\a\n"
         "Directory seems to have 8 entries.\n"
         "\n"
         "Library: CRNCH23.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         256        0  2033\n"
         "CRUNCH23.COM     4608        2  2651\n"
         "UNCR23.COM       5248       38  5924\n"
         "USAGE23.DOC      4352      111  8d0b\n"
         "\n"
         "  14464 bytes used;    4 active entries;     0 deleted;     0 empty.\n"},
    // GOTOLINE.LBR: members with creation day 4489 (16 April 1990) and change day 4638
    // (12 September 1990); entry 0 without dates: the short header.
    {"GOTOLINE.LBR", 0,
         "\n"
         "Library: GOTOLINE.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         128        0  b94e\n"
         "GOTOLINE.DZC      512        1  f904  04/16/90 00:00:00  09/12/90 00:00:00\n"
         "GOTOLINE.FOR      256        5  8aa5  04/16/90 00:00:00  09/12/90 00:00:00\n"
         "GOTOLINE.MAT      128        7  085b  04/16/90 00:00:00  09/12/90 00:00:00\n"
         "\n"
         "   1024 bytes used;    4 active entries;     0 deleted;     0 empty.\n"},
    // KILLZR.LBR: KILLZR.ZZ0 has a change date only (19 blanks hold the creation column);
    // days 4832 (25 March 1991) and 4905 (6 June 1991).
    {"KILLZR.LBR", 0,
         "\n"
         "Library: KILLZR.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         256        0  4b6f\n"
         "KILLZR.COM        128        2  3661  03/25/91 17:09:00  03/25/91 17:09:00\n"
         "KILLZR.ZZ0        512        3  8f78                     03/25/91 17:08:00\n"
         "KILLZR.DOC        640        7  5e6d  06/06/91 22:32:00  06/06/91 22:32:00\n"
         "\n"
         "   1536 bytes used;    4 active entries;     0 deleted;     4 empty.\n"},
    // RELCPM.LBR: day 723, 24 December 1979: before what a DOS date holds.
    {"RELCPM.LBR", 0,
         "\n"
         "Library: RELCPM.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         256        0  78e9\n"
         "REL.AZM          2176        2  abec  12/24/79 00:00:00\n"
         "RELCPM.DZC       1152       19  5edc  12/24/79 00:00:00\n"
         "RELCPM.SZB        256       28  2825  12/24/79 00:00:00\n"
         "RELED.SZB         256       30  7809  12/24/79 00:00:00\n"
         "RELHDR.AZM       1408       32  9913  12/24/79 00:00:00\n"
         "RELS.UZL         1792       43  325e  12/24/79 00:00:00\n"
         "\n"
         "   7296 bytes used;    7 active entries;     0 deleted;     1 empty.\n"},
    // SAVE0-86.LBR: fields never set: pad counts and dates 0xFF; a pad count of 255 is no
    // pad, so 49 sectors show 6272 bytes; day 65535 is 30 December 1977 and the
    // time word 0xFFFF reads 31:63:62. The CRC ffff does not match.
    {"SAVE0-86.LBR", 1,
         "Warning: Directory CRC error.\a\n"
         "Directory seems to have 4 entries.\n"
         "\n"
         "Library: SAVE0-86.LBR\n"
         "Filename        Bytes    Index   CRC   --- Created ---    --- Updated ---\n"
         "directory         128        0  ffff  12/30/77 31:63:62  12/30/77 31:63:62\n"
         "SAVE0-2.A86      6272        1  0000  12/30/77 31:63:62\n"
         "SAVE0-2.CMD      1280       50  0000  12/30/77 31:63:62\n"
         "\n"
         "   7680 bytes used;    3 active entries;     0 deleted;     1 empty.\n"},
    // TABLECRC.LBR: directory CRC 0: not tested; member CRCs 0.
    {"TABLECRC.LBR", 0,
         "\n"
         "Library: TABLECRC.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         128        0  0000\n"
         "TABLECRC.CQ      1408        1  0000\n"
         "TABLECRC.DOC      384       12  0000\n"
         "\n"
         "   1920 bytes used;    3 active entries;     0 deleted;     1 empty.\n"},
    // WSSETDRU.LBR: a stored name holding a slash, WS0/WS15 with type IZF.
    {"WSSETDRU.LBR", 0,
         "\n"
         "Library: WSSETDRU.LBR\n"
         "Filename        Bytes    Index   CRC\n"
         "directory         128        0  c0ba\n"
         "WS0.CZM           896        1  c3c8\n"
         "WS0/WS15.IZF      640        8  7d89\n"
         "WS15.CZM          896       13  e561\n"
         "\n"
         "   2560 bytes used;    4 active entries;     0 deleted;     0 empty.\n"},
  };
  return kCases;
}

std::string lower_stem(const std::string& file) {
  std::string stem = file.substr(0, file.find('.'));
  for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
  return stem;
}

class CorpusListTest
    : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(CorpusListTest, ListsAsItsBytesSay) {
  ASSERT_TRUE(require_corpus());
  const CorpusCase& c = corpus_cases()[std::get<0>(GetParam())];
  bool pemi = std::get<1>(GetParam());
  std::string path = corpus_dir() + "/" + c.file;
  std::string before = read_file(path);
  ASSERT_FALSE(before.empty()) << path;
  // The library is named in lower case and without its type, as a user
  // would type it.
  RunResult r = run(pemi ? pemi_path() : pamu_path(), {"-l", lower_stem(c.file)},
                    RunOptions{corpus_dir(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, c.out) << c.file;
  EXPECT_EQ(r.err, "") << c.file;
  EXPECT_EQ(r.status, c.status) << c.file;
  EXPECT_EQ(read_file(path), before) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusListTest,
    ::testing::Combine(::testing::Range(size_t(0), corpus_cases().size()),
                       ::testing::Bool()));

// The warnings above agree with an independent reading of each directory.
TEST(CorpusList, WarningsMatchTheDirectoryCrcs) {
  ASSERT_TRUE(require_corpus());
  for (const CorpusCase& c : corpus_cases()) {
    ReadLibrary lib = read_library(read_file(corpus_dir() + "/" + c.file));
    bool listed = c.out.find("\nLibrary: ") != std::string::npos;
    EXPECT_EQ(lib.valid, listed) << c.file;
    if (!lib.valid) continue;
    bool warned = c.out.find("Warning: Directory CRC error.") != std::string::npos;
    EXPECT_EQ(warned, lib.head.crc != 0 && !lib.directory_crc_ok) << c.file;
  }
}

TEST(CorpusList, EveryLibraryOfTheCorpusHasItsListing) {
  ASSERT_TRUE(require_corpus());
  std::vector<std::string> expected;
  for (const CorpusCase& c : corpus_cases()) expected.push_back(c.file);
  std::vector<std::string> found;
  for (const std::string& name : list_dir(corpus_dir()))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".LBR") found.push_back(name);
  EXPECT_EQ(found, expected);
}

}  // namespace
