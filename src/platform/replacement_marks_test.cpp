// The mark of a live run's new file (FileOps::hold_exclusive): taken only
// when the file has a name another run could find, and before it has it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/place.h"
#include "platform/posix_file_ops.h"
#include "platform/replacement.h"
#include "support/fault_ops.h"
#include "support/helpers.h"

namespace platform {
namespace {

using namespace testing_support;

// Every temporary name the run links or renames is tried, from another
// run's file operations, by remove_unheld the moment it is renamed into
// place: what that other run was told.
class AnotherRunLooks : public FaultyFileOps {
 public:
  using FaultyFileOps::FaultyFileOps;
  Error rename(const std::string& from, const std::string& to) override {
    told.push_back(other_.remove_unheld(from));
    return FaultyFileOps::rename(from, to);
  }
  std::vector<Error> told;

 private:
  PosixFileOps other_{"", NameRule::kExact};
};

class Marks : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.offer_unnamed_files();
    files_.offer_open_folders();
  }
  // Writes the bytes into a new file for the target and commits it.
  Replacement::Committed put(const std::string& bytes, bool replaces, Replacement::Naming naming) {
    File file(files_);
    Replacement r(files_);
    EXPECT_EQ(r.make(dir_ / "OUT", 0644, naming, file), 0);
    size_t done = 0;
    EXPECT_EQ(files_.write(file.handle(), bytes.data(), bytes.size(), done), 0);
    if (replaces) {
      FileInfo there;
      EXPECT_EQ(files_.info_by_name(dir_ / "OUT", there), 0);
      EXPECT_EQ(r.keep(there), 0);
    }
    return r.commit(replaces ? Over::kAnything : Over::kNothing, Durability::kWhenReplacing);
  }

  TempDir dir_;
  PosixFileOps posix_{"", NameRule::kExact};
  AnotherRunLooks files_{posix_};
};

TEST_F(Marks, AnUnnamedFileThatTakesAFreeNameIsNeverMarked) {
  EXPECT_TRUE(put("new", false, Replacement::Naming::kUnnamedWhereOffered).ok());
  EXPECT_EQ(files_.count(Op::kHoldExclusive), 0);
  EXPECT_EQ(read_file(dir_ / "OUT"), "new");
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"OUT"});
}

TEST_F(Marks, AnUnnamedFileThatReplacesOneIsMarkedBeforeItsTemporaryName) {
  write_file(dir_ / "OUT", "old");
  EXPECT_TRUE(put("new", true, Replacement::Naming::kUnnamedWhereOffered).ok());
  EXPECT_EQ(files_.count(Op::kHoldExclusive), 1);
  ASSERT_EQ(files_.told.size(), 1u);
  EXPECT_EQ(files_.told[0], EBUSY) << "another run could remove it";
  EXPECT_EQ(read_file(dir_ / "OUT"), "new");
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"OUT"});
}

TEST_F(Marks, ANamedFileIsMarkedFromTheStart) {
  write_file(dir_ / "OUT", "old");
  EXPECT_TRUE(put("new", true, Replacement::Naming::kNamed).ok());
  EXPECT_EQ(files_.count(Op::kHoldExclusive), 1);
  ASSERT_EQ(files_.told.size(), 1u);
  EXPECT_EQ(files_.told[0], EBUSY);
  EXPECT_EQ(read_file(dir_ / "OUT"), "new");
}

}  // namespace
}  // namespace platform
