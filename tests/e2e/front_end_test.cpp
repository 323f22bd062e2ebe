// The command line end to end: the usage text, the library name, the limits
// on words and names, and the choice of command by its letter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "classic_cli/front_end.h"
#include "classic_cli/name_list.h"
#include "core/library.h"
#include "support/expected_usage.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// The two programs differ in the version line and in the name shown, so each has its own expected
// text.
const std::string kPamuUsage = expected_usage("PAMU Ver 5.00, 25 May 85", "pamu");
const std::string kPemiUsage = expected_usage("PEMI Ver 4.01, 10 Sep 84", "pemi");

// The message starts with the name of the program that was run, so the pamu and pemi rows need
// different texts.
std::string illegal_type(const std::string& program) {
  return program + ":\tError- illegal filetype for library file.\n"
         "\tIf a filetype is supplied, it must be \".LBR\".\n"
         "\tIf no filetype is supplied, \".LBR\" is assumed.\n";
}

// Carries no program name, unlike the other refusals. The name is the one the front end made,
// upper-cased and with its type, not the one typed.
std::string not_found(const std::string& name) {
  return "Error: LBR file: " + name + ", not found\n";
}

// LIB.LBR: one directory sector, no CRCs and no dates, and one member
// FOO.C of the 5 bytes "hello".
std::string tiny_library() {
  // Four entries of 32 bytes fill the directory's one sector of 128 bytes, and the member's sector
  // follows, 256 bytes in all. The listing counts 128 + 5 = 133 bytes used, 2 active entries
  // because the directory counts as one, and 2 empty.
  FixtureEntry head;
  // Eleven blanks, the 8 + 3 places of a name, mark the entry of the directory itself.
  head.name = std::string(11, ' ');
  head.length = 1;
  FixtureEntry foo;
  foo.name = "FOO     C  ";
  // Counted in sectors of 128 bytes, so the data begins at byte 128, right behind the directory.
  foo.index = 1;
  foo.length = 1;
  // 128 - 5 = 123 bytes of padding. They must agree with the fill appended at the end, or FOO.C
  // would not come out as 5 bytes.
  foo.pad_count = 123;
  FixtureEntry empty;
  // Marks a slot that was never used, which the listing counts as empty and not as deleted.
  empty.status = 0xFF;
  empty.name = std::string(11, '\0');
  return entry_bytes(head) + entry_bytes(foo) + entry_bytes(empty) +
         entry_bytes(empty) + "hello" + std::string(123, '\x1A');
}

// What either program prints for `-l lib` on tiny_library().
const std::string kTinyListing =
    "\nLibrary: LIB.LBR"
    "\nFilename        Bytes    Index   CRC"
    "\ndirectory         128        0  0000"
    "\nFOO.C               5        1  0000"
    "\n\n    133 bytes used;    2 active entries;     0 deleted;     2 empty.\n";

// total counts the words in head too. words({"-l", "lib"}, 18) adds N2.C to N17.C, 16 names. A
// head that is already long enough comes back unchanged.
std::vector<std::string> words(std::vector<std::string> head, size_t total) {
  for (size_t i = head.size(); i < total; ++i)
    head.push_back("N" + std::to_string(i) + ".C");
  return head;
}

// One command line and everything it prints. The programs put their messages on standard output,
// so err stays empty in all rows but those with too many words.
struct Row {
  const char* what;
  bool pemi;
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string err = "";
};

// Pairs on either side of each limit: 29 and 30 for pamu, 127 and 128 for pemi. Lower-case letters
// are used, and the refusals quote them as typed, before any upper-casing.
const std::string k29(29, 'n');
const std::string k30(30, 'n');
const std::string k127(127, 'm');
const std::string k128(128, 'm');

