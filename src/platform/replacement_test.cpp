// The replacement primitive, both ways it makes its file: unnamed where
// the file system offers it, and named (the fallback, forced here by file
// operations that do not offer unnamed files). Each case checks what the
// folder holds afterwards, byte for byte, and the flushes made.
#include "platform/replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"

namespace {

using namespace testing_support;
using platform::Over;
using platform::Replacement;
using Status = Replacement::Committed::Status;

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0;
}

struct Case {
  const char* name;
  const char* there;  // what the target holds first; nullptr for nothing
  Over over;
  bool replaces;      // keep() is told of the file there
  platform::Durability durability;
  Status status;      // what commit() gives
  const char* after;  // what the target holds afterwards; nullptr for nothing
  int syncs;          // file flushes
  int folder_syncs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplacementTest : public ::testing::TestWithParam<std::tuple<Case, bool>> {
 protected:
  void SetUp() override {
    if (unnamed()) files_.offer_unnamed_files();
  }
  const Case& the_case() const { return std::get<0>(GetParam()); }
  bool unnamed() const { return std::get<1>(GetParam()); }
  std::string target() const { return dir_ / "OUT.TXT"; }

  TempDir dir_;
  platform::PosixFileOps posix_{"", platform::NameRule::kExact};
  FaultyFileOps files_{posix_};
};

constexpr auto kDurable = platform::Durability::kDurable;
constexpr auto kWhenReplacing = platform::Durability::kWhenReplacing;
const char kNew[] = "the new file's bytes\n";

TEST_P(ReplacementTest, TakesTheNameOnlyAsAskedAndLeavesNothingElse) {
  const Case& c = the_case();
  if (c.there != nullptr) {
    write_file(target(), c.there);
    ASSERT_EQ(::chmod(target().c_str(), 0640), 0);
  }
  {
    Replacement r(files_);
    platform::File file(files_);
    ASSERT_EQ(r.make(target(), 0600, Replacement::Naming::kUnnamedWhereOffered, file), 0);
    EXPECT_EQ(r.temporary_name().empty(), unnamed());
    // Meanwhile the folder shows the new file only under its temporary
    // name, or not at all.
    std::vector<std::string> meanwhile = list_dir(dir_.path());
    EXPECT_EQ(meanwhile.size(), size_t(c.there != nullptr) + size_t(!unnamed()));
    size_t done = 0;
    ASSERT_EQ(files_.write(file.handle(), kNew, sizeof kNew - 1, done), 0);
    if (c.replaces) {
      platform::FileInfo old;
      ASSERT_EQ(files_.info_by_name(target(), old), 0);
      EXPECT_EQ(r.keep(old), 0);
    }
    Replacement::Committed committed = r.commit(c.over, c.durability);
    EXPECT_EQ(committed.status, c.status) << committed.error;
    if (c.status == Status::kNameFailed) {
      EXPECT_EQ(committed.error, EEXIST);
    }
  }
  std::vector<std::string> left = list_dir(dir_.path());
  if (c.after == nullptr) {
    EXPECT_EQ(left, std::vector<std::string>{});
  } else {
    EXPECT_EQ(left, std::vector<std::string>{"OUT.TXT"});
    EXPECT_EQ(read_file(target()), c.after);
    // A file replaced keeps its mode; a new one has what it was made with.
    EXPECT_EQ(mode_of(target()), c.replaces || c.after != std::string(kNew) ? 0640u : 0600u);
  }
  EXPECT_EQ(files_.count(Op::kSync), c.syncs);
  EXPECT_EQ(files_.count(Op::kSyncFolder), c.folder_syncs);
  EXPECT_EQ(files_.count(Op::kCreateUnnamed), unnamed() ? 1 : 0);
  EXPECT_EQ(files_.count(Op::kCreate), unnamed() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReplacementTest,
    ::testing::Combine(
        ::testing::Values(
            Case{"AFreeName", nullptr, Over::kNothing, false, kWhenReplacing,
                 Status::kCommitted, kNew, 0, 0},
            Case{"AFreeNameDurably", nullptr, Over::kNothing, false, kDurable,
                 Status::kCommitted, kNew, 1, 1},
            Case{"ATakenNameKept", "old", Over::kNothing, false, kWhenReplacing,
                 Status::kNameFailed, "old", 0, 0},
            Case{"AFileReplaced", "the old file", Over::kAnything, true, kWhenReplacing,
                 Status::kCommitted, kNew, 1, 0},
            Case{"AnythingOverAFreeName", nullptr, Over::kAnything, false,
                 kWhenReplacing, Status::kCommitted, kNew, 0, 0},
            Case{"AnEmptyFileReplaced", "", Over::kAnEmptyFile, false, kDurable,
                 Status::kCommitted, kNew, 1, 1},
            Case{"AFileOfOneByteKept", "x", Over::kAnEmptyFile, false, kDurable,
                 Status::kNameFailed, "x", 1, 0}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Unnamed" : "Named");
    });

// A replacement abandoned, or never committed, leaves the folder as it was.
TEST(ReplacementAbandoned, LeavesTheFolderAsItWas) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    write_file(dir / "OUT.TXT", "old");
    platform::PosixFileOps posix("", platform::NameRule::kExact);
    FaultyFileOps files(posix);
    if (unnamed) files.offer_unnamed_files();
    {
      Replacement r(files);
      platform::File file(files);
      ASSERT_EQ(r.make(dir / "OUT.TXT", 0666, Replacement::Naming::kUnnamedWhereOffered,
                       file),
                0);
      size_t done = 0;
      ASSERT_EQ(files.write(file.handle(), kNew, sizeof kNew - 1, done), 0);
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"OUT.TXT"});
    EXPECT_EQ(read_file(dir / "OUT.TXT"), "old");
  }
}

