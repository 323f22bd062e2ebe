// Reorganize end to end: libraries built byte by byte, packed into a fresh
// library with the directory size answered at the prompt, which takes the
// old one's place; every failure leaves the old library as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

// The text is compared byte for byte, trailing blank included, and no newline follows it.
// NothingIsLockedWhileTheAnswerIsAwaited also reads up to it to know that the program has begun to
// wait. Entry 0 describes the directory itself, so the smallest answer, 3, fills one 128-byte
// sector: four 32-byte entries, three of them left for members.
const char kPrompt[] = "Number of slots (3 - 255, 0 to abort): ";
// The fixed name older versions built the new library under.
const char kOldTemporary[] = "qo$$$$$$.tmp";
// PacksActiveMembersBehindTheChosenDirectory spells the same instant again as day_number(2024, 3,
// 5) and time_word(10, 20, 30), so change them together. Keep the second even, because a time word
// counts in steps of two seconds.
const char kClock[] = "2024-03-05 10:20:30";

using testing_support::day_number;

// Packs a time of day the MS-DOS way: hour from bit 11, minute from bit 5, seconds halved in the
// low five bits. 10:20:30 gives 20480 + 640 + 15 = 21135. An odd second loses its last unit, which
// is why the times used here are even.
uint16_t time_word(int hour, int minute, int second) {
  return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

// Builds a member whose bytes run through seven characters from `fill` on. Seven does not divide
// the 128-byte sector, so neighbouring full sectors differ, and one copied twice or out of order
// shows up when the stored bytes are compared.
FixtureMember member(const std::string& name, size_t size, char fill,
                     uint16_t date = 0, uint16_t time = 0) {
  FixtureMember m;
  m.name = name;
  for (size_t i = 0; i < size; ++i) m.data += char(fill + i % 7);
  m.created_date = date;
  m.created_time = time;
  // The changed stamp is kept different from the created one, even with the defaults (0 and 3, 0
  // and 5), so that a copy which mixes up the two pairs fails in expect_packed.
  m.changed_date = uint16_t(date + 3);
  m.changed_time = uint16_t(time + 5);
  return m;
}

// Entry i's status byte changed, and the directory CRC made true again.
void set_status(std::string& lib, int entry, uint8_t status) {
  // The status is the first byte of a 32-byte entry, so entry 2 has it at offset 64. Entry 0 is
  // the directory's own; members count from 1. The CRC must be mended after this write, or the
  // program would print its CRC warning and end with status 1.
  lib[size_t(entry) * 32] = char(status);
  fix_directory_crc(lib);
}

// 16 entries: A active, a deleted member, B active, two more deleted
// members, then 10 empty entries.
std::string sixteen_entry_library() {
  // Four sectors of four entries make 16: the directory's own, five members and ten unused ones,
  // which is where "16 slots, 10 free" in the expected output comes from. Deleted entries do not
  // count as free.
  FixtureLibrary layout;
  layout.directory_sectors = 4;
  layout.created_date = 1500;
  layout.created_time = time_word(8, 9, 10);
  layout.changed_date = 1600;
  layout.changed_time = time_word(11, 12, 14);
  layout.members = {member("A       TXT", 200, 'a', 3000, 0x1234),
                    member("GONE1   DAT", 300, 'x'),
                    member("B       DAT", 128, 'b', 3100, 0x2345),
                    member("GONE2   DAT", 50, 'y'),
                    member("GONE3   DAT", 10, 'z')};
  std::string lib = build_library(layout);
  // Deleting after the build keeps the dead members' sectors in the file, between and behind the
  // active ones. A and B therefore have gaps around them that packing has to close.
  for (int entry : {2, 4, 5}) set_status(lib, entry, 0xFE);
  return lib;
}

// clock: "" for the system's, else a fixed one (through faketime).
RunResult reorganize(const TempDir& dir, const std::string& name,
                     std::optional<std::string> answer,
                     const char* program = pamu_path(), const char* clock = "") {
  // An answer of std::nullopt gives the program end of input instead of a line. The run takes
  // place inside `dir`, so `name` is resolved from there.
  return run(program, {"-r", name}, RunOptions{dir.path(), answer, clock, {}});
}

// The new library holds exactly the old one's active members, in order,
// packed behind a directory of `sectors` sectors, with the given names.
void expect_packed(const ReadLibrary& old, const std::string& bytes,
                   int sectors, const std::vector<std::string>& names) {
  // `names` lists the expected members in directory order and must not be longer than old.active,
  // which is indexed without a check of its own. A failed ASSERT ends this helper but not the
  // calling test, which goes on to its next statement.
  ReadLibrary now = read_library(bytes);
  ASSERT_TRUE(now.valid);
  EXPECT_TRUE(now.directory_crc_ok);
  ASSERT_EQ(now.head.length, sectors);
  ASSERT_EQ(now.active.size(), names.size());
  // Running total of where the next member has to start. With one directory sector, A (2 sectors)
  // belongs at 1 and B (1 sector) at 3, and the total ends at 4, so the file must be 4 * 128 = 512
  // bytes long.
  uint32_t sector = uint32_t(sectors);
  for (size_t k = 0; k < names.size(); ++k) {
    const FixtureEntry& n = now.active[k].entry;
    const FixtureEntry& o = old.active[k].entry;
    // Slot 0 is the directory's own entry, so member k sits in slot k + 1: the new directory has
    // no holes where deleted members used to be.
    EXPECT_EQ(now.active[k].slot, int(k + 1));
    EXPECT_EQ(n.name, names[k]);
    EXPECT_EQ(n.index, sector);
    EXPECT_EQ(n.length, o.length);
    EXPECT_EQ(n.crc, o.crc);
    EXPECT_EQ(n.created_date, o.created_date);
    EXPECT_EQ(n.changed_date, o.changed_date);
    EXPECT_EQ(n.created_time, o.created_time);
    EXPECT_EQ(n.changed_time, o.changed_time);
    EXPECT_EQ(n.pad_count, o.pad_count);
    EXPECT_EQ(n.filler, std::string(5, '\0'));
    // Compares the members as stored. Together with the equal pad count and CRC this shows that
    // the sectors were moved over unchanged.
    EXPECT_EQ(now.active[k].stored, old.active[k].stored);
    sector += n.length;
  }
  // Entries behind the last member must look unused in full, not just by status: name bytes of
  // zero, no index and no length. A stale name from the old directory would fail here.
  for (size_t i = names.size() + 1; i < now.entries.size(); ++i) {
    EXPECT_EQ(now.entries[i].status, 0xFF) << "entry " << i;
    EXPECT_EQ(now.entries[i].name, std::string(11, '\0')) << "entry " << i;
    EXPECT_EQ(now.entries[i].index, 0) << "entry " << i;
    EXPECT_EQ(now.entries[i].length, 0) << "entry " << i;
  }
  // The file ends exactly with the last member's last sector; leftover or missing bytes both break
  // this.
  EXPECT_EQ(bytes.size(), size_t(sector) * 128);
}

// Keeps the permission, set-id and sticky bits and drops the file type. A failed stat gives 0,
// which equals none of the modes tested, so a library that has vanished fails the comparison too.
uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0;
}

