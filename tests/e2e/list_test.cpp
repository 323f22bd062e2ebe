// The list command end to end, on libraries built byte by byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// The name is in directory form, 11 characters without a dot. The dates keep the fixture's
// defaults unless dated() sets them.
FixtureEntry entry(uint8_t status, const std::string& name, uint16_t index,
                   uint16_t length, uint8_t pad = 0, uint16_t crc = 0) {
  FixtureEntry e;
  e.status = status;
  e.name = name;
  e.index = index;
  e.length = length;
  e.pad_count = pad;
  e.crc = crc;
  return e;
}

// Status 0x00 marks an active entry, the kind that list shows.
FixtureEntry member(const std::string& name, uint16_t index, uint16_t length,
                    uint8_t pad = 0, uint16_t crc = 0) {
  return entry(0x00, name, index, length, pad, crc);
}

// Entry 0 describes the directory: a blank name, index 0, and as its length the number of sectors
// the directory takes.
FixtureEntry head(uint16_t sectors) {
  return entry(0x00, std::string(11, ' '), 0, sectors);
}

// Works on its own copy, so it can be wrapped around member() or head() inside a list of entries.
FixtureEntry dated(FixtureEntry e, uint16_t created, uint16_t created_time,
                   uint16_t changed, uint16_t changed_time) {
  e.created_date = created;
  e.created_time = created_time;
  e.changed_date = changed;
  e.changed_time = changed_time;
  return e;
}

// The directory: the entries given, the rest of entry 0's length empty,
// then `data_sectors` sectors of member bytes.
std::string library(std::vector<FixtureEntry> entries, size_t data_sectors = 0) {
  // 128 bytes of sector over 32 bytes of entry make 4 entries a sector. The list must hold at
  // least entry 0, and no more entries than its length allows, because surplus ones are not cut
  // off. The directory CRC is stored as given, not computed.
  size_t count = size_t(entries[0].length) * 4;
  while (entries.size() < count)
    entries.push_back(entry(0xFF, std::string(11, '\0'), 0, 0));
  std::string bytes;
  for (const FixtureEntry& e : entries) bytes += entry_bytes(e);
  return bytes + std::string(data_sectors * 128, '\x1A');
}

// Text that is too long is kept whole, so a wide number pushes the rest of its line to the right.
std::string right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
std::string left(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// An entry line by its columns: the name in 1 to 12, a blank, the bytes
// right-justified in 14 to 21, a blank, the index in 23 to 30, two blanks
// and the CRC in four hexadecimal digits.
std::string row(const std::string& name, unsigned long bytes, unsigned index,
                const std::string& crc) {
  // The line break comes first and none ends the row, so a case can append the date columns
  // straight after it.
  return "\n" + left(name, 12) + " " + right(std::to_string(bytes), 8) + " " +
         right(std::to_string(index), 8) + "  " + crc;
}

std::string directory_row(unsigned long bytes, const std::string& crc) {
  // Entry 0 has no name to show, so the listing puts the word "directory" and index 0 in its
  // place.
  return row("directory", bytes, 0, crc);
}

// This header goes with an entry 0 that has no change date, the long one with an entry 0 that has
// one.
const std::string kShortHeader = "\nFilename        Bytes    Index   CRC";
const std::string kLongHeader =
    "\nFilename        Bytes    Index   CRC   --- Created ---    --- Updated ---";
// As wide as a creation column, two blanks and the 17 characters of a date and a time, so that a
// change date standing alone still falls under its own heading.
const std::string kNoCreation(19, ' ');

// The active count includes the directory's own entry, so a library without members has 1. The
// first line break ends the last row and the second makes the blank line.
std::string totals(unsigned long bytes, int active, int deleted, int empty) {
  return "\n\n" + right(std::to_string(bytes), 7) + " bytes used;" +
         right(std::to_string(active), 5) + " active entries; " +
         right(std::to_string(deleted), 5) + " deleted; " +
         right(std::to_string(empty), 5) + " empty.\n";
}

// Small letters, as the listing prints a CRC.
std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", unsigned(v));
  return text;
}

