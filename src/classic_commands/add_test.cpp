// Add and update when the system fails it: writes that fail or come up
// short, read errors, a file whose date cannot be read, a file with no
// size, and a directory write-back that stops part-way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// The library is cut back to its length before the run, so the old
// advice to reorganize it is left out.
constexpr const char* kWriteError =
    "pemi: Error during file write to LIB.LBR,\n"
    "      disk is full, or no directory space.\n";

// ONE.TXT, TWO.TXT and SIX.TXT fill the first directory sector, so a new
// member's entry lies in the second.
std::string three_members(const std::string& tail = "") {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("ONE.TXT"), "first", 10, 20, 0, 0},
                    {dir_form("TWO.TXT"), std::string(200, 't'), 11, 21, 0, 0},
                    {dir_form("SIX.TXT"), "sixth", 12, 22, 0, 0}};
  return build_library(layout) + tail;
}

class AddFaults : public ::testing::Test {
 protected:
  InProcessRun add(const std::vector<std::string>& names,
                   platform::FileOps* ops,
                   const classic_cli::BuildSettings* build = nullptr) {
    std::vector<std::string> args = {"-u", "LIB"};
    args.insert(args.end(), names.begin(), names.end());
    InProcessOptions options;
    options.cwd = dir_.path();
    options.ops = ops;
    options.clock = &clock_;
    options.build = build;
    return run_in_process(args, options);
  }
  std::string library() const { return read_file(dir_ / "LIB.LBR"); }

  TempDir dir_;
  FixedClock clock_{2024, 3, 5, 10, 20, 31};
  FaultyFileOps faults_{testing_support::real_files()};
};

// The first name is added before the fault; it is lost with the directory
// write-back that the failed write skips, but nothing the library had is,
// and the file is cut back to the bytes it had.
struct AppendFault {
  const char* label;
  std::string tail;  // bytes past the last whole sector
  bool short_instead;
  int nth_write;
  const char* names_tried;
};
void PrintTo(const AppendFault& f, std::ostream* os) { *os << f.label; }

class AppendFaults : public AddFaults,
                     public ::testing::WithParamInterface<AppendFault> {};

TEST_P(AppendFaults, EndTheRunAndLeaveTheDirectoryAsItWas) {
  const AppendFault& f = GetParam();
  const std::string before = three_members(f.tail);
  write_file(dir_ / "LIB.LBR", before);
  write_file(dir_ / "A.TXT", std::string(128, 'a'));
  write_file(dir_ / "NEW.TXT", std::string(300, 'n'));
  if (f.short_instead)
    faults_.short_nth(Op::kWrite, f.nth_write);
  else
    faults_.fail_nth(Op::kWrite, f.nth_write);
  InProcessRun r = add({"A.TXT", "NEW.TXT", "LATER.TXT"}, &faults_);
  EXPECT_EQ(r.out, std::string(f.names_tried) + kWriteError);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(faults_.count(Op::kWrite), f.nth_write);
  const std::string after = library();
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_library(after).active.size(), 3u);
}

// File operations on which no file can be cut shorter.
class NoTruncateOps : public FaultyFileOps {
 public:
  using FaultyFileOps::FaultyFileOps;
  platform::Error truncate(platform::Handle, uint64_t) override { return EIO; }
};

// When the file cannot be cut back either, its end holds what no entry
// describes, and the old advice to reorganize is given.
TEST_F(AddFaults, AWriteFailureThatCannotBeCutBackAdvisesReorganizing) {
  const std::string before = three_members();
  write_file(dir_ / "LIB.LBR", before);
  write_file(dir_ / "A.TXT", std::string(300, 'a'));
  NoTruncateOps ops(testing_support::real_files());
  ops.short_nth(Op::kWrite, 1);
  InProcessRun r = add({"A.TXT"}, &ops);
  EXPECT_EQ(r.out, std::string("Adding new file A.TXT\n") + kWriteError +
                       "      Reorganize library to remove garbage at end.\n");
  EXPECT_EQ(r.status, 1);
  const std::string after = library();
  EXPECT_EQ(after.substr(0, before.size()), before);
  // Half of the one write of A.TXT's 300 bytes and its 84 pad bytes.
  EXPECT_EQ(after.size(), before.size() + 384 / 2);
}

