// The commands that put files on disk (extract, expand, salvage, repair),
// end to end, as they share one writer: one numbering scheme for a name
// that is taken, -f with -k, --skip-existing and -u against files of known
// dates, the date an undated or impossibly dated member gets, the place
// checks, the files a killed run left, names too long for a file system.
// Libraries are built by the fixture; what is expected is written from the
// files, and what is written is read back from the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lbr_tool/tool.h"
#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/date_rule_cases.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"
#include "support/temporary_names.h"

namespace {

using namespace testing_support;

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args,
              std::map<std::string, std::string> env = {}) {
  RunOptions options{dir.path(), std::nullopt, "", {}};
  options.env = std::move(env);
  return run(LBR_PATH, args, options);
}

FixtureMember member(const std::string& name, const std::string& data, uint16_t changed = 0) {
  FixtureMember m{dir_form(name), data};
  m.changed_date = changed;
  return m;
}

// Two members that expand to one name, with other bytes.
std::string twice() {
  FixtureLibrary layout;
  layout.members = {member("A.TQT", squeezed("same.txt", "one\n")),
                    member("B.TQT", squeezed("same.txt", "two\n"))};
  return build_library(layout);
}

// Two members of one name in the directory itself (a damaged directory
// holds such), with other bytes; the second one's CRC damaged with
// `damaged`.
std::string same_named(bool damaged) {
  FixtureLibrary layout;
  layout.members = {member("SAME.TXT", "first\n"), member("SAME.TXT", "second\n")};
  std::string lib = build_library(layout);
  if (damaged) {
    ReadLibrary read = read_library(lib);
    for (const ReadMember& m : read.active) lib[size_t(m.entry.index) * 128] ^= 0x20;
    fix_directory_crc(lib);
  }
  return lib;
}

std::string one_member(const std::string& name, const std::string& data, uint16_t changed = 0) {
  FixtureLibrary layout;
  layout.members = {member(name, data, changed)};
  return build_library(layout);
}

// ---- one scheme for every command ----------------------------------------

struct Collision {
  std::string label;
  std::map<std::string, std::string> given;  // files, and folders ending in /
  std::vector<std::string> args;
  std::map<std::string, std::string> after;  // files below out/ afterwards
  std::string err;
  int status;
};
void PrintTo(const Collision& c, std::ostream* os) { *os << c.label; }

class OneScheme : public ::testing::TestWithParam<Collision> {};

