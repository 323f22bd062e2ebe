// lbr add, delete and pack, end to end: each case runs the built program in
// a fresh folder and compares what it printed, its status, the library it
// left (read back by the fixture's own reader) and every name in the
// folder, so that no temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// The clock lbr() and in_folder() give the program. expect_library() spells the same date and time
// out again as the change date it wants, so the two must be altered together.
constexpr const char* kFixedTime = "2024-03-05 10:20:31";
// A relative name: the program runs with the case's folder as its working directory, so messages
// show the name just as it stands here.
constexpr const char* kLib = "LIB.LBR";
// The line that follows a usage error of a command.
std::string usage_hint(const std::string& command) {
  return "Try 'lbr " + command + " --help' for more information.\n";
}
// Starts with the colon because the cases put the refused name in front, as in "lbr:
// verylongname.txt" + kNotFit.
const std::string kNotFit =
    ": not an 8.3 member name (1 to 8 characters, optionally '.' and 1 to 3 "
    "more); give one with --name\n";
// The last line of damage_told(). It names LIB.LBR outright, so it fits only cases that keep the
// default library name.
const std::string kNotChanged =
    "lbr: LIB.LBR: not changed while its directory is damaged (lbr extract "
    "can still take the members out)\n";

// A file's modification time (UTC, as the tests run), and the creation
// date and time a member made from it records.
struct Stamp {
  // One moment in three forms: seconds() to set a file's modification time, date() and time() as
  // the two 16-bit words a directory entry holds. Deriving them from the same fields keeps a file
  // and the member expected of it in step.
  int year, month, day, hour, minute, second;
  int64_t seconds() const { return utc_seconds(year, month, day, hour, minute, second); }
  uint16_t date() const { return day_number(year, month, day); }
  uint16_t time() const { return time_word(hour, minute, second); }
};

// The default date of the files laid out and of ONE.TXT in the made library, so a file left at the
// default is exactly as old as that member. That is the boundary the -u cases test; kLaterTime is
// 20 hours, 30 minutes and 10 seconds newer.
constexpr Stamp kFileTime{2023, 6, 1, 12, 0, 0};
constexpr Stamp kLaterTime{2023, 6, 2, 8, 30, 10};

// Bytes 3, 10, 17 and so on, modulo 256. As 7 is odd, 256 bytes in a row hold every value once,
// NUL and 0x1A included, so data cut at such a byte or shifted by a few places does not compare
// equal.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + 3) & 0xFF);
  return s;
}

// A file or folder to make before the run. A folder must be listed before the files in it, since
// lay_out() works through the list in order and makes no parents.
struct FileSpec {
  std::string path;  // a path ending in "/" is a folder
  std::string data = "";
  Stamp stamp = kFileTime;
};

// A member the library must hold afterwards.
struct Member {
  // The number of the directory entry, counted from 1 because entry 0 describes the directory
  // itself.
  int slot;
  // Eleven characters without a dot, name and type padded with blanks: foo.c is "FOO     C  ".
  std::string name;  // directory form
  // The contents without the padding that fills the last sector.
  std::string data;
  // The sector the member starts at; a sector is 128 bytes, so index 8 is byte 1024.
  int index;
  uint16_t created_date, created_time;
};

// A member freshly added from a file: its creation date and time are the file's modification time,
// and the default stamp matches the default of FileSpec.
Member member(int slot, const std::string& name, const std::string& data,
              int index, const Stamp& stamp = kFileTime) {
  return Member{slot, name, data, index, stamp.date(), stamp.time()};
}

// A member kept from the library as it was, with the dates it had.
Member kept(int slot, const std::string& name, const std::string& data,
            int index, uint16_t date, uint16_t time) {
  // Takes the raw date words, because members of the made libraries carry values such as 11 and 21
  // that come from no Stamp. Passing them through unchanged shows that the command carried them
  // over.
  return Member{slot, name, data, index, date, time};
}

// Chooses the check made on the library file: byte for byte as before, absent, or read back and
// compared entry by entry. kUnchanged needs a case with before set.
enum class After { kUnchanged, kNoLibrary, kLibrary };

// The cases fill this by position, so a field added or moved in the middle shifts the values after
// it. The fields from entries on have defaults and describe the library of an After::kLibrary
// case; library also says which path is written and checked in the other cases.
struct WriteCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<FileSpec> files;
  // No value means no library file at all; an empty string means a file of no bytes, which add
  // must refuse as not a library.
  std::optional<std::string> before;  // the library's bytes, when there is one
  std::string err;
  int status;
  After after;
  // In the order of list_tree, capitals before small letters: Data.Bin, LIB.LBR, foo.c. A folder
  // with nothing in it does not appear, so FolderAsFile expects an empty list although sub/ is
  // there.
  std::vector<std::string> left;  // every file below the folder afterwards
  // After::kLibrary: entries, members (every active one), deleted entries
  int entries = 0;
  // In slot order. Deleted members are not listed here but counted in deleted, while entries
  // counts used, deleted and free ones and entry 0: 31 slots give 32.
  std::vector<Member> members = {};
  int deleted = 0;
  std::string library = kLib;
  // entry 0's creation date: the fixed clock's for a library made anew
  bool made_anew = false;
};

// GoogleTest finds this by argument type and prints the label where it would otherwise dump the
// bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