// Holds no state: the tests share nothing through it, and each makes its own TempDir, so they can
// run in any order.
class Reorganize : public ::testing::Test {};

TEST_F(Reorganize, PacksActiveMembersBehindTheChosenDirectory) {
  // The fixed clock depends on faketime; without it the changed stamp checked below would be the
  // real time.
  ASSERT_TRUE(require_faketime());
  // Both programs have to give the same output and the same library, so a change in one that the
  // other lacks fails here.
  for (const char* program : {pamu_path(), pemi_path()}) {
    SCOPED_TRACE(program);
    TempDir dir;
    std::string old_bytes = sixteen_entry_library();
    write_file(dir / "LIB.LBR", old_bytes);
    // The lower-case name without an extension must find LIB.LBR.
    RunResult r = reorganize(dir, "lib", "3\n", program, kClock);
    EXPECT_EQ(r.out, std::string("Old library has 16 slots, 10 free.\n") +
                         kPrompt + "Copying A.TXT\nCopying B.DAT\n");
    EXPECT_EQ(r.status, 0);
    std::string bytes = read_file(dir / "LIB.LBR");
    ReadLibrary old = read_library(old_bytes);
    expect_packed(old, bytes, 1, {"A       TXT", "B       DAT"});
    ReadLibrary now = read_library(bytes);
    ASSERT_EQ(now.entries.size(), 4u);
    EXPECT_EQ(now.active[0].entry.index, 1);  // right behind the directory
    EXPECT_EQ(now.active[1].entry.index, 3);
    // The directory keeps the creation stamp of the old library, while its changed stamp becomes
    // the time of this run.
    EXPECT_EQ(now.head.created_date, 1500);
    EXPECT_EQ(now.head.created_time, time_word(8, 9, 10));
    EXPECT_EQ(now.head.changed_date, day_number(2024, 3, 5));
    EXPECT_EQ(now.head.changed_time, time_word(10, 20, 30));
    // The one name left shows that the temporary file became the library and that no backup copy
    // stays behind.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
  }
}

