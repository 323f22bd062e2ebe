// A file's DOS date and time as the system keeps them: its modification
// time in local time, to two seconds, held to the years 1980 to 2107.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/file_ops.h"
#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace platform {
namespace {

using testing_support::mtime_of;
using testing_support::set_mtime;

// TZ belongs to the whole process, so a zone set here stays in force for later tests too. The call
// to tzset() makes the C library take up the new value before the next conversion to or from local
// time.
void set_zone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// Each test gets a folder of its own with one small file in it. The file is opened only when
// handle() is first called, and that one handle then serves the whole test.
class FileStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In UTC the seconds since 1970 in the tables below convert with no offset, whatever zone the
    // machine is in.
    set_zone("UTC");
    path_ = dir_ / "F.TXT";
    testing_support::write_file(path_, "x");
  }
  void TearDown() override {
    // A test that closes the handle itself must put kNoHandle back, or it would be closed a second
    // time here.
    if (handle_ != kNoHandle) ops_.close(handle_);
    set_zone("UTC");
  }
  Handle handle() {
    if (handle_ == kNoHandle) ops_.open(path_, OpenMode::kReadWrite, handle_);
    return handle_;
  }
  // Sets the modification time by path and reads it back through the open handle, so each call
  // shows the file's present time, not the one it had when opened.
  DosStamp stamp_at(int64_t seconds) {
    set_mtime(path_, seconds);
    // Checked first, so that a file system that cannot hold a time such as the year 2400 is told
    // apart from a wrong conversion.
    EXPECT_EQ(mtime_of(path_), seconds) << "the file system keeps the time";
    // A filler that no case expects: a get_stamp that gave 0 but left the stamp unwritten would be
    // noticed.
    DosStamp s{0xAAAA, 0xAAAA};
    EXPECT_EQ(ops_.get_stamp(handle(), s), 0);
    return s;
  }

  PosixFileOps ops_;
  testing_support::TempDir dir_;
  std::string path_;
  Handle handle_ = kNoHandle;
};

// The date word is (year - 1980) << 9 | month << 5 | day, the time word hour << 11 | minute << 5 |
// second / 2. So 0x0861 is year 4, month 3, day 1, and 0x6DAF is 13, 45 and 15, that is 13:45:30.
struct StampCase {
  const char* what;
  int64_t seconds;  // since 1970, UTC
  uint16_t date, time;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.what; }

// The parameter comes in by a second base, so that FileStampTest itself stays usable by TEST_F
// tests that take none.
class ModificationTimeTest : public FileStampTest,
                             public ::testing::WithParamInterface<StampCase> {};

TEST_P(ModificationTimeTest, ReadsAsDosDateAndTime) {
  const StampCase& c = GetParam();
  DosStamp s = stamp_at(c.seconds);
  EXPECT_EQ(s.date, c.date) << c.what;
  EXPECT_EQ(s.time, c.time) << c.what;
}

constexpr uint16_t kFirstDate = 0x0021;  // 1 January 1980
constexpr uint16_t kLastDate = 0xFF9F;   // 31 December 2107
constexpr uint16_t kLastTime = 0xBF7D;   // 23:59:58

// Odd seconds go down to the even one: 13:45:31 and 13:45:30 both store 15. Outside the range,
// date and time are both held to the nearest end: 23:59:59 in 1979 gives midnight of the first
// day, not its own time. The year 2108 would need 128 in a field of seven bits, which ends at 127.
INSTANTIATE_TEST_SUITE_P(
    Times, ModificationTimeTest,
    ::testing::Values(
        StampCase{"1 March 1984 13:45:31", 446996731, 0x0861, 0x6DAF},
        StampCase{"1 March 1984 13:45:30", 446996730, 0x0861, 0x6DAF},
        StampCase{"1 January 1980 00:00:00", 315532800, kFirstDate, 0},
        StampCase{"1 January 1980 00:00:01", 315532801, kFirstDate, 0},
        StampCase{"31 December 1979 23:59:59", 315532799, kFirstDate, 0},
        StampCase{"1 January 1970", 0, kFirstDate, 0},
        StampCase{"before 1970", -86400 * 400, kFirstDate, 0},
        StampCase{"31 December 2107 23:59:59", 4354819199, kLastDate, kLastTime},
        StampCase{"1 January 2108 00:00:00", 4354819200, kLastDate, kLastTime},
        StampCase{"the year 2400", 13569465600, kLastDate, kLastTime}),
    testing_support::PrintedCaseName());

TEST_F(FileStampTest, ReadsInLocalTime) {
  // In a POSIX zone string the number is what is added to local time to get UTC, hence the minus
  // sign for a zone to the east.
  set_zone("XYZ-2");  // two hours east of UTC
  DosStamp s = stamp_at(446996731);
  EXPECT_EQ(s.date, 0x0861);
  EXPECT_EQ(s.time, uint16_t(15 << 11 | 45 << 5 | 15));
  // 1979 in UTC but already 1980 here.
  s = stamp_at(315532799 - 3600);
  EXPECT_EQ(s.date, kFirstDate);
  // 22:59:59 UTC is 00:59:59 here. Limiting the year before converting to local time would give a
  // time of 0 instead.
  EXPECT_EQ(s.time, uint16_t(0 << 11 | 59 << 5 | 29));
}