// Built on the first call and kept, so an index from the instantiation and the same index in the
// test mean the same row. Rows that hold two mistakes fix the order of the checks: too many words,
// then words missing, then the library's type, then the length of names, and the command word
// last.
const std::vector<Row>& rows() {
  // For a dash alone the message holds a zero byte as the letter. Its string is given a length of
  // 24, since without one it would end after 21 characters, before that byte. "{" follows "z"
  // directly in ASCII and 0xE4 lies outside it, so the row with both shows that upper-casing stops
  // at a to z. The rows with extra names still expect the full listing: names do not narrow what
  // -l prints.
  static const std::vector<Row> kRows = {
      // Words missing: the usage text.
      {"no words", false, {}, kPamuUsage, 1},
      {"no words, pemi", true, {}, kPemiUsage, 1},
      {"only a command word", false, {"-l"}, kPamuUsage, 1},
      {"only a command word, pemi", true, {"-l"}, kPemiUsage, 1},
      {"only a wrong command word", false, {"x"}, kPamuUsage, 1},
      // The library's type: the first dot of the last component must
      // begin ".LBR"; dots in folder names start no type.
      {"type .TXT", false, {"-l", "foo.txt"}, illegal_type("pamu"), 1},
      {"type .TXT, pemi", true, {"-l", "foo.txt"}, illegal_type("pemi"), 1},
      {"dot in the directory", false, {"-l", "..\\nosuch.lbr"},
       not_found("..\\NOSUCH.LBR"), 1},
      {"dot in a directory name", false, {"-l", "a.b\\foo"},
       not_found("A.B\\FOO.LBR"), 1},
      {"dot in a folder, / between", false, {"-l", "a.b/foo"},
       not_found("A.B/FOO.LBR"), 1},
      {"dot in a folder, .lbr supplied", false, {"-l", "x.y/a.b/foo.lbr"},
       not_found("X.Y/A.B/FOO.LBR"), 1},
      {"dot in a folder, type .TXT", false, {"-l", "a.b/foo.txt"},
       illegal_type("pamu"), 1},
      {"dot in a folder, type .TXT after \\", true, {"-l", "a.b\\foo.txt"},
       illegal_type("pemi"), 1},
      {"a folder and a dot alone", false, {"-l", "sub/foo."}, illegal_type("pamu"), 1},
      {"type .LB", false, {"-l", "foo.lb"}, illegal_type("pamu"), 1},
      {"a dot alone", false, {"-l", "foo."}, illegal_type("pamu"), 1},
      {"the type before the command word", false, {"-q", "foo.txt"},
       illegal_type("pamu"), 1},
      {"the type before a missing command", false, {"x", "foo.txt"},
       illegal_type("pamu"), 1},
      {"the type before a long name", false, {"-l", "foo.txt", k30},
       illegal_type("pamu"), 1},
      // Accepted names: upper case, ".LBR" supplied when there is no dot.
      {".LBR supplied", false, {"-l", "foo"}, not_found("FOO.LBR"), 1},
      {".lbr upper-cased", false, {"-l", "foo.lbr"}, not_found("FOO.LBR"), 1},
      {".lbrx accepted", false, {"-l", "foo.lbrx"}, not_found("FOO.LBRX"), 1},
      {"directory kept", false, {"-l", "sub\\foo"}, not_found("SUB\\FOO.LBR"), 1},
      {"drive kept", false, {"-l", "b:foo"}, not_found("B:FOO.LBR"), 1},
      {"only a to z change", false, {"-l", "\xE4x{"}, not_found("\xE4X{.LBR"), 1},
      {"a long library name kept whole", false,
       {"-l", "c:\\one\\two\\three\\averyverylongname"},
       not_found("C:\\ONE\\TWO\\THREE\\AVERYVERYLONGNAME.LBR"), 1},
      // The command word.
      {"no dash", false, {"x", "foo"}, "pamu: No command given.\n", 1},
      {"no dash, pemi", true, {"l", "lib"}, "pemi: No command given.\n", 1},
      {"an empty command word", false, {"", "lib"}, "pamu: No command given.\n", 1},
      {"not a command", false, {"-q", "lib"}, "pamu: Not a command: q.\n", 1},
      {"not a command, as typed", false, {"-Q", "lib"}, "pamu: Not a command: Q.\n", 1},
      {"not a command, pemi", true, {"-z", "lib"}, "pemi: Not a command: z.\n", 1},
      {"not a command, a digit", false, {"-1", "lib"}, "pamu: Not a command: 1.\n", 1},
      {"only the first letter counts", false, {"-ql", "lib"},
       "pamu: Not a command: q.\n", 1},
      {"a dash alone", false, {"-", "lib"},
       std::string("pamu: Not a command: \0.\n", 24), 1},
      {"t lists", false, {"-t", "lib"}, kTinyListing, 0},
      {"L lists", false, {"-L", "lib"}, kTinyListing, 0},
      {"letters after the first are ignored", false, {"-lx", "lib"}, kTinyListing, 0},
      {"pemi lists", true, {"-T", "lib.lbr"}, kTinyListing, 0},
      // Member names: 29 characters for pamu, 127 for pemi.
      {"29 characters", false, {"-l", "lib", k29}, kTinyListing, 0},
      {"30 characters", false, {"-l", "lib", "ok.c", k30, "n.c"},
       "pamu: Name too long: " + k30 + " (at most 29 characters).\n", 1},
      {"30 characters before a bad command", false, {"-q", "lib", k30},
       "pamu: Name too long: " + k30 + " (at most 29 characters).\n", 1},
      {"30 characters, pemi", true, {"-l", "lib", k30}, kTinyListing, 0},
      {"127 characters, pemi", true, {"-l", "lib", k127}, kTinyListing, 0},
      {"128 characters, pemi", true, {"-l", "lib", k128},
       "pemi: Name too long: " + k128 + " (at most 127 characters).\n", 1},
      // Words typed: at most 18 after the program name.
      {"18 words", false, words({"-l", "lib"}, 18), kTinyListing, 0},
      {"18 words, pemi", true, words({"-l", "lib"}, 18), kTinyListing, 0},
      {"19 words", false, words({"-l", "lib"}, 19), "", 130, "\nTOO MANY ARGS"},
      {"19 words, pemi", true, words({"-l", "lib"}, 19), "", 130, "\nTOO MANY ARGS"},
      {"19 words come before every other check", false,
       words({"x", "foo.txt", k30}, 19), "", 130, "\nTOO MANY ARGS"},
  };
  return kRows;
}

