// Members appended and read in few calls to the system: an Appender asks
// for the library's length once, and a member is read at its offset
// whatever the handle's position. The libraries are checked by the
// fixture's own reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/members.h"
#include "core/names.h"
#include "core/new_library.h"
#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace core {
namespace {

using namespace testing_support;

class AppenderTest : public ::testing::Test {
 protected:
  // A source that gives its bytes and then fails, when asked to.
  class Bytes : public bytes::Source {
   public:
    explicit Bytes(std::string text, bool fail_at_end = false)
        : text_(std::move(text)), fail_(fail_at_end) {}
    bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
      got = std::min(max, text_.size() - at_);
      std::copy(text_.begin() + long(at_), text_.begin() + long(at_ + got), buffer);
      at_ += got;
      return got == 0 && fail_ ? EIO : 0;
    }

   private:
    std::string text_;
    size_t at_ = 0;
    bool fail_;
  };

  Appended add(Appender& appender, const std::string& name, const std::string& data,
               bool fail = false) {
    Bytes source(data, fail);
    NameField field{};
    to_directory_name(name.c_str(), field.data());
    return appender.append(source, field.data(), data.size(), MemberDates{}, -1);
  }

  platform::PosixFileOps posix_{"", platform::NameRule::kExact};
  FaultyFileOps files_{posix_};
  FixedClock clock_{2024, 3, 5, 10, 20, 30};
  TempDir dir_;
};

// Three members, one of them of whole sectors and one empty: the length is
// sought once, and each member lies where the one before ended.
TEST_F(AppenderTest, AsksForTheLengthOnceAndPutsEachMemberAfterTheLast) {
  const std::string one(300, '1'), two(256, '2'), three;
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "lib.lbr", 8).ok());
    WorkBuffer buffer;
    buffer.assign(kWorkBufferLarge);
    Appender appender(made.library(), buffer);
    const int seeks = files_.count(Op::kSeek);
    ASSERT_TRUE(add(appender, "ONE.DAT", one).ok());
    ASSERT_TRUE(add(appender, "TWO.DAT", two).ok());
    ASSERT_TRUE(add(appender, "THREE.DAT", three).ok());
    ASSERT_TRUE(add(appender, "FOUR.DAT", "four").ok());
    EXPECT_EQ(files_.count(Op::kSeek) - seeks, 1);
    ASSERT_TRUE(made.commit().ok());
  }
  ReadLibrary lib = read_library(read_file(dir_ / "lib.lbr"));
  ASSERT_TRUE(lib.valid);
  ASSERT_EQ(lib.active.size(), 4u);
  const std::vector<std::string> data = {one, two, three, "four"};
  // Eight slots and the directory's own entry: three directory sectors.
  const std::vector<uint16_t> index = {3, 6, 8, 8};
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(lib.active[i].data, data[i]) << i;
    EXPECT_EQ(lib.active[i].entry.index, index[i]) << i;
    EXPECT_TRUE(lib.active[i].crc_ok) << i;
  }
  EXPECT_EQ(read_file(dir_ / "lib.lbr").size(), 9u * 128);
}

// A member that is not stored leaves the file as it was, and the next one
// asks for the length again and takes its place.
TEST_F(AppenderTest, AfterAMemberNotStoredAsksAgain) {
  {
    NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(dir_ / "lib.lbr", 8).ok());
    WorkBuffer buffer;
    buffer.assign(kWorkBufferLarge);
    Appender appender(made.library(), buffer);
    ASSERT_TRUE(add(appender, "ONE.DAT", "one").ok());
    const int seeks = files_.count(Op::kSeek);
    Appended failed = add(appender, "BAD.DAT", std::string(1000, 'b'), true);
    EXPECT_EQ(failed.status, Appended::Status::kSourceFailed);
    EXPECT_EQ(failed.error, EIO);
    ASSERT_TRUE(add(appender, "TWO.DAT", "two").ok());
    EXPECT_EQ(files_.count(Op::kSeek) - seeks, 1);
    ASSERT_TRUE(made.commit().ok());
  }
  ReadLibrary lib = read_library(read_file(dir_ / "lib.lbr"));
  ASSERT_TRUE(lib.valid);
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].data, "one");
  EXPECT_EQ(lib.active[1].data, "two");
  EXPECT_EQ(lib.active[1].entry.index, 4);
  EXPECT_TRUE(lib.active[1].crc_ok);
  EXPECT_EQ(read_file(dir_ / "lib.lbr").size(), 5u * 128);
}

// Each member read at its own offset: the handle moved anywhere between
// reads changes nothing, and reads past the file's end are pad bytes.
TEST(MemberReaderAtOffsets, TheHandlesPositionDoesNotMatter) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("A.DAT"), std::string(200, 'a')},
                    {dir_form("B.DAT"), std::string(1000, 'b')}};
  std::string bytes = build_library(layout);
  bytes.resize(bytes.size() - 100);  // B's last sector cut short
  write_file(dir / "lib.lbr", bytes);
  FixedClock clock(2024, 3, 5, 10, 20, 30);
  Library lib(real_files(), clock);
  ASSERT_TRUE(open_library(lib, dir / "lib.lbr", Access::kReadOnly).opened());
  WorkBuffer buffer;
  buffer.assign(512);
  for (int slot : {2, 1, 2}) {
    int64_t at = 0;
    ASSERT_EQ(lib.files.seek(lib.handle(), 7, platform::Whence::kStart, at), 0);
    bytes::MemorySink sink;
    MemberRead r = read_member(lib, lib.directory[slot], buffer, sink, Extent::kStoredSectors);
    ASSERT_TRUE(r.ok());
    const DirectoryEntry& e = lib.directory[slot];
    std::string want = bytes.substr(size_t(e.index) * 128, size_t(e.length) * 128);
    want.resize(size_t(e.length) * 128, '\x1a');
    EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), want) << slot;
    EXPECT_EQ(r.sectors_missing, slot == 2);
    EXPECT_EQ(r.crc, xmodem_crc(want)) << slot;
  }
}

}  // namespace
}  // namespace core
