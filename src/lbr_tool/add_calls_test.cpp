// What lbr add asks of the file system for each file it adds: the file
// opened and looked at once, read in one piece when that piece reaches its
// size, never looked at by name again, its date taken from that one look;
// the library's end sought once for all of them. The library is read back
// by the fixture's reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace lbr_tool {
namespace {

using namespace testing_support;

// The names looked at by name (info_by_name), noted.
class NamesLooked : public FaultyFileOps {
 public:
  using FaultyFileOps::FaultyFileOps;
  Error info_by_name(const std::string& name, platform::FileInfo& out) override {
    looked.push_back(name);
    return FaultyFileOps::info_by_name(name, out);
  }
  std::vector<std::string> looked;
};

struct Counted {
  int open = 0, read = 0, info = 0, seek = 0, stamp = 0;
  std::vector<std::string> looked;
};

// lbr add of `files` files of different sizes into a new library, checked
// by the fixture's reader; what it asked for.
Counted add_files(int files) {
  TempDir dir;
  std::vector<std::string> args = {"add", dir / "NEW.LBR"};
  std::vector<std::string> data;
  for (int i = 0; i < files; ++i) {
    const std::string name = "F" + std::to_string(100 + i) + ".DAT";
    data.push_back(std::string(size_t(100 + 150 * i), char('a' + i)));
    write_file(dir / name, data.back());
    args.push_back(dir / name);
  }
  platform::PosixFileOps posix("", platform::NameRule::kExact);
  NamesLooked ops(posix);
  InProcessRun r = run_lbr_in_process(ops, FixedClock(2024, 3, 5, 10, 20, 30), args);
  EXPECT_EQ(r.status, 0) << r.err;
  ReadLibrary lib = read_library(read_file(dir / "NEW.LBR"));
  EXPECT_TRUE(lib.valid);
  EXPECT_EQ(lib.active.size(), size_t(files));
  for (size_t i = 0; i < lib.active.size() && i < data.size(); ++i) {
    EXPECT_EQ(lib.active[i].data, data[i]) << i;
    EXPECT_TRUE(lib.active[i].crc_ok) << i;
  }
  Counted c;
  c.open = ops.count(Op::kOpen);
  c.read = ops.count(Op::kRead);
  c.info = ops.count(Op::kInfo) - int(ops.looked.size());
  c.seek = ops.count(Op::kSeek);
  c.stamp = ops.count(Op::kGetStamp);
  c.looked = ops.looked;
  return c;
}

TEST(AddCalls, EachFileOpenedLookedAtAndReadOnce) {
  const Counted few = add_files(2), many = add_files(20);
  EXPECT_EQ(many.open - few.open, 18);
  EXPECT_EQ(many.read - few.read, 18);
  EXPECT_EQ(many.info - few.info, 18);  // the open file's one look
  EXPECT_EQ(many.looked.size(), few.looked.size()) << "files looked at by name";
  EXPECT_EQ(many.seek, few.seek) << "the library's end sought again";
  EXPECT_EQ(many.stamp, 0);
  for (const std::string& name : many.looked)
    EXPECT_EQ(name.find(".DAT"), std::string::npos) << name << " looked at again";
}

}  // namespace
}  // namespace lbr_tool
