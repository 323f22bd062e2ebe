// The commands that replace a library by a new file (lbr pack, lbr
// repair, pamu's reorganize) against a library they may not write, and
// one with a second name (a hard link); lbr repair against damage that
// only reading the members finds. Libraries are built by the fixture and
// read back by its reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

std::string two_members(bool crc_stale = false) {
  FixtureLibrary layout;
  layout.directory_sectors = 1;
  layout.members = {{dir_form("ONE.TXT"), std::string(300, 'a')},
                    {dir_form("TWO.TXT"), std::string(100, 'b')}};
  std::string b = build_library(layout);
  if (crc_stale) b[20] = char(b[20] ^ 1);  // entry 0's change date: its CRC fails
  return b;
}

uint32_t owner_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint32_t(st.st_uid) : 0xFFFFFFFFu;
}

// A library of mode 0444 owned by the tests' user in a folder anyone may
// write. The tests run as root, whom permission bits do not stop, so the
// command then runs as nobody.
struct WriterCase {
  std::string name;
  const char* program;  // nullptr: lbr
  std::vector<std::string> args;
  std::string answer;  // standard input
  bool crc_stale;
  std::string out, err;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class AsNobody : public ::testing::Test {
 protected:
  RunResult as_nobody(const char* program, const std::vector<std::string>& args,
                      const std::string& answer) {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = answer;
    if (::geteuid() != 0) return run(program, args, options);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", all, options);
  }
  TempDir dir_;
};

class ReadOnlyLibrary : public AsNobody, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ReadOnlyLibrary, IsRefusedAndKept) {
  const WriterCase& c = GetParam();
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run the programs as another user";
  const std::string bytes = two_members(c.crc_stale);
  write_file(dir_ / "LIB.LBR", bytes);
  write_file(dir_ / "new.txt", "new\n");
  ASSERT_EQ(::chmod((dir_ / "LIB.LBR").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir_ / "new.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  uint32_t owner = owner_of(dir_ / "LIB.LBR");
  RunResult r = as_nobody(c.program ? c.program : LBR_PATH, c.args, c.answer);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(dir_ / "LIB.LBR") == bytes);
  EXPECT_EQ(owner_of(dir_ / "LIB.LBR"), owner);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"LIB.LBR", "new.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReadOnlyLibrary,
    ::testing::Values(
        // The in-place writers, as they have always refused it.
        WriterCase{"Add", nullptr, {"add", "LIB.LBR", "new.txt"}, "", false, "",
                   "lbr: LIB.LBR: cannot open: Permission denied\n"},
        WriterCase{"Delete", nullptr, {"delete", "LIB.LBR", "ONE.TXT"}, "", false, "",
                   "lbr: LIB.LBR: cannot open: Permission denied\n"},
        // The replacing writers, alike.
        WriterCase{"Pack", nullptr, {"pack", "LIB.LBR"}, "", false, "",
                   "lbr: LIB.LBR: cannot open: Permission denied\n"},
        WriterCase{"Repair", nullptr, {"repair", "LIB.LBR"}, "", true, "",
                   "lbr: LIB.LBR: cannot open: Permission denied; not repaired\n"},
        WriterCase{"PamuReorganize", PAMU_PATH, {"-r", "LIB"}, "8\n", false,
                   "Error: cannot write LIB.LBR: Permission denied\n", ""},
        WriterCase{"PemiReorganize", PEMI_PATH, {"-r", "LIB"}, "8\n", false,
                   "Error: cannot write LIB.LBR: Permission denied\n", ""}),
    [](const auto& info) { return info.param.name; });

// Reading a library needs no right to write it: a dry run tells, and a
// sound library has nothing to repair.
TEST_F(AsNobody, RepairStillTellsWhatAReadOnlyLibraryNeeds) {
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run the programs as another user";
  write_file(dir_ / "LIB.LBR", two_members());
  write_file(dir_ / "OLD.LBR", two_members(true));
  for (const char* name : {"LIB.LBR", "OLD.LBR"})
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  RunResult sound = as_nobody(LBR_PATH, {"repair", "LIB.LBR"}, "");
  EXPECT_EQ(sound.out, "LIB.LBR: nothing to repair\n");
  EXPECT_EQ(sound.status, 0);
  RunResult dry = as_nobody(LBR_PATH, {"repair", "-n", "OLD.LBR"}, "");
  EXPECT_EQ(dry.out.rfind("OLD.LBR: would set the directory CRC to 0x", 0), 0u) << dry.out;
  EXPECT_EQ(dry.status, 0);
  EXPECT_TRUE(read_file(dir_ / "OLD.LBR") == two_members(true));
}

// A library with a second name: the new file would take the place of one
// of them only. Refused; with --force done, the other name keeping the
// old bytes.
struct LinkCase {
  std::string name;
  std::vector<std::string> args, forced;
  bool crc_stale;
  std::string err;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class HardLinkedLibrary : public ::testing::TestWithParam<LinkCase> {};

TEST_P(HardLinkedLibrary, IsRefusedUnlessForced) {
  const LinkCase& c = GetParam();
  TempDir dir;
  const std::string bytes = two_members(c.crc_stale);
  write_file(dir / "LIB.LBR", bytes);
  ASSERT_EQ(::link((dir / "LIB.LBR").c_str(), (dir / "OTHER.LBR").c_str()), 0);
  RunResult r = run(LBR_PATH, c.args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(dir / "LIB.LBR") == bytes);
  RunResult forced = run(LBR_PATH, c.forced, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(forced.status, 0);
  EXPECT_TRUE(read_file(dir / "OTHER.LBR") == bytes);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].data, std::string(300, 'a'));
  EXPECT_EQ(lib.active[1].data, std::string(100, 'b'));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"LIB.LBR", "OTHER.LBR"}));
}