// Takes an index and not the Row, so GoogleTest needs no way to print one; a failure shows the
// row's what instead.
class FrontEndTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FrontEndTest, PrintsAndEndsAsTheCommandLineAsks) {
  const Row& row = rows()[GetParam()];
  TempDir dir;
  // The name is in upper case because the front end turns "lib" into LIB.LBR before looking for
  // it.
  write_file(dir / "LIB.LBR", tiny_library());
  RunResult r = run(row.pemi ? pemi_path() : pamu_path(), row.args,
                    RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, row.out) << row.what;
  EXPECT_EQ(r.err, row.err) << row.what;
  EXPECT_EQ(r.status, row.status) << row.what;
  // Every row lists or is refused, so the library must keep its bytes and no other file may
  // appear, whatever was typed.
  EXPECT_EQ(read_file(dir / "LIB.LBR"), tiny_library()) << row.what;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"})
      << row.what;
}

// The end of Range is left out, so the last index is size() - 1. The cast on 0 gives both ends one
// type, as the template requires.
INSTANTIATE_TEST_SUITE_P(Rows, FrontEndTest,
                         ::testing::Range(size_t(0), rows().size()));

// The command letter u, in upper case or with letters after it, runs add.
TEST(FrontEnd, UpperCaseAndTrailingLettersStillSelectTheCommand) {
  for (const char* word : {"-U", "-ux"}) {
    TempDir dir;
    write_file(dir / "LIB.LBR", tiny_library());
    // The file is x.c on disk while the front end passes on X.C. The check of the member's data
    // below shows that it is found all the same.
    write_file(dir / "x.c", "int x;\n");
    RunResult r = run(pamu_path(), {word, "lib", "x.c"},
                      RunOptions{dir.path(), std::nullopt, "", {}});
    // The library exists already, so there is no question about the number of slots.
    EXPECT_EQ(r.out, "Adding new file X.C\n") << word;
    EXPECT_EQ(r.status, 0) << word;
    ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
    ASSERT_TRUE(lib.valid) << word;
    // The directory's own entry is not counted here: FOO.C is the first of the two and the new
    // member the second. The assertion also guards the index below.
    ASSERT_EQ(lib.active.size(), 2u) << word;
    EXPECT_EQ(lib.active[1].entry.name, "X       C  ") << word;
    EXPECT_EQ(lib.active[1].data, "int x;\n") << word;
  }
}

