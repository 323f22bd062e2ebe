/*
 * Tests how program names become host paths, both through HostPaths directly and through the
 * PosixFileOps calls that use it. The fixture gives each test a fresh folder and makes it the
 * current directory, so the relative names in the tests and in the file operations meet the same
 * files. Mapping tests compare the path returned. Tests of what is learned first force a folder to
 * be read, then change the disk with or without reporting it, and look the name up again. The
 * order of those steps decides what each of them proves.
 */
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
  // The three spellings of case.txt need a host file system that tells case apart; on one that
  // doesn't, each write would replace the last and the byte-order tests would have nothing to
  // choose between.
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
  // Members are destroyed after TearDown, so the process has already left the folder when dir_
  // goes.
  void TearDown() override { ASSERT_EQ(::chdir(saved_), 0); }

  // Uses a new HostPaths for each call, so nothing learned from one name can help or spoil the
  // next.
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
// GoogleTest finds this by argument-dependent look-up, so it must stay in the namespace of
// PathCase. Going through std::string prints the characters with unprintable bytes escaped, where
// a bare pointer would add its address.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.name));
}

class HostPathTest : public PathsTest,
                     public ::testing::WithParamInterface<PathCase> {};

TEST_P(HostPathTest, MapsTheProgramsNameOntoTheHost) {
  EXPECT_EQ(host(GetParam().name), GetParam().host) << GetParam().name;
}

// In the last two cases the folder holds x\xE4. X\xE4 reaches it because only the X needs folding,
// while X\xC4 would need \xC4 folded to \xE4, which is outside a to z, so it stays as given.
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

// What one HostPaths learns of a folder, and when it asks the disk again.
// Files made behind its back stand for another process.
class LearnedFolderTest : public PathsTest {
 protected:
  std::string mapped(const std::string& name) {
    std::string out;
    EXPECT_EQ(paths_.resolve(name, out), 0) << name;
    return out;
  }
  // Kept for the whole test, unlike the one in host(), so later look-ups see what earlier ones
  // learned.
  HostPaths paths_;
};

// Were the folder read by either of the first two look-ups, later.txt would be missing from what
// was learned and LATER.TXT would come back unchanged.
TEST_F(LearnedFolderTest, ANameThatExistsAsTypedReadsNoFolder) {
  EXPECT_EQ(mapped("foo.lbr"), "foo.lbr");
  EXPECT_EQ(mapped("Sub/readme.txt"), "Sub/readme.txt");
  write_file("later.txt", "made after those look-ups");
  // The first reading of the folder comes now, and finds it.
  EXPECT_EQ(mapped("LATER.TXT"), "later.txt");
}

// The two spellings of other.txt show the two sources: the variant is sought in the names already
// learned, the name as typed on the disk itself.
TEST_F(LearnedFolderTest, AFolderIsReadOnceAndNotAgainForOtherNames) {
  EXPECT_EQ(mapped("MISSING.TXT"), "MISSING.TXT");  // the folder is read
  write_file("other.txt", "made after the reading");
  EXPECT_EQ(mapped("OTHER.TXT"), "OTHER.TXT") << "a variant made by another "
                                                 "process is not seen";
  EXPECT_EQ(mapped("other.txt"), "other.txt") << "but the name as typed is";
  paths_.forget();
  EXPECT_EQ(mapped("OTHER.TXT"), "other.txt") << "read anew";
}

TEST_F(LearnedFolderTest, WhatTheRunMakesRenamesAndRemovesIsKeptUp) {
  // These two misses make both folders known before anything is made in them. Without them the
  // later look-ups would read the folders fresh and pass even if added() did nothing.
  EXPECT_EQ(mapped("MADE.TXT"), "MADE.TXT");
  EXPECT_EQ(mapped("sub/NEW.TXT"), "Sub/NEW.TXT");
  write_file("made.txt", "made by the run");
  paths_.added("made.txt");
  write_file("Sub/new.txt", "made by the run");
  paths_.added("./Sub//new.txt");  // another spelling of the same folder
  EXPECT_EQ(mapped("MADE.TXT"), "made.txt");
  EXPECT_EQ(mapped("SUB/NEW.TXT"), "Sub/new.txt");

  ASSERT_EQ(::rename("made.txt", "Moved.txt"), 0);
  // A rename is reported as two changes, the old path removed and the new one added, just as
  // PosixFileOps::rename does it.
  paths_.removed("made.txt");
  paths_.added("Moved.txt");
  EXPECT_EQ(mapped("MADE.TXT"), "MADE.TXT");
  EXPECT_EQ(mapped("moved.TXT"), "Moved.txt");

  ASSERT_EQ(::unlink("Moved.txt"), 0);
  paths_.removed("Moved.txt");
  EXPECT_EQ(mapped("MOVED.TXT"), "MOVED.TXT");
}

