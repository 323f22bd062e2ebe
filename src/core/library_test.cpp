/*
 * Opens library files written to a temporary directory, and checks the result code, the console
 * text and the state the library is left in. Each opening case goes through open(), which builds a
 * new Library over a fault-injecting file layer and runs the commands' own open_and_tell, so core
 * and messages are tested together. The fixture keeps the file layer from one open() to the next,
 * so its counts and planned faults carry over until fresh_faults() replaces it. The cases at the
 * end open no file: they fill a directory in memory and check which slots are members and how
 * entries are counted.
 */
#include "core/library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "classic_cli/settings.h"
#include "classic_commands/run.h"
#include "support/case_names.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "platform/memory_file_ops.h"
#include "support/lbr_fixture.h"

namespace core {
namespace {

using testing_support::FaultyFileOps;
using testing_support::FixtureEntry;
using testing_support::Op;

constexpr int kOpened = 1;
constexpr int kMissing = -1;
constexpr int kNotALibrary = -2;

// The default 0 is none of the three codes, so a result that was not set matches no expectation.
struct Opened {
  int result = 0;  // kOpened, kMissing or kNotALibrary
  std::string out;
  bool failure_noted = false;
};

// Opens through the core and tells the result as the commands do, so that
// each case shows the code and the message the user sees.
class OpenLibraryTest : public ::testing::Test {
 protected:
  // Forms the path but creates no file; the missing-file case relies on that.
  void SetUp() override { name_ = dir_ / "T.LBR"; }

  Opened open(Access access = Access::kReadOnly) {
    testing_support::CaptureConsole console(std::nullopt);
    classic_commands::Run run(*faulty_, console, clock_, classic_cli::pamu_settings().texts);
    // Replaces the library of an earlier open(), which is destroyed here and not when that call
    // returns. Until then a test can still look at its handle and directory.
    lib_.emplace(*faulty_, clock_);
    run.library_name = name_;
    OpenResult r = classic_commands::open_and_tell(run, *lib_, access);
    Opened o;
    // Whatever is neither opened nor missing becomes kNotALibrary, so a file the system refuses to
    // open falls under the same code as one with bad contents. The cases tell the two apart by the
    // message.
    o.result = r.opened() ? kOpened : r.status == OpenStatus::kMissing ? kMissing
                                                                      : kNotALibrary;
    o.out = console.out;
    o.failure_noted = run.failed;
    return o;
  }
  Opened open_bytes(const std::string& bytes) {
    testing_support::write_file(name_, bytes);
    return open();
  }
  Library& library() { return *lib_; }

  testing_support::TempDir dir_;
  std::string name_;
  FaultyFileOps& faults() { return *faulty_; }
  // Counts and faults start again from nothing.
  void fresh_faults() { faulty_.emplace(testing_support::real_files()); }