// A library named by a path whose folders hold dots: the type is read from
// the last component, so relative and absolute paths both find it, and add
// makes a new library in such a folder.
TEST(FrontEnd, DotsInFoldersOfTheLibraryPathStartNoType) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "cpm.archive").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
  write_file(dir / "cpm.archive/GAMES.LBR", tiny_library());
  std::string upper_dir = dir.path();
  // Done by the front end's own rule, a to z only, since the temporary folder's path is shown in
  // upper case too when the library is named by an absolute path.
  for (char& c : upper_dir) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  // The folder to run in (below the temporary one), the library as typed, and the path the listing
  // must show.
  struct Case {
    const char* cwd;
    std::string library;
    std::string shown;
  };
  const Case cases[] = {
      {"work", "../cpm.archive/GAMES", "../CPM.ARCHIVE/GAMES.LBR"},
      {"work", "../cpm.archive/games.lbr", "../CPM.ARCHIVE/GAMES.LBR"},
      {"cpm.archive", "./GAMES", "./GAMES.LBR"},
      {"cpm.archive", "../cpm.archive/./GAMES", "../CPM.ARCHIVE/./GAMES.LBR"},
      {"work", dir / "cpm.archive/GAMES.LBR", upper_dir + "/CPM.ARCHIVE/GAMES.LBR"},
  };
  // The listing without its first 17 characters, the heading with the name, so that each case can
  // put its own path in front.
  const std::string tail = kTinyListing.substr(std::strlen("\nLibrary: LIB.LBR"));
  for (const Case& c : cases) {
    RunResult r = run(pamu_path(), {"-l", c.library},
                      RunOptions{dir / c.cwd, std::nullopt, "", {}});
    // The path is printed in upper case although the folder on disk is cpm.archive. That the
    // listing appears at all proves that the library was found there.
    EXPECT_EQ(r.out, "\nLibrary: " + c.shown + tail) << c.library;
    EXPECT_EQ(r.status, 0) << c.library;
  }
  write_file(dir / "work/x.c", "int x;\n");
  // NEW.LBR does not exist, so add asks for the number of slots and reads the 3 from standard
  // input.
  RunResult r = run(pamu_path(), {"-u", "../cpm.archive/NEW", "x.c"},
                    RunOptions{dir / "work", std::string("3\n"), "", {}});
  // The answer is piped in and not echoed, so no line break separates the question from the next
  // message.
  EXPECT_EQ(r.out, "Number of slots (3 - 255, 0 to abort): Adding new file X.C\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary made = read_library(read_file(dir / "cpm.archive/NEW.LBR"));
  ASSERT_TRUE(made.valid);
  // Just the member: the directory's own entry is again not counted.
  ASSERT_EQ(made.active.size(), 1u);
  EXPECT_EQ(made.active[0].entry.name, "X       C  ");
  EXPECT_EQ(made.active[0].data, "int x;\n");
  // The library beside the new one must not be touched.
  EXPECT_EQ(read_file(dir / "cpm.archive/GAMES.LBR"), tiny_library());
}