// Writes: 1 A.TXT's data, 2 NEW.TXT's data with its pad bytes (a member
// smaller than a buffer load goes out in one write); with a torn end, the
// first add begins by padding the library to a sector boundary.
constexpr const char* kBoth = "Adding new file A.TXT\nAdding new file NEW.TXT\n";
INSTANTIATE_TEST_SUITE_P(
    Add, AppendFaults,
    ::testing::Values(
        AppendFault{"ShortDataAndPad", "", true, 2, kBoth},
        AppendFault{"FailedDataAndPad", "", false, 2, kBoth},
        AppendFault{"ShortBoundaryPad", "xy", true, 1,
                    "Adding new file A.TXT\n"},
        AppendFault{"FailedBoundaryPad", "xy", false, 1,
                    "Adding new file A.TXT\n"}),
    [](const ::testing::TestParamInfo<AppendFault>& info) {
      return std::string(info.param.label);
    });

// Reads: 1 and 2 the directory, 3 and 4 A.TXT, 5 the first buffer load of
// SIX.TXT, 6 its second.
TEST_F(AddFaults, AReadErrorDropsThatMemberAndKeepsTheOneItWouldReplace) {
  const std::string before = three_members();
  write_file(dir_ / "LIB.LBR", before);
  write_file(dir_ / "A.TXT", std::string(128, 'a'));
  write_file(dir_ / "SIX.TXT", std::string(60000, 's'));
  write_file(dir_ / "LATER.TXT", "later");
  faults_.fail_nth(Op::kRead, 6);
  InProcessRun r = add({"A.TXT", "SIX.TXT", "LATER.TXT"}, &faults_);
  EXPECT_EQ(r.out,
            "Adding new file A.TXT\nUpdating existing file SIX.TXT\n"
            "Cant add SIX.TXT: read error: Input/output error\n");
  EXPECT_EQ(r.status, 1);
  const std::string after = library();
  ReadLibrary lib = read_library(after);
  EXPECT_TRUE(lib.directory_crc_ok);
  ASSERT_EQ(lib.active.size(), 4u);
  EXPECT_EQ(lib.active[2].data, "sixth");
  EXPECT_EQ(lib.active[3].entry.name, "A       TXT");
  EXPECT_EQ(lib.active[3].data, std::string(128, 'a'));
  // The first load of SIX.TXT is cut away again: the file ends with A.TXT.
  EXPECT_EQ(after.size(), before.size() + 128);
}