// ONE.TXT and TWO.BIN in a two-sector directory, both dated kFileTime.
FixtureLibrary two_members() {
  // The directory fills sectors 0 and 1 with eight entries. ONE.TXT takes sector 2 and the 300
  // bytes of TWO.BIN sectors 3 to 5, so the first free slot is 3 and the next member goes to
  // sector 6. The cases for an existing library rest on these numbers.
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  // An arbitrary day that is not the fixed clock's. expect_library() looks for this 2000 to see
  // that a change leaves the library's own creation date alone.
  layout.created_date = 2000;
  layout.created_time = 0x1234;
  // ONE.TXT alone carries kFileTime; TWO.BIN has the date word 11 and the time word 21, so mixing
  // up the dates of the two members would show.
  layout.members = {
      {dir_form("ONE.TXT"), "first one", kFileTime.date(), kFileTime.time(), 0, 0},
      {dir_form("TWO.BIN"), std::string(300, 'x'), 11, 21, 0, 0}};
  return layout;
}

std::string two_member_library() { return build_library(two_members()); }

// The status is the first byte of a 32-byte entry: entry 2 has it at byte 64. The directory CRC
// covers it and is made right again afterwards, or the command would refuse the library as damaged
// before looking at the entry. 0xFE marks a deleted member, 0xFF a slot not in use.
std::string with_status(std::string lib, int entry, uint8_t status) {
  lib[size_t(entry) * 32] = char(status);
  fix_directory_crc(lib);
  return lib;
}

// Four members in a one-sector directory: no slot is free.
std::string full_library() {
  // One sector holds four entries; entry 0 is the directory's and A, B and C take the other three.
  // With one of them marked deleted there is still no free slot, as the NoRoomButDeleted case
  // expects.
  FixtureLibrary layout;
  layout.directory_sectors = 1;
  layout.created_date = 2000;
  layout.members = {{dir_form("A"), "a", 1, 1, 0, 0},
                    {dir_form("B"), "b", 1, 1, 0, 0},
                    {dir_form("C"), "c", 1, 1, 0, 0}};
  return build_library(layout);
}

// Four members in a two-sector directory.
std::string four_members() {
  // With entry 0 the members need five entries, one more than the four that pack --slots 3 would
  // leave.
  FixtureLibrary layout = two_members();
  layout.members.push_back({dir_form("C"), "c", 1, 1, 0, 0});
  layout.members.push_back({dir_form("D"), "d", 1, 1, 0, 0});
  return build_library(layout);
}

// Two members with a deleted one between them.
std::string library_with_a_deleted_member() {
  FixtureLibrary layout = two_members();
  // GONE.TXT goes in as an ordinary member and is marked deleted only once the library is built,
  // so its 200 bytes still hold sectors 3 and 4. TWO.BIN is thereby pushed to slot 3 and sector 5,
  // and a pack has both a slot and sectors to win back.
  layout.members.insert(layout.members.begin() + 1,
                        {dir_form("GONE.TXT"), std::string(200, 'g'), 5, 6, 7, 8});
  return with_status(build_library(layout), 2, 0xFE);
}

std::string damaged(std::string lib) {
  // Byte 112 is byte 16 of entry 3, well inside the 256 bytes of the directory. The directory CRC
  // covers free slots as well as members, and it is left as stored here, so one flipped bit
  // anywhere in that range makes it fail.
  lib[32 * 3 + 16] ^= 0x01;  // a member's CRC: the directory CRC fails
  return lib;
}

// Four capital digits with leading zeros, so 31 gives 0x001F. That is six characters and the final
// NUL, which the buffer of eight holds.
std::string hex_word(uint16_t w) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", w);
  return text;
}

// What lbr tells of a library whose directory CRC fails: the CRC stored
// and the one its directory has, then that it is left alone.
std::string damage_told(const std::string& lib) {
  // Entry 0 describes the directory itself: its length in sectors, here 2 and so 256 bytes, and
  // the CRC stored for it.
  FixtureEntry head = parse_entry(lib, 0);
  std::string directory = lib.substr(0, size_t(head.length) * 128);
  // The CRC lies inside the bytes it covers and is computed with its own two bytes as zero.
  // Leaving the stored value in would give a different number from the one the program prints.
  directory[16] = directory[17] = '\0';
  return "lbr: LIB.LBR: directory CRC does not match (stored " + hex_word(head.crc) +
         ", computed " + hex_word(xmodem_crc(directory)) +
         "): its entries may be damaged\n" + kNotChanged;
}

// ONE.TXT twice (as libraries made elsewhere may hold) and TWO.BIN.
std::string library_with_twins() {
  // The second ONE.TXT lands in slot 3 at sector 6. Deleting by name must take both, which the
  // count of 2 deleted entries in the BothTwins case checks.
  FixtureLibrary layout = two_members();
  layout.members.push_back({dir_form("ONE.TXT"), "second one", 3, 4, 0, 0});
  return build_library(layout);
}

// The members of two_members() where they stand behind a two-sector directory. When pack shrinks
// the directory to one sector they move to sectors 1 and 2, so the FewerSlots case writes its own.
const Member kOne = kept(1, "ONE     TXT", "first one", 2, kFileTime.date(), kFileTime.time());
const Member kTwo = kept(2, "TWO     BIN", std::string(300, 'x'), 3, 11, 21);

