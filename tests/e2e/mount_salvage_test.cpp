// lbr mount --salvage against a real FUSE mount: a damaged library, and
// every library of the corpus, read back with ordinary file calls and
// compared file by file, byte by byte and date by date with what lbr
// salvage writes of them; a library changed while mounted salvaged again;
// the options it cannot go with refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/fuse_mount.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using testing_support::Mount;
using testing_support::read_whole;
using testing_support::require_fuse;
using testing_support::TempDir;

// A library that salvage has work with: a sound dated member, one whose
// CRC fails, a squeezed one, and a deleted entry whose sectors nothing
// took.
std::string damaged_library() {
  testing_support::FixtureLibrary layout;
  layout.directory_sectors = 2;
  // 1990-05-06 (day 4509 counted from 1978-01-01 as day 1), 12:34:56.
  layout.members.push_back({testing_support::dir_form("GOOD.TXT"), "good bytes\n", 0, 0, 4509,
                            uint16_t(12 << 11 | 34 << 5 | 28)});
  layout.members.push_back({testing_support::dir_form("BAD.TXT"), std::string(300, 'b')});
  layout.members.push_back(
      {testing_support::dir_form("SQ.TQT"), testing_support::squeezed("SQ.TXT", "squeezed words\n")});
  layout.members.push_back({testing_support::dir_form("OLD.TXT"), "an old member\n"});
  std::string lib = testing_support::build_library(layout);
  testing_support::ReadLibrary read = testing_support::read_library(lib);
  // BAD.TXT: a byte of its data changed, its CRC left.
  lib[size_t(read.active[1].entry.index) * 128 + 10] = 'X';
  // OLD.TXT: deleted (entry 4).
  lib[4 * 32] = char(0xFE);
  testing_support::fix_directory_crc(lib);
  return lib;
}

// Every file of `written` (salvage's, in `out`) is in `folder`, with its
// bytes and its date (one salvage leaves undated shows the library's own
// time), and nothing else is there. The number compared.
size_t expect_same_files(const std::string& out, const std::string& folder,
                         const std::string& library, int64_t before) {
  std::vector<std::string> written =
      testing_support::file_exists(out) ? testing_support::list_tree(out) : std::vector<std::string>{};
  std::vector<std::string> shown = testing_support::list_tree(folder);
  EXPECT_EQ(shown, written) << folder;
  size_t compared = 0;
  for (const std::string& f : written) {
    SCOPED_TRACE(folder + "/" + f);
    std::string ours;
    EXPECT_EQ(read_whole(folder + "/" + f, ours), 0);
    EXPECT_EQ(ours, testing_support::read_file(out + "/" + f));
    int64_t salvaged = testing_support::mtime_of(out + "/" + f);
    if (salvaged >= before)
      EXPECT_EQ(testing_support::mtime_of(folder + "/" + f), testing_support::mtime_of(library));
    else
      EXPECT_EQ(testing_support::mtime_of(folder + "/" + f), salvaged);
    struct stat st;
    EXPECT_EQ(stat((folder + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ++compared;
  }
  return compared;
}

testing_support::RunResult salvage(const std::vector<std::string>& flags, const std::string& out,
                                   const std::string& library) {
  std::vector<std::string> args = {"salvage", "-C", out};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(library);
  testing_support::RunOptions options;
  return testing_support::run(LBR_PATH, args, options);
}

struct SalvageCase {
  const char* name;
  std::vector<std::string> flags;  // given to both salvage and the mount
};
void PrintTo(const SalvageCase& c, std::ostream* os) { *os << c.name; }

class MountedSalvage : public ::testing::TestWithParam<SalvageCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(require_fuse());
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "mnt").c_str(), 0755);
  }
  TempDir dir;
};