TEST_F(FileStampTest, SettingSetsModificationAndAccessTime) {
  DosStamp s{0x0861, 0x6DAF};
  ASSERT_EQ(ops_.set_stamp(handle(), s), 0);
  // Read from the system directly, so that a mistake made alike in set_stamp and get_stamp could
  // not hide.
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 446996730);
  EXPECT_EQ(st.st_atime, 446996730);
  DosStamp back;
  ASSERT_EQ(ops_.get_stamp(handle(), back), 0);
  EXPECT_EQ(back.date, 0x0861);
  EXPECT_EQ(back.time, 0x6DAF);

  set_zone("XYZ-2");
  ASSERT_EQ(ops_.set_stamp(handle(), s), 0);
  // 13:45:30 in this zone is 11:45:30 UTC, 7200 seconds earlier than the same stamp gave above.
  EXPECT_EQ(mtime_of(path_), 446996730 - 7200) << "the stamp is local time";
}

TEST_F(FileStampTest, EveryDosYearRoundTrips) {
  for (int year = 1980; year <= 2107; ++year) {
    // 15 July, 12:34:56. The second is even, so nothing is lost in halving it, and the largest
    // year, 127 << 9, still fits in 16 bits.
    DosStamp s{uint16_t((year - 1980) << 9 | 7 << 5 | 15),
               uint16_t(12 << 11 | 34 << 5 | 28)};
    ASSERT_EQ(ops_.set_stamp(handle(), s), 0) << year;
    DosStamp back;
    ASSERT_EQ(ops_.get_stamp(handle(), back), 0) << year;
    EXPECT_EQ(back.date, s.date) << year;
    EXPECT_EQ(back.time, s.time) << year;
  }
}

// An existing regular file is opened for writing; a symbolic link is
// never followed, a FIFO never waited on, nothing is made.
TEST(OpenExisting, OnlyARegularFileThatIsThereAlready) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "FILE", "bytes");
  testing_support::write_file(dir / "victim", "keep");
  ASSERT_EQ(::symlink("victim", (dir / "LINK").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "DANGLING").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "DIR").c_str(), 0700), 0);
  struct Case {
    const char* name;
    Error error;
  };
  // ELOOP comes for a link whether or not its target exists. ENXIO is what POSIX gives a
  // non-blocking open for writing of a FIFO that nobody reads, as here.
  const Case cases[] = {{"FILE", 0},       {"LINK", ELOOP}, {"DANGLING", ELOOP},
                        {"FIFO", ENXIO},   {"DIR", EISDIR}, {"NEW", ENOENT}};
  PosixFileOps ops(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h = kNoHandle;
    EXPECT_EQ(ops.open(c.name, OpenMode::kReadWriteExisting, h), c.error);
    // The handle is set exactly when the open succeeds, so a failed open leaves nothing to close.
    EXPECT_EQ(h == kNoHandle, c.error != 0);
    if (h == kNoHandle) continue;
    size_t done = 0;
    // One byte written at the start turns "bytes" into "Bytes" below, which also shows that
    // opening did not empty the file.
    EXPECT_EQ(ops.write(h, "B", 1, done), 0) << "blocking again, for writing";
    ops.close(h);
  }
  EXPECT_EQ(testing_support::read_file(dir / "FILE"), "Bytes");
  EXPECT_EQ(testing_support::read_file(dir / "victim"), "keep");
  EXPECT_FALSE(testing_support::file_exists(dir / "NEW"));
  EXPECT_FALSE(testing_support::file_exists(dir / "missing"));
}

TEST(FinalName, ALinkLeadsToTheFileItselfAnyOtherNameIsItself) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  testing_support::write_file(dir / "real/LIB.LBR", "library");
  ASSERT_EQ(::symlink("real/LIB.LBR", (dir / "ONE.LBR").c_str()), 0);
  ASSERT_EQ(::symlink("ONE.LBR", (dir / "TWO.LBR").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "real/LIB.LBR").c_str(), (dir / "ABS.LBR").c_str()), 0);
  // The temporary folder may itself lie behind a link, so the expected path is resolved in full
  // too.
  char real[PATH_MAX];
  ASSERT_NE(::realpath((dir / "real/LIB.LBR").c_str(), real), nullptr);
  PosixFileOps ops(dir.path());
  // TWO.LBR passes through ONE.LBR, so a chain is followed to its end. The lower-case name finds
  // ONE.LBR under the default name rule.
  for (const char* link : {"ONE.LBR", "TWO.LBR", "ABS.LBR", "one.lbr"}) {
    std::string out;
    EXPECT_EQ(ops.final_name(link, out), 0) << link;
    EXPECT_EQ(out, real) << link;
  }
  // A name that is no link comes back exactly as spelled, backslash and case included, and is not
  // made absolute.
  for (const char* plain : {"real/LIB.LBR", "REAL\\lib.lbr", "real"}) {
    std::string out;
    EXPECT_EQ(ops.final_name(plain, out), 0) << plain;
    EXPECT_EQ(out, plain);
  }
  std::string out;
  EXPECT_EQ(ops.final_name("NONE.LBR", out), ENOENT);
}

