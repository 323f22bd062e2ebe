// Members read one after another share the thread's piece buffer: each
// still gets its own bytes, whatever the sizes before it, and a member read
// while another is open gets its own buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "members/member_data.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace members {
namespace {

using namespace testing_support;

std::string stored_of(const bytes::MemorySink& sink) {
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

TEST(MemberPieces, EachMemberGetsItsOwnBytes) {
  TempDir dir;
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  // Larger and smaller than one piece (256 KiB), in turns.
  const std::vector<size_t> sizes = {600000, 10, 300000, 0, 128 * 1024, 700000, 5};
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string data(sizes[i], '\0');
    for (size_t k = 0; k < data.size(); ++k) data[k] = char((k * 7 + i * 13) % 251);
    layout.members.push_back({dir_form("M" + std::to_string(i) + ".DAT"), data});
  }
  write_file(dir / "lib.lbr", build_library(layout));
  ReadLibrary expected = read_library(read_file(dir / "lib.lbr"));
  ASSERT_EQ(expected.active.size(), sizes.size());
  FixedClock clock(2024, 3, 5, 10, 20, 30);
  core::Library lib(real_files(), clock);
  ASSERT_TRUE(core::open_library(lib, dir / "lib.lbr", core::Access::kReadOnly).opened());

  // One after another, as extract reads them.
  for (size_t i = 0; i < sizes.size(); ++i) {
    MemberData data(lib, int(i) + 1);
    ASSERT_TRUE(data.start());
    bytes::MemorySink sink;
    data.pass(sink, false);
    ASSERT_TRUE(data.read_ok());
    EXPECT_EQ(stored_of(sink), expected.active[i].data) << i;
    EXPECT_NE(data.crc_state(), CrcState::kBad) << i;  // an empty one records none
  }
  // Two at once: the one read inside the other's span has its own buffer.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    auto outer = std::make_unique<MemberData>(lib, int(i) + 1);
    ASSERT_TRUE(outer->start());
    {
      MemberData inner(lib, int(i) + 2);
      ASSERT_TRUE(inner.start());
      bytes::MemorySink sink;
      inner.pass(sink, false);
      EXPECT_EQ(stored_of(sink), expected.active[i + 1].data) << i;
    }
    bytes::MemorySink sink;
    outer->pass(sink, false);
    EXPECT_EQ(stored_of(sink), expected.active[i].data) << i;
    EXPECT_NE(outer->crc_state(), CrcState::kBad) << i;
  }
}

}  // namespace
}  // namespace members
