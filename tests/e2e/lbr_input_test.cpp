// lbr reading what is not a file on disk: standard input ("-"), a pipe
// named /dev/stdin or made by the shell's <(...), a FIFO, each read whole
// into memory by the commands that only read; the commands that change a
// library refuse them. The runs go through sh -c (bash for <(...)), each
// program under timeout(1), so that a run that waits for ever fails the
// test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

// Seconds any program of a case may take.
const char* const kBound = "20";

std::string good_library() {
  FixtureLibrary layout;
  layout.members = {{dir_form("HELLO.TXT"), "hello\r\n", 0, 0, 0, 0},
                    {dir_form("TWO.TXT"), "two\r\n", 0, 0, 0, 0}};
  return build_library(layout);
}

const std::string kNotes = "notes\r\nof the day\r\n\x1A";

// The listing of good_library(): sizes and names, as the fixture makes them.
const std::string kGoodListing = "       7  HELLO.TXT\n       5  TWO.TXT\n";

struct File {
  std::string path;
  std::string bytes;
};

struct InputCase {
  std::string label;
  std::string shell;   // "sh" or "bash"
  std::string script;  // $LBR is lbr, $T the bound in seconds
  std::string out;
  std::string err;
  int status = 0;
  std::vector<File> after;  // files the run leaves, besides the given ones
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.label; }

std::vector<InputCase> input_cases() {
  // A FIFO fed by a writer that gives up after the bound, then the run.
  auto fed = [](const std::string& file, const std::string& command) {
    return "mkfifo PIPE && (timeout $T sh -c 'cat " + file + " > PIPE' &) && timeout $T $LBR " +
           command + "; s=$?; rm -f PIPE; exit $s";
  };
  return {
      {"list from a pipe", "sh", "cat GOOD.LBR | timeout $T $LBR list -", kGoodListing, "", 0, {}},
      {"list /dev/stdin", "sh", "cat GOOD.LBR | timeout $T $LBR list /dev/stdin", kGoodListing,
       "", 0, {}},
      {"list a process substitution", "bash", "timeout $T $LBR list <(cat GOOD.LBR)",
       kGoodListing, "", 0, {}},
      {"list standard input redirected from a file", "sh", "timeout $T $LBR list - < GOOD.LBR",
       kGoodListing, "", 0, {}},
      {"list standard input beside a file", "sh",
       "cat GOOD.LBR | timeout $T $LBR list - GOOD.LBR",
       "standard input:\n" + kGoodListing + "\nGOOD.LBR:\n" + kGoodListing, "", 0, {}},
      {"list a squeezed library from a pipe", "sh", "cat GOOD.LQR | timeout $T $LBR list -",
       kGoodListing, "", 0, {}},
      {"list a FIFO", "sh", fed("GOOD.LBR", "list PIPE"), kGoodListing, "", 0, {}},
      {"test a FIFO", "sh", fed("GOOD.LQR", "test PIPE"), "PIPE: ok (2 members)\n", "", 0, {}},
      {"test from a pipe", "sh", "cat GOOD.LBR | timeout $T $LBR test -",
       "standard input: ok (2 members)\n", "", 0, {}},
      {"cat a member from a pipe", "sh", "cat GOOD.LBR | timeout $T $LBR cat - TWO.TXT",
       "two\r\n", "", 0, {}},
      {"cat a squeezed file from a pipe as text", "sh",
       "cat NOTES.TQT | timeout $T $LBR cat -a -", "notes\nof the day\n", "", 0, {}},
      {"extract from a pipe", "sh", "cat GOOD.LBR | timeout $T $LBR extract -C out -", "", "", 0,
       {{"out/HELLO.TXT", "hello\r\n"}, {"out/TWO.TXT", "two\r\n"}}},
      {"expand from a pipe", "sh", "cat NOTES.TQT | timeout $T $LBR expand -", "", "", 0,
       {{"NOTES.TXT", kNotes}}},
      {"export a tree from a pipe", "sh", "cat GOOD.LBR | timeout $T $LBR export -o out/ -", "",
       "", 0, {{"out/stdin/HELLO.TXT", "hello\r\n"}, {"out/stdin/TWO.TXT", "two\r\n"}}},
      {"salvage from a pipe", "sh", "cat GOOD.LBR | timeout $T $LBR salvage -",
       "-: HELLO.TXT: exact, 7 bytes -> HELLO.TXT\n-: TWO.TXT: exact, 5 bytes -> TWO.TXT\n"
       "-: 2 members: 2 exact, 0 unverified, 0 partial, 0 lost (directory sound)\n",
       "", 0, {{"HELLO.TXT", "hello\r\n"}, {"TWO.TXT", "two\r\n"}}},
      {"an empty pipe", "sh", "printf '' | timeout $T $LBR list -", "",
       "lbr: standard input: not a library: the input is empty\n", 1, {}},
      {"text from a pipe", "sh",
       "printf 'a note that came in where a library was wanted\\n' | timeout $T $LBR test -",
       "standard input: 1 problem (not opened)\n",
       "lbr: standard input: not a library: plain text\n", 1, {}},
      {"gzip's output from a pipe", "sh", "gzip -c GOOD.LBR | timeout $T $LBR list -", "",
       "lbr: standard input: not a library: a gzip file\n", 1, {}},
      {"more than any library", "sh",
       "head -c 17000000 /dev/zero | timeout $T $LBR list -", "",
       "lbr: standard input: holds more than 16,776,960 bytes, more than any library: not read "
       "further\n",
       1, {}},
      // A terminal is never read: script(1) gives lbr one as standard input,
      // and what lbr writes comes back through it, lines ended CR LF.
      {"a terminal", "sh", "timeout $T script -qec \"$LBR list -\" /dev/null < /dev/null",
       "lbr: standard input: is a terminal: a library is read from a file or a pipe\r\n", "", 1,
       {}},
      // Never opened, so never waited on: no writer comes.
      {"delete in a FIFO", "sh",
       "mkfifo PIPE && timeout $T $LBR delete PIPE HELLO.TXT; s=$?; rm -f PIPE; exit $s", "",
       "lbr: PIPE: is a pipe or a device, not a file: a library is changed only in a file\n", 1,
       {}},
      {"pack a FIFO", "sh", "mkfifo PIPE && timeout $T $LBR pack PIPE; s=$?; rm -f PIPE; exit $s",
       "", "lbr: PIPE: is a pipe or a device, not a file: a library is changed only in a file\n",
       1, {}},
  };
}

class LbrInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(LbrInput, ReadsItWholeOrSaysWhy) {
  const InputCase& c = GetParam();
  TempDir dir;
  const std::vector<File> given = {{"GOOD.LBR", good_library()},
                                   {"GOOD.LQR", squeezed("GOOD.LBR", good_library())},
                                   {"NOTES.TQT", squeezed("NOTES.TXT", kNotes)}};
  for (const File& f : given) write_file(dir / f.path, f.bytes);
  RunResult r = run(in_path(c.shell), {"-c", c.script},
                    RunOptions{dir.path(), std::nullopt, "", {{"LBR", LBR_PATH}, {"T", kBound}}});
  EXPECT_NE(r.status, 124) << "a program ran out of time";
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> expected;
  for (const File& f : given) expected.push_back(f.path);
  for (const File& f : c.after) {
    expected.push_back(f.path);
    EXPECT_EQ(read_file(dir / f.path), f.bytes) << f.path;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_tree(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LbrInput, ::testing::ValuesIn(input_cases()),
                         PrintedCaseName());

struct Refusal {
  std::vector<std::string> args;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.args[0]; }

class ChangingCommand : public ::testing::TestWithParam<Refusal> {};

// The commands that change a library refuse "-" before anything is read:
// a usage error, standard input left alone.
TEST_P(ChangingCommand, RefusesStandardInput) {
  const Refusal& c = GetParam();
  TempDir dir;
  write_file(dir / "new.txt", "new\n");
  RunResult r = run(LBR_PATH, c.args, RunOptions{dir.path(), good_library(), "", {}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lbr: LIBRARY: '-' is standard input, which lbr " + c.args[0] +
                       " cannot change: it changes library files only (a file named - is "
                       "./-)\nTry 'lbr " +
                       c.args[0] + " --help' for more information.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"new.txt"});
}

INSTANTIATE_TEST_SUITE_P(Commands, ChangingCommand,
                         ::testing::Values(Refusal{{"add", "-", "new.txt"}},
                                           Refusal{{"delete", "-", "HELLO.TXT"}},
                                           Refusal{{"pack", "-"}}, Refusal{{"repair", "-"}},
                                           Refusal{{"undelete", "-", "HELLO.TXT"}},
                                           Refusal{{"rename", "-", "HELLO.TXT", "HI.TXT"}}),
                         PrintedCaseName());

}  // namespace
