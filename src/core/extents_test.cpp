/*
 * Checks shared_sectors and bytes_after_members on directories built in memory, with no library
 * file opened. Each case lists members as status, first sector and length, and fill writes them
 * into the slots from 1 on. Entry 0 has to be set up as the directory, because both functions take
 * the directory's size from it.
 */
#include "core/extents.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/memory_file_ops.h"
#include "support/case_names.h"
#include "support/in_process.h"

namespace core {
namespace {

// An entry by its status, first sector and sectors.
struct Span {
  uint8_t status;
  uint16_t index;
  uint16_t length;
};

struct SharingCase {
  std::string label;
  uint16_t directory_sectors;
  std::vector<Span> members;  // slots 1, 2, ...
  // Per slot from 1: the directory shared, the slots shared with.
  std::vector<std::pair<bool, std::vector<int>>> expected;
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.label; }

// The library keeps references to files and clock, so they are declared before it and destroyed
// after it.
struct Made {
  platform::MemoryFileOps files;
  testing_support::FixedClock clock{2024, 1, 2, 3, 4, 5};
  Library lib{files, clock};
};

void fill(Library& lib, uint16_t directory_sectors, const std::vector<Span>& members) {
  lib.entry_count = int16_t(directory_sectors * 4);
  // kStatusActive is 0, so an entry left zeroed would count as an active member; marking them
  // empty first leaves only the given ones.
  for (int i = 0; i < lib.entry_count; ++i) lib.directory[i].status = kStatusEmpty;
  lib.directory[0].status = kStatusActive;
  lib.directory[0].index = 0;
  lib.directory[0].length = directory_sectors;
  for (size_t i = 0; i < members.size(); ++i) {
    DirectoryEntry& e = lib.directory[i + 1];
    e.status = members[i].status;
    e.index = members[i].index;
    e.length = members[i].length;
  }
}

constexpr uint8_t A = kStatusActive, D = kStatusDeleted;

class Sharing : public ::testing::TestWithParam<SharingCase> {};

TEST_P(Sharing, TellsWhatEachMemberShares) {
  const SharingCase& c = GetParam();
  Made m;
  fill(m.lib, c.directory_sectors, c.members);
  std::vector<SharedSectors> got = shared_sectors(m.lib);
  ASSERT_EQ(got.size(), size_t(m.lib.entry_count));
  EXPECT_FALSE(got[0].any());
  for (size_t slot = 1; slot < got.size(); ++slot) {
    // Slots past the expected list must share nothing, which covers the empty entries.
    std::pair<bool, std::vector<int>> want{false, {}};
    if (slot <= c.expected.size()) want = c.expected[slot - 1];
    EXPECT_EQ(got[slot].directory, want.first) << "slot " << slot;
    EXPECT_EQ(got[slot].members, want.second) << "slot " << slot;
  }
}

// Sharing is expected from both sides: sectors 1 to 3 and 3 to 4 meet in sector 3, so slot 1 names
// 2 and slot 2 names 1. Members that only touch do not share. A member at 65535 ends at 65536,
// which a 16-bit sum would turn into 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sharing,
    ::testing::Values(
        SharingCase{"packed members share nothing", 1,
                    {{A, 1, 2}, {A, 3, 1}, {A, 4, 5}},
                    {{false, {}}, {false, {}}, {false, {}}}},
        SharingCase{"one sector in common", 1,
                    {{A, 1, 3}, {A, 3, 2}},
                    {{false, {2}}, {false, {1}}}},
        SharingCase{"one inside another, the later first", 1,
                    {{A, 5, 1}, {A, 1, 9}},
                    {{false, {2}}, {false, {1}}}},
        SharingCase{"three at one place", 1,
                    {{A, 1, 2}, {A, 1, 2}, {A, 1, 2}},
                    {{false, {2, 3}}, {false, {1, 3}}, {false, {1, 2}}}},
        SharingCase{"inside the directory", 2,
                    {{A, 1, 1}, {A, 2, 1}, {A, 0, 4}},
                    {{true, {3}}, {false, {3}}, {true, {1, 2}}}},
        SharingCase{"deleted members and members of no sectors share nothing", 1,
                    {{A, 1, 2}, {D, 1, 2}, {A, 0, 0}, {A, 2, 0}},
                    {{false, {}}, {false, {}}, {false, {}}, {false, {}}}},
        SharingCase{"the last sector of the format", 1,
                    {{A, 65535, 1}, {A, 65534, 2}},
                    {{false, {2}}, {false, {1}}}}),
    testing_support::PrintedCaseName());

// The list is ascending, so its first slot decides: 2 comes before 3, while 5 does not. The
// directory counts as earlier for any slot.
TEST(Sharing, WithEarlierIsTheDirectoryOrASlotBefore) {
  SharedSectors none;
  SharedSectors later{false, {5}};
  SharedSectors earlier{false, {2, 5}};
  SharedSectors directory{true, {}};
  EXPECT_FALSE(none.with_earlier(3));
  EXPECT_FALSE(later.with_earlier(3));
  EXPECT_TRUE(earlier.with_earlier(3));
  EXPECT_TRUE(directory.with_earlier(3));
}

// A member of 2 sectors at sector 1 ends at byte 384, so a file of 386 bytes has 2 left over.
TEST(BytesAfterMembers, CountsWhatLiesPastTheLastSectorOfAnyMember) {
  struct Row {
    std::vector<Span> members;
    uint64_t file_size;
    uint64_t expected;
  } rows[] = {
      {{{A, 1, 2}}, 3 * 128, 0},
      {{{A, 1, 2}}, 3 * 128 + 2, 2},
      {{{A, 1, 2}}, 10 * 128, 7 * 128},
      {{{A, 1, 2}, {D, 3, 4}}, 8 * 128, 128},    // the deleted member counts
      {{{A, 1, 2}, {kStatusEmpty, 3, 40}}, 8 * 128, 5 * 128},  // an empty entry does not
      {{{A, 1, 9}}, 3 * 128, 0},                // runs past the end
      {{}, 128 + 5, 5},                          // the directory alone
  };
  for (const Row& row : rows) {
    Made m;
    fill(m.lib, 1, row.members);
    EXPECT_EQ(bytes_after_members(m.lib, row.file_size), row.expected)
        << "file of " << row.file_size << " bytes";
  }
}

}  // namespace
}  // namespace core