TEST_F(LearnedFolderTest, TheFirstSpellingInByteOrderWinsAmongThoseStillThere) {
  // In byte order capitals come before small letters: CASE.TXT, then Case.txt, then case.txt. Each
  // step below takes away the current winner.
  EXPECT_EQ(mapped("cASE.tXT"), "CASE.TXT");
  paths_.removed("CASE.TXT");
  ASSERT_EQ(::unlink("CASE.TXT"), 0);
  EXPECT_EQ(mapped("cASE.tXT"), "Case.txt");
  // Removed by another process: checked before it is used, and passed over.
  ASSERT_EQ(::unlink("Case.txt"), 0);
  EXPECT_EQ(mapped("cASE.tXT"), "case.txt");
  ASSERT_EQ(::unlink("case.txt"), 0);
  EXPECT_EQ(mapped("cASE.tXT"), "cASE.tXT");
  // Made as typed by another process: the disk says so.
  write_file("cASE.tXT", "typed");
  // Neither of these files is reported. The typed spelling must win although CASE.TXT sorts before
  // it, because existence as typed is asked first.
  write_file("CASE.TXT", "before it in byte order");
  EXPECT_EQ(mapped("cASE.tXT"), "cASE.tXT");
}

TEST_F(LearnedFolderTest, AFreshListingReplacesWhatWasRead) {
  EXPECT_EQ(mapped("LISTED.TXT"), "LISTED.TXT");
  write_file("listed.txt", "seen by the listing");
  // The listing leaves out files that are still on the disk, such as Case.txt, so that the last
  // check can tell replacing the learned names from merging into them.
  paths_.listed(".", {"listed.txt", "foo.lbr"});
  EXPECT_EQ(mapped("LISTED.TXT"), "listed.txt");
  EXPECT_EQ(mapped("FOO.LBR"), "foo.lbr");
  EXPECT_EQ(mapped("cASE.tXT"), "cASE.tXT") << "not in the listing";
}

TEST_F(LearnedFolderTest, NamesInAMissingFolderKeepTheirCase) {
  EXPECT_EQ(mapped("NOSUCH/DEEPER/FILE.TXT"), "NOSUCH/DEEPER/FILE.TXT");
  paths_.added("NOSUCH/FILE.TXT");  // nothing there to keep up
  // The folder is spelled in the other case here: had added() recorded a folder NOSUCH, this could
  // have come back as NOSUCH/FILE.TXT.
  EXPECT_EQ(mapped("nosuch/FILE.TXT"), "nosuch/FILE.TXT");
}

TEST_F(PathsTest, AbsoluteNamesAreLookedUpToo) {
  std::string upper = dir_.path() + "\\SUB\\README.TXT";
  EXPECT_EQ(host(upper), dir_.path() + "/Sub/readme.txt");
  // Dropping "A:" leaves a name that starts with "/", so it is looked up from the root and not in
  // the current directory.
  EXPECT_EQ(host("A:" + dir_.path() + "/FOO.LBR"), dir_.path() + "/foo.lbr");
}

TEST_F(PathsTest, OtherDrivesDoNotExist) {
  for (const char* name : {"B:FOO.LBR", "c:foo.lbr", "Z:\\SUB\\README.TXT", "B:"}) {
    std::string out = "unchanged";
    EXPECT_EQ(HostPaths().resolve(name, out), ENOENT) << name;
    EXPECT_TRUE(names_missing_drive(name)) << name;
  }
  // A drive needs a letter followed by a colon: AB has no colon, and :A has no letter before it.
  for (const char* name : {"A:FOO", "a:FOO", "FOO", "AB", ":A", ""})
    EXPECT_FALSE(names_missing_drive(name)) << name;
}

TEST(FolderOf, IsThePathUpToItsLastSlash) {
  // A trailing slash counts as the last one, so a/b/ gives a/b and not a.
  const std::pair<const char*, const char*> cases[] = {
      {"x.lbr", "."}, {"/x.lbr", "/"}, {"a/x.lbr", "a"}, {"/a/b/x", "/a/b"}, {"a/b/", "a/b"}};
  for (const auto& [path, folder] : cases) EXPECT_EQ(folder_of(path), folder) << path;
}