TEST_P(OneScheme, NumbersATakenNameAsNAMEtildeN) {
  const Collision& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  for (const auto& f : c.given) {
    if (f.first.back() == '/')
      ASSERT_EQ(::mkdir((dir / f.first).c_str(), 0755), 0);
    else
      write_file(dir / f.first, f.second);
  }
  RunResult r = lbr(dir, c.args);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> names;
  for (const auto& f : c.after) {
    names.push_back(f.first);
    EXPECT_EQ(read_file(dir / ("out/" + f.first)), f.second) << f.first;
  }
  EXPECT_EQ(list_tree(dir / "out"), names);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneScheme,
    ::testing::Values(
        Collision{"extract -k",
                  {{"TWICE.LBR", twice()}},
                  {"extract", "-k", "-C", "out", "TWICE.LBR"},
                  {{"same.txt", "one\n"}, {"same~1.txt", "two\n"}},
                  "lbr: TWICE.LBR: B.TQT: written as out/same~1.txt (out/same.txt is taken)\n"
                  "lbr: TWICE.LBR: total: 2 written, 1 renamed\n",
                  0},
        Collision{"extract -k around a file there",
                  {{"TWICE.LBR", twice()}, {"out/same.txt", "mine\n"}},
                  {"extract", "-k", "-C", "out", "TWICE.LBR"},
                  {{"same.txt", "mine\n"}, {"same~1.txt", "one\n"}, {"same~2.txt", "two\n"}},
                  "lbr: TWICE.LBR: A.TQT: written as out/same~1.txt (out/same.txt is taken)\n"
                  "lbr: TWICE.LBR: B.TQT: written as out/same~2.txt (out/same.txt is taken)\n"
                  "lbr: TWICE.LBR: total: 2 written, 2 renamed\n",
                  0},
        Collision{"extract -k around a folder there",
                  {{"TWICE.LBR", twice()}, {"out/same.txt/", ""}},
                  {"extract", "-k", "-C", "out", "TWICE.LBR", "A.TQT"},
                  {{"same~1.txt", "one\n"}},
                  "lbr: TWICE.LBR: A.TQT: written as out/same~1.txt (out/same.txt is taken)\n"
                  "lbr: TWICE.LBR: total: 1 written, 1 renamed\n",
                  0},
        Collision{"expand -k",
                  {{"A.TQT", squeezed("same.txt", "one\n")},
                   {"B.TQT", squeezed("same.txt", "two\n")}},
                  {"expand", "-k", "-C", "out", "A.TQT", "B.TQT"},
                  {{"same.txt", "one\n"}, {"same~1.txt", "two\n"}},
                  "lbr: B.TQT: written as out/same~1.txt (out/same.txt is taken)\n"
                  "lbr: total: 2 written, 1 renamed\n",
                  0},
        Collision{"expand -k of a long name",
                  {{"A.TQT", squeezed("longname.doc", "one\n")},
                   {"B.TQT", squeezed("longname.doc", "two\n")},
                   {"C.TQT", squeezed("longname.doc", "three\n")}},
                  {"expand", "-k", "-C", "out", "A.TQT", "B.TQT", "C.TQT"},
                  {{"longna~1.doc", "two\n"}, {"longna~2.doc", "three\n"},
                   {"longname.doc", "one\n"}},
                  "lbr: B.TQT: written as out/longna~1.doc (out/longname.doc is taken)\n"
                  "lbr: C.TQT: written as out/longna~2.doc (out/longname.doc is taken)\n"
                  "lbr: total: 3 written, 2 renamed\n",
                  0},
        Collision{"salvage",
                  {{"L.LBR", same_named(false)}},
                  {"salvage", "-C", "out", "L.LBR"},
                  {{"SAME.TXT", "first\n"}, {"SAME~1.TXT", "second\n"}},
                  "lbr: L.LBR: SAME.TXT: written as out/SAME~1.TXT (out/SAME.TXT is taken)\n"
                  "lbr: total: 2 written, 1 renamed\n",
                  0},
        // The class's mark after the number: the name extract gives,
        // numbered, then the mark.
        Collision{"salvage of partial members",
                  {{"L.LBR", same_named(true)}},
                  {"salvage", "-C", "out", "L.LBR"},
                  {{"SAME.TXT.partial", std::string("First\n")},
                   {"SAME~1.TXT.partial", std::string("Second\n")}},
                  "lbr: L.LBR: SAME.TXT: written as out/SAME~1.TXT.partial "
                  "(out/SAME.TXT.partial is taken)\n"
                  "lbr: total: 2 written (2 damaged, marked .partial or .unverified), 1 "
                  "renamed\n",
                  1},
        // Two libraries never share a folder: the second one's is
        // numbered as a file would be.
        Collision{"salvage of two libraries of one name",
                  {{"a/", ""}, {"b/", ""}, {"a/L.LBR", same_named(false)},
                   {"b/L.LBR", one_member("X.TXT", "x\n")}},
                  {"salvage", "-C", "out", "a/L.LBR", "b/L.LBR"},
                  {{"L/SAME.TXT", "first\n"}, {"L/SAME~1.TXT", "second\n"},
                   {"L~1/X.TXT", "x\n"}},
                  "lbr: a/L.LBR: SAME.TXT: written as out/L/SAME~1.TXT (out/L/SAME.TXT is "
                  "taken)\n"
                  "lbr: total: 3 written, 1 renamed\n",
                  0},
        // Salvage checks the name it writes: NAME.partial, not NAME.
        Collision{"salvage beside the name without its mark",
                  {{"L.LBR", same_named(true)},
                   {"out/SAME.TXT", "mine\n"}},
                  {"salvage", "-C", "out", "L.LBR"},
                  {{"SAME.TXT", "mine\n"},
                   {"SAME.TXT.partial", std::string("First\n")},
                   {"SAME~1.TXT.partial", std::string("Second\n")}},
                  "lbr: L.LBR: SAME.TXT: written as out/SAME~1.TXT.partial "
                  "(out/SAME.TXT.partial is taken)\n"
                  "lbr: total: 2 written (2 damaged, marked .partial or .unverified), 1 "
                  "renamed\n",
                  1}),
    PrintedCaseName());

// ---- -f with -k ------------------------------------------------------------

