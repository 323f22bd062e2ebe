// lbr undelete against what its man page promises (of several deleted
// entries of one name the first that can be undeleted is; a member named
// twice is undeleted once), and the names rename and add --name refuse:
// the characters CP/M reserves. Libraries are built by the fixture and
// read back by its reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// The command runs with the case's folder as its working directory, so the arguments and the
// expected messages can name files without a path.
RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
}

// Four digits, zeros in front, as the messages print a CRC: 0x2F comes out as 0x002F. The text
// takes six characters and the closing null, which fits the eight bytes.
std::string hex(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

// Each text is one repeated character, so a wrong member shows at once. The lengths fix the layout
// below in 128-byte sectors: 300 bytes take 3 sectors, 200 and 250 take 2 each, 100 takes 1.
const std::string kOne(300, '1'), kOldB(200, 'o'), kNewB(250, 'n'), kC(100, 'c');

// ONE.TXT live (slot 1, sectors 2-4), then deleted: B.TXT (slot 2, sectors
// 5-6), B.TXT again (slot 3, sectors 7-8), C.TXT (slot 4, sector 9).
std::string deleted_twice() {
  // Two directory sectors hold eight 32-byte entries. Slot 0 is the directory's own, and the first
  // member's data starts at sector 2.
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("ONE.TXT"), kOne},
                    {dir_form("B.TXT"), kOldB},
                    {dir_form("B.TXT"), kNewB},
                    {dir_form("C.TXT"), kC}};
  std::string b = build_library(layout);
  // An entry's first byte is its status, and 0xFE marks it deleted. Slot 2 starts at byte 64. The
  // entry's other fields and the member's data stay, which is what undelete works from.
  for (int slot : {2, 3, 4}) b[size_t(slot) * 32] = char(0xFE);
  // The status bytes lie under the directory's CRC. It has to be computed again after the last of
  // them is set, or the library would carry a second damage besides the deletions.
  fix_directory_crc(b);
  return b;
}

// What a test expects of one live entry. The slot tells apart two entries of the same name; the
// name is in directory form, eight characters and three, padded with blanks and without the dot.
struct Live {
  int slot;
  std::string name, data;
};

// Checks with EXPECT because the function returns a value, and GoogleTest's ASSERT macros work
// only in functions that return void.
std::vector<Live> live_members(const std::string& bytes) {
  ReadLibrary lib = read_library(bytes);
  EXPECT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  std::vector<Live> live;
  for (const ReadMember& m : lib.active) live.push_back({m.slot, m.entry.name, m.data});
  return live;
}

void expect_live(const std::string& bytes, const std::vector<Live>& want) {
  std::vector<Live> got = live_members(bytes);
  // Stops here on a different count, since the loop below indexes both lists by the same number.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].slot, want[i].slot);
    EXPECT_EQ(got[i].name, want[i].name);
    // Compared inside EXPECT_TRUE so that a failure prints the member's name and not hundreds of
    // bytes of data.
    EXPECT_TRUE(got[i].data == want[i].data) << got[i].name;
  }
}

TEST(UndeleteOneName, TheFirstWithABadCrcIsPassedOver) {
  std::string b = deleted_twice();
  // Sector 5 is the first of slot 2's data, so this is byte 647 of the file. Flipping its lowest
  // bit turns an 'o' into an 'n' while the entry keeps the CRC of the old bytes.
  b[5 * 128 + 7] = char(b[5 * 128 + 7] ^ 1);  // slot 2's bytes
  FixtureEntry old_b = parse_entry(b, 2 * 32);
  TempDir dir;
  write_file(dir / "L.LBR", b);
  RunResult r = lbr(dir, {"undelete", "L.LBR", "B.TXT"});
  // The computed CRC covers both whole sectors, 256 bytes, and not just the 200 bytes of text. The
  // status is 0 because another entry of the name could be undeleted in its place.
  EXPECT_EQ(r.err, "lbr: L.LBR: B.TXT (entry 2): passed over: CRC does not match (stored " +
                       hex(old_b.crc) + ", computed " +
                       hex(xmodem_crc(b.substr(5 * 128, 2 * 128))) +
                       "); entry 3 of that name is undeleted\n");
  EXPECT_EQ(r.status, 0);
  expect_live(read_file(dir / "L.LBR"),
              {{1, "ONE     TXT", kOne}, {3, "B       TXT", kNewB}});
}