// Runs the built program inside the folder on the fixed clock, so that the dates it writes into
// the library can be compared exactly.
RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  options.fake_time = kFixedTime;
  options.env["NO_FAKE_STAT"] = "1";  // files keep their own times
  return run(LBR_PATH, args, options);
}

void lay_out(const TempDir& dir, const std::vector<FileSpec>& files) {
  for (const FileSpec& f : files) {
    if (!f.path.empty() && f.path.back() == '/') {
      // A fatal assertion in a helper ends only the helper. The test would go on with the
      // remaining files missing, so read the first failure reported, not the last.
      ASSERT_EQ(::mkdir((dir / f.path).c_str(), 0755), 0) << f.path;
      continue;
    }
    write_file(dir / f.path, f.data);
    // After the write, since writing sets the modification time to now.
    set_mtime(dir / f.path, f.stamp.seconds());
  }
}

// Compares by position, so both lists must be in slot order. The sizes are asserted first because
// the loop indexes lib.active by the length of members.
void expect_members(const ReadLibrary& lib, const std::vector<Member>& members) {
  ASSERT_EQ(lib.active.size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& want = members[i];
    const ReadMember& got = lib.active[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.slot, want.slot);
    EXPECT_EQ(got.entry.name, want.name);
    EXPECT_EQ(got.data, want.data);
    EXPECT_TRUE(got.crc_ok);
    EXPECT_EQ(got.entry.index, want.index);
    // Sizes round up to whole sectors: 300 bytes give (300 + 127) / 128 = 3, and an empty file
    // gives 0.
    EXPECT_EQ(got.entry.length, (want.data.size() + 127) / 128);
    // The unused bytes of the last sector: 300 leaves 44 in it, so 84. The outer remainder turns
    // 128 into 0 for sizes such as 0 and 128 that leave no part sector.
    EXPECT_EQ(got.entry.pad_count, (128 - want.data.size() % 128) % 128);
    EXPECT_EQ(got.entry.created_date, want.created_date);
    EXPECT_EQ(got.entry.created_time, want.created_time);
    EXPECT_EQ(got.entry.filler, std::string(5, '\0'));
  }
}

// The library as the case wants it: every member in its place, the file
// no longer than its last member, the directory's CRC and dates right.
void expect_library(const WriteCase& c, const std::string& bytes) {
  ReadLibrary lib = read_library(bytes);
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(int(lib.entries.size()), c.entries);
  expect_members(lib, c.members);
  // The file must reach at least to the end of its directory, even if no entry claims a sector
  // behind it.
  size_t end = size_t(lib.head.length) * 128;
  int deleted = 0;
  for (size_t i = 1; i < lib.entries.size(); ++i) {
    const FixtureEntry& e = lib.entries[i];
    if (e.status == 0xFE) ++deleted;
    // A deleted member still owns its sectors until a pack, so it counts towards the end; the
    // position of a free slot means nothing. After TWO.BIN is deleted from the two-member library,
    // its sectors 3 to 5 still make the file 6 * 128 = 768 bytes long.
    if (e.status != 0xFF) end = std::max(end, size_t(e.index + e.length) * 128);
  }
  EXPECT_EQ(deleted, c.deleted);
  EXPECT_EQ(bytes.size(), end);
  // A case that reaches this point has rewritten the directory, so the change date must be the
  // fixed clock's, whether or not the library is new.
  EXPECT_EQ(lib.head.changed_date, day_number(2024, 3, 5));
  EXPECT_EQ(lib.head.changed_time, time_word(10, 20, 31));
  // A new library is created at the fixed clock's time too; an older one keeps the day 2000 that
  // its layout gave it.
  if (c.made_anew) {
    EXPECT_EQ(lib.head.created_date, day_number(2024, 3, 5));
    EXPECT_EQ(lib.head.created_time, time_word(10, 20, 31));
  } else {
    EXPECT_EQ(lib.head.created_date, 2000);
  }
}

class LbrWrite : public ::testing::TestWithParam<WriteCase> {};

// Lays the files out, writes the old library if there is one, runs the command once and checks in
// turn what it printed, its status, the files left and the library. Nothing may appear on standard
// output.
TEST_P(LbrWrite, PrintsChangesAndLeavesWhatTheCaseSays) {
  const WriteCase& c = GetParam();
  // Without the library that fixes the clock the dates in the directory would be today's, so the
  // test stops here instead of failing on them later.
  ASSERT_FALSE(faketime_library().empty()) << "faketime is needed for a fixed clock";
  TempDir dir;
  lay_out(dir, c.files);
  if (c.before) write_file(dir / c.library, *c.before);
  RunResult r = lbr(dir, c.args);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // The whole tree is compared, so a leftover working copy fails the case even when the library
  // itself is right.
  EXPECT_EQ(list_tree(dir.path()), c.left);
  switch (c.after) {
    case After::kNoLibrary: EXPECT_FALSE(file_exists(dir / c.library)); break;
    case After::kUnchanged:
      // Reading before without a value would be undefined, so a case that asks for kUnchanged but
      // gives no library fails here.
      ASSERT_TRUE(c.before);
      EXPECT_TRUE(read_file(dir / c.library) == *c.before) << "the library changed";
      break;
    case After::kLibrary: expect_library(c, read_file(dir / c.library)); break;
  }
}

