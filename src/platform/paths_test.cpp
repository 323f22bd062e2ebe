#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/file_ops.h"
#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace platform {
namespace {

using testing_support::file_exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::write_file;

// A folder of files whose names differ from the program's only in case,
// made the current directory for the test.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    write_file("foo.lbr", "foo");
    ASSERT_EQ(::mkdir("Sub", 0755), 0);
    write_file("Sub/readme.txt", "readme");
    write_file("case.txt", "lower");
    write_file("Case.txt", "mixed");
    write_file("CASE.TXT", "upper");
    write_file("x\xE4", "latin");
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_), 0); }

  static std::string host(const std::string& name) {
    std::string out;
    EXPECT_EQ(HostPaths().resolve(name, out), 0) << name;
    return out;
  }

  testing_support::TempDir dir_;
  char saved_[PATH_MAX];
};

struct PathCase {
  const char* name;
  const char* host;
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.name));
}

class HostPathTest : public PathsTest,
                     public ::testing::WithParamInterface<PathCase> {};

TEST_P(HostPathTest, MapsTheProgramsNameOntoTheHost) {
  EXPECT_EQ(host(GetParam().name), GetParam().host) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostPathTest,
    ::testing::Values(
        PathCase{"FOO.LBR", "foo.lbr"}, PathCase{"foo.lbr", "foo.lbr"},
        PathCase{"Foo.Lbr", "foo.lbr"},
        // Both separators, any case of every component.
        PathCase{"SUB\\README.TXT", "Sub/readme.txt"},
        PathCase{"sub/README.txt", "Sub/readme.txt"},
        PathCase{"SUB/readme.TXT", "Sub/readme.txt"},
        PathCase{".\\SUB\\README.TXT", "./Sub/readme.txt"},
        PathCase{"SUB\\", "Sub/"},
        // A: is the one drive: the rest of the name.
        PathCase{"A:FOO.LBR", "foo.lbr"}, PathCase{"a:sub\\readme.txt", "Sub/readme.txt"},
        PathCase{"A:", "."}, PathCase{"", "."},
        // As given when it exists, else the first match in byte order.
        PathCase{"CASE.TXT", "CASE.TXT"}, PathCase{"case.txt", "case.txt"},
        PathCase{"Case.txt", "Case.txt"}, PathCase{"cASE.tXT", "CASE.TXT"},
        // A component that matches nothing keeps the case given, and so
        // does everything after it.
        PathCase{"NEW.LBR", "NEW.LBR"}, PathCase{"SUB\\NEW.TXT", "Sub/NEW.TXT"},
        PathCase{"NOSUCH\\FOO.LBR", "NOSUCH/FOO.LBR"},
        // Only a to z are folded.
        PathCase{"X\xC4", "X\xC4"}, PathCase{"X\xE4", "x\xE4"}),
    testing_support::PrintedCaseName());

TEST_F(PathsTest, AbsoluteNamesAreLookedUpToo) {
  std::string upper = dir_.path() + "\\SUB\\README.TXT";
  EXPECT_EQ(host(upper), dir_.path() + "/Sub/readme.txt");
  EXPECT_EQ(host("A:" + dir_.path() + "/FOO.LBR"), dir_.path() + "/foo.lbr");
}

TEST_F(PathsTest, OtherDrivesDoNotExist) {
  for (const char* name : {"B:FOO.LBR", "c:foo.lbr", "Z:\\SUB\\README.TXT", "B:"}) {
    std::string out = "unchanged";
    EXPECT_EQ(HostPaths().resolve(name, out), ENOENT) << name;
    EXPECT_TRUE(names_missing_drive(name)) << name;
  }
  for (const char* name : {"A:FOO", "a:FOO", "FOO", "AB", ":A", ""})
    EXPECT_FALSE(names_missing_drive(name)) << name;
}

// Linux paths as typed: no drive, no backslash, no case folding.
TEST_F(PathsTest, ExactNamesAreTakenByteForByte) {
  HostPaths exact("", NameRule::kExact);
  for (const char* name : {"cASE.tXT", "A:FOO.LBR", "B:FOO.LBR", "SUB\\README.TXT",
                           "./x.lbr", "../cpm.archive/GAMES", "/abs/Name"}) {
    std::string out;
    EXPECT_EQ(exact.resolve(name, out), 0) << name;
    EXPECT_EQ(out, name);
  }
  std::string out;
  EXPECT_EQ(HostPaths("/r", NameRule::kExact).resolve("a:b", out), 0);
  EXPECT_EQ(out, "/r/a:b");
  EXPECT_EQ(HostPaths("/r", NameRule::kExact).resolve("/etc/x", out), 0);
  EXPECT_EQ(out, "/etc/x");
  EXPECT_EQ(exact.resolve("", out), ENOENT);
}

TEST_F(PathsTest, FileOperationsUseTheLookup) {
  PosixFileOps ops;
  Handle h = kNoHandle;
  ASSERT_EQ(ops.open("A:SUB\\README.TXT", OpenMode::kRead, h), 0);
  char buffer[16] = {};
  size_t got = 0;
  EXPECT_EQ(read_fully(ops, h, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(std::string(buffer), "readme");
  ops.close(h);

  ASSERT_EQ(ops.create_new("sub/NEW.TXT", 0644, h), 0);
  size_t done = 0;
  EXPECT_EQ(ops.write(h, "new", 3, done), 0);
  EXPECT_EQ(done, 3u);
  ops.close(h);
  EXPECT_EQ(read_file("Sub/NEW.TXT"), "new") << "created with the given case";

  EXPECT_EQ(ops.rename("SUB\\NEW.TXT", "sub/Other.TXT"), 0);
  EXPECT_EQ(list_dir("Sub"), (std::vector<std::string>{"Other.TXT", "readme.txt"}));
  EXPECT_EQ(ops.remove("SUB/OTHER.TXT"), 0);
  EXPECT_EQ(list_dir("Sub"), std::vector<std::string>{"readme.txt"});

  std::vector<DirectoryItem> items;
  ASSERT_EQ(ops.list_directory("SUB", items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "readme.txt");
  EXPECT_TRUE(items[0].regular);
}

TEST_F(PathsTest, NothingOpensOrIsMadeOnAnotherDrive) {
  PosixFileOps ops;
  Handle h = kNoHandle;
  EXPECT_EQ(ops.open("B:FOO.LBR", OpenMode::kRead, h), ENOENT);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(ops.create_new("B:NEW.LBR", 0644, h), ENOENT);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(ops.remove("B:FOO.LBR"), ENOENT);
  EXPECT_TRUE(file_exists("foo.lbr"));
  EXPECT_FALSE(file_exists("NEW.LBR"));
  EXPECT_FALSE(file_exists("B:NEW.LBR"));
}

TEST(Drives, TheOneDriveIsACurrentWhateverIsSelected) {
  EXPECT_EQ(get_current_drive(), 0);
  select_drive(1);
  EXPECT_EQ(get_current_drive(), 0);
  select_drive(25);
  EXPECT_EQ(get_current_drive(), 0);
  select_drive(0);
  EXPECT_EQ(get_current_drive(), 0);
}

}  // namespace
}  // namespace platform
