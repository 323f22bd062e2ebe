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

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode) : 0;
}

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

// Each case runs twice: with the new files made unnamed and the folders
// held open where the system offers it (true), and with named temporary
// files in folders named by their paths.
class ExtractFaults : public ::testing::TestWithParam<bool> {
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
  // File operations over the real ones that fail on demand.
  FaultyFileOps ops() {
    FaultyFileOps f(files_);
    if (GetParam()) {
      f.offer_unnamed_files();
      f.offer_open_folders();
    }
    return f;
  }
  // An unnamed new file leaves no temporary file even when the run ends
  // abruptly.
  bool temporaries_may_stay() const { return !GetParam(); }
  platform::PosixFileOps files_{"", platform::NameRule::kExact};
  TempDir dir_;
};

TEST_P(ExtractFaults, ACleanRunWritesEveryFile) {
  Ran r = run_lbr(files_, args());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mtime_of(dir_ / "out/HELLO.TXT"), utc_seconds(1991, 5, 6));
  EXPECT_EQ(check_written("none", false), 3u);
}

// New files are flushed with their folder, once, at the end of the run;
// files that replace others are on disk before they take their places.
TEST_P(ExtractFaults, FlushesTheFolderOnceAndOnlyReplacingFiles) {
  FaultyFileOps fresh = ops();
  ASSERT_EQ(run_lbr(fresh, args()).status, 0);
  EXPECT_EQ(fresh.count(Op::kSync), 0);
  EXPECT_EQ(fresh.count(Op::kSyncFolder), 1);

  write_file(dir_ / "out/HELLO.TXT", "old");  // the others stay from the first run
  std::vector<std::string> forced = args();
  forced.insert(forced.begin() + 1, "-f");
  FaultyFileOps replacing = ops();
  Ran r = run_lbr(replacing, forced);
  EXPECT_EQ(r.status, 0) << r.err;
  // Files that replace others are flushed together: one flush of their
  // file system, no flush of each.
  EXPECT_EQ(replacing.count(Op::kSync), 0);
  EXPECT_EQ(replacing.count(Op::kSyncFileSystem), 1);
  EXPECT_EQ(replacing.count(Op::kSyncFolder), 1);
  EXPECT_EQ(check_written("replacing", false), 3u);
}