TEST_F(Reorganize, LargerDirectoryLeavesTheRestEmpty) {
  TempDir dir;
  std::string old_bytes = sixteen_entry_library();
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB.LBR", "9\n");
  EXPECT_EQ(r.status, 0);
  std::string bytes = read_file(dir / "LIB.LBR");
  expect_packed(read_library(old_bytes), bytes, 3, {"A       TXT", "B       DAT"});
  // The directory consists of whole sectors of four entries, so an answer of 9 comes out as 12
  // entries in three sectors. Two hold members, and expect_packed has checked that entries 3 to 11
  // are empty.
  EXPECT_EQ(read_library(bytes).entries.size(), 12u);
}

TEST_F(Reorganize, NoAnswerLeavesEverything) {
  // Zero is the offered way out; text that is no number and end of input must count as the same
  // refusal, not as some default size or a reason to ask again.
  const std::optional<std::string> answers[] = {std::string("0\n"),
                                                std::string("x\n"),
                                                std::nullopt};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer ? *answer : "end of input");
    TempDir dir;
    std::string old_bytes = sixteen_entry_library();
    write_file(dir / "LIB.LBR", old_bytes);
    RunResult r = reorganize(dir, "LIB", answer);
    EXPECT_EQ(r.out,
              std::string("Old library has 16 slots, 10 free.\n") + kPrompt);
    // Giving up counts as failure in the exit status, although nothing was touched and no error
    // text is printed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
  }
}

TEST_F(Reorganize, NoActiveMemberGivesADirectoryOnly) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {member("X       A", 130, 'x'), member("Y       B", 1, 'y')};
  std::string old_bytes = build_library(layout);
  // Both members go, which leaves 8 - 1 - 2 = 5 entries free. Their three sectors of data must not
  // reach the new file, which shrinks to its single directory sector of 128 bytes.
  set_status(old_bytes, 1, 0xFE);
  set_status(old_bytes, 2, 0xFE);
  TempDir dir;
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB", "3\n");
  EXPECT_EQ(r.out, std::string("Old library has 8 slots, 5 free.\n") + kPrompt);
  EXPECT_EQ(r.status, 0);
  std::string bytes = read_file(dir / "LIB.LBR");
  expect_packed(read_library(old_bytes), bytes, 1, {});
  EXPECT_EQ(bytes.size(), 128u);
}

TEST_F(Reorganize, ZeroSectorMemberTakesTheEndAsItsIndex) {
  FixtureLibrary layout;
  // EMPTY stands between two members with data, so a wrong step of the sector count would show in
  // B. Its dates are not zero, so losing the stamps of a member without data would show too.
  layout.members = {member("A", 300, 'a'), member("EMPTY", 0, 'e', 77, 88),
                    member("B", 5, 'b')};
  std::string old_bytes = build_library(layout);
  TempDir dir;
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB", "3\n");
  EXPECT_EQ(r.out, std::string("Old library has 4 slots, 0 free.\n") + kPrompt +
                       "Copying A\nCopying EMPTY\nCopying B\n");
  EXPECT_EQ(r.status, 0);
  std::string bytes = read_file(dir / "LIB.LBR");
  expect_packed(read_library(old_bytes), bytes, 1,
                {"A          ", "EMPTY      ", "B          "});
  ReadLibrary now = read_library(bytes);
  ASSERT_EQ(now.active.size(), 3u);
  // A's 300 bytes take three sectors, so the next free sector is 1 + 3 = 4. EMPTY records that
  // position but uses nothing, and B starts at the same index. Two members sharing an index is
  // therefore valid when the first has length 0.
  EXPECT_EQ(now.active[1].entry.index, 4);  // 1 directory + 3 sectors of A
  EXPECT_EQ(now.active[1].entry.length, 0);
  EXPECT_EQ(now.active[2].entry.index, 4);
}

