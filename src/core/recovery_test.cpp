// The core's checks of damaged libraries, on libraries built by the tests'
// own fixture and opened from memory.
#include "core/recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/memory_file_ops.h"
#include "support/case_names.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// A name in directory form: 8 bytes of name, then 3 of extension, padded with spaces and without a
// dot, so "A" is written with ten spaces after it.
struct NameCase {
  const char* field;  // 11 bytes
  bool is_name;
};
// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of NameCase;
// without it a failing case would print as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class MemberName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MemberName, Judged) {
  uint8_t field[core::kNameBytes];
  // Copies 11 bytes and no terminator, so a shorter literal in the table would be read past its
  // end.
  std::memcpy(field, GetParam().field, core::kNameBytes);
  EXPECT_EQ(core::is_member_name(field), GetParam().is_name);
}

// Lower case, digits and '/' pass. A blank name, a space with more letters after it in either
// part, and a control character do not.
INSTANTIATE_TEST_SUITE_P(Fields, MemberName,
                         ::testing::Values(NameCase{"HELLO   TXT", true},
                                           NameCase{"A          ", true},
                                           NameCase{"WS0/WS15IZF", true},
                                           NameCase{"crunch23com", true},
                                           NameCase{"        TXT", false},
                                           NameCase{"HE LO   TXT", false},
                                           NameCase{"HELLO   T T", false},
                                           NameCase{"HELLO\tTXT  ", false}));

TEST(MemberName, AttributeBitsAreNoFault) {
  uint8_t field[core::kNameBytes];
  std::memcpy(field, "ACOPY30 COM", core::kNameBytes);
  // The top bits of the extension's first and last bytes are set ('C' 0x43 becomes 0xC3); the name
  // must still be judged by the low seven bits.
  field[8] |= 0x80;
  field[10] |= 0x80;
  EXPECT_TRUE(core::is_member_name(field));
}