// With -f, the numbered name this run gives is replaced: three runs leave
// what one leaves.
TEST(ForceAndKeepBoth, ThreeRunsLeaveWhatOneLeaves) {
  TempDir dir;
  write_file(dir / "TWICE.LBR", twice());
  write_file(dir / "A.TQT", squeezed("same.txt", "one\n"));
  write_file(dir / "B.TQT", squeezed("same.txt", "two\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "-f", "-k", "-C", "x", "TWICE.LBR"},
        std::vector<std::string>{"expand", "-f", "-k", "-C", "e", "A.TQT", "B.TQT"}}) {
    const std::string out = args[4];
    for (int run = 1; run <= 3; ++run) {
      RunResult r = lbr(dir, args);
      EXPECT_EQ(r.status, 0) << args[0] << " run " << run << ": " << r.err;
      EXPECT_EQ(list_dir(dir / out), (std::vector<std::string>{"same.txt", "same~1.txt"}))
          << args[0] << " run " << run;
      EXPECT_EQ(read_file(dir / (out + "/same.txt")), "one\n");
      EXPECT_EQ(read_file(dir / (out + "/same~1.txt")), "two\n");
    }
  }
}

// ---- --skip-existing and -u ------------------------------------------------

struct Resume {
  std::string label;
  std::vector<std::string> options;
  int64_t there_dated;            // out/HELLO.TXT's date before the run
  std::string hello_after;        // what out/HELLO.TXT holds after
  std::string err;
  int status;
};
void PrintTo(const Resume& c, std::ostream* os) { *os << c.label; }

class ExistingFiles : public ::testing::TestWithParam<Resume> {};

