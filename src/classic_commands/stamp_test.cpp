// Stamp inside the process: the system refusing the new date, and the
// library opened for reading only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

std::string dated_library() {
  FixtureLibrary layout;
  layout.changed_date = 8036;  // 1 January 2000
  // Hours << 11, minutes << 5 and seconds / 2 packed together: 13, 45 and 15, which is 13:45:30.
  layout.changed_time = 0x6DAF;
  return build_library(layout);
}

// Runs "-s LIB" against the LIB.LBR in dir; a null build is passed on as it is, for tests that do
// not depend on which program runs.
InProcessRun stamp(const TempDir& dir, platform::FileOps* ops,
                   const classic_cli::BuildSettings* build = nullptr) {
  InProcessOptions options;
  options.cwd = dir.path();
  options.ops = ops;
  options.build = build;
  return run_in_process({"-s", "LIB"}, options);
}

TEST(StampFaults, ARefusedDateEndsTheRunWithStatusOneInBothPrograms) {
  for (const classic_cli::BuildSettings* build :
       {&classic_cli::pamu_settings(), &classic_cli::pemi_settings()}) {
    SCOPED_TRACE(build->texts.program_name);
    TempDir dir;
    write_file(dir / "LIB.LBR", dated_library());
    // A known old time set beforehand, different from the directory's date, lets the last check
    // show that the refused stamp left the file's time alone.
    set_mtime(dir / "LIB.LBR", 1000000000);
    FaultyFileOps faults(testing_support::real_files());
    faults.fail_nth(Op::kSetStamp, 1);
    InProcessRun r = stamp(dir, &faults, build);
    EXPECT_EQ(r.out, "pemi: Error setting filestamp\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mtime_of(dir / "LIB.LBR"), 1000000000);
  }
}

// Records the mode of every open.
class OpenRecorder : public FaultyFileOps {
 public:
  using FaultyFileOps::FaultyFileOps;
  platform::Error open(const std::string& name, platform::OpenMode mode,
                       platform::Handle& out) override {
    // Recorded before the call is passed on, so an open that fails is listed too.
    modes.push_back(mode);
    return FaultyFileOps::open(name, mode, out);
  }
  std::vector<platform::OpenMode> modes;
};

TEST(StampFaults, TheLibraryIsOpenedForReadingOnly) {
  TempDir dir;
  write_file(dir / "LIB.LBR", dated_library());
  OpenRecorder ops(testing_support::real_files());
  InProcessRun r = stamp(dir, &ops);
  EXPECT_EQ(r.out, "Library file set to internal time and date.\n");
  EXPECT_EQ(r.status, 0);
  // Without this, a run that recorded no open would pass the loop below with nothing checked.
  ASSERT_FALSE(ops.modes.empty());
  for (platform::OpenMode mode : ops.modes)
    EXPECT_EQ(mode, platform::OpenMode::kRead);
  // The open modes say nothing about files made through create or about writes, so both are
  // counted separately; the date itself is set without either.
  EXPECT_EQ(ops.count(Op::kWrite), 0);
  EXPECT_EQ(ops.count(Op::kCreate), 0);
}

}  // namespace