INSTANTIATE_TEST_SUITE_P(
    Replacing, HardLinkedLibrary,
    ::testing::Values(
        LinkCase{"Pack", {"pack", "--slots", "8", "LIB.LBR"},
                 {"pack", "--force", "--slots", "8", "LIB.LBR"}, false,
                 "lbr: LIB.LBR: has 2 hard links: the new library would take the place of "
                 "this name only, the others keeping the old bytes; not changed (--force "
                 "packs it all the same)\n"},
        LinkCase{"Repair", {"repair", "LIB.LBR"}, {"repair", "--force", "LIB.LBR"}, true,
                 "lbr: LIB.LBR: has 2 hard links: the new library would take the place of "
                 "this name only, the others keeping the old bytes; not repaired (--force "
                 "repairs it all the same)\n"}),
    [](const auto& info) { return info.param.name; });

// Damage that only reading the members finds: repair mends none of it,
// says so with status 1 and sends the user to salvage, as test finds it.
TEST(RepairMemberDamage, IsToldNotCalledNothingToRepair) {
  std::string data;
  for (int i = 0; i < 80; ++i) data += "line " + std::to_string(i * 7919 % 1000) + " of a menu\r\n";
  std::string member = squeezed("MENU.BAS", data);
  // A byte of the coded data flipped before the member was stored: its
  // CRC, taken over what is stored, matches.
  member[member.size() / 2] = char(member[member.size() / 2] ^ 0x10);
  for (bool crc_stale : {false, true}) {
    FixtureLibrary layout;
    layout.members = {{dir_form("MENU.BQS"), member}, {dir_form("READ.ME"), "read me\r\n"}};
    std::string b = build_library(layout);
    if (crc_stale) b[20] = char(b[20] ^ 1);
    TempDir dir;
    write_file(dir / "L.LBR", b);
    RunResult tested = run(LBR_PATH, {"test", "-q", "L.LBR"}, RunOptions{dir.path(), std::nullopt, "", {}});
    EXPECT_EQ(tested.status, 1);
    RunResult r = run(LBR_PATH, {"repair", "L.LBR"}, RunOptions{dir.path(), std::nullopt, "", {}});
    EXPECT_EQ(r.out, "") << crc_stale;
    EXPECT_EQ(r.err.rfind("lbr: L.LBR: MENU.BQS: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("squeezed data"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; not repaired (lbr salvage takes out what it still holds)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "L.LBR") == b);
  }
}

}  // namespace