// HELLO.TXT is dated 1991-05-06 in the library; out/HELLO.TXT is there
// with its own date; NEW.TXT is not there.
TEST_P(ExistingFiles, AreLeftOrReplacedAsAsked) {
  const Resume& c = GetParam();
  for (const char* command : {"extract", "expand"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    FixtureLibrary layout;
    layout.members = {member("HELLO.TXT", "new hello\n", day_number(1991, 5, 6)),
                      member("NEW.TXT", "new\n", day_number(1991, 5, 6))};
    write_file(dir / "L.LBR", build_library(layout));
    // The same two as compressed files, dated by their file's own date.
    write_file(dir / "HELLO.TQT", squeezed("HELLO.TXT", "new hello\n"));
    write_file(dir / "NEW.TQT", squeezed("NEW.TXT", "new\n"));
    set_mtime(dir / "HELLO.TQT", utc_seconds(1991, 5, 6));
    set_mtime(dir / "NEW.TQT", utc_seconds(1991, 5, 6));
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    write_file(dir / "out/HELLO.TXT", "old hello\n");
    set_mtime(dir / "out/HELLO.TXT", c.there_dated);
    std::vector<std::string> args = {command, "-C", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (std::string(command) == "extract") {
      args.push_back("L.LBR");
    } else {
      args.push_back("HELLO.TQT");
      args.push_back("NEW.TQT");
    }
    RunResult r = lbr(dir, args);
    std::string err = c.err;
    if (std::string(command) == "expand") {
      // expand's total names no library
      size_t at = err.find("lbr: L.LBR: total: ");
      if (at != std::string::npos) err.replace(at, std::string("lbr: L.LBR: total: ").size(),
                                               "lbr: total: ");
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(dir / "out/HELLO.TXT"), c.hello_after);
    EXPECT_EQ(read_file(dir / "out/NEW.TXT"), "new\n");
    EXPECT_EQ(mtime_of(dir / "out/NEW.TXT"), utc_seconds(1991, 5, 6));
    if (c.hello_after == "old hello\n") {
      EXPECT_EQ(mtime_of(dir / "out/HELLO.TXT"), c.there_dated);
    } else {
      EXPECT_EQ(mtime_of(dir / "out/HELLO.TXT"), utc_seconds(1991, 5, 6));
    }
    EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"HELLO.TXT", "NEW.TXT"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ExistingFiles,
    ::testing::Values(
        Resume{"refused without an option", {}, utc_seconds(1980, 1, 1), "old hello\n",
               "lbr: out/HELLO.TXT: exists; not replaced (-f replaces it)\n"
               "lbr: L.LBR: total: 1 written, 1 not written\n",
               1},
        Resume{"-f replaces", {"-f"}, utc_seconds(2020, 1, 1), "new hello\n", "", 0},
        // no message for the file left, status 0
        Resume{"--skip-existing leaves an older one", {"--skip-existing"},
               utc_seconds(1980, 1, 1), "old hello\n",
               "lbr: L.LBR: total: 1 written, 1 there already, left alone\n", 0},
        Resume{"-u replaces an older one", {"-u"}, utc_seconds(1991, 5, 5), "new hello\n", "",
               0},
        Resume{"--update leaves a newer one", {"--update"}, utc_seconds(1991, 5, 7),
               "old hello\n", "lbr: L.LBR: total: 1 written, 1 there already, left alone\n",
               0},
        Resume{"-u leaves one of the same date", {"-u"}, utc_seconds(1991, 5, 6),
               "old hello\n", "lbr: L.LBR: total: 1 written, 1 there already, left alone\n",
               0}),
    PrintedCaseName());

TEST(ExistingFiles, TheOptionsThatContradictEachOtherAreRefused) {
  TempDir dir;
  write_file(dir / "L.LBR", one_member("A.TXT", "a\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "-f", "--skip-existing", "L.LBR"},
        std::vector<std::string>{"extract", "-f", "-u", "L.LBR"},
        std::vector<std::string>{"expand", "--skip-existing", "-u", "L.LBR"}}) {
    RunResult r = lbr(dir, args);
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"L.LBR"});
  }
}

// ---- dates -----------------------------------------------------------------

class DateRule : public ::testing::TestWithParam<DateRuleCase> {};

// R.LBR's members (support/date_rule_cases.h), extracted.
TEST_P(DateRule, DatesEveryFileByOneRule) {
  const DateRuleCase& c = GetParam();
  if (!c.fake_time.empty()) {
    ASSERT_TRUE(require_faketime());
  }
  TempDir dir;
  write_date_rule_library(dir.path());
  RunResult r = run_date_rule_case(c, LBR_PATH, dir.path(), {"extract", "-C", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Once for the library, however many members.
  EXPECT_EQ(r.err, date_rule_note());
  EXPECT_EQ(mtime_of(dir / "out/D.TXT"), utc_seconds(1988, 11, 6));
  EXPECT_EQ(mtime_of(dir / "out/U.TXT"), c.undated);
  EXPECT_EQ(mtime_of(dir / "out/I.TXT"), c.undated);
}

const int64_t kLibraryDate = date_rule_library_date();

INSTANTIATE_TEST_SUITE_P(Fallbacks, DateRule, ::testing::ValuesIn(date_rule_cases()),
                         PrintedCaseName());

// With none, the file keeps the time it was written at: the system's,
// between the moments before and after the run.
TEST(DateRuleNone, LeavesTheTimeOfWriting) {
  TempDir dir;
  write_file(dir / "R.LBR", one_member("U.TXT", "undated\n"));
  set_mtime(dir / "R.LBR", kLibraryDate);
  int64_t before = int64_t(::time(nullptr));
  RunResult r = lbr(dir, {"extract", "--date-fallback=none", "R.LBR"});
  int64_t after = int64_t(::time(nullptr));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(mtime_of(dir / "U.TXT"), before);
  EXPECT_LE(mtime_of(dir / "U.TXT"), after);
}

TEST(DateRuleNone, ABadSourceDateEpochIsToldBeforeAnythingIsWritten) {
  TempDir dir;
  write_file(dir / "R.LBR", one_member("U.TXT", "undated\n"));
  RunResult r = lbr(dir, {"extract", "R.LBR"}, {{"SOURCE_DATE_EPOCH", "soon"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lbr: SOURCE_DATE_EPOCH is not a whole number of seconds: 'soon'\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"R.LBR"});
}

// ---- place checks ------------------------------------------------------------

// A symbolic link planted inside OUT where salvage puts a library's
// folder is not written through; the other library's files are written.
TEST(PlaceChecks, ALinkPlantedInsideOutIsNeverFollowed) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "victim").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../victim", (dir / "out/A").c_str()), 0);
  write_file(dir / "A.LBR", one_member("EVIL.TXT", "evil\n"));
  write_file(dir / "B.LBR", one_member("GOOD.TXT", "good\n"));
  RunResult r = lbr(dir, {"salvage", "-C", "out", "A.LBR", "B.LBR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: out/A: is a symbolic link; not followed, nothing written there\n"
                   "lbr: total: 1 written, 1 not written\n");
  // Every member still read and classed, the reason given.
  EXPECT_NE(r.out.find("A.LBR: EVIL.TXT: exact, 5 bytes (not written)\n"
                       "A.LBR: 1 member: 1 exact, 0 unverified, 0 partial, 0 lost (directory "
                       "sound; stopped: out/A: is a symbolic link; not followed, nothing "
                       "written there)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(list_dir(dir / "victim"), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir / "out/B/GOOD.TXT"), "good\n");
}

TEST(PlaceChecks, NothingButARegularFileIsReplaced) {
  TempDir dir;
  write_file(dir / "L.LBR", one_member("A.TXT", "a\n"));
  ASSERT_EQ(::mkdir((dir / "A.TXT").c_str(), 0755), 0);
  RunResult r = lbr(dir, {"extract", "-f", "L.LBR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: A.TXT: exists and is not a file; not replaced\n"
                   "lbr: L.LBR: total: 0 written, 1 not written\n");
  EXPECT_EQ(list_dir(dir / "A.TXT"), std::vector<std::string>{});
}

// A library that does not open for writing is not replaced by repair, as
// add and delete do not change it. Root opens any file: lbr runs as
// nobody.
TEST(PlaceChecks, RepairLeavesALibraryItMayNotWrite) {
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  FixtureLibrary layout;
  layout.members = {member("A.TXT", "a\n")};
  layout.with_directory_crc = true;
  std::string lib = build_library(layout);
  lib[16] ^= 1;  // a stale directory CRC: what repair mends
  write_file(dir / "L.LBR", lib);
  ASSERT_EQ(::chmod((dir / "L.LBR").c_str(), 0444), 0);
  std::vector<std::string> args = {"repair", "L.LBR"};
  RunOptions options{dir.path(), std::nullopt, "", {}};
  RunResult r;
  if (::geteuid() == 0) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    LBR_PATH};
    all.insert(all.end(), args.begin(), args.end());
    r = run("/usr/bin/setpriv", all, options);
  } else {
    r = run(LBR_PATH, args, options);
  }
  EXPECT_EQ(r.status, 1);
  // Refused before anything is made, in the words add and delete use.
  EXPECT_EQ(r.err, "lbr: L.LBR: cannot open: Permission denied; not repaired\n");
  EXPECT_EQ(read_file(dir / "L.LBR"), lib);
  struct stat st;
  ASSERT_EQ(::stat((dir / "L.LBR").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"L.LBR"});
}

// ---- what a killed run left ------------------------------------------------

// A run ended abruptly while its file had a temporary name leaves it; the
// next run that writes into that folder removes it and says so.
TEST(KilledRuns, TheNextRunRemovesTheTemporaryFileLeftAndSaysSo) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  TempDir dir;
  std::string data(5000, 'd');
  write_file(dir / "L.LBR", one_member("DATA.BIN", data));
  platform::PosixFileOps files("", platform::NameRule::kExact);
  std::vector<std::string> args = {"extract", "-C", dir / "out", dir / "L.LBR"};
  // The file written and its name not yet given: named temporary files,
  // the run ended right after the write.
  FaultyFileOps counting(files);
  ASSERT_EQ(run_lbr_in_process(counting, FixedClock(2020, 1, 2, 3, 4, 6), args).status, 0);
  ::unlink((dir / "out/DATA.BIN").c_str());
  std::string left;
  for (int k = 1; k <= counting.total() && left.empty(); ++k) {
    run_forked([&] {
      FaultyFileOps crashing(files);
      crashing.crash_after(k);
      return run_lbr_in_process(crashing, FixedClock(2020, 1, 2, 3, 4, 6), args).status;
    });
    for (const std::string& name : list_dir(dir / "out"))
      if (temporary_file_name(name) && read_file(dir / ("out/" + name)) == data) left = name;
    for (const std::string& name : list_dir(dir / "out"))
      if (name != left) ::unlink((dir / ("out/" + name)).c_str());
  }
  ASSERT_FALSE(left.empty()) << "no run left a whole temporary file";
  RunResult r = lbr(dir, {"extract", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lbr: out/" + left + ": removed: a temporary file that an ended run left "
                   "behind\n");
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"DATA.BIN"});
  EXPECT_EQ(read_file(dir / "out/DATA.BIN"), data);
}

// ---- names a file system cannot take ---------------------------------------

TEST(LongNames, AreCutToWhatTheFileSystemTakesAndSaySo) {
  TempDir dir;
  const std::string original = std::string(1000, 'N') + ".TXT";
  write_file(dir / "LONG.TQT", squeezed(original, "long\n"));
  RunResult r = lbr(dir, {"expand", "LONG.TQT"});
  const std::string cut = std::string(251, 'N') + ".TXT";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "lbr: LONG.TQT: written as " + cut +
                       " (its name is cut to the 255 bytes a file name can have)\n"
                       "lbr: total: 1 written, 1 renamed\n");
  EXPECT_EQ(read_file(dir / cut), "long\n");
}

}  // namespace
