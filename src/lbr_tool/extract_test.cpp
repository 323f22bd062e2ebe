// lbr extract and expand with file operations that fail: every operation
// of a run failing in turn, coming up short, or the process ending right
// after it. Whatever happens, a file under its real name is whole and
// right, no temporary file is left behind by a run that goes on, and a
// failure is told and ends the run with status 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lbr_tool/tool.h"
#include "platform/posix_file_ops.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"
#include "support/temporary_names.h"

namespace {
using namespace testing_support;

using Ran = InProcessRun;

// Every run at the same moment.
Ran run_lbr(platform::FileOps& files, std::vector<std::string> args) {
  return run_lbr_in_process(files, FixedClock(2020, 1, 2, 3, 4, 6), std::move(args));
}

// What extract writes from the library, by file name.
std::map<std::string, std::string> expected_files() {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += char((i * 13) & 0xFF);
  return {{"HELLO.TXT", "Hello, world\n"},
          {"notes.txt", "Some notes, squeezed\n"},
          {"DATA.BIN", data}};
}

std::string library() {
  std::map<std::string, std::string> files = expected_files();
  FixtureLibrary layout;
  FixtureMember hello{dir_form("HELLO.TXT"), files["HELLO.TXT"]};
  hello.changed_date = day_number(1991, 5, 6);
  FixtureMember notes{dir_form("NOTES.TQT"), squeezed("notes.txt", files["notes.txt"])};
  FixtureMember data{dir_form("DATA.BIN"), files["DATA.BIN"]};
  layout.members = {hello, notes, data};
  return build_library(layout);
}

class ExtractFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    write_file(dir_ / "LIB.LBR", library());
    ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  }
  std::vector<std::string> args() const {
    return {"extract", "-C", dir_ / "out", dir_ / "LIB.LBR"};
  }
  // Every file under its real name is whole and right; how many there are.
  size_t check_written(const std::string& fault, bool temporaries_allowed) {
    std::map<std::string, std::string> expected = expected_files();
    size_t whole = 0;
    for (const std::string& name : list_dir(dir_ / "out")) {
      if (temporary_file_name(name)) {
        EXPECT_TRUE(temporaries_allowed) << fault << ": left " << name;
        ::unlink((dir_ / "out/" + name).c_str());
        continue;
      }
      EXPECT_EQ(expected.count(name), 1u) << fault << ": " << name;
      EXPECT_TRUE(read_file(dir_ / "out/" + name) == expected[name])
          << fault << ": " << name << " is not whole";
      ::unlink((dir_ / "out/" + name).c_str());
      ++whole;
    }
    EXPECT_TRUE(read_file(dir_ / "LIB.LBR") == library()) << fault;
    return whole;
  }
  platform::PosixFileOps files_{"", platform::NameRule::kExact};
  TempDir dir_;
};

TEST_F(ExtractFaults, ACleanRunWritesEveryFile) {
  Ran r = run_lbr(files_, args());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mtime_of(dir_ / "out/HELLO.TXT"), utc_seconds(1991, 5, 6));
  EXPECT_EQ(check_written("none", false), 3u);
}

// New files are flushed with their folder, once, at the end of the run; a
// file that replaces another is flushed itself before it takes its place.
TEST_F(ExtractFaults, FlushesTheFolderOnceAndOnlyReplacingFiles) {
  FaultyFileOps fresh(files_);
  ASSERT_EQ(run_lbr(fresh, args()).status, 0);
  EXPECT_EQ(fresh.count(Op::kSync), 0);
  EXPECT_EQ(fresh.count(Op::kSyncFolder), 1);

  write_file(dir_ / "out/HELLO.TXT", "old");  // the others stay from the first run
  std::vector<std::string> forced = args();
  forced.insert(forced.begin() + 1, "-f");
  FaultyFileOps replacing(files_);
  Ran r = run_lbr(replacing, forced);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(replacing.count(Op::kSync), 3);
  EXPECT_EQ(replacing.count(Op::kSyncFolder), 1);
  EXPECT_EQ(check_written("replacing", false), 3u);
}

