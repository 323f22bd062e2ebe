// lbr export into a folder tree through the writer every command that
// puts files on disk uses: the policy for files that are there (-f, -k,
// --skip-existing, -u), a name two outputs of the run want, the same bytes
// written once, the place checks (a link planted inside OUT, a folder in
// the way, the file being read), what a killed run left, names too long,
// the date rule; an archive's names numbered and cut as the tree's are;
// an input that comes once (a FIFO). Libraries are built by the fixture;
// what is expected is written from the files, and what is written is read
// back from the disk, archives by Python's tarfile and zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/date_rule_cases.h"
#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/python_lines.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

// The name is put through dir_form() here, so cases write names as a user would. A changed of 0,
// the default, leaves the member with a zero date; the cases that compare dates pass day_number(),
// a count of days and not of seconds.
FixtureMember member(const std::string& name, const std::string& data, uint16_t changed = 0) {
  FixtureMember m{dir_form(name), data};
  m.changed_date = changed;
  return m;
}

// Sets only the members and leaves the rest of the FixtureLibrary at its defaults, so a case says
// nothing about the directory's own layout. The result is the library's bytes, ready for
// write_file() or for a Given.
std::string library(const std::vector<FixtureMember>& members) {
  FixtureLibrary layout;
  layout.members = members;
  return build_library(layout);
}

// Two members that expand to one name: with other bytes, and the same.
std::string twice() {
  // The member names differ, so the clash does not show in the library's directory. It appears
  // only once both are expanded, because the name that counts is the one stored inside the
  // squeezed data.
  return library({member("A.TQT", squeezed("same.txt", "one\n")),
                  member("B.TQT", squeezed("same.txt", "two\n"))});
}
// Differs from twice() in the second member's bytes alone. That one difference moves the outcome
// from a renamed second file to a single file written once.
std::string copies() {
  return library({member("A.TQT", squeezed("same.txt", "one\n")),
                  member("B.TQT", squeezed("same.txt", "one\n"))});
}

// HELLO.TXT and NEW.TXT, both dated 1991-05-06.
std::string dated() {
  return library({member("HELLO.TXT", "new hello\n", day_number(1991, 5, 6)),
                  member("NEW.TXT", "new\n", day_number(1991, 5, 6))});
}

// 1004 characters, far over the 255 bytes that a file name can have.
const std::string kLong = std::string(1000, 'N') + ".TXT";
// What kLong must become: 251 + 4 = 255 bytes. The cut takes characters from the end of the stem,
// so that ".TXT" survives it.
const std::string kCut = std::string(251, 'N') + ".TXT";

// What a case starts with: a file (its bytes), a folder (a name ending in
// "/"), or a symbolic link (a name ending in "@", the bytes where it
// points); and its date when not 0.
struct Given {
  // The last character is a marker as well as part of the name: "out/L@" makes a link called
  // out/L. A plain file's name must therefore not end in "/" or "@".
  std::string name;
  std::string bytes;
  // In seconds, as utc_seconds() gives them. Since 0 stands for "leave it", a file dated at the
  // epoch itself cannot be asked for.
  int64_t date = 0;
};