// Linux paths as typed: no drive, no backslash, no case folding.
TEST_F(PathsTest, ExactNamesAreTakenByteForByte) {
  HostPaths exact("", NameRule::kExact);
  // Several of these would change under the DOS rule: cASE.tXT would become CASE.TXT, A: would be
  // dropped, and B: would be refused.
  for (const char* name : {"cASE.tXT", "A:FOO.LBR", "B:FOO.LBR", "SUB\\README.TXT",
                           "./x.lbr", "../cpm.archive/GAMES", "/abs/Name"}) {
    std::string out;
    EXPECT_EQ(exact.resolve(name, out), 0) << name;
    EXPECT_EQ(out, name);
  }
  std::string out;
  // The root goes before a relative name only, so a:b lands in /r while /etc/x is left as it is.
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
  // Zero-filled and longer than the six bytes in the file, so the text read ends in a zero and can
  // be compared as a string.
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

  // The source is found as Sub/NEW.TXT only on the second try, after SUB/NEW.TXT fails. The target
  // matches no entry, so its own case is kept within the matched folder Sub.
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

// The file operations tell the look-up what they make, rename and remove.
TEST_F(PathsTest, FileOperationsKeepTheLookUpUpToDate) {
  PosixFileOps ops;
  Handle h = kNoHandle;
  // The failed open falls back to the look-up, which reads the folder. From here on a new file is
  // found in another case only if the operation that made it reported it.
  EXPECT_EQ(ops.open("MADE.TXT", OpenMode::kRead, h), ENOENT);  // folder read
  ASSERT_EQ(ops.create_new("made.txt", 0644, h), 0);  // as a lower-case name
  ops.close(h);
  ASSERT_EQ(ops.open("MADE.TXT", OpenMode::kRead, h), 0);
  ops.close(h);
  ASSERT_EQ(ops.create_new("Other.txt", 0644, h), 0);
  ops.close(h);
  // The name resolves to the existing Other.txt, and the exclusive create then fails on that path
  // instead of making a second spelling.
  EXPECT_EQ(ops.create_new("OTHER.TXT", 0644, h), EEXIST) << "found in any case";
  ASSERT_EQ(ops.open("OTHER.TXT", OpenMode::kReadWrite, h), 0);
  ops.close(h);
  // Six entries from SetUp, Sub among them, plus made.txt and Other.txt; a wrongly made OTHER.TXT
  // would be a ninth.
  EXPECT_EQ(list_dir(".").size(), 8u);
  EXPECT_TRUE(file_exists("Other.txt"));
  EXPECT_FALSE(file_exists("OTHER.TXT"));

  EXPECT_EQ(ops.rename("MADE.TXT", "renamed.txt"), 0);
  EXPECT_TRUE(file_exists("renamed.txt"));
  EXPECT_EQ(ops.open("MADE.TXT", OpenMode::kRead, h), ENOENT);
  FileInfo info;
  EXPECT_EQ(ops.info_by_name("RENAMED.TXT", info), 0);

  EXPECT_EQ(ops.remove("RENAMED.TXT"), 0);
  // If the removed spelling were still remembered, the name would map to renamed.txt and the file
  // would be created in lower case.
  ASSERT_EQ(ops.create_new("RENAMED.TXT", 0644, h), 0) << "not taken by the "
                                                          "removed spelling";
  ops.close(h);
  EXPECT_TRUE(file_exists("RENAMED.TXT"));
}

TEST_F(PathsTest, TheEndOfARunForgetsTheFolders) {
  PosixFileOps ops;
  Handle h = kNoHandle;
  EXPECT_EQ(ops.open("LATE.TXT", OpenMode::kRead, h), ENOENT);
  write_file("late.txt", "made by another process");
  // Still not found, because the folder was read by the first open and the new file was never
  // reported. close_all() then drops what was learned, and the next open reads the folder again.
  EXPECT_EQ(ops.open("LATE.TXT", OpenMode::kRead, h), ENOENT);
  ops.close_all();
  ASSERT_EQ(ops.open("LATE.TXT", OpenMode::kRead, h), 0);
  ops.close(h);
}

TEST_F(PathsTest, AListingOfTheFolderIsTakenForTheLookUp) {
  PosixFileOps ops;
  Handle h = kNoHandle;
  EXPECT_EQ(ops.open("LISTED.TXT", OpenMode::kRead, h), ENOENT);
  write_file("listed.txt", "made by another process");
  std::vector<DirectoryItem> items;
  // An empty name lists the current directory, and the names found replace those learned by the
  // failed open. This makes the other process's file visible without close_all().
  ASSERT_EQ(ops.list_directory("", items), 0);
  ASSERT_EQ(ops.open("LISTED.TXT", OpenMode::kRead, h), 0);
  ops.close(h);
}

TEST_F(PathsTest, NothingOpensOrIsMadeOnAnotherDrive) {
  PosixFileOps ops;
  Handle h = kNoHandle;
  EXPECT_EQ(ops.open("B:FOO.LBR", OpenMode::kRead, h), ENOENT);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(ops.create_new("B:NEW.LBR", 0644, h), ENOENT);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(ops.remove("B:FOO.LBR"), ENOENT);
  // The file is still there because B: is refused outright; dropping the letter as for A: would
  // have removed foo.lbr.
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