// foo.c fits one sector; Data.Bin needs three and shows that names are put in capitals; the twelve
// letters before the dot of verylongname.txt are too many for a member name.
const FileSpec kFoo{"foo.c", "hello\n"};
const FileSpec kData{"Data.Bin", pattern(300)};
const FileSpec kLong{"verylongname.txt", "long"};

// By default 31 slots and entry 0 make 32 entries, or 8 sectors, so the first member starts at
// sector 8 and one after foo.c at 9; with --slots 3 the directory is one sector and members start
// at 1. In an existing library a replacement gets a new slot and sectors at the end, and the old
// entry is marked deleted. One file that cannot be added stops the whole command, so foo.c is not
// added either. With -u, a file of the same age leaves the library byte for byte as it was.
INSTANTIATE_TEST_SUITE_P(
    Add, LbrWrite,
    ::testing::Values(
        // a library made anew: 31 slots by default, members packed behind
        WriteCase{"NewLibrary", {"add", kLib, "foo.c", "Data.Bin"}, {kFoo, kData},
                  std::nullopt, "", 0, After::kLibrary,
                  {"Data.Bin", "LIB.LBR", "foo.c"}, 32,
                  {member(1, "FOO     C  ", "hello\n", 8),
                   member(2, "DATA    BIN", pattern(300), 9)}, 0, kLib, true},
        WriteCase{"NewLibraryWithSlots", {"add", "--slots", "3", kLib, "foo.c"},
                  {kFoo}, std::nullopt, "", 0, After::kLibrary, {"LIB.LBR", "foo.c"},
                  4, {member(1, "FOO     C  ", "hello\n", 1)}, 0, kLib, true},
        WriteCase{"EmptyFile", {"add", "--slots", "3", kLib, "empty"},
                  {{"empty", ""}}, std::nullopt, "", 0, After::kLibrary,
                  {"LIB.LBR", "empty"}, 4, {member(1, "EMPTY      ", "", 1)}, 0,
                  kLib, true},
        WriteCase{"NameGiven", {"add", "--name", "readme.txt", kLib, "verylongname.txt"},
                  {kLong}, std::nullopt, "", 0, After::kLibrary,
                  {"LIB.LBR", "verylongname.txt"}, 32,
                  {member(1, "README  TXT", "long", 8)}, 0, kLib, true},
        WriteCase{"PathTakenAsItIs", {"add", "cpm.archive/games", "sub.d/foo.c"},
                  {{"cpm.archive/"}, {"sub.d/"}, {"sub.d/foo.c", "hello\n"}},
                  std::nullopt, "", 0, After::kLibrary, {"cpm.archive/games", "sub.d/foo.c"}, 32,
                  {member(1, "FOO     C  ", "hello\n", 8)}, 0, "cpm.archive/games", true},
        WriteCase{"NameDoesNotFit", {"add", kLib, "foo.c", "verylongname.txt"},
                  {kFoo, kLong}, std::nullopt, "lbr: verylongname.txt" + kNotFit, 1,
                  After::kNoLibrary, {"foo.c", "verylongname.txt"}},
        WriteCase{"GivenNameDoesNotFit", {"add", "--name", "two words", kLib, "foo.c"},
                  {kFoo}, std::nullopt, "lbr: two words" + kNotFit, 1,
                  After::kNoLibrary, {"foo.c"}},
        WriteCase{"TwoFilesToOneName", {"add", kLib, "foo.c", "sub/FOO.C"},
                  {kFoo, {"sub/"}, {"sub/FOO.C", "other"}}, std::nullopt,
                  "lbr: sub/FOO.C: same member name FOO.C as foo.c; add one of "
                  "them on its own with --name\n",
                  1, After::kNoLibrary, {"foo.c", "sub/FOO.C"}},
        // One file named twice is no clash of names: it goes in once.
        WriteCase{"OneFileTwice", {"add", kLib, "foo.c", "./foo.c"}, {kFoo},
                  std::nullopt, "lbr: ./foo.c: named more than once; added once\n", 0,
                  After::kLibrary, {"LIB.LBR", "foo.c"}, 32,
                  {member(1, "FOO     C  ", "hello\n", 8)}, 0, kLib, true},
        WriteCase{"MissingFile", {"add", kLib, "foo.c", "nope.c"}, {kFoo},
                  std::nullopt, "lbr: nope.c: cannot read: No such file or directory\n",
                  1, After::kNoLibrary, {"foo.c"}},
        WriteCase{"FolderAsFile", {"add", kLib, "sub"}, {{"sub/"}}, std::nullopt,
                  "lbr: sub: is a folder, not a file (the files in it: DIR/*)\n", 1, After::kNoLibrary,
                  {}},
        WriteCase{"NameForTwoFiles", {"add", "--name", "x.c", kLib, "foo.c", "Data.Bin"},
                  {kFoo, kData}, std::nullopt,
                  "lbr: --name: names one FILE; give just one with it\n" + usage_hint("add"),
                  2, After::kNoLibrary, {"Data.Bin", "foo.c"}},
        WriteCase{"NoFile", {"add", kLib}, {}, std::nullopt,
                  "lbr: FILE is required\n" + usage_hint("add"), 2, After::kNoLibrary, {}},
        WriteCase{"SlotsOutOfRange", {"add", "--slots", "256", kLib, "foo.c"}, {kFoo},
                  std::nullopt,
                  "lbr: --slots: '256' is not a whole number from 1 to 255\n" + usage_hint("add"), 2,
                  After::kNoLibrary, {"foo.c"}},
        WriteCase{"DashIsNoLibrary", {"add", "-", "foo.c"}, {kFoo}, std::nullopt,
                  "lbr: LIBRARY: '-' is standard input, which lbr add cannot change: it "
                  "changes library files only (a file named - is ./-)\n" + usage_hint("add"),
                  2, After::kNoLibrary, {"foo.c"}, 0, {}, 0, "-"},
        // an existing library: appended behind its members
        WriteCase{"NewMember", {"add", kLib, "three.txt"}, {{"three.txt", "3"}},
                  two_member_library(), "", 0, After::kLibrary,
                  {"LIB.LBR", "three.txt"}, 8,
                  {kOne, kTwo, member(3, "THREE   TXT", "3", 6)}},
        WriteCase{"Replaced", {"add", kLib, "one.txt"}, {{"one.txt", "new one"}},
                  two_member_library(), "", 0, After::kLibrary, {"LIB.LBR", "one.txt"},
                  8, {kTwo, member(3, "ONE     TXT", "new one", 6)}, 1},
        WriteCase{"NewerOnlyAndNotNewer", {"add", "-u", kLib, "one.txt"},
                  {{"one.txt", "same age"}}, two_member_library(), "", 0,
                  After::kUnchanged, {"LIB.LBR", "one.txt"}},
        WriteCase{"NewerOnlyAndNewer", {"add", "-u", kLib, "one.txt", "new.txt"},
                  {{"one.txt", "later", kLaterTime}, {"new.txt", "n"}},
                  two_member_library(), "", 0, After::kLibrary,
                  {"LIB.LBR", "new.txt", "one.txt"}, 8,
                  {kTwo, member(3, "ONE     TXT", "later", 6, kLaterTime),
                   member(4, "NEW     TXT", "n", 7)}, 1},
        WriteCase{"SlotsOfAnExistingLibraryStay", {"add", "--slots", "100", kLib, "new.txt"},
                  {{"new.txt", "n"}}, two_member_library(), "", 0, After::kLibrary,
                  {"LIB.LBR", "new.txt"}, 8, {kOne, kTwo, member(3, "NEW     TXT", "n", 6)}},
        WriteCase{"NoRoom", {"add", kLib, "d.txt"}, {{"d.txt", "d"}}, full_library(),
                  "lbr: LIB.LBR: no room for 1 more member: 0 free slots; nothing added\n",
                  1, After::kUnchanged, {"LIB.LBR", "d.txt"}},
        WriteCase{"NoRoomButDeleted", {"add", kLib, "d.txt"}, {{"d.txt", "d"}},
                  with_status(full_library(), 2, 0xFE),
                  "lbr: LIB.LBR: no room for 1 more member: 0 free slots and 1 "
                  "deleted (lbr pack frees them); nothing added\n",
                  1, After::kUnchanged, {"LIB.LBR", "d.txt"}},
        WriteCase{"TheLibraryItself", {"add", kLib, "foo.c", kLib}, {kFoo},
                  two_member_library(), "lbr: LIB.LBR: is the library itself\n", 1,
                  After::kUnchanged, {"LIB.LBR", "foo.c"}},
        // "zz" as entry 0's sector count: 0x7A7A sectors
        WriteCase{"NotALibrary", {"add", kLib, "foo.c"}, {kFoo}, std::string(200, 'z'),
                  "lbr: LIB.LBR: not a library: plain text\n", 1, After::kUnchanged,
                  {"LIB.LBR", "foo.c"}},
        WriteCase{"EmptyLibraryFile", {"add", kLib, "foo.c"}, {kFoo}, std::string(),
                  "lbr: LIB.LBR: not a library: the file is empty\n", 1,
                  After::kUnchanged, {"LIB.LBR", "foo.c"}},
        WriteCase{"DamagedLibrary", {"add", kLib, "foo.c"}, {kFoo},
                  damaged(two_member_library()),
                  damage_told(damaged(two_member_library())), 1, After::kUnchanged,
                  {"LIB.LBR", "foo.c"}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) {
      // The label becomes the last part of the test's name, so it may hold only letters, digits
      // and underscores and must be unique within its group. NotALibrary can stand under both Add
      // and Pack because the group's name comes first.
      return std::string(info.param.label);
    });

// Pack moves the members together in their old order and keeps their dates. TWO.BIN goes from slot
// 3 and sector 5 to slot 2 and sector 3, and the directory keeps its 8 entries unless --slots says
// otherwise. Two slots and entry 0 are rounded up to the 4 entries of one sector. The size check
// in expect_library() shows that 1000 stray bytes at the end are gone. Too few slots for the
// members is refused and the library stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Pack, LbrWrite,
    ::testing::Values(
        WriteCase{"DeletedMemberDropped", {"pack", kLib}, {},
                  library_with_a_deleted_member(), "", 0, After::kLibrary, {"LIB.LBR"},
                  8, {kOne, kept(2, "TWO     BIN", std::string(300, 'x'), 3, 11, 21)}},
        // what an add that was cut off leaves after the last member goes
        WriteCase{"TrailingBytesFreed", {"pack", kLib}, {},
                  library_with_a_deleted_member() + std::string(1000, 'j'), "", 0,
                  After::kLibrary, {"LIB.LBR"},
                  8, {kOne, kept(2, "TWO     BIN", std::string(300, 'x'), 3, 11, 21)}},
        WriteCase{"FewerSlots", {"pack", "--slots", "2", kLib}, {},
                  library_with_a_deleted_member(), "", 0, After::kLibrary, {"LIB.LBR"},
                  4,
                  {kept(1, "ONE     TXT", "first one", 1, kFileTime.date(), kFileTime.time()),
                   kept(2, "TWO     BIN", std::string(300, 'x'), 2, 11, 21)}},
        WriteCase{"TooFewSlots", {"pack", "--slots", "3", kLib}, {}, four_members(),
                  "lbr: LIB.LBR: 4 members do not fit 3 slots; not changed (give "
                  "--slots 4 or more)\n",
                  1, After::kUnchanged, {"LIB.LBR"}},
        WriteCase{"MissingLibrary", {"pack", "nope.lbr"}, {}, std::nullopt,
                  "lbr: nope.lbr: no such file\n", 1, After::kNoLibrary,
                  {}, 0, {}, 0, "nope.lbr"},
        WriteCase{"NotALibrary", {"pack", kLib}, {}, std::string(200, 'z'),
                  "lbr: LIB.LBR: not a library: plain text\n", 1, After::kUnchanged, {"LIB.LBR"}},
        WriteCase{"DamagedLibrary", {"pack", kLib}, {}, damaged(two_member_library()),
                  damage_told(damaged(two_member_library())), 1, After::kUnchanged,
                  {"LIB.LBR"}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) {
      return std::string(info.param.label);
    });

// Deleting only marks entries: the count stays 8 and the other members keep their slots and
// sectors. Names and patterns match in either case, so *.t?t finds ONE.TXT. A pattern may cover a
// member already named, but the same name given twice is refused, as is a name that matches
// nothing; then nothing is deleted, not even the members found.
INSTANTIATE_TEST_SUITE_P(
    Delete, LbrWrite,
    ::testing::Values(
        WriteCase{"OneMember", {"delete", kLib, "two.bin"}, {}, two_member_library(),
                  "", 0, After::kLibrary, {"LIB.LBR"}, 8, {kOne}, 1},
        WriteCase{"Pattern", {"delete", kLib, "*.t?t"}, {}, two_member_library(), "",
                  0, After::kLibrary, {"LIB.LBR"}, 8, {kTwo}, 1},
        WriteCase{"BothTwins", {"delete", kLib, "ONE.TXT"}, {}, library_with_twins(),
                  "", 0, After::kLibrary, {"LIB.LBR"}, 8, {kTwo}, 2},
        WriteCase{"OverlappingArguments", {"delete", kLib, "one.txt", "*"}, {},
                  two_member_library(), "", 0, After::kLibrary, {"LIB.LBR"}, 8, {}, 2},
        WriteCase{"NamedTwice", {"delete", kLib, "ONE.TXT", "two.bin", "one.txt"}, {},
                  two_member_library(),
                  "lbr: LIB.LBR: one.txt: named twice\nlbr: LIB.LBR: nothing deleted\n",
                  1, After::kUnchanged, {"LIB.LBR"}},
        WriteCase{"NoSuchMember", {"delete", kLib, "two.bin", "nope"}, {},
                  two_member_library(),
                  "lbr: LIB.LBR: nope: no such member\nlbr: LIB.LBR: nothing deleted\n",
                  1, After::kUnchanged, {"LIB.LBR"}},
        WriteCase{"NoMember", {"delete", kLib}, {}, two_member_library(),
                  "lbr: MEMBER is required\n" + usage_hint("delete"), 2, After::kUnchanged,
                  {"LIB.LBR"}},
        WriteCase{"MissingLibrary", {"delete", "nope.lbr", "x"}, {}, std::nullopt,
                  "lbr: nope.lbr: no such file\n", 1, After::kNoLibrary, {}, 0, {}, 0,
                  "nope.lbr"},
        WriteCase{"DamagedLibrary", {"delete", kLib, "two.bin"}, {},
                  damaged(two_member_library()),
                  damage_told(damaged(two_member_library())), 1, After::kUnchanged,
                  {"LIB.LBR"}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace

namespace {

// A folder that takes no new file. The tests run as root, whom permission
// bits do not stop, so lbr then runs as nobody.
class UnwritableFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another user must be able to pass through this folder to reach the library and foo.c,
    // whatever mode it was made with.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "ro").c_str(), 0755), 0);
    write_file(dir_ / "ro/LIB.LBR", two_member_library());
    write_file(dir_ / "foo.c", "hello\n");
    // Writable by anyone, so that in these tests the folder alone stands in the way.
    ASSERT_EQ(::chmod((dir_ / "ro/LIB.LBR").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir_ / "foo.c").c_str(), 0644), 0);
    // Comes last, since the library had to be written into the folder first. Mode 0555 lets files
    // in it be opened but none be made, renamed or removed.
    ASSERT_EQ(::chmod((dir_ / "ro").c_str(), 0555), 0);
  }
  // Gives the owner write permission back before dir_ is destroyed; without it a user other than
  // root could not remove the library from the folder.
  void TearDown() override { ::chmod((dir_ / "ro").c_str(), 0755); }
  // Sets no fixed clock, as these tests compare no dates.
  RunResult lbr_as_user(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_.path();
    // An ordinary user is already bound by the permission bits and needs no wrapper.
    if (::geteuid() != 0) return run(LBR_PATH, args, options);
    // User, group and extra groups are all given up, because a group left over from root could
    // still grant access. The program's path follows the options, and its own arguments come after
    // it.
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    LBR_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", all, options);
  }
  TempDir dir_;
};

TEST_F(UnwritableFolder, NoLibraryIsMadeThere) {
  // Only a run as root needs setpriv. If it is missing the test fails with a clear reason, as
  // going on as root would get past the folder's mode.
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  RunResult r = lbr_as_user({"add", "ro/NEW.LBR", "foo.c"});
  EXPECT_EQ(r.err, "lbr: ro/NEW.LBR: cannot make it: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  // The same two files as before the run: a failed add leaves no part of a library.
  EXPECT_EQ(list_tree(dir_.path()), (std::vector<std::string>{"foo.c", "ro/LIB.LBR"}));
}

TEST_F(UnwritableFolder, PackLeavesTheLibraryAsItWas) {
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  // Pack writes a new copy beside the library, so it fails here although the library file itself
  // is writable.
  RunResult r = lbr_as_user({"pack", "ro/LIB.LBR"});
  // The library is named, not the temporary name that could not be made.
  EXPECT_EQ(r.err, "lbr: ro/LIB.LBR: cannot make its packed copy beside it: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(dir_ / "ro/LIB.LBR") == two_member_library());
  EXPECT_EQ(list_tree(dir_.path()), (std::vector<std::string>{"foo.c", "ro/LIB.LBR"}));
}

// A library that is itself writable changes in place: add and delete need
// no new file beside it.
TEST_F(UnwritableFolder, AddAndDeleteStillChangeAWritableLibrary) {
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  RunResult added = lbr_as_user({"add", "ro/LIB.LBR", "foo.c"});
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.status, 0);
  // Works on the library the add has just changed. one.txt sits in slot 1 and foo.c went into slot
  // 3, so TWO.BIN and FOO.C are left, in that order.
  RunResult deleted = lbr_as_user({"delete", "ro/LIB.LBR", "one.txt"});
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(deleted.status, 0);
  ReadLibrary lib = read_library(read_file(dir_ / "ro/LIB.LBR"));
  ASSERT_TRUE(lib.valid);
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].entry.name, "TWO     BIN");
  EXPECT_EQ(lib.active[1].entry.name, "FOO     C  ");
  EXPECT_EQ(lib.active[1].data, "hello\n");
}

// A library path that is a symbolic link to no file yet: add makes the
// library where the link leads, and the link stays.
TEST(LbrAddThroughALink, MakesTheLibraryWhereTheLinkLeads) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "store").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
  // A relative link is followed from the folder it lies in, so from work/ this leads to
  // store/NEW.LBR; taken from the working directory it would lead out of the test's folder.
  ASSERT_EQ(::symlink("../store/NEW.LBR", (dir / "work/NEW.LBR").c_str()), 0);
  write_file(dir / "foo.c", "hello\n");
  RunResult r = lbr(dir, {"add", "work/NEW.LBR", "foo.c"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  struct stat st;
  // lstat looks at the link and not at its target. Had add put a regular file in the link's place,
  // stat could not tell the difference.
  ASSERT_EQ(::lstat((dir / "work/NEW.LBR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(list_tree(dir.path()),
            (std::vector<std::string>{"foo.c", "store/NEW.LBR", "work/NEW.LBR"}));
  ReadLibrary lib = read_library(read_file(dir / "store/NEW.LBR"));
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].entry.name, "FOO     C  ");
  EXPECT_EQ(lib.active[0].data, "hello\n");
}

}  // namespace