// A link that leads to no file leads to the path that file would have:
// where a library made through the link is to be.
TEST(FinalName, ALinkToNoFileLeadsToWhereItWouldBe) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  // Only the folder can be resolved here, since realpath fails for a file that does not exist.
  char real[PATH_MAX];
  ASSERT_NE(::realpath((dir / "real").c_str(), real), nullptr);
  const std::string folder = real;
  ASSERT_EQ(::symlink("real/NEW.LBR", (dir / "ONE.LBR").c_str()), 0);
  ASSERT_EQ(::symlink("ONE.LBR", (dir / "TWO.LBR").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "real/ABS.LBR").c_str(), (dir / "ABS.LBR").c_str()), 0);
  ASSERT_EQ(::symlink("real", (dir / "VIA").c_str()), 0);
  // The folder part of this link is a link as well, and the answer must name the real folder, not
  // VIA.
  ASSERT_EQ(::symlink("VIA/DEEP.LBR", (dir / "DEEP.LBR").c_str()), 0);
  PosixFileOps ops(dir.path());
  struct Case {
    const char* link;
    std::string leads_to;
  };
  for (const Case& c : {Case{"ONE.LBR", folder + "/NEW.LBR"},
                        Case{"TWO.LBR", folder + "/NEW.LBR"},
                        Case{"ABS.LBR", folder + "/ABS.LBR"},
                        Case{"DEEP.LBR", folder + "/DEEP.LBR"}}) {
    std::string out;
    EXPECT_EQ(ops.final_name(c.link, out), 0) << c.link;
    EXPECT_EQ(out, c.leads_to) << c.link;
  }
  // With no folder there is no place where the file could be made, so this is an error, unlike the
  // missing files above.
  ASSERT_EQ(::symlink("nowhere/X.LBR", (dir / "NOFOLDER.LBR").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP2.LBR", (dir / "LOOP1.LBR").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP1.LBR", (dir / "LOOP2.LBR").c_str()), 0);
  std::string out;
  EXPECT_EQ(ops.final_name("NOFOLDER.LBR", out), ENOENT);
  EXPECT_EQ(ops.final_name("LOOP1.LBR", out), ELOOP);
}

TEST_F(FileStampTest, AClosedHandleGivesTheSystemsReason) {
  Handle h = handle();
  ops_.close(h);
  handle_ = kNoHandle;
  DosStamp s{0x0861, 0x6DAF};
  EXPECT_EQ(ops_.get_stamp(h, s), EBADF);
  EXPECT_EQ(ops_.set_stamp(h, s), EBADF);
}

// A listing tells regular files from the rest, a symbolic link by what it
// leads to.
TEST(ListDirectory, TellsRegularFilesFromTheRest) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "PLAIN.TXT", "x");
  ASSERT_EQ(::mkdir((dir / "FOLDER").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("PLAIN.TXT", (dir / "TOFILE").c_str()), 0);
  ASSERT_EQ(::symlink("FOLDER", (dir / "TOFOLDER").c_str()), 0);
  ASSERT_EQ(::symlink("NOWHERE", (dir / "DANGLING").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0644), 0);
  PosixFileOps ops;
  std::vector<DirectoryItem> items;
  ASSERT_EQ(ops.list_directory(dir.path(), items), 0);
  std::map<std::string, bool> regular;
  // Keyed by name because a directory is listed in no fixed order. Comparing the whole map also
  // catches entries that should not be there, such as "." and "..".
  for (const DirectoryItem& item : items) regular[item.name] = item.regular;
  EXPECT_EQ(regular, (std::map<std::string, bool>{{"DANGLING", false},
                                                  {"FIFO", false},
                                                  {"FOLDER", false},
                                                  {"PLAIN.TXT", true},
                                                  {"TOFILE", true},
                                                  {"TOFOLDER", false}}));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(RenameNewTest, GivesTheFileAFreeName) {
  TempDir dir;
  PosixFileOps ops("", NameRule::kExact);
  write_file(dir / "from", "new");
  EXPECT_EQ(ops.rename_new(dir / "from", dir / "to"), 0);
  EXPECT_FALSE(file_exists(dir / "from"));
  EXPECT_EQ(read_file(dir / "to"), "new");
}

// A plain POSIX rename would replace "to" without a word. Replacement::commit relies on EEXIST
// here, both to keep a taken name and to go on to its check for an empty file.
TEST(RenameNewTest, NeverReplacesWhatHasTheName) {
  TempDir dir;
  PosixFileOps ops("", NameRule::kExact);
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  EXPECT_EQ(ops.rename_new(dir / "from", dir / "to"), EEXIST);
  EXPECT_EQ(read_file(dir / "from"), "new");
  EXPECT_EQ(read_file(dir / "to"), "old");
}

}  // namespace
}  // namespace platform