// Day numbers (day 1 is 1 January 1978) and time words used below.
constexpr uint16_t kDay1Jan1978 = 1;
// 1978 and 1979 have 365 days each, so 1 January 1980 is day 731.
constexpr uint16_t kDay1Jan1980 = 731;
constexpr uint16_t kDay29Feb1984 = 2251;
constexpr uint16_t kDay1Mar1984 = 2252;
constexpr uint16_t kDay6Jan1988 = 3658;
constexpr uint16_t kDay1Jan2000 = 8036;
constexpr uint16_t kDay29Feb2000 = 8095;
constexpr uint16_t kDay31Dec2099 = 44560;
// Hour, minute and half the seconds are packed in 5, 6 and 5 bits: 13 * 2048 + 45 * 32 + 15 =
// 0x6DAF. Seconds are therefore even.
constexpr uint16_t kTime134530 = 0x6DAF;  // 13:45:30
constexpr uint16_t kTime010102 = 0x0821;  // 01:01:02
constexpr uint16_t kTime235958 = 0xBF7D;  // 23:59:58

// Two directory sectors: a member with both dates, one with a creation
// date only, one with a change date only, one with neither, a member of
// one byte, a deleted entry and an empty one.
std::string every_column() {
  // Seven of the eight entries are given and library() fills in the last. The file sizes are the
  // sectors less the pad count: BOTH.TXT has 2 * 128 - 100 = 156 bytes and ONE.B has 128 - 127 =
  // 1.
  return library({dated(head(2), kDay29Feb1984, 0, kDay1Mar1984, kTime134530),
                  dated(member("BOTH    TXT", 1, 2, 100, 0xABCD), kDay1Jan1980,
                        kTime010102, kDay29Feb2000, kTime235958),
                  dated(member("CREATED C  ", 3, 1, 0, 0x0001), kDay1Jan1978, 0,
                        0, 0),
                  dated(member("CHANGED    ", 4, 0), 0, 0, kDay31Dec2099,
                        kTime134530),
                  member("NEITHER DOC", 4, 3, 0, 0xFFFF),
                  member("ONE     B  ", 7, 1, 127, 0x00FF),
                  entry(0xFE, "GONE    C  ", 8, 1)},
                 6);
}
// The year is printed as years since 1900, so 2000 appears as 100 and 2099 as 199 and the column
// grows by one. A creation date that stands alone leaves nothing behind it, and the deleted entry
// gets no row but is counted.
const std::string kEveryColumn =
    "\nLibrary: LIB.LBR" + kLongHeader + directory_row(256, "0000") +
    "  02/29/84 00:00:00  03/01/84 13:45:30" + row("BOTH.TXT", 156, 1, "abcd") +
    "  01/01/80 01:01:02  02/29/100 23:59:58" + row("CREATED.C", 128, 3, "0001") +
    "  01/01/78 00:00:00" + row("CHANGED", 0, 4, "0000") + kNoCreation +
    "  12/31/199 13:45:30" + row("NEITHER.DOC", 384, 4, "ffff") +
    row("ONE.B", 1, 7, "00ff") + totals(256 + 156 + 128 + 0 + 384 + 1, 6, 1, 1);

// Entry 0 has no change date: the short header, though entries have dates.
std::string short_header(uint16_t crc) {
  // The CRC is a parameter so that one library serves three cases: zero, which list accepts
  // without a warning, the true value and a wrong one.
  FixtureEntry h = dated(head(1), kDay6Jan1988, 0, 0, 0);
  h.crc = crc;
  return library({h, dated(member("M       C  ", 1, 1, 0, 0x1234), kDay1Mar1984,
                           kTime134530, kDay1Jan2000, 0)},
                 1);
}
std::string short_header_listing(const std::string& crc) {
  // The rows still carry their dates under the short header, so the choice of header does not hide
  // them.
  return "\nLibrary: LIB.LBR" + kShortHeader + directory_row(128, crc) +
         "  01/06/88 00:00:00" + row("M.C", 128, 1, "1234") +
         "  03/01/84 13:45:30  01/01/100 00:00:00" + totals(256, 2, 0, 2);
}