TEST_F(Reorganize, StoredNamesComeOutUpperCaseAndPacked) {
  struct Case {
    std::string stored, shown, written;
  };
  // Blanks are squeezed out of the eight name characters and the three extension characters
  // separately, and each field is filled up again on the right. "ab cd   " becomes "ABCD    ", and
  // a leading blank, as in " lead   ", goes the same way. The display form drops the filling and
  // puts a dot between the parts.
  const Case cases[] = {
      {"ab cd   txt", "ABCD.TXT", "ABCD    TXT"},
      {"lower   c  ", "LOWER.C", "LOWER   C  "},
      {" lead   Doc", "LEAD.DOC", "LEAD    DOC"},
      {"MiXeD12 bIn", "MIXED12.BIN", "MIXED12 BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    FixtureLibrary layout;
    layout.members = {member(c.stored, 40, 'q')};
    std::string old_bytes = build_library(layout);
    TempDir dir;
    write_file(dir / "LIB.LBR", old_bytes);
    RunResult r = reorganize(dir, "LIB", "3\n");
    EXPECT_EQ(r.out, std::string("Old library has 4 slots, 2 free.\n") +
                         kPrompt + "Copying " + c.shown + "\n");
    EXPECT_EQ(r.status, 0);
    expect_packed(read_library(old_bytes), read_file(dir / "LIB.LBR"), 1,
                  {c.written});
  }
}

TEST_F(Reorganize, OnlyStatusZeroIsCopied) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {member("KEEP1", 10, 'k'), member("SEVEN", 20, 's'),
                    member("GONE", 30, 'g'), member("ONE", 40, 'o'),
                    member("KEEP2", 50, 'm')};
  std::string old_bytes = build_library(layout);
  // 0x7F and 0x01 are neither the deleted mark 0xFE nor the unused mark 0xFF. A copy loop that
  // merely skipped those two marks would wrongly take SEVEN and ONE along.
  set_status(old_bytes, 2, 0x7F);
  set_status(old_bytes, 3, 0xFE);
  set_status(old_bytes, 4, 0x01);
  TempDir dir;
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB", "3\n");
  // Free counts only the two 0xFF entries behind the members.
  EXPECT_EQ(r.out, std::string("Old library has 8 slots, 2 free.\n") + kPrompt +
                       "Copying KEEP1\nCopying KEEP2\n");
  EXPECT_EQ(r.status, 0);
  expect_packed(read_library(old_bytes), read_file(dir / "LIB.LBR"), 1,
                {"KEEP1      ", "KEEP2      "});
}

TEST_F(Reorganize, NotEnoughRoomLeavesTheOldLibrary) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  // Four members against the three places of a one-sector directory. The size is not refused at
  // the prompt: the shortage comes out at the fourth member, after three have been copied.
  layout.members = {member("M1", 10, '1'), member("M2", 10, '2'),
                    member("M3", 10, '3'), member("M4", 10, '4')};
  std::string old_bytes = build_library(layout);
  TempDir dir;
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB", "3\n");
  EXPECT_EQ(r.out, std::string("Old library has 8 slots, 3 free.\n") + kPrompt +
                       "Copying M1\nCopying M2\nCopying M3\n"
                       "Not enough room in new directory\n");
  EXPECT_EQ(r.status, 1);
  // Failing in the middle of copying must cost nothing: the old library is still in place byte for
  // byte, and the half-built file is gone.
  EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
}

TEST_F(Reorganize, LibraryInASubdirectoryStaysThere) {
  // The second name uses a backslash and upper case for the directory; it must lead to the same
  // sub/LIB.LBR as the first.
  for (const char* name : {"sub/lib", "SUB\\LIB.LBR"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    std::string old_bytes = sixteen_entry_library();
    write_file(dir / "sub/LIB.LBR", old_bytes);
    FixtureLibrary other;
    other.members = {member("OTHER", 70, 'o')};
    std::string other_bytes = build_library(other);
    // A library of the same name in the working directory. If the directory part were lost,
    // whether on reading or on putting the new library in place, this file would be read or
    // replaced instead.
    write_file(dir / "LIB.LBR", other_bytes);
    write_file(dir / kOldTemporary, "not ours");
    RunResult r = reorganize(dir, name, "3\n");
    EXPECT_EQ(r.status, 0);
    expect_packed(read_library(old_bytes), read_file(dir / "sub/LIB.LBR"), 1,
                  {"A       TXT", "B       DAT"});
    EXPECT_EQ(read_file(dir / "LIB.LBR"), other_bytes);
    EXPECT_EQ(read_file(dir / kOldTemporary), "not ours");
    // The new library must end up beside the old one under its name, with no temporary file left
    // in the subdirectory.
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{"LIB.LBR"});
  }
}