// A name too long is refused before anything happens: no prompt, no
// library made.
TEST(FrontEnd, NameTooLongIsRefusedBeforeAnythingHappens) {
  TempDir dir;
  write_file(dir / "x.c", "int x;\n");
  // The name that is too long comes last, after one that could be added, so all names have to be
  // checked before the first is used. The answer 8 waits on standard input, so a question asked
  // too early would be answered and show up in the output.
  RunResult r = run(pamu_path(), {"-u", "new", "x.c", k30},
                    RunOptions{dir.path(), std::string("8\n"), "", {}});
  EXPECT_EQ(r.out, "pamu: Name too long: " + k30 + " (at most 29 characters).\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.c"});
}

// What the front end leaves for the commands: the names upper-cased, in
// order, and a WorkBuffer of the first probe less the reserve.
struct SetUpRun {
  // Given no input, and declared with the clock above run: members are initialised in the order of
  // declaration, and run's constructor takes both.
  testing_support::CaptureConsole console{std::nullopt};
  platform::SystemClock clock;
  classic_commands::Run run;
  bool ok = false;
  // A value the front end is not expected to set, so a refusal's 1 can only come from set_up().
  int status = -1;

  SetUpRun(const classic_cli::BuildSettings& build, std::vector<std::string> args)
      : run(testing_support::real_files(), console, clock, build.texts) {
    // Stands where the program name is in a real command line. It is "pamu" for pemi's settings as
    // well, so the limits tested here follow from build and not from this word.
    args.insert(args.begin(), "pamu");
    // Lives only as long as this constructor, so whatever the tests read afterwards has to be
    // stored in run.
    classic_cli::FrontEnd front(build, run);
    ok = front.set_up(args, status);
  }
};

TEST(FrontEnd, NameListAndWorkBuffer) {
  SetUpRun pamu(classic_cli::pamu_settings(),
                {"-l", "lib", "a:foo.c", "Sub\\x.y", "\xE4z", k29});
  ASSERT_TRUE(pamu.ok);
  EXPECT_EQ(pamu.console.out, "");
  // Neither the command word nor the library is among the names. A drive or folder stays in front
  // of its name, and 29 characters still fit.
  EXPECT_EQ(pamu.run.names,
            (std::vector<std::string>{"A:FOO.C", "SUB\\X.Y", "\xE4Z",
                                      std::string(29, 'N')}));
  EXPECT_EQ(pamu.run.library_name, "LIB.LBR");

  core::WorkBuffer& buffer = pamu.run.buffer;
  EXPECT_EQ(buffer.size(), 61440 - 11192);
  // 50248 = 98 * 512 + 72: the size is not rounded to whole blocks of 512, and code that fills the
  // buffer has to cope with the 72 bytes at its end.
  EXPECT_EQ(buffer.size() % 512, 72);
  ASSERT_NE(buffer.data(), nullptr);
  // The assertion stops at the first byte that is not zero instead of reporting up to 50248 of
  // them.
  for (uint32_t i = 0; i < buffer.size(); ++i)
    ASSERT_EQ(buffer.data()[i], 0) << "zero-filled, byte " << i;

  SetUpRun pemi(classic_cli::pemi_settings(), {"-l", "lib", k127});
  ASSERT_TRUE(pemi.ok);
  EXPECT_EQ(pemi.run.names, std::vector<std::string>{std::string(127, 'M')});
  // The same words that pemi's settings have just accepted, so the refusal comes from pamu's limit
  // alone.
  SetUpRun pamu_long(classic_cli::pamu_settings(), {"-l", "lib", k127});
  EXPECT_FALSE(pamu_long.ok) << "a slot of pamu's holds 29 characters";
  EXPECT_EQ(pamu_long.status, 1);
}

}  // namespace