TEST(UndeleteOneName, TheFirstOverALiveMembersSectorsIsPassedOver) {
  std::string b = deleted_twice();
  // Slot 2 points at ONE.TXT's last two sectors, with their true CRC.
  FixtureEntry old_b = parse_entry(b, 2 * 32);
  // The length stays two sectors, so the entry now covers sectors 3 and 4, the end of ONE.TXT's 2
  // to 4. With the CRC true for those bytes, the overlap is the one reason left to pass the entry
  // over.
  old_b.index = 3;
  old_b.crc = xmodem_crc(b.substr(3 * 128, 2 * 128));
  b.replace(2 * 32, 32, entry_bytes(old_b));
  fix_directory_crc(b);
  TempDir dir;
  write_file(dir / "L.LBR", b);
  // The name is typed in small letters here; the message still gives it as the directory has it.
  RunResult r = lbr(dir, {"undelete", "L.LBR", "b.txt"});
  EXPECT_EQ(r.err, "lbr: L.LBR: B.TXT (entry 2): passed over: its sectors are used by ONE.TXT; "
                   "entry 3 of that name is undeleted\n");
  EXPECT_EQ(r.status, 0);
  expect_live(read_file(dir / "L.LBR"),
              {{1, "ONE     TXT", kOne}, {3, "B       TXT", kNewB}});
}

TEST(UndeleteOneName, TheFirstWholeIsUndeletedAndTheOtherLeft) {
  TempDir dir;
  write_file(dir / "L.LBR", deleted_twice());
  RunResult r = lbr(dir, {"undelete", "L.LBR", "B.TXT"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Slot 2 is back with its own text. Slot 3 is sound too but stays deleted, or there would be two
  // live members of one name.
  expect_live(read_file(dir / "L.LBR"),
              {{1, "ONE     TXT", kOne}, {2, "B       TXT", kOldB}});
}

TEST(UndeleteOneName, NoneWholeUndeletesNothing) {
  std::string b = deleted_twice();
  // One bit is changed in sector 5 and one in sector 7, so both entries named B.TXT fail their
  // CRC. C.TXT in sector 9 stays sound.
  b[5 * 128 + 7] = char(b[5 * 128 + 7] ^ 1);
  b[7 * 128 + 7] = char(b[7 * 128 + 7] ^ 1);
  TempDir dir;
  write_file(dir / "L.LBR", b);
  // C.TXT comes first and could be undeleted by itself. The unchanged file at the end shows that
  // one name that cannot be undeleted holds back the others.
  RunResult r = lbr(dir, {"undelete", "L.LBR", "C.TXT", "B.TXT"});
  EXPECT_NE(r.err.find("lbr: L.LBR: B.TXT (entry 2): CRC does not match"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("lbr: L.LBR: B.TXT (entry 3): CRC does not match"), std::string::npos)
      << r.err;
  const std::string last = "lbr: L.LBR: nothing undeleted\n";
  // Guards the subtraction below: the sizes are unsigned, and a shorter message would wrap round
  // to a huge start position.
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(dir / "L.LBR") == b);
}

// ONE.TXT live, B.TXT (slot 2) and C.TXT (slot 3) deleted.
std::string deleted_once() {
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), kOne}, {dir_form("B.TXT"), kOldB}, {dir_form("C.TXT"), kC}};
  std::string b = build_library(layout);
  for (int slot : {2, 3}) b[size_t(slot) * 32] = char(0xFE);
  fix_directory_crc(b);
  return b;
}

// One member named by two arguments is undeleted once.
struct TwiceCase {
  std::vector<std::string> args;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const TwiceCase& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << " ";
}

class UndeleteNamedTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(UndeleteNamedTwice, IsUndeletedOnce) {
  TempDir dir;
  write_file(dir / "L.LBR", deleted_once());
  std::vector<std::string> args = {"undelete", "L.LBR"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  RunResult r = lbr(dir, args);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::vector<Live> want = {{1, "ONE     TXT", kOne}, {2, "B       TXT", kOldB}};
  // Only the wildcard reaches C.TXT as well. The pattern also fits ONE.TXT, which is live already
  // and draws no message.
  if (GetParam().args[0] == "*.TXT") want.push_back({3, "C       TXT", kC});
  expect_live(read_file(dir / "L.LBR"), want);
}

INSTANTIATE_TEST_SUITE_P(Arguments, UndeleteNamedTwice,
                         ::testing::Values(TwiceCase{{"B.TXT", "B.TXT"}},
                                           TwiceCase{{"B.TXT", "b.txt"}},
                                           TwiceCase{{"*.TXT", "B.TXT"}}),
                         PrintedCaseName());

// ---- names CP/M reserves --------------------------------------------------

std::string two_members() {
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), kOne}, {dir_form("TWO.TXT"), kC}};
  return build_library(layout);
}