// Whatever stands at the name older versions used, a file or a symbolic
// link to someone's file, is none of this run's business.
TEST_F(Reorganize, WhatStandsAtTheOldTemporaryNameIsLeftAlone) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a file");
    TempDir dir;
    std::string old_bytes = sixteen_entry_library();
    write_file(dir / "LIB.LBR", old_bytes);
    // 5000 bytes is far from the 512 of the packed library, so writing through the link or
    // truncating its target would change the file visibly.
    write_file(dir / "victim", std::string(5000, '#'));
    if (link) {
      ASSERT_EQ(::symlink("victim", (dir / kOldTemporary).c_str()), 0);
    } else {
      write_file(dir / kOldTemporary, std::string(5000, '#'));
    }
    RunResult r = reorganize(dir, "LIB", "3\n");
    EXPECT_EQ(r.status, 0) << r.out;
    expect_packed(read_library(old_bytes), read_file(dir / "LIB.LBR"), 1,
                  {"A       TXT", "B       DAT"});
    struct stat st;
    // lstat looks at the name itself. Had the program built its output through the planted link
    // and then renamed that, LIB.LBR would now be a symbolic link, which plain stat would hide.
    ASSERT_EQ(::lstat((dir / "LIB.LBR").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the library is a file of its own";
    ASSERT_EQ(::lstat((dir / kOldTemporary).c_str(), &st), 0);
    // The planted name must still be of the kind it was: a link in the second round, a file in the
    // first.
    EXPECT_EQ(S_ISLNK(st.st_mode), link);
    EXPECT_EQ(read_file(dir / "victim"), std::string(5000, '#'));
    // In the link round this reads through to `victim`, which has the same content, so one
    // expectation serves both rounds.
    EXPECT_EQ(read_file(dir / kOldTemporary), std::string(5000, '#'));
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"LIB.LBR", kOldTemporary, "victim"}));
  }
}