// Only 0x00 is listed; 0xFE and 0xFF are counted; other statuses neither.
std::string statuses() {
  // Of the eight entries two are active, two deleted and one empty. The three with other statuses
  // appear in no count, and their lengths are not in the total.
  return library({head(2), member("A       C  ", 1, 1, 0, 0x0A0A),
                  entry(0x7F, "HIDDEN  C  ", 2, 5), entry(0x01, "ONE     C  ", 7, 3),
                  entry(0x7E, "           ", 0, 0), entry(0xFE, "GONE    C  ", 2, 1),
                  entry(0xFE, "GONE    C  ", 3, 1), entry(0xFF, "FULL    C  ", 4, 1)},
                 10);
}
const std::string kStatuses = "\nLibrary: LIB.LBR" + kShortHeader +
                              directory_row(256, "0000") + row("A.C", 128, 1, "0a0a") +
                              totals(256 + 128, 2, 2, 1);

// Pad counts: above 127 none; larger than the stored bytes, size 0. The
// directory line shows all its sectors, but the total takes entry 0's pad
// count off like any other.
std::string pads() {
  // A pad count applies up to 127, so PAD127.C has 1 byte while PAD128.C keeps its full 128.
  // ZERO.C has no sectors to take 5 from and stays at 0 instead of going negative. Entry 0 shows
  // 256 in its row and adds 223 to the total.
  FixtureEntry h = head(2);
  h.pad_count = 33;
  return library({h, member("PAD255  C  ", 2, 2, 255), member("PAD128  C  ", 4, 1, 128),
                  member("PAD127  C  ", 5, 1, 127), member("ZERO    C  ", 6, 0, 5),
                  member("FULL    C  ", 6, 3, 0), member("ONE     C  ", 9, 1, 1)},
                 8);
}
const std::string kPads = "\nLibrary: LIB.LBR" + kShortHeader + directory_row(256, "0000") +
                          row("PAD255.C", 256, 2, "0000") + row("PAD128.C", 128, 4, "0000") +
                          row("PAD127.C", 1, 5, "0000") + row("ZERO.C", 0, 6, "0000") +
                          row("FULL.C", 384, 6, "0000") + row("ONE.C", 127, 9, "0000") +
                          totals((256 - 33) + 256 + 128 + 1 + 0 + 384 + 127, 7, 0, 1);

std::string directory_pad_255() {
  // The rule for counts above 127 holds for entry 0 as well, so the total stays at 128.
  FixtureEntry h = head(1);
  h.pad_count = 255;
  return library({h});
}
const std::string kDirectoryPad255 = "\nLibrary: LIB.LBR" + kShortHeader +
                                     directory_row(128, "0000") + totals(128, 1, 0, 3);

// Names are shown with every byte outside printable ASCII as "?".
std::string odd_names() {
  // An escape character printed as it is would be obeyed by a terminal. The name in small letters
  // shows that list turns them into capitals.
  return library({head(1), member(std::string("a\x1B[2J   t\x7Fx", 11), 1, 1),
                  member("\xE4\xFF\x80     C\x07\x0A", 2, 1),
                  member("crunch23com", 3, 1)},
                 3);
}
const std::string kOddNames = "\nLibrary: LIB.LBR" + kShortHeader +
                              directory_row(128, "0000") + row("A?[2J.T?X", 128, 1, "0000") +
                              row("???.C??", 128, 2, "0000") +
                              row("CRUNCH23.COM", 128, 3, "0000") +
                              totals(512, 4, 0, 0);

// The widest numbers the fields hold widen their columns.
std::string widest() {
  // The largest length, 65535 sectors, is 8388480 bytes. The file holds none of these sectors, so
  // the case also shows that list works from the directory alone.
  FixtureEntry h = head(1);
  h.crc = 0;
  return library({h, member("BIG1    C  ", 65535, 65535), member("BIG2    C  ", 1, 65535),
                  member("BIG3    C  ", 2, 65535)});
}
// Three members and the directory make 3 * 8388480 + 128 = 25165568 bytes, eight digits in a field
// of seven. The line is written out in full so that it does not depend on totals().
const std::string kWidest = "\nLibrary: LIB.LBR" + kShortHeader + directory_row(128, "0000") +
                            row("BIG1.C", 8388480, 65535, "0000") +
                            row("BIG2.C", 8388480, 1, "0000") +
                            row("BIG3.C", 8388480, 2, "0000") +
                            "\n\n25165568 bytes used;    4 active entries;     0 deleted;"
                            "     0 empty.\n";

const std::string kOnlyDirectory = "\nLibrary: LIB.LBR" + kShortHeader +
                                   directory_row(128, "0000") + totals(128, 1, 0, 3);