// One run of export. The given entries are made in their order, the command is run inside the
// folder that holds them, and then messages, status, files and dates are compared.
struct TreeCase {
  std::string label;
  std::vector<Given> given;
  std::vector<std::string> args;  // after "export"; the tree is out/
  // The whole of standard error, compared exactly, so a note too many fails as well as one
  // missing. The expected texts show when the total line appears: a run with something renamed,
  // left alone, written once or not written ends with it, while a plain successful run prints
  // nothing.
  std::string err;
  // 0 also when files were renamed, were the same bytes, or were left alone on request; 1 when an
  // output that was wanted is not written; 2 when the options do not go together, as
  // --skip-existing with a zip.
  int status;
  // Every file below out/ afterwards ("@" for a symbolic link, not read).
  std::map<std::string, std::string> after;
  // The default lets a case stop after its files; dates not listed here are not checked.
  std::map<std::string, int64_t> dates = {};  // of some of them
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TreeCase. It prints the label instead of dumping the bytes of whole libraries.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class ExportTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ExportTree, WritesAsTheWriterOfEveryCommandDoes) {
  const TreeCase& c = GetParam();
  TempDir dir;
  // Made before the given entries and left empty. A link such as out/L pointing at "../victim" is
  // resolved from out/, so it leads here, and a file written through it would land in this folder.
  ASSERT_EQ(::mkdir((dir / "victim").c_str(), 0755), 0);
  for (const Given& g : c.given) {
    // The name without its marker, used for folders and links only; a plain file takes its full
    // name further down.
    const std::string path = dir / g.name.substr(0, g.name.size() - 1);
    if (g.name.back() == '/') {
      // mkdir makes one level, so a case must list "out/" before "out/L/" and both before a file
      // inside them. A wrong order stops the case here.
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << g.name;
    } else if (g.name.back() == '@') {
      // The bytes are used as the link's target, unchecked: symlink() succeeds whether or not
      // anything is there.
      ASSERT_EQ(::symlink(g.bytes.c_str(), path.c_str()), 0) << g.name;
    } else {
      write_file(dir / g.name, g.bytes);
    }
    // Has to follow the writing, which would set the time to now. The name still carries its
    // marker here, so the date is meant for plain files and not for links.
    if (g.date != 0) set_mtime(dir / g.name, g.date);
  }
  std::vector<std::string> args = {"export"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The temporary folder is the working directory, so the paths in the messages are the short
  // relative ones that the cases spell out.
  RunResult r = run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // Filled from a std::map, so the names come in byte order, the order list_tree() has to give
  // too.
  std::vector<std::string> names;
  for (const auto& f : c.after) {
    names.push_back(f.first);
    // A planted link must be listed as still there, but it points at a folder and has no bytes to
    // compare.
    if (f.second != "@") {
      EXPECT_EQ(read_file(dir / ("out/" + f.first)), f.second) << f.first;
    }
  }
  // Equality works both ways: a file missing and a file too many, such as a temporary one left
  // behind, both fail. Folders are not listed, so the folder HELLO.TXT standing in the way does
  // not show up. Cases that name an archive make no out/ and expect an empty list.
  EXPECT_EQ(list_tree(dir / "out"), names);
  for (const auto& d : c.dates) EXPECT_EQ(mtime_of(dir / ("out/" + d.first)), d.second) << d.first;
  // The listing of out/ need not reveal what went through a link, so the folder behind the link is
  // looked at itself.
  EXPECT_EQ(list_dir(dir / "victim"), std::vector<std::string>{}) << "written through a link";
}

// The time that a member of dated() must have on disk: the same day as its day_number(1991, 5, 6),
// in UTC.
const int64_t k1991 = utc_seconds(1991, 5, 6);

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportTree,
    ::testing::Values(
        TreeCase{"two outputs of one name both kept",
                 {{"TWICE.LBR", twice()}},
                 {"-o", "out/", "TWICE.LBR"},
                 "lbr: TWICE.LBR: B.TQT: written as out/TWICE/same~1.txt (out/TWICE/same.txt is "
                 "taken)\nlbr: export: 1 library: 2 written, 1 renamed\n",
                 0,
                 {{"TWICE/same.txt", "one\n"}, {"TWICE/same~1.txt", "two\n"}}},
        TreeCase{"the second left out with --no-keep-both",
                 {{"TWICE.LBR", twice()}},
                 {"--no-keep-both", "-o", "out/", "TWICE.LBR"},
                 "lbr: TWICE.LBR: B.TQT: out/TWICE/same.txt is written from TWICE.LBR: A.TQT in "
                 "this run; not replaced (-k keeps both)\n"
                 "lbr: export: 1 library: 1 written, 1 not written\n",
                 1,
                 {{"TWICE/same.txt", "one\n"}}},
        TreeCase{"the same bytes written once",
                 {{"COPIES.LBR", copies()}},
                 {"-o", "out/", "COPIES.LBR"},
                 "lbr: COPIES.LBR: B.TQT: the same bytes as out/COPIES/same.txt (from "
                 "COPIES.LBR: A.TQT); written once\n"
                 "lbr: export: 1 library: 1 written, 1 identical copy written once\n",
                 0,
                 {{"COPIES/same.txt", "one\n"}}},
        TreeCase{"a file there refused",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", "old hello\n", utc_seconds(1980, 1, 1)}},
                 {"-o", "out/", "L.LBR"},
                 "lbr: out/L/HELLO.TXT: exists; not replaced (-f replaces it)\n"
                 "lbr: export: 1 library: 1 written, 1 not written\n",
                 1,
                 {{"L/HELLO.TXT", "old hello\n"}, {"L/NEW.TXT", "new\n"}},
                 {{"L/HELLO.TXT", utc_seconds(1980, 1, 1)}, {"L/NEW.TXT", k1991}}},
        TreeCase{"-f replaces it",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", "old hello\n", utc_seconds(2020, 1, 1)}},
                 {"-f", "-o", "out/", "L.LBR"},
                 "",
                 0,
                 {{"L/HELLO.TXT", "new hello\n"}, {"L/NEW.TXT", "new\n"}},
                 {{"L/HELLO.TXT", k1991}}},
        TreeCase{"-k keeps it beside the new one",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", "old hello\n"}},
                 {"-k", "-o", "out/", "L.LBR"},
                 "lbr: L.LBR: HELLO.TXT: written as out/L/HELLO~1.TXT (out/L/HELLO.TXT is "
                 "taken)\nlbr: export: 1 library: 2 written, 1 renamed\n",
                 0,
                 {{"L/HELLO.TXT", "old hello\n"}, {"L/HELLO~1.TXT", "new hello\n"},
                  {"L/NEW.TXT", "new\n"}}},
        TreeCase{"--skip-existing leaves it quietly",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", "old hello\n", utc_seconds(1980, 1, 1)}},
                 {"--skip-existing", "-o", "out/", "L.LBR"},
                 "lbr: export: 1 library: 1 written, 1 there already, left alone\n",
                 0,
                 {{"L/HELLO.TXT", "old hello\n"}, {"L/NEW.TXT", "new\n"}},
                 {{"L/HELLO.TXT", utc_seconds(1980, 1, 1)}}},
        TreeCase{"-u replaces an older one",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", "old hello\n", utc_seconds(1991, 5, 5)}},
                 {"-u", "-o", "out/", "L.LBR"},
                 "",
                 0,
                 {{"L/HELLO.TXT", "new hello\n"}, {"L/NEW.TXT", "new\n"}},
                 {{"L/HELLO.TXT", k1991}}},
        TreeCase{"-u leaves a newer one",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", "old hello\n", utc_seconds(1991, 5, 7)}},
                 {"-u", "-o", "out/", "L.LBR"},
                 "lbr: export: 1 library: 1 written, 1 there already, left alone\n",
                 0,
                 {{"L/HELLO.TXT", "old hello\n"}, {"L/NEW.TXT", "new\n"}},
                 {{"L/HELLO.TXT", utc_seconds(1991, 5, 7)}}},
        TreeCase{"a folder in the way is no file, -f or not",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""}, {"out/L/HELLO.TXT/", ""}},
                 {"-f", "-o", "out/", "L.LBR"},
                 "lbr: out/L/HELLO.TXT: exists and is not a file; not replaced\n"
                 "lbr: export: 1 library: 1 written, 1 not written\n",
                 1,
                 {{"L/NEW.TXT", "new\n"}}},
        TreeCase{"a link planted for a library's folder is not followed",
                 {{"L.LBR", dated()}, {"TWICE.LBR", twice()}, {"out/", ""},
                  {"out/L@", "../victim"}},
                 {"-o", "out/", "L.LBR", "TWICE.LBR"},
                 "lbr: out/L: is a symbolic link; not followed, nothing written there\n"
                 "lbr: TWICE.LBR: B.TQT: written as out/TWICE/same~1.txt (out/TWICE/same.txt is "
                 "taken)\nlbr: export: 2 libraries: 2 written, 1 renamed, 2 not written\n",
                 1,
                 {{"L", "@"}, {"TWICE/same.txt", "one\n"}, {"TWICE/same~1.txt", "two\n"}}},
        TreeCase{"a link planted for a folder of files standing alone is not followed",
                 {{"in/", ""}, {"in/A.TQT", squeezed("A.TXT", "a\n")},
                  {"in/B.TQT", squeezed("B.TXT", "b\n")}, {"out/", ""}, {"out/in@", "../victim"}},
                 {"-r", "-o", "out/", "in"},
                 "lbr: out/in: is a symbolic link; not followed, nothing written there\n"
                 "lbr: export: 2 compressed files: 0 written, 2 not written\n",
                 1,
                 {{"in", "@"}}},
        TreeCase{"the file being read is never replaced",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/HELLO.TXT", library({member("X.TXT", "x\n")})}},
                 {"-f", "-o", "out/", "L.LBR", "out/L/HELLO.TXT"},
                 "lbr: out/L/HELLO.TXT: is the file being read; not replaced\n"
                 "lbr: export: 2 libraries: 2 written, 1 not written\n",
                 1,
                 {{"HELLO.TXT/X.TXT", "x\n"}, {"L/HELLO.TXT", library({member("X.TXT", "x\n")})},
                  {"L/NEW.TXT", "new\n"}}},
        TreeCase{"a temporary file a killed run left is removed",
                 {{"L.LBR", dated()}, {"out/", ""}, {"out/L/", ""},
                  {"out/L/qo0a1b2c.tmp", "half a file"}},
                 {"-o", "out/", "L.LBR"},
                 "lbr: out/L/qo0a1b2c.tmp: removed: a temporary file that an ended run left "
                 "behind\n",
                 0,
                 {{"L/HELLO.TXT", "new hello\n"}, {"L/NEW.TXT", "new\n"}}},
        TreeCase{"a name too long for a file system is cut",
                 {{"LONG.TQT", squeezed(kLong, "long\n")}},
                 {"-o", "out/", "LONG.TQT"},
                 "lbr: LONG.TQT: written as out/" + kCut +
                     " (its name is cut to the 255 bytes a file name can have)\n"
                     "lbr: export: 1 compressed file: 1 written, 1 renamed\n",
                 0,
                 {{kCut, "long\n"}}},
        TreeCase{"a compressed file standing alone dated by its file",
                 {{"U.TQT", squeezed("U.TXT", "undated\n"), utc_seconds(1989, 2, 3)}},
                 {"-o", "out/", "U.TQT"},
                 "",
                 0,
                 {{"U.TXT", "undated\n"}},
                 {{"U.TXT", utc_seconds(1989, 2, 3)}}},
        TreeCase{"two libraries of one name in two folders of their own",
                 {{"a/", ""}, {"b/", ""}, {"a/L.LBR", dated()},
                  {"b/L.LBR", library({member("X.TXT", "x\n")})}},
                 {"-o", "out/", "a/L.LBR", "b/L.LBR"},
                 "lbr: b/L.LBR: its members go into L~1/ (L/ is a/L.LBR's)\n",
                 0,
                 {{"L/HELLO.TXT", "new hello\n"}, {"L/NEW.TXT", "new\n"}, {"L~1/X.TXT", "x\n"}}},
        TreeCase{"an archive that is the file being read is never replaced",
                 {{"X.tar", dated()}},
                 {"-f", "-o", "X.tar", "X.tar"},
                 "lbr: X.tar: is the file being read; not replaced\n",
                 1,
                 {}},
        TreeCase{"--skip-existing is a tree's",
                 {{"L.LBR", dated()}},
                 {"--skip-existing", "-o", "x.zip", "L.LBR"},
                 "lbr: x.zip: is an archive, made whole: --skip-existing and -u are for a tree\n",
                 2,
                 {}}),
    PrintedCaseName());

