// A library made anew under a temporary name and renamed into place: what
// is left in the folder after each way it can end.
#include "core/new_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "core/members.h"
#include "platform/posix_file_ops.h"
#include "platform/signals.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/temporary_names.h"

namespace core {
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

TEST_F(NewLibraryTest, AFailedLockLeavesNothing) {
  {
    NewLibrary made(files_, clock_);
    files_.fail_next(Op::kLock);
    NewLibrary::Made m = made.make(dir_ / "new.lbr", 3);
    EXPECT_EQ(m.status, NewLibrary::Made::Status::kCannotCreate);
    EXPECT_EQ(m.error, EIO);
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{});
}

// A folder that cannot be flushed after the rename is told; the library
// has its name all the same.
TEST_F(NewLibraryTest, AFolderNotFlushedAfterTheRenameIsTold) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
    files_.fail_next(Op::kSyncFolder);
    NewLibrary::Committed c = made.commit();
    EXPECT_EQ(c.status, NewLibrary::Committed::Status::kFolderSyncFailed);
    EXPECT_EQ(c.error, EIO);
    EXPECT_FALSE(c.ok());
    EXPECT_TRUE(c.in_place());
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"new.lbr"});
  EXPECT_TRUE(read_library(read_file(dir_ / "new.lbr")).directory_crc_ok);
}

// A file of no bytes holds no library: replaced when the commit is told
// it may be, and only then; a file of one byte never is.
struct Taken {
  const char* what;
  std::string there;  // the file at the name
  NewLibrary::Over over;
  bool replaced;
};
void PrintTo(const Taken& t, std::ostream* os) { *os << t.what; }

class NewLibraryOver : public NewLibraryTest,
                       public ::testing::WithParamInterface<Taken> {};

TEST_P(NewLibraryOver, ReplacesAnEmptyFileOnlyWhenAskedTo) {
  const Taken& t = GetParam();
  write_file(dir_ / "new.lbr", t.there);
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "new.lbr", 3).ok());
    NewLibrary::Committed c = made.commit(t.over);
    EXPECT_EQ(c.ok(), t.replaced);
    if (!t.replaced) {
      EXPECT_EQ(c.status, NewLibrary::Committed::Status::kRenameFailed);
      EXPECT_EQ(c.error, EEXIST);
    }
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"new.lbr"});
  const std::string now = read_file(dir_ / "new.lbr");
  if (t.replaced) {
    EXPECT_EQ(read_library(now).entries.size(), 4u);
  } else {
    EXPECT_EQ(now, t.there);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Taken, NewLibraryOver,
    ::testing::Values(
        Taken{"EmptyReplaced", "", NewLibrary::Over::kAnEmptyFile, true},
        Taken{"EmptyKeptUnlessAsked", "", NewLibrary::Over::kNothing, false},
        Taken{"OneByteKept", "x", NewLibrary::Over::kAnEmptyFile, false},
        Taken{"LibraryKept", build_library(FixtureLibrary{}),
              NewLibrary::Over::kAnEmptyFile, false}),
    [](const ::testing::TestParamInfo<Taken>& info) {
      return std::string(info.param.what);
    });

// A name that is a symbolic link to an empty file: the library is built
// in the folder of the file and takes its place there; the link stays.
TEST_F(NewLibraryTest, ALinkIsFollowedToTheFolderOfItsFile) {
  ASSERT_EQ(::mkdir((dir_ / "store").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ / "work").c_str(), 0700), 0);
  write_file(dir_ / "store/lib.lbr", "");
  ASSERT_EQ(::symlink("../store/lib.lbr", (dir_ / "work/new.lbr").c_str()), 0);
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "work/new.lbr", 3).ok());
    EXPECT_EQ(made.temporary_name().rfind(dir_ / "store/qo", 0), 0u)
        << made.temporary_name();
    EXPECT_TRUE(made.commit(NewLibrary::Over::kAnEmptyFile).ok());
  }
  struct stat st;
  ASSERT_EQ(::lstat((dir_ / "work/new.lbr").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(list_dir(dir_ / "store"), std::vector<std::string>{"lib.lbr"});
  EXPECT_EQ(read_library(read_file(dir_ / "store/lib.lbr")).entries.size(), 4u);
}

// ---- every operation of making one, failing or the last one done ----

// Makes and commits a library of 3 slots at dir/new.lbr through the file
// operations; true when it is in place.
bool make_and_commit(platform::FileOps& ops, platform::Clock& clock,
                     const TempDir& dir) {
  NewLibrary made(ops, clock);
  return made.make(dir / "new.lbr", 3).ok() && made.commit().in_place();
}

// "" when the folder holds no file, or only the whole library (and, when
// `temporary_allowed`, a temporary file the run could not take away).
std::string folder_fault(const TempDir& dir, bool temporary_allowed) {
  for (const std::string& name : list_dir(dir.path())) {
    if (temporary_file_name(name)) {
      if (!temporary_allowed) return "temporary file " + name + " left";
      continue;
    }
    if (name != "new.lbr") return "a file of its own: " + name;
    ReadLibrary lib = read_library(read_file(dir / name));
    if (!lib.valid || !lib.directory_crc_ok || lib.entries.size() != 4u)
      return "new.lbr is not the whole library";
  }
  return "";
}

FaultyFileOps clean_counts(platform::FileOps& posix, platform::Clock& clock) {
  TempDir dir;
  FaultyFileOps ops(posix);
  EXPECT_TRUE(make_and_commit(ops, clock, dir));
  return ops;
}

TEST_F(NewLibraryTest, EachOperationFailingLeavesNothingOrTheWholeLibrary) {
  FaultyFileOps counts = clean_counts(posix_, clock_);
  for (int k = 0; k < int(Op::kCount); ++k) {
    for (int n = 1; n <= counts.count(Op(k)); ++n) {
      for (bool short_instead : {false, true}) {
        if (short_instead && Op(k) != Op::kWrite) continue;
        SCOPED_TRACE(std::string(op_name(Op(k))) + " " + std::to_string(n) +
                     (short_instead ? " short" : " fails"));
        TempDir dir;
        FaultyFileOps ops(posix_);
        if (short_instead)
          ops.short_nth(Op(k), n);
        else
          ops.fail_nth(Op(k), n);
        bool in_place = make_and_commit(ops, clock_, dir);
        EXPECT_EQ(folder_fault(dir, false), "");
        EXPECT_EQ(file_exists(dir / "new.lbr"), in_place);
      }
    }
  }
}

// The process ending after any one operation: by a signal, which takes
// the temporary file away, or abruptly, which may leave it; the name never
// holds a library in part.
TEST_F(NewLibraryTest, AnEndAfterEachOperationLeavesNothingOrTheWholeLibrary) {
  FaultyFileOps counts = clean_counts(posix_, clock_);
  for (int k = 1; k <= counts.total(); ++k) {
    for (bool by_signal : {true, false}) {
      SCOPED_TRACE((by_signal ? "SIGTERM after operation " : "end after operation ") +
                   std::to_string(k));
      TempDir dir;
      int status = run_forked([&] {
        if (by_signal) platform::remove_made_files_on_signals();
        FaultyFileOps ops(posix_);
        if (by_signal)
          ops.signal_after(k, SIGTERM);
        else
          ops.crash_after(k);
        make_and_commit(ops, clock_, dir);
        return 0;
      });
      EXPECT_EQ(status, by_signal ? 128 + SIGTERM : 99);
      EXPECT_EQ(folder_fault(dir, !by_signal), "");
    }
  }
}

}  // namespace
}  // namespace core