// Messages belong in `out` along with the listing, because the test expects standard error to be
// empty in every case.
struct ListCase {
  // Printed when a check fails; the test's own name holds just the number of the case.
  const char* what;
  std::string file;   // the library's name on disk
  std::string bytes;  // its contents
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Call this last, since any later change to the directory would make the CRC wrong again.
std::string with_true_crc(std::string bytes) {
  fix_directory_crc(bytes);
  return bytes;
}
// Reads the CRC back from the bytes so that the expected listing needs no number written by hand.
uint16_t stored_crc(const std::string& bytes) {
  return read_library(bytes).head.crc;
}

// The table is built on the first call, and the list of tests and the test body share it, so an
// index means the same case in both. The substr(17) in some cases cuts off the line break and
// "Library: LIB.LBR" to put another name in front.
const std::vector<ListCase>& cases() {
  static const std::vector<ListCase> kCases = {
      {"every column", "LIB.LBR", every_column(), {"-l", "lib"}, kEveryColumn, 0},
      {"short header", "LIB.LBR", short_header(0), {"-l", "lib"},
       short_header_listing("0000"), 0},
      {"a true directory CRC", "LIB.LBR", with_true_crc(short_header(0)), {"-l", "lib"},
       short_header_listing(hex4(stored_crc(with_true_crc(short_header(0))))), 0},
      {"a directory CRC that does not match", "LIB.LBR", short_header(0x0BAD),
       {"-l", "lib"},
       "Warning: Directory CRC error.\a\nDirectory seems to have 4 entries.\n" +
           short_header_listing("0bad"),
       1},
      {"statuses", "LIB.LBR", statuses(), {"-l", "lib"}, kStatuses, 0},
      {"pad counts", "LIB.LBR", pads(), {"-l", "lib"}, kPads, 0},
      {"directory pad count 255", "LIB.LBR", directory_pad_255(), {"-l", "lib"},
       kDirectoryPad255, 0},
      {"names with control bytes", "LIB.LBR", odd_names(), {"-l", "lib"}, kOddNames, 0},
      {"widest numbers", "LIB.LBR", widest(), {"-l", "lib"}, kWidest, 0},
      {"only the directory", "LIB.LBR", library({head(1)}), {"-l", "lib"},
       kOnlyDirectory, 0},
      {"names after the library ignored", "LIB.LBR", every_column(),
       {"-t", "LIB.LBR", "BOTH.TXT", "nope.c", "a:\\x\\y"}, kEveryColumn, 0},
      {"a mixed-case file", "Lib.Lbr", every_column(), {"-l", "lib"}, kEveryColumn, 0},
      {"a lower-case file", "lib.lbr", every_column(), {"-l", "LIB"}, kEveryColumn, 0},
      {"the drive A:", "LIB.LBR", every_column(), {"-l", "a:lib"},
       "\nLibrary: A:LIB.LBR" + kEveryColumn.substr(17), 0},
      {"another drive", "LIB.LBR", every_column(), {"-l", "b:lib"},
       "Error: LBR file: B:LIB.LBR, not found\n", 1},
      {"missing", "OTHER.LBR", every_column(), {"-l", "lib"},
       "Error: LBR file: LIB.LBR, not found\n", 1},
      {"shorter than an entry", "LIB.LBR", every_column().substr(0, 31), {"-l", "lib"},
       "LIB.LBR is not a Library.\nError: LBR file: LIB.LBR, not found\n", 1},
      {"empty", "LIB.LBR", "", {"-l", "lib"},
       "Error: LBR file: LIB.LBR, not found\n", 1},
      {"not a library", "LIB.LBR", [] {
         std::string b = library({head(1)}, 1);
         // Byte 0 is the status of entry 0. Any value but 0x00 would do to make the first entry no
         // directory; the rest of the file is left well formed.
         b[0] = 0x01;
         return b;
       }(),
       {"-l", "lib"},
       "LIB.LBR is not a Library.\nError: LBR file: LIB.LBR, not found\n", 1},
      {"directory cut short", "LIB.LBR", every_column().substr(0, 200), {"-l", "lib"},
       "Directory error: is LIB.LBR an LBR file?\n"
       "Error: LBR file: LIB.LBR, not found\n",
       1},
      {"65 directory sectors", "LIB.LBR", [] {
         // 101 sectors in all, enough to hold the 65 claimed, so the refusal comes from the limit
         // of 64 and not from a file that is too short.
         std::string b = library({head(1)}, 100);
         // Byte 14 is the low byte of entry 0's length.
         b[14] = 65;
         return b;
       }(),
       {"-l", "lib"},
       "Directory error: LIB.LBR is bad or not an LBR file\n"
       "Error: LBR file: LIB.LBR, not found\n",
       1},
  };
  return kCases;
}

// The number of a case and which program runs it: false for pamu, true for pemi. Both must give
// the same listing and status.
class ListTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(ListTest, ListsTheLibrary) {
  const ListCase& c = cases()[std::get<0>(GetParam())];
  bool pemi = std::get<1>(GetParam());
  TempDir dir;
  write_file(dir / c.file, c.bytes);
  // A fixed time in the past, so that a rewrite with identical bytes would still be noticed below
  // by its modification time.
  set_mtime(dir / c.file, 446996730);
  RunResult r = run(pemi ? pemi_path() : pamu_path(), c.args,
                    RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, c.out) << c.what;
  EXPECT_EQ(r.err, "") << c.what;
  EXPECT_EQ(r.status, c.status) << c.what;
  // list must leave the file alone even when it reports an error.
  EXPECT_EQ(read_file(dir / c.file), c.bytes) << "list changes nothing";
  EXPECT_EQ(mtime_of(dir / c.file), 446996730) << c.what;
  // Shows that no file was added and that the library's name kept its case on disk.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{c.file}) << c.what;
}

// Each case runs once for either program. The end of the range is exclusive, so a case added to
// the table is picked up by itself.
INSTANTIATE_TEST_SUITE_P(Libraries, ListTest,
                         ::testing::Combine(::testing::Range(size_t(0), cases().size()),
                                            ::testing::Bool()));

TEST(List, TheMismatchFixtureReallyMismatches) {
  // Makes sure that 0x0BAD is not by chance the true CRC, in which case the warning expected in
  // the table could not appear.
  ReadLibrary lib = read_library(short_header(0x0BAD));
  ASSERT_TRUE(lib.valid);
  EXPECT_FALSE(lib.directory_crc_ok);
}

TEST(List, ADirectoryOfTheLibrarysNameIsReportedWithItsReason) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "LIB.LBR").c_str(), 0755), 0);
  RunResult r = run(pamu_path(), {"-l", "lib"}, RunOptions{dir.path(), std::nullopt, "", {}});
  // The reason is taken from strerror, so the expected text follows the C library's wording.
  EXPECT_EQ(r.out, std::string("Error: cannot open LIB.LBR: ") + std::strerror(EISDIR) +
                       "\nError: LBR file: LIB.LBR, not found\n");
  EXPECT_EQ(r.status, 1);
}

