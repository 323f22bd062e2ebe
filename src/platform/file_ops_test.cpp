// create_unique: a new file of a name no other run picks, beside a given
// name, made exclusively, a symbolic link or any other file at a name it
// tries passed over and never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"

namespace platform {
namespace {

using namespace testing_support;

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode) : 0;
}

class CreateUnique : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(::mkdir("sub", 0755), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_), 0); }

  TempDir dir_;
  char saved_[PATH_MAX];
  PosixFileOps ops_;
};

struct Beside {
  const char* beside;
  const char* folder;  // where the file is made, "" for here
  const char* prefix;  // what its name begins with
};

TEST_F(CreateUnique, MakesAnEmptyFileOfTheModeInTheFolderOfTheName) {
  const Beside cases[] = {
      {"LIB.LBR", "", ""},           {"sub/LIB.LBR", "sub", "sub/"},
      {"SUB\\LIB.LBR", "sub", "SUB\\"}, {"A:LIB.LBR", "", "A:"},
      {"", "", ""},
  };
  for (const Beside& c : cases) {
    SCOPED_TRACE(c.beside);
    Handle h = kNoHandle;
    std::string made;
    ASSERT_EQ(create_unique(ops_, c.beside, 0600, h, made), 0);
    File file(ops_, h);
    std::string prefix = c.prefix;
    ASSERT_EQ(made.compare(0, prefix.size(), prefix), 0) << made;
    std::string leaf = made.substr(prefix.size());
    EXPECT_TRUE(temporary_file_name(leaf)) << made;
    std::string folder = std::string(c.folder).empty() ? "." : c.folder;
    EXPECT_EQ(list_dir(folder == "." ? dir_.path() : dir_ / folder).size(),
              folder == "." ? 2u : 1u);
    std::string path = folder + "/" + leaf;
    EXPECT_EQ(mode_of(path), uint32_t(S_IFREG | 0600));
    EXPECT_TRUE(name_stands_for(ops_, made, h));
    EXPECT_EQ(read_file(path), "");
    file.close();
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_F(CreateUnique, EveryCallMakesAnotherName) {
  std::set<std::string> names;
  std::vector<File> files;
  for (int i = 0; i < 50; ++i) {
    Handle h = kNoHandle;
    std::string made;
    ASSERT_EQ(create_unique(ops_, "sub/X", 0600, h, made), 0);
    files.emplace_back(ops_, h);
    names.insert(made);
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(list_dir(dir_ / "sub").size(), 50u);
}

// Plants something at each of the first names tried, just before the
// file is made there: a symbolic link to a victim, a FIFO, a folder, a
// plain file.
class Planter : public FaultyFileOps {
 public:
  explicit Planter(FileOps& inner) : FaultyFileOps(inner) {}
  Error create_new(const std::string& name, uint32_t mode, Handle& out) override {
    switch (tried.size()) {
      case 0: EXPECT_EQ(::symlink("victim", name.c_str()), 0); break;
      case 1: EXPECT_EQ(::symlink("nowhere", name.c_str()), 0); break;
      case 2: EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
      case 3: EXPECT_EQ(::mkdir(name.c_str(), 0700), 0); break;
      case 4: write_file(name, "someone's"); break;
      default: break;
    }
    tried.push_back(name);
    return FaultyFileOps::create_new(name, mode, out);
  }
  std::vector<std::string> tried;
};

TEST_F(CreateUnique, ANameTakenByAnythingIsPassedOverAndNeverFollowed) {
  write_file("victim", "keep me");
  Planter planter(ops_);
  Handle h = kNoHandle;
  std::string made;
  ASSERT_EQ(create_unique(planter, "LIB.LBR", 0600, h, made), 0);
  File file(planter, h);
  ASSERT_EQ(planter.tried.size(), 6u);
  EXPECT_EQ(made, planter.tried[5]);
  size_t written = 0;
  ASSERT_EQ(ops_.write(h, "new", 3, written), 0);
  EXPECT_EQ(read_file("victim"), "keep me");
  EXPECT_TRUE(S_ISLNK(mode_of(planter.tried[0])));
  EXPECT_TRUE(S_ISLNK(mode_of(planter.tried[1])));
  EXPECT_FALSE(file_exists("nowhere"));
  EXPECT_TRUE(S_ISFIFO(mode_of(planter.tried[2])));
  EXPECT_TRUE(S_ISDIR(mode_of(planter.tried[3])));
  EXPECT_EQ(read_file(planter.tried[4]), "someone's");
  EXPECT_EQ(read_file(made), "new");
  std::set<std::string> distinct(planter.tried.begin(), planter.tried.end());
  EXPECT_EQ(distinct.size(), 6u);
}

TEST_F(CreateUnique, AnyOtherFailureIsGivenBackAtOnce) {
  for (Error why : {EIO, EACCES, ENOSPC}) {
    FaultyFileOps faults(ops_);
    faults.fail_nth(testing_support::Op::kCreate, 1, why);
    Handle h = kNoHandle;
    std::string made;
    EXPECT_EQ(create_unique(faults, "LIB.LBR", 0600, h, made), why);
    EXPECT_EQ(h, kNoHandle);
    EXPECT_EQ(faults.count(testing_support::Op::kCreate), 1);
    EXPECT_TRUE(temporary_file_name(made)) << "the name tried: " << made;
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"sub"});
  Handle h = kNoHandle;
  std::string made;
  EXPECT_EQ(create_unique(ops_, "missing/LIB.LBR", 0600, h, made), ENOENT);
}

// Every name is taken: a hundred tries, then the folder is given up.
class AllTaken : public FaultyFileOps {
 public:
  explicit AllTaken(FileOps& inner) : FaultyFileOps(inner) {}
  Error create_new(const std::string&, uint32_t, Handle& out) override {
    out = kNoHandle;
    ++tries;
    return EEXIST;
  }
  int tries = 0;
};

TEST_F(CreateUnique, AFolderWhereEveryNameIsTakenIsGivenUp) {
  AllTaken taken(ops_);
  Handle h = kNoHandle;
  std::string made;
  EXPECT_EQ(create_unique(taken, "LIB.LBR", 0600, h, made), EEXIST);
  EXPECT_EQ(taken.tries, 100);
  EXPECT_EQ(h, kNoHandle);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A write the system took nothing of, with no errno, is told as just that,
// never as some system failure it was not.
TEST(Reason, OfAWriteThatMovedNothingIsNoSystemFailure) {
  EXPECT_EQ(reason(kNothingWritten), "nothing was written, and the system gave no reason");
  EXPECT_NE(reason(kNothingWritten), reason(EIO));
  EXPECT_NE(reason(kNothingWritten), reason(ENOSPC));
  EXPECT_EQ(reason(ENOSPC), "No space left on device");
}

}  // namespace
}  // namespace platform
