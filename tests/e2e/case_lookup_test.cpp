// Names matched without regard to case across the files a run makes
// itself. A run reads a folder at most once for that and keeps its entries
// up to date with what it makes there, so a later name of the same run,
// and every later run, finds the same files as a fresh reading of the
// folder for each name would. The names typed reach the commands in upper
// case, so the files made are in upper case, and only files made by others
// are found in another spelling.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

constexpr const char* kPrompt = "Number of slots (3 - 255, 0 to abort): ";

RunResult run_in(const std::string& cwd, const std::vector<std::string>& args,
                 std::optional<std::string> input = std::nullopt) {
  return run(pamu_path(), args, RunOptions{cwd, std::move(input), "", {}});
}

// NEW.DAT twice: the second is written over the file made for the first.
std::string library() {
  FixtureLibrary plan;
  plan.members = {{dir_form("NEW.DAT"), "first new member\n"},
                  {dir_form("OLD.DAT"), "old member\n"},
                  {dir_form("NEW.DAT"), "second new member\n"}};
  return build_library(plan);
}

const std::vector<std::string> kAfterExtract = {"LIB.LBR", "NEW.DAT", "old.dat"};

TEST(CaseLookup, ExtractAllThenAgainThenAddFindTheSameFiles) {
  TempDir dir;
  write_file(dir / "LIB.LBR", library());
  write_file(dir / "old.dat", "was here before\n");

  // NEW.DAT is missing: the folder is read for it, and it is made; OLD.DAT
  // is old.dat; the second NEW.DAT is the file made for the first.
  const std::string all =
      "Extracting: NEW.DAT\nExtracting: OLD.DAT\nExtracting: NEW.DAT\n";
  RunResult r = run_in(dir.path(), {"-a", "LIB"});
  EXPECT_EQ(r.out, all);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()), kAfterExtract);
  EXPECT_EQ(read_file(dir / "NEW.DAT"), "second new member\n");
  EXPECT_EQ(read_file(dir / "old.dat"), "old member\n");

  // Again, all and by name: every output exists in one spelling.
  write_file(dir / "old.dat", "changed\n");
  r = run_in(dir.path(), {"-a", "LIB"});
  EXPECT_EQ(r.out, all);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()), kAfterExtract);
  EXPECT_EQ(read_file(dir / "old.dat"), "old member\n");
  r = run_in(dir.path(), {"-e", "LIB", "old.dat", "new.dat"});
  EXPECT_EQ(r.out, "Extracting: OLD.DAT\nExtracting: NEW.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()), kAfterExtract);
  EXPECT_EQ(read_file(dir / "NEW.DAT"), "first new member\n");

  // Adding them back reads those files under the names typed.
  r = run_in(dir.path(), {"-u", "BACK", "NEW.DAT", "OLD.DAT"}, "4\n");
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file NEW.DAT\nAdding new file OLD.DAT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"BACK.LBR", "LIB.LBR", "NEW.DAT", "old.dat"}));
  ReadLibrary back = read_library(read_file(dir / "BACK.LBR"));
  ASSERT_EQ(back.active.size(), 2u);
  EXPECT_EQ(back.active[0].entry.name, "NEW     DAT");
  EXPECT_EQ(back.active[0].data, "first new member\n");
  EXPECT_EQ(back.active[1].entry.name, "OLD     DAT");
  EXPECT_EQ(back.active[1].data, "old member\n");
}

}  // namespace