// Asked for a name, it has one from the start, of the programs' form.
TEST(ReplacementNamed, HasATemporaryNameFromTheStart) {
  TempDir dir;
  platform::PosixFileOps files("", platform::NameRule::kExact);
  Replacement r(files);
  platform::File file(files);
  ASSERT_EQ(r.make(dir / "OUT.TXT", 0600, Replacement::Naming::kNamed, file), 0);
  const std::string& made = r.temporary_name();
  ASSERT_EQ(made.rfind(dir.path() + "/", 0), 0u) << made;
  EXPECT_TRUE(temporary_file_name(made.substr(dir.path().size() + 1))) << made;
  EXPECT_EQ(list_dir(dir.path()),
            std::vector<std::string>{made.substr(dir.path().size() + 1)});
}

// A run that ends abruptly after making its new file leaves no temporary
// file behind when the file was made unnamed.
TEST(ReplacementUnnamed, AnAbruptEndLeavesNothing) {
  TempDir dir;
  int status = run_forked([&] {
    platform::PosixFileOps files("", platform::NameRule::kExact);
    Replacement r(files);
    platform::File file(files);
    if (r.make(dir / "OUT.TXT", 0666, Replacement::Naming::kUnnamedWhereOffered, file) != 0)
      return 1;
    size_t done = 0;
    files.write(file.handle(), kNew, sizeof kNew - 1, done);
    ::_exit(r.temporary_name().empty() ? 99 : 2);
  });
  EXPECT_EQ(status, 99) << "the file was not made unnamed";
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

}  // namespace

namespace {

// Three files replaced as a group: all flushed with one flush of their
// file system, then each put in place. A flush of the file system that
// fails is made up for by a flush of each, so that only the file whose own
// flush fails keeps its old self.
struct GroupCase {
  const char* name;
  int fail_file_system;  // 0 for none, else that flush fails
  int fail_sync;         // the n-th flush of one file fails; 0 for none
  int syncs;             // flushes of single files
  std::vector<std::string> after;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class ReplacementGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ReplacementGroupTest, FlushesOnceThenPutsEachInPlace) {
  const GroupCase& c = GetParam();
  TempDir dir;
  platform::PosixFileOps posix("", platform::NameRule::kExact);
  FaultyFileOps files(posix);
  files.offer_unnamed_files();
  if (c.fail_file_system != 0) files.fail_nth(Op::kSyncFileSystem, c.fail_file_system);
  if (c.fail_sync != 0) files.fail_nth(Op::kSync, c.fail_sync);
  const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT"};
  platform::ReplacementGroup group(files);
  for (const std::string& name : names) {
    write_file(dir / name, "old " + name);
    auto made = std::make_unique<platform::NewFile>(files);
    ASSERT_EQ(made->replacement.make(dir / name, 0666,
                                     Replacement::Naming::kUnnamedWhereOffered, made->file),
              0);
    platform::FileInfo old;
    ASSERT_EQ(files.info_by_name(dir / name, old), 0);
    ASSERT_EQ(made->replacement.keep(old), 0);
    std::string data = "new " + name;
    size_t done = 0;
    ASSERT_EQ(files.write(made->file.handle(), data.data(), data.size(), done), 0);
    group.add(std::move(made));
  }
  for (const std::string& name : names)
    EXPECT_EQ(read_file(dir / name), "old " + name) << "put in place before the flush";
  std::vector<platform::ReplacementGroup::Outcome> outcomes = group.commit_all();
  ASSERT_EQ(outcomes.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(outcomes[i].target, dir / names[i]);
    EXPECT_EQ(read_file(dir / names[i]), c.after[i]) << names[i];
    EXPECT_EQ(outcomes[i].committed.ok(), c.after[i].rfind("new", 0) == 0) << names[i];
  }
  EXPECT_EQ(list_dir(dir.path()), names);
  EXPECT_TRUE(group.empty());
  EXPECT_EQ(files.count(Op::kSyncFileSystem), 1);
  EXPECT_EQ(files.count(Op::kSync), c.syncs);
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, ReplacementGroupTest,
    ::testing::Values(
        GroupCase{"OneFlushForAll", 0, 0, 0, {"new A.TXT", "new B.TXT", "new C.TXT"}},
        GroupCase{"AFailedOneMadeUpForByEach", 1, 0, 3,
                  {"new A.TXT", "new B.TXT", "new C.TXT"}},
        GroupCase{"TheFileWhoseFlushFailsStaysOld", 1, 2, 3,
                  {"new A.TXT", "old B.TXT", "new C.TXT"}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
