// lbr add, delete and pack when the file system fails them: a failed write,
// read or flush, and a run that ends abruptly after any one operation. The
// library's name holds the whole old library or the whole new one, and a
// failure told leaves the old library byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "lbr_tool/tool.h"
#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace lbr_tool {
namespace {

using namespace testing_support;

using Ran = InProcessRun;

// Every run at the same moment.
Ran run_lbr(platform::FileOps& files, std::vector<std::string> args) {
  return run_lbr_in_process(files, FixedClock(2024, 3, 5, 10, 20, 30), std::move(args));
}

std::string two_member_library() {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("ONE.TXT"), "first one", 1, 2, 0, 0},
                    {dir_form("TWO.BIN"), std::string(300, 'x'), 3, 4, 0, 0}};
  return build_library(layout);
}

std::vector<std::string> member_names(const std::string& bytes) {
  ReadLibrary lib = read_library(bytes);
  std::vector<std::string> names;
  for (const ReadMember& m : lib.active) {
    EXPECT_TRUE(m.crc_ok) << m.entry.name;
    names.push_back(m.entry.name);
  }
  return names;
}

class WriteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "new.txt", "a new member\n");
    write_file(dir_ / "big.bin", std::string(200000, 'b'));
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> files_left() const { return list_dir(dir_.path()); }

  platform::PosixFileOps posix_{"", platform::NameRule::kExact};
  FaultyFileOps faults_{posix_};
  TempDir dir_;
};

struct Fault {
  const char* label;
  Op op;
  int nth;  // counted from the start of the run; 0: the last of a clean run
  bool existing;  // an existing library, or one made anew
  const char* err;  // after "lbr: PATH"
  const char* told;  // which path the message names: "lib", "big", "temp"
  platform::Error error = EIO;  // the operation's failure
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.label; }

class AddFaults : public WriteFaults, public ::testing::WithParamInterface<Fault> {};