TEST_F(ExtractFaults, EveryFailingOperationIsToldAndLeavesNoHalfFile) {
  FaultyFileOps counted(files_);
  run_lbr(counted, args());
  check_written("counting", false);
  for (int op = 0; op < int(Op::kCount); ++op) {
    for (int n = 1; n <= counted.count(Op(op)); ++n) {
      std::string fault = std::string(op_name(Op(op))) + " " + std::to_string(n);
      FaultyFileOps faulty(files_);
      faulty.fail_nth(Op(op), n);
      Ran r = run_lbr(faulty, args());
      // A temporary file stays only when removing it is what failed.
      size_t whole = check_written(fault, Op(op) == Op::kRemove);
      if (whole < 3 || Op(op) == Op::kSetStamp || Op(op) == Op::kSyncFolder) {
        EXPECT_EQ(r.status, 1) << fault;
        EXPECT_NE(r.err, "") << fault;
      }
      if (r.status == 0) {
        EXPECT_EQ(whole, 3u) << fault << ": " << r.err;
      }
    }
  }
}

TEST_F(ExtractFaults, AFullDiskStopsTheRunAndLeavesNothingHalfWritten) {
  FaultyFileOps faulty(files_);
  faulty.short_nth(Op::kWrite, 1);
  Ran r = run_lbr(faulty, args());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + dir_ / "out/HELLO.TXT" + ": cannot write: No space left on device\n");
  EXPECT_EQ(check_written("short write", false), 0u);
}

TEST_F(ExtractFaults, AReadOfTheLibraryThatFailsEndsItsExtraction) {
  FaultyFileOps counted(files_);
  run_lbr(counted, args());
  check_written("counting", false);
  FaultyFileOps faulty(files_);
  faulty.fail_nth(Op::kRead, counted.count(Op::kRead));  // the last read
  Ran r = run_lbr(faulty, args());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + dir_ / "LIB.LBR" + ": cannot read: Input/output error\n");
  EXPECT_EQ(check_written("last read", false), 2u);
}

TEST_F(ExtractFaults, ARunThatEndsAbruptlyLeavesOnlyWholeFiles) {
  FaultyFileOps counted(files_);
  run_lbr(counted, args());
  check_written("counting", false);
  for (int k = 1; k <= counted.total(); ++k) {
    int status = run_forked([&] {
      FaultyFileOps faulty(files_);
      faulty.crash_after(k);
      return run_lbr(faulty, args()).status;
    });
    std::string fault = "end after operation " + std::to_string(k);
    check_written(fault, true);
    if (k < counted.total()) {
      EXPECT_EQ(status, 99) << fault;
    }
  }
}

TEST_F(ExtractFaults, ExpandOfAFileLeavesNothingHalfWrittenWhenAnOperationFails) {
  write_file(dir_ / "NOTES.TQT", squeezed("notes.txt", expected_files()["notes.txt"]));
  std::vector<std::string> expand = {"expand", "-C", dir_ / "out", dir_ / "NOTES.TQT"};
  FaultyFileOps counted(files_);
  EXPECT_EQ(run_lbr(counted, expand).status, 0);
  check_written("counting", false);
  for (int op = 0; op < int(Op::kCount); ++op) {
    for (int n = 1; n <= counted.count(Op(op)); ++n) {
      std::string fault = std::string(op_name(Op(op))) + " " + std::to_string(n);
      FaultyFileOps faulty(files_);
      faulty.fail_nth(Op(op), n);
      Ran r = run_lbr(faulty, expand);
      size_t whole = check_written(fault, Op(op) == Op::kRemove);
      if (whole == 0 || Op(op) == Op::kSetStamp || Op(op) == Op::kSyncFolder) {
        EXPECT_EQ(r.status, 1) << fault;
        EXPECT_NE(r.err, "") << fault;
      }
      if (r.status == 0) {
        EXPECT_EQ(whole, 1u) << fault << ": " << r.err;
      }
    }
  }
}

}  // namespace