namespace {

// Each writer's own usage, on standard output, with status 0.
// A FIFO or a device is no file to add: said so, and nothing is made (and
// nothing waits on the FIFO).
TEST(LbrAddWhatIsNoFile, AFifoIsNotARegularFile) {
  TempDir dir;
  // Nothing ever writes to this pipe, so a program that opened it for reading in the usual way
  // would wait for good. The type has to be looked at first.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  RunResult r = lbr(dir, {"add", "LIB.LBR", "pipe", "/dev/null"});
  // Both arguments are reported in one run; the first refusal does not hide the second.
  EXPECT_EQ(r.err, "lbr: pipe: not a regular file\nlbr: /dev/null: not a regular file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"pipe"});
}

// A file dated before 1980 goes in dated 1980-01-01, and the user is told.
TEST(LbrAddWhatIsNoFile, ADateBefore1980IsTold) {
  TempDir dir;
  write_file(dir / "old.txt", "old\n");
  // 365 days before 1970 is the first of January 1969.
  set_mtime(dir / "old.txt", -86400 * 365);  // 1969
  RunResult r = lbr(dir, {"add", "LIB.LBR", "old.txt"});
  // The message is a notice and no failure: the member is written and the status stays 0.
  EXPECT_EQ(r.err, "lbr: old.txt: dated 1969, before 1980: its member is dated 1980-01-01\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary read = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(read.active.size(), 1u);
  EXPECT_EQ(read.active[0].entry.created_date, day_number(1980, 1, 1));
}

TEST(LbrWriteHelp, EachCommandTellsItsUsage) {
  for (const char* command : {"add", "delete", "pack"}) {
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(std::string(command) + " " + flag);
      RunResult r = run(LBR_PATH, {command, flag}, RunOptions{});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // Looks for the usage line anywhere in the text, so the rest of the help can be reworded
      // without touching this test.
      EXPECT_NE(r.out.find(std::string("Usage: lbr ") + command + " [OPTIONS] LIBRARY"),
                std::string::npos)
          << r.out;
    }
  }
}

// Like lbr() but for any program, and with text for its standard input if wanted. The clock is the
// same for both programs, which the comparison of whole files depends on.
RunResult in_folder(const std::string& program, const std::string& folder,
                    const std::vector<std::string>& args,
                    std::optional<std::string> input = std::nullopt) {
  RunOptions options;
  options.cwd = folder;
  options.input = std::move(input);
  options.fake_time = kFixedTime;
  options.env["NO_FAKE_STAT"] = "1";
  return run(program, args, options);
}

// Both libraries hold the same entries and the same stored bytes, member
// by member.
void expect_same_members(const std::string& ours, const std::string& pamus) {
  // Goes from the parts to the whole, so that a difference is reported with its entry or member
  // before the last check says that the files differ at all.
  ReadLibrary a = read_library(ours);
  ReadLibrary b = read_library(pamus);
  ASSERT_TRUE(a.valid);
  ASSERT_TRUE(b.valid);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  // Entry 0 is left to the comparison of the whole files at the end.
  for (size_t i = 1; i < a.entries.size(); ++i)
    EXPECT_EQ(entry_bytes(a.entries[i]), entry_bytes(b.entries[i])) << "entry " << i;
  ASSERT_EQ(a.active.size(), b.active.size());
  for (size_t i = 0; i < a.active.size(); ++i) {
    SCOPED_TRACE(a.active[i].entry.name);
    EXPECT_TRUE(a.active[i].stored == b.active[i].stored);
    EXPECT_TRUE(a.active[i].crc_ok);
  }
  // the same clock for both runs: the whole files agree
  EXPECT_TRUE(ours == pamus) << "the libraries differ";
}

// The same files, with the same dates, through lbr add and through pamu's
// add and update: the same library, and again after one file is updated.
TEST(LbrAddAgainstPamu, MakeTheSameLibraryFromTheSameFiles) {
  ASSERT_FALSE(faketime_library().empty()) << "faketime is needed for a fixed clock";
  TempDir dir;
  // The sizes sit around the sector boundary: none, one byte, one short of 128, exactly 128 and
  // one over. big.dat takes 1563 sectors, and a.txt is the file changed later.
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty", 0},      {"one.bin", 1},      {"almost.bin", 127}, {"sector.bin", 128},
      {"over.bin", 129}, {"big.dat", 200000}, {"a.txt", 300}};
  std::vector<std::string> names;
  ASSERT_EQ(::mkdir((dir / "ours").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "pamus").c_str(), 0755), 0);
  for (const auto& [name, size] : files) {
    for (const char* side : {"ours/", "pamus/"}) {
      const std::string path = dir / (std::string(side) + name);
      write_file(path, pattern(size + names.size()).substr(0, size));
      // Each file is an hour newer than the one before, from 12:00 for empty to 18:00 for a.txt,
      // so a date given to the wrong member would show.
      set_mtime(path, kFileTime.seconds() + 3600 * int64_t(names.size()));
    }
    // Comes after both sides are written: the length of names sets the file's time, and growing it
    // in between would give the two copies different dates.
    names.push_back(name);
  }
  std::vector<std::string> lbr_args = {"add", "LIB.LBR"};
  std::vector<std::string> pamu_args = {"-u", "LIB"};
  lbr_args.insert(lbr_args.end(), names.begin(), names.end());
  pamu_args.insert(pamu_args.end(), names.begin(), names.end());
  RunResult ours = in_folder(LBR_PATH, dir / "ours", lbr_args);
  ASSERT_EQ(ours.status, 0) << ours.err;
  // pamu gets 31 on its standard input, the number of slots lbr add uses by default, so that both
  // directories have the same size. The later run on the existing library gets no input.
  RunResult pamus = in_folder(pamu_path(), dir / "pamus", pamu_args, "31\n");
  ASSERT_EQ(pamus.status, 0) << pamus.out;
  expect_same_members(read_file(dir / "ours/LIB.LBR"), read_file(dir / "pamus/LIB.LBR"));

  for (const char* side : {"ours/a.txt", "pamus/a.txt"}) {
    write_file(dir / side, "a.txt, changed");
    // The third of June at 08:30:10, later than any date of the first round, so the changed file
    // is newer by any comparison. Its 14 bytes need one sector where the old contents took three.
    set_mtime(dir / side, kLaterTime.seconds() + 86400);
  }
  ASSERT_EQ(in_folder(LBR_PATH, dir / "ours", {"add", "LIB.LBR", "a.txt"}).status, 0);
  ASSERT_EQ(in_folder(pamu_path(), dir / "pamus", {"-u", "LIB", "a.txt"}).status, 0);
  // Compares the entry of the replaced a.txt as well, so both programs must mark the old member
  // and place the new one in the same way.
  expect_same_members(read_file(dir / "ours/LIB.LBR"), read_file(dir / "pamus/LIB.LBR"));
}

}  // namespace