// Members are initialized in the order declared, so `files` and `clock` must stay above `lib`,
// which is built from them.
struct Opened {
  platform::MemoryFileOps files;
  FixedClock clock{2024, 1, 2, 3, 4, 5};
  core::Library lib{files, clock};
  explicit Opened(const std::string& bytes) {
    files.add("L.LBR", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(core::open_library(lib, "L.LBR", core::Access::kReadOnly).opened());
  }
};

std::string library() {
  FixtureLibrary layout;
  layout.members = {{dir_form("A.TXT"), std::string(300, 'a')},
                    {dir_form("B.TXT"), std::string(100, 'b')}};
  // The directory's 4 entries of 32 bytes fill sector 0, so the file is 5 sectors, 640 bytes.
  return build_library(layout);  // A: sectors 1-3, B: sector 4
}

TEST(CheckEntry, FaultsOneByOne) {
  std::string b = library();
  // Byte 12 of an entry is the low byte of its first sector's index.
  b[2 * 32 + 12] = 3;  // B.TXT at sector 3, inside A.TXT
  fix_directory_crc(b);
  Opened o(b);
  EXPECT_EQ(core::check_entry(o.lib, 2, b.size()).fault, core::EntryFault::kOverlaps);
  EXPECT_EQ(core::check_entry(o.lib, 2, b.size()).other, 1);
  // A.TXT ends at byte 512, past the 384 given here as the file's size, yet the overlap is the
  // fault reported: it comes before kPastEnd.
  EXPECT_EQ(core::check_entry(o.lib, 1, 3 * 128).fault, core::EntryFault::kOverlaps);
  // From here on only the directory in memory changes, and each change stays for the checks below
  // it.
  o.lib.directory[2].index = 0;
  EXPECT_EQ(core::check_entry(o.lib, 2, b.size()).fault, core::EntryFault::kInDirectory);
  o.lib.directory[2].index = 9;
  EXPECT_EQ(core::check_entry(o.lib, 2, b.size()).fault, core::EntryFault::kPastEnd);
  // The index is still 9, so this also shows that a bad name is reported ahead of kPastEnd.
  o.lib.directory[2].name[0] = ' ';
  EXPECT_EQ(core::check_entry(o.lib, 2, b.size()).fault, core::EntryFault::kNotAName);
}

TEST(RepairPlan, CrcAndPadding) {
  std::string b = library();
  b[16] = char(b[16] ^ 0x11);
  // B.TXT has 100 bytes of its own and 28 of pad; 108 bytes of its sector remain, so nothing of
  // its own is lost.
  b.resize(b.size() - 20);  // B.TXT's last sector trimmed of pad bytes
  Opened o(b);
  core::WorkBuffer buffer;
  buffer.assign(512);
  core::RepairPlan p = core::plan_repair(o.lib, buffer);
  EXPECT_EQ(p.status, core::RepairPlan::Status::kRepairable);
  EXPECT_TRUE(p.fix_crc);
  EXPECT_EQ(p.pad_bytes, 20u);
  // The CRC is stored low byte first; the computed one must equal that of the undamaged library,
  // whatever the damaged field holds.
  EXPECT_EQ(p.computed_crc, uint16_t(uint8_t(library()[16]) | uint8_t(library()[17]) << 8));
}

TEST(RepairPlan, RefusesAMemberCutShort) {
  std::string b = library().substr(0, 4 * 128 + 10);  // B.TXT loses bytes of its own
  Opened o(b);
  core::WorkBuffer buffer;
  buffer.assign(512);
  core::RepairPlan p = core::plan_repair(o.lib, buffer);
  EXPECT_EQ(p.status, core::RepairPlan::Status::kMemberCutShort);
  EXPECT_EQ(p.slot, 2);
}

// B.TXT of whole sectors ending in 0x1A, with no pad count: a file cut
// anywhere inside that filler lacks only filler, and the CRC proves it.
std::string filler_library() {
  FixtureLibrary layout;
  // B.TXT is 50 + 334 = 384 bytes, exactly three sectors.
  layout.members = {{dir_form("A.TXT"), std::string(100, 'a')},
                    {dir_form("B.TXT"), std::string(50, 'b') + std::string(334, '\x1A')}};
  return build_library(layout);  // A: sector 1, B: sectors 2-4
}

struct FillerCase {
  const char* what;
  size_t cut;    // bytes cut off the end
  // Also true when nothing is cut, which is why the test pairs it with `cut != 0` for
  // whole_by_filler.
  bool whole;    // B.TXT whole by the filler rule
};
void PrintTo(const FillerCase& c, std::ostream* os) { *os << c.what; }

class FillerRule : public ::testing::TestWithParam<FillerCase> {};

TEST_P(FillerRule, TheCrcDecides) {
  std::string b = filler_library().substr(0, filler_library().size() - GetParam().cut);
  Opened o(b);
  core::WorkBuffer buffer;
  buffer.assign(512);
  core::CrcCheck c = core::check_crc(o.lib, o.lib.directory[2], buffer);
  EXPECT_EQ(c.cut_short, GetParam().cut != 0);
  EXPECT_EQ(c.whole_by_filler, GetParam().whole && GetParam().cut != 0);
  // The CRC matches even with bytes missing, which it can do only if they are counted as 0x1A.
  EXPECT_EQ(c.matches, GetParam().whole);
  core::RepairPlan p = core::plan_repair(o.lib, buffer);
  if (GetParam().whole) {
    // The padding to restore may span sectors: a cut of 334 leaves 306 bytes, two sectors and
    // B.TXT's first 50 bytes.
    EXPECT_EQ(p.pad_bytes, GetParam().cut);
    EXPECT_EQ(p.status, GetParam().cut == 0 ? core::RepairPlan::Status::kNothingToDo
                                            : core::RepairPlan::Status::kRepairable);
  } else {
    EXPECT_EQ(p.status, core::RepairPlan::Status::kMemberCutShort);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FillerRule,
    ::testing::Values(FillerCase{"none", 0, true}, FillerCase{"a byte", 1, true},
                      FillerCase{"the last sector", 128, true},
                      FillerCase{"more than two sectors, every filler byte", 334, true},
                      FillerCase{"one byte of its own", 335, false}),
    PrintedCaseName());

// A member whose entry records no CRC is never proved whole.
TEST(FillerRuleBounds, NoCrcRecordedProvesNothing) {
  std::string b = filler_library();
  b[2 * 32 + 16] = 0;  // B.TXT's CRC field: none
  b[2 * 32 + 17] = 0;
  fix_directory_crc(b);
  // The same cut as "the last sector" above, filler only, which is accepted there because a CRC is
  // recorded.
  b.resize(b.size() - 128);
  Opened o(b);
  core::WorkBuffer buffer;
  buffer.assign(512);
  core::CrcCheck c = core::check_crc(o.lib, o.lib.directory[2], buffer);
  EXPECT_TRUE(c.cut_short);
  EXPECT_FALSE(c.whole_by_filler);
  EXPECT_EQ(core::plan_repair(o.lib, buffer).status, core::RepairPlan::Status::kMemberCutShort);
}

}  // namespace