  platform::SystemClock clock_;
  std::optional<FaultyFileOps> faulty_{std::in_place,
                                       testing_support::real_files()};
  // Declared after the clock and the file layer it is built on, so it is destroyed before them.
  // Keep this order.
  std::optional<Library> lib_;
};

// A valid library of the given number of directory sectors, with members
// and a true directory CRC.
std::string library_of(int sectors) {
  // One sector holds four entries of 32 bytes: the directory's own and two members fit with one to
  // spare, so 1 is the smallest count that works.
  testing_support::FixtureLibrary layout;
  layout.directory_sectors = sectors;
  layout.members.push_back({"FOO     C  ", "hello", 0, 0, 0, 0});
  layout.members.push_back({"BAR     TXT", std::string(300, 'b'), 0, 0, 0, 0});
  return testing_support::build_library(layout);
}

// Low byte first, as the directory stores its numbers: 0x4000 is written as 00 40. The string must
// already reach past at + 1.
void put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = char(value & 0xFF);
  bytes[at + 1] = char(value >> 8);
}

TEST_F(OpenLibraryTest, OpensAValidLibraryReadOnlyWithItsWholeDirectory) {
  std::string bytes = library_of(2);
  Opened o = open_bytes(bytes);
  Library& lib = library();
  EXPECT_EQ(o.result, kOpened);
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(o.failure_noted);
  // Two sectors of 128 bytes, at 32 bytes an entry, make 256 / 32 = 8 entries.
  EXPECT_EQ(lib.entry_count, 8);
  EXPECT_EQ(lib.directory_crc_present, 1);
  EXPECT_EQ(std::memcmp(lib.directory.bytes(), bytes.data(), 8 * 32), 0);
  ASSERT_NE(lib.handle(), platform::kNoHandle);
  EXPECT_EQ(::fcntl(lib.handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
  int64_t at = 0;
  // A seek of 0 from the current position moves nothing and gives the offset. It goes through the
  // real file layer, outside the one that injects faults.
  EXPECT_EQ(testing_support::real_files().seek(lib.handle(), 0,
                                               platform::Whence::kCurrent, at),
            0);
  EXPECT_EQ(at, 8 * 32) << "the position stands just behind the directory";
}

TEST_F(OpenLibraryTest, ReadWriteAccessOpensForWriting) {
  testing_support::write_file(name_, library_of(1));
  ASSERT_EQ(open(Access::kReadWrite).result, kOpened);
  EXPECT_EQ(::fcntl(library().handle(), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(OpenLibraryTest, MissingFileIsMissingWithoutAMessage) {
  Opened o = open();
  EXPECT_EQ(o.result, kMissing);
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(o.failure_noted);
  EXPECT_EQ(library().handle(), platform::kNoHandle);
}

// An empty file holds nothing and counts as missing; any other file
// shorter than one entry is refused as no library, so that add never
// writes a library over it.
TEST_F(OpenLibraryTest, FilesShorterThanOneEntryAreNoLibraryAndClosedAgain) {
  std::string head = library_of(1).substr(0, 32);
  // Runs through each length from 0 to 31 bytes, all cut from a valid entry 0, so that the length
  // alone is the reason for refusal.
  for (size_t size = 0; size < 32; ++size) {
    fresh_faults();
    Opened o = open_bytes(head.substr(0, size));
    EXPECT_EQ(o.result, size == 0 ? kMissing : kNotALibrary) << size << " bytes";
    EXPECT_EQ(o.out, size == 0 ? "" : name_ + " is not a Library.\n")
        << size << " bytes";
    EXPECT_EQ(o.failure_noted, size != 0) << size << " bytes";
    // Even the empty file, reported as missing, was opened and has to be closed. The count is for
    // this open alone because the counts restart in each round.
    EXPECT_EQ(faults().count(Op::kClose), 1) << size << " bytes";
    EXPECT_EQ(library().handle(), platform::kNoHandle);
  }
}

struct LengthCase {
  uint16_t sectors;
  int result;
  const char* message;  // %s: the library name
};
// GoogleTest finds this function through the argument's namespace, so it must stay in the same one
// as the type.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.sectors << " sectors"; }

class DirectoryLengthTest : public OpenLibraryTest,
                            public ::testing::WithParamInterface<LengthCase> {};

// Replaces the first %s and returns a text without one as it is, which the empty messages of the
// accepted lengths need.
std::string with_name(const char* format, const std::string& name) {
  std::string s = format;
  size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, name);
  return s;
}

TEST_P(DirectoryLengthTest, AcceptsUpTo64Sectors) {
  const LengthCase& c = GetParam();
  std::string bytes;
  if (c.sectors >= 1 && c.sectors <= 64) {
    bytes = library_of(c.sectors);
  } else {
    // The file is made longer than 65 sectors (71 * 128 = 9088 bytes against 8320), so that length
    // is not refused merely because the file ends too soon. The stored CRC no longer fits, yet no
    // CRC warning is expected: the length is judged first.
    bytes = library_of(1) + std::string(128 * 70, '\0');
    put16(bytes, 14, c.sectors);
  }
  Opened o = open_bytes(bytes);
  EXPECT_EQ(o.result, c.result);
  EXPECT_EQ(o.out, with_name(c.message, name_));
  EXPECT_EQ(o.failure_noted, c.result != kOpened);
  EXPECT_EQ(library().file.is_open(), c.result == kOpened)
      << "a file that is not a library is closed again at once";
  if (c.result == kOpened) {
    EXPECT_EQ(library().entry_count, c.sectors * 4);
  }
}

// Both sides of the limits are covered: 0 and 1, 64 and 65. At four entries a sector, 0x4000
// sectors would be 65536 entries, a count that wraps to 0 in 16 bits. Length 0 gets the message of
// a bad entry 0, not that of a directory too large.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DirectoryLengthTest,
    ::testing::Values(
        LengthCase{1, kOpened, ""}, LengthCase{2, kOpened, ""},
        LengthCase{63, kOpened, ""}, LengthCase{64, kOpened, ""},
        LengthCase{65, kNotALibrary,
                   "Directory error: %s is bad or not an LBR file\n"},
        LengthCase{0x4000, kNotALibrary,
                   "Directory error: %s is bad or not an LBR file\n"},
        LengthCase{0xFFFF, kNotALibrary,
                   "Directory error: %s is bad or not an LBR file\n"},
        LengthCase{0, kNotALibrary, "%s is not a Library.\n"}),
    testing_support::PrintedCaseName());

TEST_F(OpenLibraryTest, TheSizeTestComesBeforeTheEntryTests) {
  // Status, name and index are all wrong here as well, so the message shows which test came first.
  // The 10240 bytes again exceed the 8320 that 65 sectors take.
  std::string bytes(128 * 80, 'x');  // no entry at all
  put16(bytes, 14, 65);
  Opened o = open_bytes(bytes);
  EXPECT_EQ(o.result, kNotALibrary);
  EXPECT_EQ(o.out, "Directory error: " + name_ + " is bad or not an LBR file\n");
}

struct HeadCase {
  const char* what;
  size_t offset;  // byte of entry 0 to change
  // A std::string, because some cases contain zero bytes, at which a C string would end; those
  // cases pass their length explicitly.
  std::string bytes;
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.what; }

class NotALibraryTest : public OpenLibraryTest,
                        public ::testing::WithParamInterface<HeadCase> {};

TEST_P(NotALibraryTest, EntryZeroMustDescribeTheDirectory) {
  std::string bytes = library_of(1);
  // Entry 0 is judged before the CRC, so the stored CRC is left stale.
  bytes.replace(GetParam().offset, GetParam().bytes.size(), GetParam().bytes);
  Opened o = open_bytes(bytes);
  EXPECT_EQ(o.result, kNotALibrary) << GetParam().what;
  EXPECT_EQ(o.out, name_ + " is not a Library.\n") << GetParam().what;
  EXPECT_TRUE(o.failure_noted);
  EXPECT_FALSE(library().file.is_open()) << "closed again, and so unlocked";
}

// The offsets follow the entry's layout: status at 0, the eleven name bytes at 1 to 11, index at
// 12 and length at 14. Index 256 sets just the high byte, so a check of the low byte alone would
// let it through.
INSTANTIATE_TEST_SUITE_P(
    Heads, NotALibraryTest,
    ::testing::Values(HeadCase{"status 0xFF", 0, "\xFF"},
                      HeadCase{"status 0xFE", 0, "\xFE"},
                      HeadCase{"status 0x01", 0, "\x01"},
                      HeadCase{"name of zero bytes", 1, std::string(11, '\0')},
                      HeadCase{"a letter first", 1, "X"},
                      HeadCase{"a letter last", 11, "X"},
                      HeadCase{"index 1", 12, std::string("\x01\x00", 2)},
                      HeadCase{"index 256", 12, std::string("\x00\x01", 2)},
                      HeadCase{"length 0", 14, std::string("\x00\x00", 2)}),
    testing_support::PrintedCaseName());

TEST_F(OpenLibraryTest, DirectoryCutShortIsReported) {
  std::string two = library_of(2);
  // The directory claims 256 bytes. The sizes leave entry 0 alone, one whole sector, and all but
  // the last byte.
  for (size_t size : {32u, 128u, 255u}) {
    Opened o = open_bytes(two.substr(0, size));
    EXPECT_EQ(o.result, kNotALibrary) << size << " bytes";
    EXPECT_EQ(o.out, "Directory error: is " + name_ + " an LBR file?\n")
        << size << " bytes";
    EXPECT_TRUE(o.failure_noted);
    EXPECT_FALSE(library().file.is_open());
  }
  // With the directory complete the library opens, although no byte of its members' data is there:
  // opening does not look at that data.
  EXPECT_EQ(open_bytes(two.substr(0, 256)).result, kOpened);
}

TEST_F(OpenLibraryTest, StoredCrcZeroIsNeverTested) {
  std::string bytes = library_of(2);
  put16(bytes, 16, 0);
  // Overwrites entries 3 to 7 with arbitrary bytes. Entry 0 stays valid, since it is judged
  // whatever the CRC field says.
  for (size_t i = 32 * 3; i < 256; ++i) bytes[i] = char(i * 7);
  Opened o = open_bytes(bytes);
  EXPECT_EQ(o.result, kOpened);
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(o.failure_noted);
  EXPECT_EQ(library().directory_crc_present, 0);
}

TEST_F(OpenLibraryTest, CrcMismatchWarnsWithTheEntryCountAndOpens) {
  for (int sectors : {1, 2, 64}) {
    std::string bytes = library_of(sectors);
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is
    // signed, which would set all the high bits.
    uint16_t stored = uint16_t(uint8_t(bytes[16]) | uint8_t(bytes[17]) << 8);
    // Flipping one bit is sure to give a wrong CRC. It would give 0, which means no CRC is stored,
    // only if the true one were 0x0100.
    stored = uint16_t(stored ^ 0x0100);
    put16(bytes, 16, stored);
    Opened o = open_bytes(bytes);
    EXPECT_EQ(o.result, kOpened) << sectors;
    EXPECT_EQ(o.out, "Warning: Directory CRC error.\a\nDirectory seems to have " +
                         std::to_string(sectors * 4) + " entries.\n");
    EXPECT_TRUE(o.failure_noted) << "a warning makes the run end with 1";
    EXPECT_EQ(library().directory[0].crc, stored) << "the directory as read";
    EXPECT_EQ(library().directory_crc_present, 1);
  }
}

TEST_F(OpenLibraryTest, AnyChangedDirectoryByteFailsTheCrc) {
  std::string good = library_of(1);
  // Bytes 18 and 26 lie in entry 0 behind the fields that decide whether it is a library, 40 in
  // the first member's name, and 127 ends the sector, in the unused entry. The stored CRC at 16
  // and 17 is left alone.
  for (size_t at : {18u, 26u, 40u, 127u}) {
    std::string bytes = good;
    bytes[at] = char(bytes[at] ^ 0x20);
    Opened o = open_bytes(bytes);
    EXPECT_EQ(o.result, kOpened) << at;
    EXPECT_NE(o.out.find("Warning: Directory CRC error."), std::string::npos)
        << "byte " << at;
  }
}

TEST_F(OpenLibraryTest, ADirectoryOfThatNameIsNotMissing) {
  ASSERT_EQ(::mkdir(name_.c_str(), 0755), 0);
  Opened o = open();
  EXPECT_EQ(o.result, kNotALibrary);
  EXPECT_EQ(o.out, "Error: cannot open " + name_ + ": " +
                       std::strerror(EISDIR) + "\n");
  EXPECT_TRUE(o.failure_noted);
  EXPECT_EQ(library().handle(), platform::kNoHandle);
}

TEST_F(OpenLibraryTest, AFileThatCannotBeOpenedGivesOneLineWithTheReason) {
  testing_support::write_file(name_, library_of(1));
  faults().fail_nth(Op::kOpen, 1);
  Opened o = open();
  EXPECT_EQ(o.result, kNotALibrary);
  EXPECT_EQ(o.out, "Error: cannot open " + name_ + ": " +
                       std::strerror(EIO) + "\n");
  EXPECT_TRUE(o.failure_noted);
}

// A first read that fails leaves the file's contents unknown: it is
// reported with the system's reason, never taken for a missing library.
TEST_F(OpenLibraryTest, AFailedFirstReadIsReportedAndClosesTheFile) {
  testing_support::write_file(name_, library_of(1));
  // The first read fetches entry 0. Its failure gives the system's reason, while a failure of the
  // second, tested below, gives the directory message.
  faults().fail_nth(Op::kRead, 1);
  Opened o = open();
  EXPECT_EQ(o.result, kNotALibrary);
  // The C library's text for EIO written out, where the case above asks strerror for it; another C
  // library may word it differently.
  EXPECT_EQ(o.out, "Error: cannot open " + name_ + ": Input/output error\n");
  EXPECT_TRUE(o.failure_noted);
  EXPECT_EQ(faults().count(Op::kClose), 1);
  EXPECT_EQ(library().handle(), platform::kNoHandle);

  // A read that comes back short is read on to the end of what it asked for.
  fresh_faults();
  faults().short_nth(Op::kRead, 1);
  o = open();
  EXPECT_EQ(o.result, kOpened);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(library().entry_count, 4);
}

TEST_F(OpenLibraryTest, AFailedDirectoryReadIsReported) {
  testing_support::write_file(name_, library_of(2));
  // The second read fetches the directory. Its failure is told in the same words as a directory
  // cut short, without the system's reason.
  faults().fail_nth(Op::kRead, 2);
  Opened o = open();
  EXPECT_EQ(o.result, kNotALibrary);
  EXPECT_EQ(o.out, "Directory error: is " + name_ + " an LBR file?\n");

  // Without this the reads of the first open would still be counted, and the second read of the
  // next one would not be number 2.
  fresh_faults();
  faults().short_nth(Op::kRead, 2);
  o = open();
  EXPECT_EQ(o.result, kOpened);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(library().entry_count, 8);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// A directory image of eight entries: entry 0 the directory, then members
// and entries of every other status.
struct Statuses {
  Statuses() {
    lib.entry_count = 8;
    // 0x55 is none of the named statuses; the entry at slot 4 must count as neither member,
    // deleted nor empty.
    const uint8_t statuses[8] = {kStatusActive, kStatusDeleted, kStatusActive, kStatusEmpty,
                                 0x55,          kStatusActive,  kStatusDeleted, kStatusEmpty};
    for (int i = 0; i < 8; ++i) {
      lib.directory[i].status = statuses[i];
      // Lengths run from 1 to 8, one to each slot, so a total of sectors shows which entries went
      // into it.
      lib.directory[i].length = uint16_t(i + 1);
      lib.directory[i].pad_count = 0;
    }
  }
  platform::MemoryFileOps files;
  platform::SystemClock clock;
  // Must stay below files and clock: members are constructed in the order declared, and the
  // library takes both.
  Library lib{files, clock};
};

// Collects the slots in the order they are visited, so that the comparisons check order as well as
// content.
std::vector<int> slots_of(const Library& lib) {
  std::vector<int> slots;
  for (int slot : member_slots(lib)) slots.push_back(slot);
  return slots;
}

TEST(MemberSlots, AreTheActiveEntriesAfterTheDirectorysOwn) {
  Statuses s;
  // Slot 0 is active too, but it is the directory itself and is left out.
  EXPECT_EQ(slots_of(s.lib), (std::vector<int>{2, 5}));
  s.lib.directory[7].status = kStatusActive;
  s.lib.directory[1].status = kStatusActive;
  EXPECT_EQ(slots_of(s.lib), (std::vector<int>{1, 2, 5, 7})) << "the first and last entries";
}

TEST(MemberSlots, OfALibraryWithNoMemberOrNoDirectoryAreNone) {
  Statuses s;
  for (int i = 1; i < 8; ++i) s.lib.directory[i].status = kStatusEmpty;
  EXPECT_TRUE(slots_of(s.lib).empty());
  // Members start at slot 1, already past the end when the count is 0, so a walk that stopped only
  // on reaching the count exactly would run on.
  s.lib.entry_count = 0;
  EXPECT_TRUE(slots_of(s.lib).empty());
  s.lib.entry_count = 1;
  EXPECT_TRUE(slots_of(s.lib).empty());
}

TEST(EntryCounts, CountMembersApartFromTheDirectory) {
  Statuses s;
  EntryCounts counts = count_entries(s.lib);
  // Two members, two deleted and two empty make six of the eight entries; the directory's own and
  // the one with status 0x55 appear in no count.
  EXPECT_EQ(counts.members, 2u);
  EXPECT_EQ(counts.deleted, 2u);
  EXPECT_EQ(counts.empty, 2u);
  // Sectors of 128 bytes: the directory's 1, the members' 3 and 6.
  EXPECT_EQ(counts.bytes, uint32_t((1 + 3 + 6) * 128));
}

}  // namespace
}  // namespace core