// With -f, the numbered name this run gives is replaced: three runs leave
// what one leaves.
TEST(ExportTreeAgain, ForceWithKeepBothLeavesWhatOneRunLeaves) {
  // All three runs share this folder, so the second and third meet the files of the one before.
  TempDir dir;
  write_file(dir / "TWICE.LBR", twice());
  for (int run_number = 1; run_number <= 3; ++run_number) {
    RunResult r = run(LBR_PATH, {"export", "-f", "-k", "-o", "out/", "TWICE.LBR"},
                      RunOptions{dir.path(), std::nullopt, "", {}});
    EXPECT_EQ(r.status, 0) << "run " << run_number << ": " << r.err;
    // The exact list is what matters here. If -k merely stepped past names that are there, the
    // second run would find both taken and add files with higher numbers.
    EXPECT_EQ(list_tree(dir / "out"),
              (std::vector<std::string>{"TWICE/same.txt", "TWICE/same~1.txt"}))
        << "run " << run_number;
    // Each name must also keep its own member: A.TQT's bytes under the plain name and B.TQT's
    // under the numbered one, in every run.
    EXPECT_EQ(read_file(dir / "out/TWICE/same.txt"), "one\n");
    EXPECT_EQ(read_file(dir / "out/TWICE/same~1.txt"), "two\n");
  }
}