// The library stays byte for byte as it was, or is not made at all; the
// failure is told in one line naming what failed.
TEST_P(AddFaults, LeaveTheLibraryAsItWas) {
  const Fault& f = GetParam();
  const std::string before = two_member_library();
  const std::vector<std::string> args = {"add", path("LIB.LBR"), path("new.txt"),
                                         path("big.bin")};
  int nth = f.nth;
  if (nth == 0) {
    if (f.existing) write_file(path("LIB.LBR"), before);
    FaultyFileOps counted{posix_};
    ASSERT_EQ(run_lbr(counted, args).status, 0);
    nth = counted.count(f.op);
    std::remove(path("LIB.LBR").c_str());
  }
  if (f.existing) write_file(path("LIB.LBR"), before);
  faults_.fail_nth(f.op, nth, f.error);
  Ran r = run_lbr(faults_, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string told = f.told == std::string("lib")   ? path("LIB.LBR")
                           : f.told == std::string("big") ? path("big.bin")
                                                          : path("qo");
  EXPECT_EQ(r.err.rfind("lbr: " + told, 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - std::string(f.err).size()), f.err) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  if (f.existing) {
    EXPECT_TRUE(read_file(path("LIB.LBR")) == before) << "the library changed";
    EXPECT_EQ(files_left(), (std::vector<std::string>{"LIB.LBR", "big.bin", "new.txt"}));
  } else {
    EXPECT_EQ(files_left(), (std::vector<std::string>{"big.bin", "new.txt"}));
  }
}

// An existing library is read in two reads (entry 0, the rest of the
// directory), new.txt in one (that reaches its size and so its end), then
// big.bin. Writes: new.txt's
// data and pad in one, big.bin's loads (its last with its pad), then the
// directory, the last write; a library made anew has its empty directory
// written first.
INSTANTIATE_TEST_SUITE_P(
    Add, AddFaults,
    ::testing::Values(
        Fault{"ExistingDataWrite", Op::kWrite, 2, true, ": cannot write: Input/output error\n", "lib"},
        Fault{"ExistingDirectoryWrite", Op::kWrite, 0, true,
              ": cannot write its directory back: Input/output error; nothing added\n", "lib"},
        Fault{"ExistingSourceRead", Op::kRead, 4, true, ": cannot read: Input/output error\n", "big"},
        Fault{"NewDataWrite", Op::kWrite, 3, false, ": cannot write: Input/output error\n", "lib"},
        Fault{"NewFlush", Op::kSync, 1, false, ": cannot flush: Input/output error\n", "temp"},
        Fault{"NewRename", Op::kRename, 1, false, " to it: Input/output error\n", "lib"},
        // Every directory write that fails is told with its own reason.
        Fault{"ExistingDirectoryWriteOnAFullDisk", Op::kWrite, 0, true,
              ": cannot write its directory back: No space left on device; nothing added\n",
              "lib", ENOSPC},
        Fault{"NewEmptyDirectoryWriteOnAFullDisk", Op::kWrite, 1, false,
              ": cannot make it: No space left on device\n", "lib", ENOSPC},
        Fault{"NewDirectoryWriteOnAFullDisk", Op::kWrite, 0, false,
              ": cannot write the directory: No space left on device\n", "temp", ENOSPC}),
    [](const ::testing::TestParamInfo<Fault>& info) {
      return std::string(info.param.label);
    });

// The folder of a library made anew that cannot be flushed after the
// rename is told; the library has its name and every member.
TEST_F(WriteFaults, ANewLibraryWhoseFolderIsNotFlushedIsToldAndKept) {
  faults_.fail_nth(Op::kSyncFolder, 1);
  Ran r = run_lbr(faults_, {"add", path("LIB.LBR"), path("new.txt"), path("big.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lbr: " + path("LIB.LBR") +
                       ": made, but its folder could not be flushed: Input/output error\n");
  EXPECT_EQ(faults_.count(Op::kSyncFolder), 1);
  EXPECT_EQ(files_left(), (std::vector<std::string>{"LIB.LBR", "big.bin", "new.txt"}));
  EXPECT_EQ(member_names(read_file(path("LIB.LBR"))),
            (std::vector<std::string>{"NEW     TXT", "BIG     BIN"}));
}

// Whatever operation the run ends after, the name holds the old library
// whole or the new one whole.
TEST_F(WriteFaults, AnAddCutShortAnywhereLosesNoMember) {
  const std::string before = two_member_library();
  const std::vector<std::string> old_names = {"ONE     TXT", "TWO     BIN"};
  const std::vector<std::string> new_names = {"ONE     TXT", "TWO     BIN", "NEW     TXT",
                                              "BIG     BIN"};
  write_file(path("LIB.LBR"), before);
  FaultyFileOps counter(posix_);
  ASSERT_EQ(run_lbr(counter, {"add", path("LIB.LBR"), path("new.txt"), path("big.bin")})
                .status,
            0);
  const int total = counter.total();
  ASSERT_GT(total, 10);
  for (int k = 1; k < total; ++k) {
    SCOPED_TRACE("cut short after operation " + std::to_string(k));
    write_file(path("LIB.LBR"), before);
    int status = run_forked([&] {
      FaultyFileOps crashing(posix_);
      crashing.crash_after(k);
      return run_lbr(crashing, {"add", path("LIB.LBR"), path("new.txt"), path("big.bin")})
          .status;
    });
    EXPECT_EQ(status, 99);
    std::vector<std::string> names = member_names(read_file(path("LIB.LBR")));
    EXPECT_TRUE(names == old_names || names == new_names);
  }
}

TEST_F(WriteFaults, AMadeLibraryCutShortAnywhereIsWholeOrAbsent) {
  FaultyFileOps counter(posix_);
  ASSERT_EQ(run_lbr(counter, {"add", path("LIB.LBR"), path("new.txt"), path("big.bin")})
                .status,
            0);
  const int total = counter.total();
  for (int k = 1; k < total; ++k) {
    SCOPED_TRACE("cut short after operation " + std::to_string(k));
    std::remove(path("LIB.LBR").c_str());
    run_forked([&] {
      FaultyFileOps crashing(posix_);
      crashing.crash_after(k);
      return run_lbr(crashing, {"add", path("LIB.LBR"), path("new.txt"), path("big.bin")})
          .status;
    });
    if (!file_exists(path("LIB.LBR"))) continue;
    EXPECT_EQ(member_names(read_file(path("LIB.LBR"))),
              (std::vector<std::string>{"NEW     TXT", "BIG     BIN"}));
  }
}

TEST_F(WriteFaults, APackCutShortAnywhereLosesNoMember) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("ONE.TXT"), "first one", 1, 2, 0, 0},
                    {dir_form("GONE"), std::string(5000, 'g'), 0, 0, 0, 0},
                    {dir_form("TWO.BIN"), std::string(300, 'x'), 3, 4, 0, 0}};
  std::string before = build_library(layout);
  before[2 * 32] = char(0xFE);
  fix_directory_crc(before);
  FaultyFileOps counter(posix_);
  write_file(path("LIB.LBR"), before);
  ASSERT_EQ(run_lbr(counter, {"pack", path("LIB.LBR")}).status, 0);
  const int total = counter.total();
  for (int k = 1; k < total; ++k) {
    SCOPED_TRACE("cut short after operation " + std::to_string(k));
    write_file(path("LIB.LBR"), before);
    run_forked([&] {
      FaultyFileOps crashing(posix_);
      crashing.crash_after(k);
      return run_lbr(crashing, {"pack", path("LIB.LBR")}).status;
    });
    std::string after = read_file(path("LIB.LBR"));
    EXPECT_TRUE(after == before || after.size() == 256 + 128 + 384) << after.size();
    EXPECT_EQ(member_names(after), (std::vector<std::string>{"ONE     TXT", "TWO     BIN"}));
  }
}

TEST_F(WriteFaults, AFailedDirectoryWriteDeletesNothing) {
  const std::string before = two_member_library();
  write_file(path("LIB.LBR"), before);
  faults_.fail_nth(Op::kWrite, 1);
  Ran r = run_lbr(faults_, {"delete", path("LIB.LBR"), "one.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + path("LIB.LBR") +
                       ": cannot write its directory back: Input/output error; nothing deleted\n");
  EXPECT_TRUE(read_file(path("LIB.LBR")) == before);
}

// A folder that takes no new file: the message names the library, not the
// temporary name that could not be made.
TEST_F(WriteFaults, APackInAFolderThatTakesNoFileNamesTheLibrary) {
  const std::string before = two_member_library();
  write_file(path("LIB.LBR"), before);
  faults_.fail_nth(Op::kCreate, 1, EACCES);
  Ran r = run_lbr(faults_, {"pack", path("LIB.LBR")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + path("LIB.LBR") +
                       ": cannot make its packed copy beside it: Permission denied\n");
  EXPECT_TRUE(read_file(path("LIB.LBR")) == before);
  EXPECT_EQ(files_left(), (std::vector<std::string>{"LIB.LBR", "big.bin", "new.txt"}));
}

}  // namespace
}  // namespace lbr_tool