TEST(List, ALibraryInAFolderIsFoundWhateverTheCase) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Sub").c_str(), 0755), 0);
  write_file(dir / "Sub/lib.lbr", every_column());
  // Folders may be separated by either slash, a: stands for the working directory, and neither the
  // folder nor the file has to match in case.
  for (const char* name : {"sub\\lib", "SUB/LIB.LBR", "a:Sub\\Lib"}) {
    RunResult r = run(pamu_path(), {"-l", name}, RunOptions{dir.path(), std::nullopt, "", {}});
    std::string shown = name;
    // The cast keeps toupper defined for characters that are negative as plain char.
    for (char& ch : shown) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // The listing shows the name as it was asked for, in capitals and with .LBR added when it has
    // no extension, not as it is spelled on disk.
    if (shown.find('.') == std::string::npos) shown += ".LBR";
    EXPECT_EQ(r.out, "\nLibrary: " + shown + kEveryColumn.substr(17)) << name;
    EXPECT_EQ(r.status, 0) << name;
  }
}

TEST(List, AReadOnlyLibraryIsListed) {
  TempDir dir;
  write_file(dir / "LIB.LBR", every_column());
  // Permission bits do not stop root, so it takes an ordinary user for this test to show that list
  // opens the library without asking to write.
  ASSERT_EQ(::chmod((dir / "LIB.LBR").c_str(), 0444), 0);
  RunResult r = run(pamu_path(), {"-l", "lib"}, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, kEveryColumn);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