TEST_P(ExtractFaults, EveryFailingOperationIsToldAndLeavesNoHalfFile) {
  FaultyFileOps counted = ops();
  run_lbr(counted, args());
  check_written("counting", false);
  for (int op = 0; op < int(Op::kCount); ++op) {
    for (int n = 1; n <= counted.count(Op(op)); ++n) {
      std::string fault = std::string(op_name(Op(op))) + " " + std::to_string(n);
      FaultyFileOps faulty = ops();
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

TEST_P(ExtractFaults, AFullDiskStopsTheRunAndLeavesNothingHalfWritten) {
  FaultyFileOps faulty = ops();
  faulty.short_nth(Op::kWrite, 1);
  Ran r = run_lbr(faulty, args());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + dir_ / "out/HELLO.TXT" + ": cannot write: No space left on device\n" +
                       "lbr: " + dir_ / "LIB.LBR" +
                       ": total: 0 written, 1 not written, 2 not reached (the run stopped)\n");
  EXPECT_EQ(check_written("short write", false), 0u);
}

TEST_P(ExtractFaults, AReadOfTheLibraryThatFailsEndsItsExtraction) {
  FaultyFileOps counted = ops();
  run_lbr(counted, args());
  check_written("counting", false);
  FaultyFileOps faulty = ops();
  faulty.fail_nth(Op::kRead, counted.count(Op::kRead));  // the last read
  Ran r = run_lbr(faulty, args());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + dir_ / "LIB.LBR" + ": cannot read: Input/output error\n");
  EXPECT_EQ(check_written("last read", false), 2u);
}

TEST_P(ExtractFaults, ARunThatEndsAbruptlyLeavesOnlyWholeFiles) {
  FaultyFileOps counted = ops();
  run_lbr(counted, args());
  check_written("counting", false);
  for (int k = 1; k <= counted.total(); ++k) {
    int status = run_forked([&] {
      FaultyFileOps faulty = ops();
      faulty.crash_after(k);
      return run_lbr(faulty, args()).status;
    });
    std::string fault = "end after operation " + std::to_string(k);
    check_written(fault, temporaries_may_stay());
    if (k < counted.total()) {
      EXPECT_EQ(status, 99) << fault;
    }
  }
}

TEST_P(ExtractFaults, ExpandOfAFileLeavesNothingHalfWrittenWhenAnOperationFails) {
  write_file(dir_ / "NOTES.TQT", squeezed("notes.txt", expected_files()["notes.txt"]));
  std::vector<std::string> expand = {"expand", "-C", dir_ / "out", dir_ / "NOTES.TQT"};
  FaultyFileOps counted = ops();
  EXPECT_EQ(run_lbr(counted, expand).status, 0);
  check_written("counting", false);
  for (int op = 0; op < int(Op::kCount); ++op) {
    for (int n = 1; n <= counted.count(Op(op)); ++n) {
      std::string fault = std::string(op_name(Op(op))) + " " + std::to_string(n);
      FaultyFileOps faulty = ops();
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

// -f: a file replaced keeps its permissions (as pamu keeps them), a new
// one gets what any new file of the user's gets.
TEST_P(ExtractFaults, AReplacedFileKeepsItsPermissions) {
  write_file(dir_ / "out/HELLO.TXT", "the old hello, longer than the new one\n");
  write_file(dir_ / "out/DATA.BIN", "old data");
  ASSERT_EQ(::chmod((dir_ / "out/HELLO.TXT").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir_ / "out/DATA.BIN").c_str(), 0750), 0);
  std::vector<std::string> forced = args();
  forced.insert(forced.begin() + 1, "-f");
  FaultyFileOps replacing = ops();
  mode_t saved = ::umask(027);
  Ran r = run_lbr(replacing, forced);
  ::umask(saved);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(dir_ / "out/HELLO.TXT"), uint32_t(S_IFREG | 0600));
  EXPECT_EQ(mode_of(dir_ / "out/DATA.BIN"), uint32_t(S_IFREG | 0750));
  EXPECT_EQ(mode_of(dir_ / "out/notes.txt"), uint32_t(S_IFREG | 0640));
  EXPECT_EQ(replacing.count(Op::kCreateUnnamed), GetParam() ? 3 : 0);
  EXPECT_EQ(check_written("replacing", false), 3u);
}

// Notes when the files were flushed as a group: the operation's number.
class NotesGroupFlush : public FaultyFileOps {
 public:
  explicit NotesGroupFlush(platform::FileOps& inner) : FaultyFileOps(inner) {}
  platform::Error sync_file_system(platform::Handle h) override {
    flushed_at = total() + 1;
    return FaultyFileOps::sync_file_system(h);
  }
  int flushed_at = 0;
};

// -f over every file a first run wrote, ended abruptly after each
// operation: until the new files are flushed together every old file is
// as it was; after, each file is its old bytes or its new ones, whole.
TEST_P(ExtractFaults, AReplacingRunEndedAnywhereLeavesEachFileOldOrNew) {
  std::map<std::string, std::string> expected = expected_files();
  auto lay_out_old = [&] {
    for (const auto& f : expected) write_file(dir_ / ("out/" + f.first), "old " + f.first);
  };
  std::vector<std::string> forced = args();
  forced.insert(forced.begin() + 1, "-f");
  lay_out_old();
  NotesGroupFlush counted(files_);
  if (GetParam()) {
    counted.offer_unnamed_files();
    counted.offer_open_folders();
  }
  ASSERT_EQ(run_lbr(counted, forced).status, 0);
  ASSERT_GT(counted.flushed_at, 0);
  for (int k = 1; k < counted.total(); ++k) {
    lay_out_old();
    int status = run_forked([&] {
      FaultyFileOps crashing = ops();
      crashing.crash_after(k);
      return run_lbr(crashing, forced).status;
    });
    std::string fault = "end after operation " + std::to_string(k);
    EXPECT_EQ(status, 99) << fault;
    for (const auto& f : expected) {
      std::string held = read_file(dir_ / ("out/" + f.first));
      if (k <= counted.flushed_at) {
        EXPECT_EQ(held, "old " + f.first) << fault;
      } else {
        EXPECT_TRUE(held == "old " + f.first || held == f.second) << fault << ": " << f.first;
      }
    }
    for (const std::string& name : list_dir(dir_ / "out")) {
      if (expected.count(name) != 0) continue;
      EXPECT_TRUE(temporaries_may_stay() || k > counted.flushed_at) << fault << ": " << name;
      ::unlink((dir_ / ("out/" + name)).c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Made, ExtractFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unnamed" : "Named");
                         });

}  // namespace
