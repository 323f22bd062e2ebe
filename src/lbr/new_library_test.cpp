// A library made anew under a temporary name and renamed into place: what
// is left in the folder after each way it can end.
#include "lbr/new_library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lbr/members.h"
#include "platform/posix_file_ops.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace lbr {
namespace {

using namespace testing_support;

class NewLibraryTest : public ::testing::Test {
 protected:
  platform::PosixFileOps posix_{"", platform::NameRule::kExact};
  FaultyFileOps files_{posix_};
  FixedClock clock_{2024, 3, 5, 10, 20, 30};
  TempDir dir_;
};

TEST_F(NewLibraryTest, CommittedItHasTheNameAndNothingElseIsLeft) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
    EXPECT_EQ(made.temporary_name().rfind(dir_ / "qo", 0), 0u) << made.temporary_name();
    EXPECT_FALSE(file_exists(dir_ / "new.lbr")) << "not before the commit";
    EXPECT_TRUE(made.commit().ok());
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"new.lbr"});
  ReadLibrary lib = read_library(read_file(dir_ / "new.lbr"));
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.entries.size(), 4u);
  EXPECT_EQ(lib.head.created_date, day_number(2024, 3, 5));
  EXPECT_EQ(lib.head.changed_time, time_word(10, 20, 30));
}

TEST_F(NewLibraryTest, NotCommittedNothingIsLeft) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{});
}

// Two runs making one library at once each build their own; the first to
// commit has the name, the other is told and leaves nothing.
TEST_F(NewLibraryTest, TwoAtOnceBuildApartAndTheFirstCommitWins) {
  {
    NewLibrary first(files_, clock_);
    NewLibrary second(files_, clock_);
    ASSERT_TRUE(first.make(dir_ / "new.lbr", 3).ok());
    ASSERT_TRUE(second.make(dir_ / "new.lbr", 7).ok());
    EXPECT_NE(first.temporary_name(), second.temporary_name());
    EXPECT_TRUE(first.commit().ok());
    EXPECT_EQ(second.commit().error, EEXIST);
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"new.lbr"});
  EXPECT_EQ(read_library(read_file(dir_ / "new.lbr")).entries.size(), 4u);
}

// Another run made a file of the name while this library was built: that
// file stays, and this library goes.
TEST_F(NewLibraryTest, AFileThatTookTheNameMeanwhileIsNeverReplaced) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
    write_file(dir_ / "new.lbr", "another run's");
    NewLibrary::Committed c = made.commit();
    EXPECT_EQ(c.status, NewLibrary::Committed::Status::kRenameFailed);
    EXPECT_EQ(c.error, EEXIST);
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"new.lbr"});
  EXPECT_EQ(read_file(dir_ / "new.lbr"), "another run's");
}

TEST_F(NewLibraryTest, AFailedFlushLeavesNothing) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
    files_.fail_next(Op::kSync);
    NewLibrary::Committed c = made.commit();
    EXPECT_EQ(c.status, NewLibrary::Committed::Status::kSyncFailed);
    EXPECT_EQ(c.error, EIO);
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{});
}

TEST_F(NewLibraryTest, AFailedDirectoryWriteLeavesNothing) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
    files_.fail_next(Op::kWrite);
    EXPECT_EQ(made.commit().status, NewLibrary::Committed::Status::kWriteFailed);
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{});
}

TEST_F(NewLibraryTest, AFolderThatTakesNoFileGivesTheReason) {
  NewLibrary made(files_, clock_);
  NewLibrary::Made m = made.make(dir_ / "no-such-folder/new.lbr", 3);
  EXPECT_EQ(m.status, NewLibrary::Made::Status::kCannotCreate);
  EXPECT_EQ(m.error, ENOENT);
  EXPECT_EQ(made.temporary_name(), "");
}

}  // namespace
}  // namespace lbr