// ---- the date rule, in a tree and an archive alike --------------------------

// Each entry of a tar and its date, read by Python's tarfile.
std::map<std::string, int64_t> tar_dates(const TempDir& dir, const std::string& tar) {
  // Keyed by name, so the order of the entries in the tar plays no part in a comparison.
  std::map<std::string, int64_t> out;
  for (const std::string& line :
       python_lines(dir, "dates.py",
                    "import sys, tarfile\n"
                    "for m in tarfile.open(sys.argv[1]).getmembers():\n"
                    "    print(m.name, m.mtime)\n",
                    {tar})) {
    // Splits at the last blank, because a name may hold blanks and the date cannot. "R/D.TXT
    // 594777600" splits at index 7 into the name and the seconds of 1988-11-06.
    size_t blank = line.rfind(' ');
    out[line.substr(0, blank)] = std::stoll(line.substr(blank + 1));
  }
  return out;
}

// Takes the cases shared through date_rule_cases.h, so that export is held to the same table of
// dates.
class ExportDates : public ::testing::TestWithParam<DateRuleCase> {};

// R.LBR's members (support/date_rule_cases.h) dated as extract dates them,
// in a tree and in a tar.
TEST_P(ExportDates, AreExtractsDates) {
  const DateRuleCase& c = GetParam();
  // Only the cases that set a clock of their own need faketime. The assertion ends such a case
  // before any run, since its dates would make no sense against the real clock.
  if (!c.fake_time.empty()) {
    ASSERT_TRUE(require_faketime());
  }
  TempDir dir;
  write_date_rule_library(dir.path());
  // Both outputs are made from the one library in the same folder, so a difference between them
  // can come only from the way export writes them.
  for (const std::string& out : {std::string("out/"), std::string("r.tar")}) {
    SCOPED_TRACE(out);
    RunResult r = run_date_rule_case(c, LBR_PATH, dir.path(), {"export", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    // The note is the same text for the tree and the tar, so it cannot mention where the output
    // goes.
    EXPECT_EQ(r.err, date_rule_note());
    // D.TXT has a date of its own, which no fallback may change. I.TXT and U.TXT must both take
    // the date that the case names for members without a usable one.
    std::map<std::string, int64_t> want = {{"R/D.TXT", utc_seconds(1988, 11, 6)},
                                           {"R/I.TXT", c.undated},
                                           {"R/U.TXT", c.undated}};
    std::map<std::string, int64_t> got;
    if (out == "r.tar") {
      got = tar_dates(dir, dir / "r.tar");
    } else {
      for (const std::string& f : list_tree(dir / "out")) got[f] = mtime_of(dir / ("out/" + f));
    }
    // Whole maps are compared, so an entry too many fails as well. For the tar this means that no
    // entry for the folder R is expected, as tar_dates() would list it.
    EXPECT_EQ(got, want);
  }
}

// The values are read from the shared table, so a fallback added there is tried on export without
// a change here.
INSTANTIATE_TEST_SUITE_P(Fallbacks, ExportDates, ::testing::ValuesIn(date_rule_cases()),
                         PrintedCaseName());

// ---- an archive's names take the tree's scheme ------------------------------

// Three members that expand to one name too long for a file system: the
// tree and a zip give them the same names, cut and numbered.
TEST(ExportNamesScheme, AnArchiveNumbersAndCutsAsTheTreeDoes) {
  TempDir dir;
  // The bytes differ in all three members; equal ones would be written once and never reach a
  // second number.
  write_file(dir / "LONG.LBR", library({member("A.TQT", squeezed(kLong, "one\n")),
                                        member("B.TQT", squeezed(kLong, "two\n")),
                                        member("C.TQT", squeezed(kLong, "three\n"))}));
  // The first output keeps as much of the name as fits. The numbered ones are much shorter: six
  // N's and "~1" make eight characters before ".TXT". The list is in byte order, as both
  // comparisons need: the names part at the seventh character, where "N" (0x4E) sorts before "~"
  // (0x7E).
  const std::vector<std::string> want = {"LONG/" + kCut, "LONG/NNNNNN~1.TXT",
                                         "LONG/NNNNNN~2.TXT"};
  RunResult tree = run(LBR_PATH, {"export", "-o", "out/", "LONG.LBR"},
                       RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(tree.status, 0) << tree.err;
  EXPECT_EQ(list_tree(dir / "out"), want);
  // Run on the same library right after the tree, into a file beside out/, so neither output
  // stands in the other's way.
  RunResult zip = run(LBR_PATH, {"export", "-o", "l.zip", "LONG.LBR"},
                      RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(zip.status, 0) << zip.err;
  // A clash is told with the full name that the member wanted, kLong, and not with the cut name
  // that is really taken. The first member is cut but not numbered, and it still counts as
  // renamed, which gives 3.
  EXPECT_EQ(zip.err,
            "lbr: LONG.LBR: A.TQT: written as LONG/" + kCut +
                " in l.zip (its name is cut to the 255 bytes a file name can have)\n"
                "lbr: LONG.LBR: B.TQT: written as LONG/NNNNNN~1.TXT in l.zip (LONG/" + kLong +
                " is taken)\n"
                "lbr: LONG.LBR: C.TQT: written as LONG/NNNNNN~2.TXT in l.zip (LONG/" + kLong +
                " is taken)\n"
                "lbr: export: 1 library: 3 written, 3 renamed\n");
  // Sorted in Python, so the order of entries inside the zip is left open. namelist() would also
  // give folder entries, so the zip must hold the three files and nothing else.
  EXPECT_EQ(python_lines(dir, "names.py",
                         "import sys, zipfile\n"
                         "for n in sorted(zipfile.ZipFile(sys.argv[1]).namelist()):\n"
                         "    print(n)\n",
                         {dir / "l.zip"}),
            want);
}

// ---- an archive that does not come out whole ---------------------------------

// An archive whose file cannot be written whole is not put in place, and
// its total counts none of its entries as written.
TEST(ExportArchiveFailed, CountsNoEntryWritten) {
  TempDir dir;
  std::vector<FixtureMember> noise;
  // A fixed seed makes the same bytes in every run. The state carries on from one member to the
  // next, so the three differ and none is taken for a copy of another.
  uint32_t x = 12345;
  for (int m = 0; m < 3; ++m) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
      x = x * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat quickly, the lowest
      // eight after 256 steps. Bytes with so short a period would compress well, and the zip could
      // then fit under the limit.
      bytes += char(x >> 24);
    }
    noise.push_back(member("N" + std::to_string(m) + ".BIN", bytes));
  }
  write_file(dir / "BIG.LBR", library(noise));
  RunOptions options{dir.path(), std::nullopt, "", {}};
  // Reaches the run through its options, so the test can still write its own library of over
  // 600000 bytes. One member of 200000 bytes fits under 300000 and two do not, so the archive
  // fails partway, when an entry could already have been counted as written.
  options.file_size_limit = 300000;
  for (const char* out : {"big.tar", "big.zip"}) {
    SCOPED_TRACE(out);
    RunResult r = run(LBR_PATH, {"export", "-o", out, "BIG.LBR"}, options);
    EXPECT_EQ(r.status, 1);
    const std::string told = "lbr: " + std::string(out) + ": cannot write: File too large\n"
                             "lbr: export: 1 library: 0 written, ";
    // Compares the beginning only. The number after "0 written, " is left open, and the next check
    // takes the last 13 characters, the length of " not written\n".
    EXPECT_EQ(r.err.compare(0, told.size(), told), 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 13), " not written\n") << r.err;
    // Neither a partial archive nor a temporary file may stay. The second pass thereby starts from
    // the same folder as the first.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"BIG.LBR"});
  }
}

// ---- an input that comes once ------------------------------------------------

// A FIFO named on the command line is read once, by its opening: the walk
// never reads it first. Under timeout(1), so that a wait fails the test.
TEST(ExportStreams, AFifoIsReadOnce) {
  TempDir dir;
  write_file(dir / "L.LBR", dated());
  // The writer runs in the background because opening a FIFO to write waits until someone opens it
  // to read. If lbr opened PIPE a second time, no writer would be left and it would wait until
  // timeout ends it with status 124. The status is saved in s before rm, which would otherwise
  // replace it. The path of lbr comes in through the environment and is quoted where it is used.
  RunResult r = run(in_path("sh"),
                    {"-c",
                     "mkfifo PIPE && (timeout 20 sh -c 'cat L.LBR > PIPE' &) && "
                     "timeout 20 \"$LBR\" export -o out/ PIPE; s=$?; rm -f PIPE; exit $s"},
                    RunOptions{dir.path(), std::nullopt, "", {{"LBR", LBR_PATH}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The members' folder takes the name of the FIFO as it stands, as there is no type to drop.
  EXPECT_EQ(list_tree(dir / "out"), (std::vector<std::string>{"PIPE/HELLO.TXT", "PIPE/NEW.TXT"}));
  EXPECT_EQ(read_file(dir / "out/PIPE/HELLO.TXT"), "new hello\n");
}

}  // namespace