TEST_F(AddFaults, AFileDateThatCannotBeReadEndsTheRunWithoutAWriteBack) {
  for (const classic_cli::BuildSettings* build :
       {&classic_cli::pamu_settings(), &classic_cli::pemi_settings()}) {
    SCOPED_TRACE(build->texts.program_name);
    const std::string before = three_members();
    write_file(dir_ / "LIB.LBR", before);
    write_file(dir_ / "A.TXT", "a");
    FaultyFileOps faults(testing_support::real_files());
    faults.fail_nth(Op::kGetStamp, 1);
    InProcessRun r = add({"A.TXT"}, &faults, build);
    EXPECT_EQ(r.out, std::string("Adding new file A.TXT\n") +
                         build->texts.program_name + ": Error getting filestamp.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(library().substr(0, 256), before.substr(0, 256));
  }
}

// Writes: 1 the data, 2 its pad, 3 the directory, cut after its first
// sector: that sector marks ONE.TXT deleted while the entry of its
// successor, in the second sector, is not written.
TEST_F(AddFaults, AShortDirectoryWriteBackPutsTheDirectoryAsReadBack) {
  const std::string before = three_members();
  write_file(dir_ / "LIB.LBR", before);
  write_file(dir_ / "ONE.TXT", "first, revised");
  // The directory goes out in the last write of a run that meets no fault.
  int directory_write = 0;
  {
    TempDir clean;
    write_file(clean / "LIB.LBR", before);
    write_file(clean / "ONE.TXT", "first, revised");
    FaultyFileOps counted(testing_support::real_files());
    InProcessOptions options;
    options.cwd = clean.path();
    options.ops = &counted;
    options.clock = &clock_;
    ASSERT_EQ(run_in_process({"-u", "LIB", "ONE.TXT"}, options).status, 0);
    directory_write = counted.count(Op::kWrite);
  }
  faults_.short_nth(Op::kWrite, directory_write);
  InProcessRun r = add({"ONE.TXT"}, &faults_);
  EXPECT_EQ(r.out,
            "Updating existing file ONE.TXT\n"
            "LBR close error: library may be trashed\n");
  EXPECT_EQ(r.status, 1);
  // The sector read back is written once more.
  EXPECT_EQ(faults_.count(Op::kWrite), directory_write + 1);
  const std::string after = library();
  EXPECT_EQ(after.substr(0, before.size()), before);
  ReadLibrary lib = read_library(after);
  ASSERT_EQ(lib.active.size(), 3u);
  EXPECT_EQ(lib.active[0].data, "first");
  EXPECT_TRUE(lib.active[0].crc_ok);
}

// A new library whose directory cannot be written is not made: the adds
// are not tried, and neither the library nor its temporary file is left,
// whether the write failed at once or part-way.
TEST_F(AddFaults, ANewLibraryWhoseDirectoryWriteFailsIsNotMade) {
  for (bool short_instead : {false, true}) {
    SCOPED_TRACE(short_instead ? "short" : "failed");
    TempDir dir;
    write_file(dir / "A.TXT", "a");
    FaultyFileOps faults(testing_support::real_files());
    if (short_instead)
      faults.short_nth(Op::kWrite, 1);
    else
      faults.fail_nth(Op::kWrite, 1);
    InProcessOptions options;
    options.cwd = dir.path();
    options.ops = &faults;
    options.input = "3\n";
    InProcessRun r = run_in_process({"-u", "LIB", "A.TXT"}, options);
    EXPECT_EQ(r.out, "Number of slots (3 - 255, 0 to abort): "
                     "LBR close error: library may be trashed\n"
                     "Error: cant create new directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(faults.count(Op::kWrite), 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"A.TXT"});
  }
}

// A missing library made by add, under a fault on the way: what the run
// says, and what the folder holds after it. The new library has its name
// only once its empty directory is written and flushed; the members are
// then added as to any library, and a run that stops part-way keeps the
// ones added before, as it does in a library that was there.
struct NewLibraryFault {
  const char* label;
  Op op;
  int nth;  // 0: no fault
  platform::Error error;
  const char* out;  // after the prompt; the temporary file shown as TEMP
  std::vector<std::string> members;  // what LIB.LBR holds; {"-"}: no LIB.LBR
};
void PrintTo(const NewLibraryFault& f, std::ostream* os) { *os << f.label; }

class NewLibraryFaults : public ::testing::TestWithParam<NewLibraryFault> {};

// Operations of a clean run: open 1 finds no library; final_name 1, create
// 1 and lock 1 make the temporary file; writes 1 and 2 its directory, at
// the making and at the commit; sync 1, then rename 1 puts it in place.
// Writes 3 and 4 are the data of A.TXT and B.TXT, of one sector each.
TEST_P(NewLibraryFaults, LeaveNoLibraryOrAWholeOne) {
  const NewLibraryFault& f = GetParam();
  TempDir dir;
  write_file(dir / "A.TXT", std::string(128, 'a'));
  write_file(dir / "B.TXT", std::string(128, 'b'));
  Recorder ops(testing_support::real_files());
  if (f.nth != 0) ops.fail_nth(f.op, f.nth, f.error);
  InProcessOptions options;
  options.cwd = dir.path();
  options.ops = &ops;
  options.input = "3\n";
  InProcessRun r = run_in_process({"-u", "LIB", "A.TXT", "B.TXT", "C.TXT"}, options);
  EXPECT_EQ(with_temporary_named(r.out, ops),
            std::string("Number of slots (3 - 255, 0 to abort): ") + f.out);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> left = {"A.TXT", "B.TXT"};
  if (f.members != std::vector<std::string>{"-"}) left.push_back("LIB.LBR");
  EXPECT_EQ(list_dir(dir.path()), left) << "no temporary file is left";
  if (left.size() == 2) return;
  const std::string bytes = read_file(dir / "LIB.LBR");
  ReadLibrary lib = read_library(bytes);
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.entries.size(), 4u);
  std::vector<std::string> names;
  for (const ReadMember& m : lib.active) {
    names.push_back(m.entry.name);
    EXPECT_TRUE(m.crc_ok) << m.entry.name;
    EXPECT_EQ(m.data, std::string(128, char(std::tolower(m.entry.name[0]))));
  }
  EXPECT_EQ(names, f.members);
  EXPECT_EQ(bytes.size(), 128u * (1 + lib.active.size())) << "nothing past the members";
}

constexpr const char* kNotMade = "Error: cant create new directory\n";
constexpr const char* kBothAdded = "Adding new file A.TXT\nAdding new file B.TXT\n";
const std::vector<std::string> kNoLibrary = {"-"};

INSTANTIATE_TEST_SUITE_P(
    Add, NewLibraryFaults,
    ::testing::Values(
        NewLibraryFault{"TheThirdFileMissingKeepsTheFirstTwo", Op::kCount, 0, 0,
                        "Adding new file A.TXT\nAdding new file B.TXT\n"
                        "Adding new file C.TXT\nCant find C.TXT\n",
                        {"A       TXT", "B       TXT"}},
        NewLibraryFault{"NoTemporaryFile", Op::kCreate, 1, EACCES, kNotMade, kNoLibrary},
        NewLibraryFault{"ItsLockRefused", Op::kLock, 1, ENOLCK, kNotMade, kNoLibrary},
        NewLibraryFault{"ItsDirectoryNotWrittenAtTheCommit", Op::kWrite, 2, EIO,
                        "LBR close error: library may be trashed\n"
                        "Error: cant create new directory\n",
                        kNoLibrary},
        NewLibraryFault{"ItsFlushFailed", Op::kSync, 1, EIO,
                        "Error: cannot flush TEMP: Input/output error\n"
                        "Error: cant create new directory\n",
                        kNoLibrary},
        NewLibraryFault{"ItsRenameRefused", Op::kRename, 1, EACCES,
                        "Error: cannot rename TEMP to LIB.LBR: Permission denied\n"
                        "Error: cant create new directory\n",
                        kNoLibrary},
        NewLibraryFault{"TheNewLibraryNotReopened", Op::kOpen, 2, EMFILE,
                        "Error: cannot open LIB.LBR: Too many open files\n"
                        "Error: cant create new directory\n",
                        {}},
        NewLibraryFault{"AWriteOfTheSecondFileFailed", Op::kWrite, 4, ENOSPC,
                        "Adding new file A.TXT\nAdding new file B.TXT\n"
                        "pemi: Error during file write to LIB.LBR,\n"
                        "      disk is full, or no directory space.\n",
                        {}}),
    [](const ::testing::TestParamInfo<NewLibraryFault>& info) {
      return std::string(info.param.label);
    });

// A new library's folder is flushed once the library is made, so that its
// name lasts; one that cannot be is told, and the adds go on.
TEST_F(AddFaults, TheFolderOfANewLibraryIsFlushed) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the flush fails" : "the flush works");
    TempDir dir;
    write_file(dir / "A.TXT", "a");
    FaultyFileOps faults(testing_support::real_files());
    if (fails) faults.fail_nth(Op::kSyncFolder, 1);
    InProcessOptions options;
    options.cwd = dir.path();
    options.ops = &faults;
    options.input = "3\n";
    InProcessRun r = run_in_process({"-u", "LIB", "A.TXT"}, options);
    EXPECT_EQ(r.out, std::string("Number of slots (3 - 255, 0 to abort): ") +
                         (fails ? "Error: cannot flush the folder of LIB.LBR: "
                                  "Input/output error\n"
                                : "") +
                         "Adding new file A.TXT\n");
    EXPECT_EQ(r.status, fails ? 1 : 0);
    EXPECT_EQ(faults.count(Op::kSyncFolder), 1);
    ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
    ASSERT_EQ(lib.active.size(), 1u);
    EXPECT_EQ(lib.active[0].data, "a");
  }
}