// A library named by a symbolic link is reorganized where its file is,
// and the link stays a link to it.
TEST_F(Reorganize, ALibraryNamedByASymbolicLinkStaysALink) {
  struct Case {
    const char* what;
    bool absolute;
    bool chained;
  };
  for (const Case& c : {Case{"relative link", false, false},
                        Case{"absolute link", true, false},
                        Case{"a link to a link", false, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
    std::string old_bytes = sixteen_entry_library();
    write_file(dir / "real/GAMES.LBR", old_bytes);
    // A relative target counts from the directory that holds the link, here `work`, not from where
    // the test runs.
    std::string target = c.absolute ? dir / "real/GAMES.LBR" : "../real/GAMES.LBR";
    if (c.chained) {
      ASSERT_EQ(::symlink(target.c_str(), (dir / "work/MID.LBR").c_str()), 0);
      // In the chained case LIB.LBR points to MID.LBR, and that one to the real file. Following
      // just one link would replace MID.LBR with a regular file; the packed content expected in
      // real/GAMES.LBR then fails.
      target = "MID.LBR";
    }
    ASSERT_EQ(::symlink(target.c_str(), (dir / "work/LIB.LBR").c_str()), 0);
    // Started in `work`, where the link is, so the reorganize helper with its fixed directory does
    // not fit.
    RunResult r = run(pamu_path(), {"-r", "LIB"},
                      RunOptions{dir / "work", std::string("3\n"), "", {}});
    EXPECT_EQ(r.out, std::string("Old library has 16 slots, 10 free.\n") +
                         kPrompt + "Copying A.TXT\nCopying B.DAT\n");
    EXPECT_EQ(r.status, 0);
    // readlink writes no terminating zero; the cleared buffer and the length one short of its size
    // supply it.
    char text[256] = {};
    ASSERT_GT(::readlink((dir / "work/LIB.LBR").c_str(), text, sizeof text - 1), 0)
        << "the library's name is still a symbolic link";
    // The link text must be the same as before, so a link that was removed and made anew with the
    // resolved path fails as well.
    EXPECT_EQ(std::string(text), target);
    expect_packed(read_library(old_bytes), read_file(dir / "real/GAMES.LBR"), 1,
                  {"A       TXT", "B       DAT"});
    EXPECT_EQ(list_dir(dir / "real"), std::vector<std::string>{"GAMES.LBR"});
    EXPECT_EQ(list_dir(dir / "work"),
              c.chained ? (std::vector<std::string>{"LIB.LBR", "MID.LBR"})
                        : std::vector<std::string>{"LIB.LBR"});
  }
}

TEST_F(Reorganize, NewLibraryKeepsThePermissionBits) {
  // The temporary file starts out as 0600, as the signal test shows, so 0640, 0444 and 0755 pass
  // only if the old mode is carried over. 0444 also shows that a library without write permission
  // is still replaced.
  for (uint32_t mode : {0640u, 0444u, 0600u, 0755u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    write_file(dir / "LIB.LBR", sixteen_entry_library());
    // chmod sets the exact bits whatever the umask is, unlike a mode given at creation.
    ASSERT_EQ(::chmod((dir / "LIB.LBR").c_str(), mode), 0);
    RunResult r = reorganize(dir, "LIB", "3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mode_of(dir / "LIB.LBR"), mode);
    EXPECT_EQ(read_library(read_file(dir / "LIB.LBR")).active.size(), 2u);
  }
}

// Run as root, the library keeps another user's owner and group; run as
// anyone else, it keeps the user's other group where the user has one
// (else the user's own group, as any file the user makes).
TEST_F(Reorganize, NewLibraryKeepsTheOwnerAndGroupWhereTheSystemAllows) {
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  if (owner == 0) {
    owner = 4321;
    group = 8765;
  } else {
    // Looks for the first supplementary group that differs from the effective one. If there is
    // none, or getgroups fails and returns -1, the user's own group stays and the test still runs,
    // with less to tell apart.
    gid_t groups[64];
    int n = ::getgroups(64, groups);
    for (int i = 0; i < n && group == ::getegid(); ++i) group = groups[i];
  }
  TempDir dir;
  write_file(dir / "LIB.LBR", sixteen_entry_library());
  // Root may give the file to any id, known to the system or not; another user may change the
  // group to one they belong to. That is why the ids are chosen by who runs the test.
  ASSERT_EQ(::chown((dir / "LIB.LBR").c_str(), owner, group), 0);
  ASSERT_EQ(::chmod((dir / "LIB.LBR").c_str(), 0640), 0);
  RunResult r = reorganize(dir, "LIB", "3\n");
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st;
  ASSERT_EQ(::stat((dir / "LIB.LBR").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_library(read_file(dir / "LIB.LBR")).active.size(), 2u);
}

// A lock of our own on the library, held while a run of the program works.
class HeldLock {
 public:
  // The flock belongs to this object's own open of the file, so it conflicts with locks taken
  // through other opens, even in this process. LOCK_NB makes a refused lock return at once, and
  // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor and with it the
  // lock.
  HeldLock(const std::string& path, int how)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    taken_ = fd_ >= 0 && ::flock(fd_, how | LOCK_NB) == 0;
  }
  // Closing the descriptor releases the lock, so it lasts exactly as long as the object.
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False both when the file could not be opened and when another holder stands in the way.
  // Callers have to check it, since the constructor reports nothing else.
  bool taken() const { return taken_; }

 private:
  int fd_;
  bool taken_ = false;
};

// While the answer is awaited the library is not locked at all: readers
// and writers go on, and what a writer adds meanwhile is in the new
// library.
TEST_F(Reorganize, NothingIsLockedWhileTheAnswerIsAwaited) {
  TempDir dir;
  std::string old_bytes = sixteen_entry_library();
  write_file(dir / "LIB.LBR", old_bytes);
  write_file(dir / "NEW.TXT", "added while the prompt waited\n");
  Talk reorganizing(pamu_path(), {"-r", "LIB"},
                    RunOptions{dir.path(), std::nullopt, "", {}});
  // Wait for the prompt first; otherwise the lock checks could run before the program has even
  // opened the library and would prove nothing.
  ASSERT_TRUE(reorganizing.read_until(kPrompt));
  // The temporary object dies at the end of the statement and frees its shared lock, so the
  // exclusive try below does not collide with it.
  ASSERT_TRUE(HeldLock(dir / "LIB.LBR", LOCK_SH).taken()) << "a reader would wait";
  ASSERT_TRUE(HeldLock(dir / "LIB.LBR", LOCK_EX).taken()) << "a writer would wait";
  RunOptions here{dir.path(), std::nullopt, "", {}};
  RunResult list = run(pamu_path(), {"-l", "LIB"}, here);
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("B.DAT"), std::string::npos) << list.out;
  RunResult add = run(pamu_path(), {"-u", "LIB", "NEW.TXT"}, here);
  EXPECT_EQ(add.out, "Adding new file NEW.TXT\n");
  EXPECT_EQ(add.status, 0);
  reorganizing.send("3\n");
  RunResult r = reorganizing.finish();
  // The count was printed before NEW.TXT was added and still says 10 free, while the copying lists
  // three members: the directory is read again after the answer. finish() returns the whole
  // output, including what read_until has already seen.
  EXPECT_EQ(r.out, std::string("Old library has 16 slots, 10 free.\n") + kPrompt +
                       "Copying A.TXT\nCopying B.DAT\nCopying NEW.TXT\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary now = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(now.active.size(), 3u);
  EXPECT_EQ(now.active[2].entry.name, dir_form("NEW.TXT"));
  EXPECT_EQ(now.active[2].data, "added while the prompt waited\n");
  EXPECT_TRUE(now.active[2].crc_ok);
  ReadLibrary old = read_library(old_bytes);
  // The two earlier members are compared with the bytes from before the addition, so neither the
  // update nor the packing may have changed them.
  for (size_t k = 0; k < 2; ++k)
    EXPECT_EQ(now.active[k].stored, old.active[k].stored) << k;
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"LIB.LBR", "NEW.TXT"}));
}

// After the answer the temporary file is made, new, readable by its owner
// only, before the library's exclusive lock is awaited; a signal that ends
// the run meanwhile takes it away, and the run ends by that signal.
TEST_F(Reorganize, ASignalWhileTheLockIsAwaitedLeavesNoTemporaryFile) {
  struct Ending {
    int number;
    const char* name;
  };
  for (const Ending& e : {Ending{SIGTERM, "SIGTERM"}, Ending{SIGINT, "SIGINT"},
                          Ending{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    std::string old_bytes = sixteen_entry_library();
    write_file(dir / "LIB.LBR", old_bytes);
    // A shared lock lets the program read the directory and ask, but blocks the exclusive lock it
    // needs next. It is held to the end of the round, so the run cannot slip past the point under
    // test.
    HeldLock reader(dir / "LIB.LBR", LOCK_SH);
    ASSERT_TRUE(reader.taken());
    Talk reorganizing(pamu_path(), {"-r", "LIB"},
                      RunOptions{dir.path(), std::nullopt, "", {}});
    reorganizing.send("3\n");
    std::string temporary;
    // Polling for the file, rather than sleeping, makes sure that the signal arrives when there is
    // something to clean up.
    ASSERT_TRUE(wait_for_file(dir.path(), temporary_file_name, temporary))
        << "no temporary file was made";
    struct stat st;
    ASSERT_EQ(::lstat((dir / temporary).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing is copied before the lock is held, or the copy could come from a library that a
    // writer is still changing.
    EXPECT_EQ(st.st_size, 0);
    reorganizing.signal(e.number);
    RunResult r = reorganizing.finish();
    // Death by a signal shows as 128 plus its number: 143 for SIGTERM, 130 for SIGINT, 129 for
    // SIGHUP. An ordinary exit after the cleanup would give another status.
    EXPECT_EQ(r.status, 128 + e.number);
    EXPECT_EQ(r.out, std::string("Old library has 16 slots, 10 free.\n") + kPrompt);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
    EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
  }
}

// A member whose sectors are not all in the file is damaged: packing it
// would hide that behind a library that looks whole.
TEST_F(Reorganize, AMemberRunningPastTheEndIsRefusedAndTheLibraryKept) {
  FixtureLibrary layout;
  layout.members = {member("WHOLE", 100, 'w'), member("CUT", 384, 'c'),
                    member("PAST", 256, 'p')};
  std::string old_bytes = build_library(layout);
  // One directory sector, one sector of WHOLE, then 200 of CUT's 384 bytes, 456 in all. PAST would
  // start at byte 640, beyond the end.
  old_bytes.resize(128 + 128 + 200);  // CUT loses 184 bytes, PAST all of its own
  TempDir dir;
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB", "3\n");
  // The damage is found before the prompt, so no answer is asked for. The first damaged member in
  // directory order is the one named, CUT and not PAST.
  EXPECT_EQ(r.out, "Old library has 4 slots, 0 free.\n"
                   "Error: cannot reorganize LIB.LBR: member CUT runs past the "
                   "end of the library\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
}

TEST_F(Reorganize, AMemberEndingInAPartSectorAtTheEndIsCutShort) {
  FixtureLibrary layout;
  layout.members = {member("LAST", 256, 'l')};
  std::string whole = build_library(layout);
  // The whole file has 128 + 256 = 384 bytes, so the cuts leave 383 and 257. Both still hold part
  // of the last sector, so a check that rounded the file size up to full sectors would accept
  // them; the end has to be compared in bytes.
  for (size_t cut : {size_t(1), size_t(127)}) {
    SCOPED_TRACE(cut);
    std::string old_bytes = whole.substr(0, whole.size() - cut);
    TempDir dir;
    write_file(dir / "LIB.LBR", old_bytes);
    RunResult r = reorganize(dir, "LIB", "3\n");
    EXPECT_EQ(r.out, "Old library has 4 slots, 2 free.\n"
                     "Error: cannot reorganize LIB.LBR: member LAST runs past "
                     "the end of the library\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
  }
  // Bytes past the last member are no member's: that library is whole.
  TempDir dir;
  write_file(dir / "LIB.LBR", whole + "xy");
  RunResult r = reorganize(dir, "LIB", "3\n");
  EXPECT_EQ(r.status, 0) << r.out;
  // The answer 3 gives the same one-sector directory, so the new file has the size of `whole`: the
  // two extra bytes were not carried over.
  EXPECT_EQ(read_file(dir / "LIB.LBR").size(), whole.size());
}

TEST_F(Reorganize, DirectoryCrcErrorIsToldAndMended) {
  std::string old_bytes = sixteen_entry_library();
  // Bytes 16 and 17 of entry 0 hold the directory CRC. XOR with a nonzero value is sure to change
  // the byte, and the entries themselves stay intact, so the CRC is the one thing to complain
  // about.
  old_bytes[16] = char(old_bytes[16] ^ 0x5A);
  TempDir dir;
  write_file(dir / "LIB.LBR", old_bytes);
  RunResult r = reorganize(dir, "LIB", "3\n");
  EXPECT_EQ(r.out, std::string("Warning: Directory CRC error.\a\n"
                               "Directory seems to have 16 entries.\n"
                               "Old library has 16 slots, 10 free.\n") +
                       kPrompt + "Copying A.TXT\nCopying B.DAT\n");
  EXPECT_EQ(r.status, 1);  // the warning is an error reported
  // Unlike the refusals, which also end with status 1, this run does replace the library, and
  // expect_packed requires a correct directory CRC in it.
  expect_packed(read_library(old_bytes), read_file(dir / "LIB.LBR"), 1,
                {"A       TXT", "B       DAT"});
}

TEST_F(Reorganize, MissingOrInvalidLibrary) {
  struct Case {
    // `bytes` without a value means that no file is made, which is different from an empty file.
    const char* what;
    std::optional<std::string> bytes;
    std::string out;
  };
  std::string not_entry(128, '\0');
  not_entry[0] = '\xFF';  // entry 0 not active; one directory sector
  not_entry[14] = 1;
  const Case cases[] = {
      {"missing", std::nullopt, "Error: cant find library\n"},
      {"empty", std::string(), "Error: cant find library\n"},
      {"too short", std::string(31, '\0'),
       "LIB.LBR is not a Library.\nError: cant find library\n"},
      {"not a library", not_entry,
       "LIB.LBR is not a Library.\nError: cant find library\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.bytes) write_file(dir / "LIB.LBR", *c.bytes);
    RunResult r = reorganize(dir, "LIB", "3\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    if (c.bytes) {
      EXPECT_EQ(read_file(dir / "LIB.LBR"), *c.bytes);
    }
    // A missing library must not be created by the attempt, so the directory stays empty in that
    // case.
    EXPECT_EQ(list_dir(dir.path()).size(), c.bytes ? 1u : 0u);
  }
}

}  // namespace