TEST_P(MountedSalvage, ADamagedLibraryShowsWhatSalvageWrites) {
  const int64_t before = int64_t(time(nullptr));
  const std::string lib = dir / "src/D.LBR";
  testing_support::write_file(lib, damaged_library());
  testing_support::RunResult r = salvage(GetParam().flags, dir / "out", lib);
  EXPECT_EQ(r.status, 1) << r.err;  // not everything exact
  std::vector<std::string> args = GetParam().flags;
  args.insert(args.begin(), "--salvage");
  args.push_back(dir / "src");
  Mount mount(args, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  EXPECT_EQ(expect_same_files(dir / "out", dir / "mnt/D.LBR", lib, before), 4u);

  // What the library holds, read from the fixture itself.
  bool lower = GetParam().flags.size() == 1 && GetParam().flags[0] == "-L";
  bool raw = GetParam().flags.size() == 1 && GetParam().flags[0] == "--raw";
  auto name = [&](std::string n) {
    if (lower)
      for (char& c : n) c = char(tolower(static_cast<unsigned char>(c)));
    return dir / ("mnt/D.LBR/" + n);
  };
  std::string bytes;
  EXPECT_EQ(read_whole(name("GOOD.TXT"), bytes), 0);
  EXPECT_EQ(bytes, "good bytes\n");
  if (raw) {
    EXPECT_EQ(read_whole(name("SQ.TQT"), bytes), 0);
    EXPECT_EQ(bytes.substr(0, 2), "\x76\xFF");
  } else {
    EXPECT_EQ(read_whole(name("SQ.TXT"), bytes), 0);
    EXPECT_EQ(bytes, "squeezed words\n");
  }
  // The CRC that fails and the deleted entry, as salvage names them.
  std::string bad = std::string(300, 'b');
  bad[10] = 'X';
  EXPECT_EQ(read_whole(name("BAD.TXT.partial"), bytes), 0);
  EXPECT_EQ(bytes, bad);
  EXPECT_EQ(read_whole(name("OLD.TXT.deleted"), bytes), 0);
  EXPECT_EQ(bytes, "an old member\n");
  // Dated as the directory dates it: 1990-05-06 12:34:56, local time (UTC
  // in the tests).
  EXPECT_EQ(testing_support::mtime_of(name("GOOD.TXT")), 641997296);
  // Read-only.
  errno = 0;
  EXPECT_LT(open(name("GOOD.TXT").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(mount.finish(), 0) << mount.said();
}

INSTANTIATE_TEST_SUITE_P(Views, MountedSalvage,
                         ::testing::Values(SalvageCase{"expanded", {}},
                                           SalvageCase{"raw", {"--raw"}},
                                           SalvageCase{"lower", {"-L"}}),
                         [](const ::testing::TestParamInfo<SalvageCase>& i) {
                           return std::string(i.param.name);
                         });

// Every library of the corpus, mounted as one folder: each shows what
// salvage writes of it.
TEST(MountedSalvageCorpus, EveryLibraryShowsWhatSalvageWrites) {
  ASSERT_TRUE(require_fuse());
  ASSERT_TRUE(testing_support::require_corpus());
  TempDir dir;
  const int64_t before = int64_t(time(nullptr));
  const std::string corpus = testing_support::corpus_dir();
  mkdir((dir / "mnt").c_str(), 0755);
  Mount mount({"--salvage", "--libraries-only", corpus}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  size_t compared = 0, libraries = 0;
  for (const std::string& rel : testing_support::list_tree(corpus)) {
    if (rel.size() < 4 || rel.substr(rel.size() - 4) != ".LBR") continue;
    SCOPED_TRACE(rel);
    salvage({}, dir / ("out/" + rel), corpus + "/" + rel);
    compared += expect_same_files(dir / ("out/" + rel), dir / ("mnt/" + rel), corpus + "/" + rel,
                                  before);
    ++libraries;
  }
  EXPECT_GT(libraries, 20u);
  EXPECT_GT(compared, 100u);
  EXPECT_EQ(mount.finish(), 0) << mount.said();
}

TEST(MountedSalvageChange, ALibraryChangedWhileMountedIsSalvagedAgain) {
  ASSERT_TRUE(require_fuse());
  TempDir dir;
  mkdir((dir / "mnt").c_str(), 0755);
  const std::string lib = dir / "C.LBR";
  testing_support::FixtureLibrary layout;
  layout.members.push_back({testing_support::dir_form("ONE.TXT"), "one\n"});
  testing_support::write_file(lib, testing_support::build_library(layout));
  Mount mount({"--salvage", lib}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  EXPECT_EQ(testing_support::list_dir(dir / "mnt"), std::vector<std::string>{"ONE.TXT"});
  layout.members.push_back({testing_support::dir_form("TWO.TXT"), "two\n"});
  testing_support::write_file(lib, testing_support::build_library(layout));
  EXPECT_TRUE(testing_support::wait_until([&] {
    return testing_support::list_dir(dir / "mnt") == std::vector<std::string>{"ONE.TXT", "TWO.TXT"};
  }, 5000));
  std::string bytes;
  EXPECT_EQ(read_whole(dir / "mnt/TWO.TXT", bytes), 0);
  EXPECT_EQ(bytes, "two\n");
}

struct ExcludedCase {
  const char* name;
  const char* option;
};
void PrintTo(const ExcludedCase& c, std::ostream* os) { *os << c.name; }
class MountedSalvageRefusal : public ::testing::TestWithParam<ExcludedCase> {};

// What salvage writes cannot be written back, converted or opened further.
TEST_P(MountedSalvageRefusal, EndsWithStatusTwo) {
  TempDir dir;
  mkdir((dir / "mnt").c_str(), 0755);
  testing_support::write_file(dir / "A.LBR", damaged_library());
  testing_support::RunOptions options;
  testing_support::RunResult r = testing_support::run(
      LBR_PATH, {"mount", "-f", "--salvage", GetParam().option, dir / "A.LBR", dir / "mnt"},
      options);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
  EXPECT_FALSE(testing_support::mounted_at(dir / "mnt"));
}

INSTANTIATE_TEST_SUITE_P(Options, MountedSalvageRefusal,
                         ::testing::Values(ExcludedCase{"writable", "-w"},
                                           ExcludedCase{"text", "--text"},
                                           ExcludedCase{"recursive", "--recursive"}),
                         [](const ::testing::TestParamInfo<ExcludedCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