// Builds the reason both commands give. Wildcards have a wording of their own; the delimiters
// share one text in which just the quoted character changes.
std::string reserved_reason(char c) {
  if (c == '*' || c == '?')
    return std::string("not a member name: CP/M reserves '") + c +
           "' as a wildcard (a member of that name could never be named alone)";
  return std::string("not a member name: CP/M reserves '") + c +
         "' (it takes < > . , ; : = [ ] | \" + % ( ) / \\ for delimiters, * and ? for "
         "wildcards)";
}

// When a name holds several reserved characters, the leftmost is the one told: '(' for "(AB)" and
// '[' for "A[B]".
struct NameCase {
  std::string name;  // the new name
  char reserved;     // the character told
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ReservedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReservedName, RenameRefusesIt) {
  const NameCase& c = GetParam();
  TempDir dir;
  write_file(dir / "L.LBR", two_members());
  RunResult r = lbr(dir, {"rename", "L.LBR", "TWO.TXT", c.name});
  EXPECT_EQ(r.err, "lbr: L.LBR: " + c.name + ": " + reserved_reason(c.reserved) + "\n");
  EXPECT_EQ(r.status, 1);
  // The library is built anew for the comparison, so this relies on the fixture giving the same
  // bytes for the same layout.
  EXPECT_TRUE(read_file(dir / "L.LBR") == two_members());
}

TEST_P(ReservedName, AddNameRefusesIt) {
  const NameCase& c = GetParam();
  TempDir dir;
  write_file(dir / "L.LBR", two_members());
  write_file(dir / "new.txt", "new\n");
  RunResult r = lbr(dir, {"add", "--name", c.name, "L.LBR", "new.txt"});
  // Unlike rename's message, this one has no library path in front. The run below, on a library
  // that does not exist yet, shows that a refused name leaves no new file behind.
  EXPECT_EQ(r.err, "lbr: " + c.name + ": " + reserved_reason(c.reserved) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(dir / "L.LBR") == two_members());
  RunResult made = lbr(dir, {"add", "--name", c.name, "NEW.LBR", "new.txt"});
  EXPECT_EQ(made.status, 1);
  EXPECT_FALSE(file_exists(dir / "NEW.LBR"));
}

INSTANTIATE_TEST_SUITE_P(
    Characters, ReservedName,
    ::testing::Values(NameCase{"*", '*'}, NameCase{"*.TXT", '*'}, NameCase{"A?B.TXT", '?'},
                      NameCase{"A<B", '<'}, NameCase{"A>B.TXT", '>'}, NameCase{"A|B", '|'},
                      NameCase{"A=B", '='}, NameCase{"A,B", ','}, NameCase{"A;B.TXT", ';'},
                      NameCase{"A[B]", '['}, NameCase{"AB.T]T", ']'}, NameCase{"A\"B", '"'},
                      NameCase{"A+B.TXT", '+'}, NameCase{"A%B", '%'}, NameCase{"(AB)", '('},
                      NameCase{"AB.T)", ')'}),
    PrintedCaseName());

// What CP/M takes stays taken.
TEST(AllowedName, RenameAndAddNameTakeIt) {
  // The names are stored in capitals and padded to eight and three characters: "a-b_$1.t#t"
  // becomes "A-B_$1", two blanks, "T#T". The renamed member keeps its place and the added one
  // comes last.
  TempDir dir;
  write_file(dir / "L.LBR", two_members());
  write_file(dir / "new.txt", "new\n");
  EXPECT_EQ(lbr(dir, {"rename", "L.LBR", "TWO.TXT", "a-b_$1.t#t"}).err, "");
  EXPECT_EQ(lbr(dir, {"add", "--name", "N&W!.@'~", "L.LBR", "new.txt"}).err, "");
  std::vector<Live> live = live_members(read_file(dir / "L.LBR"));
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[1].name, "A-B_$1  T#T");
  EXPECT_EQ(live[2].name, "N&W!    @'~");
}

}  // namespace