// File operations that know no file's size, as for files the system
// cannot size in advance.
class NoSizeOps : public FaultyFileOps {
 public:
  using FaultyFileOps::FaultyFileOps;
  platform::Error info(platform::Handle h, platform::FileInfo& out) override {
    platform::Error r = FaultyFileOps::info(h, out);
    out.size = 0;
    return r;
  }
};

TEST_F(AddFaults, AFileThatOutgrowsAMemberWhileCopiedIsDropped) {
  const std::string before = three_members();
  write_file(dir_ / "LIB.LBR", before);
  write_file(dir_ / "HUGE.DAT", "");
  ASSERT_EQ(::truncate((dir_ / "HUGE.DAT").c_str(), off_t(65536) * 128), 0);
  NoSizeOps ops(testing_support::real_files());
  InProcessRun r = add({"HUGE.DAT"}, &ops);
  EXPECT_EQ(r.out,
            "Adding new file HUGE.DAT\n"
            "Cant add HUGE.DAT: a member holds at most 65535 sectors "
            "(8388480 bytes)\n");
  EXPECT_EQ(r.status, 1);
  // What was copied before the file outgrew a member is cut away again.
  const std::string after = library();
  EXPECT_EQ(after.size(), before.size());
  ReadLibrary lib = read_library(after);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.active.size(), 3u);
}

}  // namespace
