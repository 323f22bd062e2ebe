// lbr mount against a real FUSE mount: the mounted tree of the corpus
// compared file by file, byte by byte and date by date with what lbr
// extract writes; EROFS without -w; EIO for a damaged member; a library
// changed while mounted; -w's add, delete and rename read back by the
// independent library reader; a kill -9 of the mount during a write.
// A machine without FUSE fails these tests, saying so in one line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_mount.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using testing_support::FixtureLibrary;
using testing_support::TempDir;
using testing_support::Mount;
using testing_support::mounted_at;
using testing_support::mtime_of;
using testing_support::read_whole;
using testing_support::require_fuse;
using testing_support::unmount;
using testing_support::wait_until;

// Every library of the corpus (its compressed libraries too), relative.
std::vector<std::string> corpus_libraries() {
  std::vector<std::string> found;
  for (const std::string& rel : testing_support::list_tree(testing_support::corpus_dir())) {
    // The type is what follows the last dot of the whole relative path. With no dot in the file
    // name but one in a folder's, as in "sub.d/README", it becomes "D/README", which matches no
    // library type, so the file is passed over.
    size_t dot = rel.rfind('.');
    std::string type = dot == std::string::npos ? "" : rel.substr(dot + 1);
    // The cast matters because toupper is undefined for a negative char, which a byte above 127
    // can be.
    for (char& c : type) c = char(toupper(static_cast<unsigned char>(c)));
    if (type == "LBR" || type == "LQR" || type == "LZR" || type == "LYR") found.push_back(rel);
  }
  return found;
}

struct ViewCase {
  const char* name;
  std::vector<std::string> flags;  // given to both extract and mount
};
// gtest finds this by argument lookup and shows the case's name in failures; without it the struct
// would be printed as raw bytes.
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class MountedCorpus : public ::testing::TestWithParam<ViewCase> {};

// What extract writes of each library is there, byte for byte and dated
// as extract dates it (an undated member: the library's own time, where
// extract gives the time of writing); what the mount shows beyond it is a
// member extract refuses, which the mount refuses to read with EIO.
TEST_P(MountedCorpus, ShowsWhatExtractWrites) {
  ASSERT_TRUE(require_fuse());
  ASSERT_TRUE(testing_support::require_corpus());
  // Declared ahead of the Mount, so it is destroyed after it: the mount object is gone before the
  // folder it is mounted on goes.
  TempDir dir;
  const std::string corpus = testing_support::corpus_dir();
  // Taken before anything is extracted, so an extracted file with this time or a later one carries
  // its time of writing, not a date from the library.
  const int64_t before = int64_t(time(nullptr));
  mkdir((dir / "mnt").c_str(), 0755);
  std::vector<std::string> args = GetParam().flags;
  args.push_back(corpus);
  Mount mount(args, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  size_t compared = 0, refused = 0;
  for (const std::string& lib : corpus_libraries()) {
    // One output folder per library, so members of the same name in two libraries cannot overwrite
    // each other.
    std::string out = dir / ("x/" + lib);
    std::vector<std::string> extract = {"extract", "-k", "-C", out};
    extract.insert(extract.end(), GetParam().flags.begin(), GetParam().flags.end());
    extract.push_back(corpus + "/" + lib);
    testing_support::RunOptions options;
    // The status is not checked at once: a library with a damaged member can fail here and still
    // have files worth comparing. Only a library the mount refuses whole must give a status other
    // than 0.
    testing_support::RunResult r = testing_support::run(LBR_PATH, extract, options);
    std::vector<std::string> written =
        testing_support::file_exists(out) ? testing_support::list_tree(out) : std::vector<std::string>{};
    std::string folder = dir / ("mnt/" + lib);
    // Opened by hand before any listing because errno is needed: it tells a library refused with
    // EIO from one that merely shows no files.
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
      // Refused whole: extract wrote nothing either.
      EXPECT_EQ(errno, EIO) << lib;
      EXPECT_TRUE(written.empty()) << lib;
      EXPECT_NE(r.status, 0) << lib;
      continue;
    }
    closedir(d);
    // Starts as what the mount shows and loses a name for each file compared. Were A, B and C
    // shown and A and B written, C would be left for the loop that expects EIO.
    std::set<std::string> shown;
    for (const std::string& f : testing_support::list_tree(folder)) shown.insert(f);
    for (const std::string& f : written) {
      SCOPED_TRACE(lib + "/" + f);
      // Fatal, unlike the comparisons of bytes and dates after it: with the file not shown there
      // is nothing to read, and the test ends here.
      ASSERT_EQ(shown.count(f), 1u) << "extract wrote it; the mount does not show it";
      std::string ours, theirs = testing_support::read_file(out + "/" + f);
      ASSERT_EQ(read_whole(folder + "/" + f, ours), 0);
      EXPECT_EQ(ours, theirs);
      int64_t extracted = mtime_of(out + "/" + f);
      // A dated member must agree to the second with extract. For an undated one the two cannot
      // agree, since extract's time is that of this run, so the library's own time is wanted
      // instead.
      if (extracted >= before)
        EXPECT_EQ(mtime_of(folder + "/" + f), mtime_of(corpus + "/" + lib));
      else
        EXPECT_EQ(mtime_of(folder + "/" + f), extracted);
      ++compared;
      shown.erase(f);
    }
    for (const std::string& f : shown) {
      std::string bytes;
      EXPECT_EQ(read_whole(folder + "/" + f, bytes), EIO)
          << lib << "/" << f << ": shown, not written by extract, yet read";
      ++refused;
    }
  }
  // Lower bounds, so that a corpus listing that came back empty, or libraries refused wholesale,
  // cannot pass by comparing nothing.
  EXPECT_GT(compared, 100u);
  EXPECT_GT(refused, 0u) << "the corpus holds damaged members";
  EXPECT_EQ(mount.finish(), 0) << mount.said();
}

INSTANTIATE_TEST_SUITE_P(Views, MountedCorpus,
                         ::testing::Values(ViewCase{"expanded", {}}, ViewCase{"raw", {"--raw"}},
                                           ViewCase{"text", {"--text"}},
                                           ViewCase{"text_all_lower", {"--text=all", "-L"}}),
                         [](const ::testing::TestParamInfo<ViewCase>& i) {
                           // gtest accepts only letters, digits and underscores in these names,
                           // which is why the case names have no hyphens or blanks.
                           return std::string(i.param.name);
                         });

// Builds a library's bytes in memory, with the members in the order given. A directory sector is
// 128 bytes, four entries of 32, and the first entry is the directory's own, so one sector has
// room for three members. A test that adds members must ask for more.
std::string library_of(const std::vector<std::pair<std::string, std::string>>& members,
                       int directory_sectors = 1) {
  FixtureLibrary layout;
  layout.directory_sectors = directory_sectors;
  for (const auto& [name, data] : members)
    layout.members.push_back({testing_support::dir_form(name), data});
  return testing_support::build_library(layout);
}

class MountedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test of this fixture goes on
    // to mount without FUSE.
    ASSERT_TRUE(require_fuse());
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "mnt").c_str(), 0755);
  }
  TempDir dir;
};

TEST_F(MountedFixture, EveryWriteIsRefusedWithoutW) {
  testing_support::write_file(dir / "src/A.LBR", library_of({{"ONE.TXT", "one\n"}}));
  testing_support::write_file(dir / "src/plain.txt", "plain\n");
  Mount mount({dir / "src"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  const std::string m = dir / "mnt";
  // Cleared before each call, here and below, so that an EROFS left by the call before cannot
  // satisfy the check.
  errno = 0;
  EXPECT_LT(open((m + "/A.LBR/NEW.TXT").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_LT(open((m + "/A.LBR/ONE.TXT").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(::unlink((m + "/A.LBR/ONE.TXT").c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(::rename((m + "/A.LBR/ONE.TXT").c_str(), (m + "/A.LBR/TWO.TXT").c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(::mkdir((m + "/A.LBR/SUB").c_str(), 0755), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  // A file outside any library is refused too: the whole mount is read-only, not just the library
  // folders.
  EXPECT_LT(open((m + "/plain.txt").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  std::string bytes;
  EXPECT_EQ(read_whole(m + "/plain.txt", bytes), 0);
  EXPECT_EQ(bytes, "plain\n");
  // Compared with the library built a second time from the same members, so a refused call that
  // still touched the source would show.
  EXPECT_EQ(testing_support::read_file(dir / "src/A.LBR"), library_of({{"ONE.TXT", "one\n"}}));
}

TEST_F(MountedFixture, ADamagedMemberIsListedAndGivesEio) {
  std::string lib = library_of({{"GOOD.TXT", "good\n"}, {"BAD.TXT", "bad bytes\n"}});
  // The second member's first byte changed: its CRC no longer matches.
  testing_support::ReadLibrary read = testing_support::read_library(lib);
  // Fatal because active[1] is used next and would be out of range with fewer members.
  ASSERT_EQ(read.active.size(), 2u);
  // The entry's index counts 128-byte sectors from the start of the library. The flip turns the
  // 'b' (0x62) of "bad bytes" into 'B' (0x42) and leaves the directory and the length as they
  // were, so only the member's CRC fails.
  lib[read.active[1].entry.index * 128] ^= 0x20;
  testing_support::write_file(dir / "src/D.LBR", lib);
  Mount mount({dir / "src/D.LBR"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  // Mounted from a single library, the members lie directly under the mount point, with no folder
  // named after the library.
  EXPECT_EQ(testing_support::list_dir(dir / "mnt"),
            (std::vector<std::string>{"BAD.TXT", "GOOD.TXT"}));
  std::string bytes;
  EXPECT_EQ(read_whole(dir / "mnt/GOOD.TXT", bytes), 0);
  EXPECT_EQ(bytes, "good\n");
  EXPECT_EQ(read_whole(dir / "mnt/BAD.TXT", bytes), EIO);
  EXPECT_NE(mount.said().find("CRC does not match"), std::string::npos) << mount.said();
  char problem[256] = {};
  ssize_t n = getxattr((dir / "mnt/BAD.TXT").c_str(), "user.lbr.problem", problem, sizeof problem);
  // Must come before the conversion below: a failed getxattr gives -1, which as a size_t would be
  // a huge length. The length is passed because the value need not end in a null byte.
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(problem, size_t(n)).find("CRC"), std::string::npos);
}

TEST_F(MountedFixture, ALibraryChangedWhileMountedIsReadAgain) {
  testing_support::write_file(dir / "src/C.LBR",
                              library_of({{"KEEP.TXT", "kept\n"}, {"GONE.TXT", std::string(3000, 'g')}}));
  Mount mount({dir / "src"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  const std::string lib = dir / "mnt/C.LBR";
  std::string bytes;
  // Makes the mount read the library before it changes, so that the later reads test whether it
  // notices.
  ASSERT_EQ(read_whole(lib + "/KEEP.TXT", bytes), 0);
  // Opened, never read: no page of it is in the kernel's cache.
  int held = open((lib + "/GONE.TXT").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // Made anew in place, shorter: GONE.TXT's sectors are no longer there.
  {
    std::string shorter = library_of({{"KEEP.TXT", "kept again\n"}, {"NEW.TXT", "new\n"}});
    // Truncating keeps the same inode, so a descriptor already open on the library sees the new
    // bytes. Replacing the file by a rename would leave the old bytes readable there and test
    // something else.
    int fd = open((dir / "src/C.LBR").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, shorter.data(), shorter.size()), ssize_t(shorter.size()));
    close(fd);
  }
  char buffer[100];
  errno = 0;
  // Offset 2048 is inside the old member's 3000 bytes. The read must fail outright: an end of file
  // would return 0, which does not pass as less than 0.
  EXPECT_LT(pread(held, buffer, sizeof buffer, 2048), 0) << "served the old member's bytes";
  EXPECT_EQ(errno, EIO);
  close(held);
  // Polled rather than read once, because the kernel may go on answering from what it cached for a
  // while after the change.
  EXPECT_TRUE(wait_until([&] {
    std::string now;
    return read_whole(lib + "/KEEP.TXT", now) == 0 && now == "kept again\n";
  }, 5000));
  EXPECT_TRUE(wait_until([&] { return read_whole(lib + "/NEW.TXT", bytes) == 0 && bytes == "new\n"; },
                         5000));
  // A new open by name gives ENOENT, as the member no longer exists, whereas the descriptor held
  // from before gave EIO.
  EXPECT_TRUE(wait_until([&] { return read_whole(lib + "/GONE.TXT", bytes) == ENOENT; }, 5000));
}

TEST_F(MountedFixture, RecursiveOpensALibraryInsideALibrary) {
  std::string inner = library_of({{"DEEP.TXT", "deep\n"}});
  // The name given here is stored inside the squeezed data. The member itself is called
  // INNER2.LQR, so finding INNER2.LBR in the mount shows that the stored name was used.
  std::string squeezed_inner = testing_support::squeezed("INNER2.LBR", inner);
  testing_support::write_file(dir / "src/OUTER.LBR",
                              library_of({{"INNER.LBR", inner}, {"INNER2.LQR", squeezed_inner},
                                          {"TOP.TXT", "top\n"}}));
  Mount mount({"--recursive", dir / "src/OUTER.LBR"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  std::string bytes;
  EXPECT_EQ(read_whole(dir / "mnt/INNER.LBR/DEEP.TXT", bytes), 0);
  EXPECT_EQ(bytes, "deep\n");
  // The squeezed one is expanded under its original name, a library.
  EXPECT_EQ(read_whole(dir / "mnt/INNER2.LBR/DEEP.TXT", bytes), 0);
  EXPECT_EQ(bytes, "deep\n");
  EXPECT_EQ(read_whole(dir / "mnt/TOP.TXT", bytes), 0);
}

TEST_F(MountedFixture, WritesAddDeleteAndRenameMembers) {
  const std::string src = dir / "src/W.LBR";
  // Three members and the directory's own entry fill one directory sector, so NEW.DAT needs the
  // second one asked for here.
  testing_support::write_file(src, library_of({{"OLD.TXT", "old\n"}, {"MOVE.TXT", "move\n"},
                                               {"SQ.TQT", testing_support::squeezed("SQ.TXT", "sq\n")}},
                                              2));
  Mount mount({"-w", dir / "src"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  const std::string lib = dir / "mnt/W.LBR";
  // Added when closed; an existing member replaced.
  testing_support::write_file(lib + "/NEW.DAT", std::string(1000, 'n'));
  testing_support::write_file(lib + "/OLD.TXT", "replaced\n");
  ASSERT_EQ(::unlink((lib + "/MOVE.TXT").c_str()), 0) << strerror(errno);
  // Renames the member added a moment ago, so the rename has to work on the library as already
  // rewritten, not as first mounted.
  ASSERT_EQ(::rename((lib + "/NEW.DAT").c_str(), (lib + "/MOVED.DAT").c_str()), 0)
      << strerror(errno);
  // Names CP/M cannot hold, folders, and compressed members by their
  // expanded names.
  errno = 0;
  // LONGERNAME has ten characters and a CP/M name holds eight before the dot. The blank in the
  // next name is a different fault, hence the other errno.
  EXPECT_LT(open((lib + "/LONGERNAME.TXT").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_LT(open((lib + "/A B.TXT").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_NE(::mkdir((lib + "/SUB").c_str(), 0755), 0);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  // SQ.TXT exists only as the expanded view of SQ.TQT, so neither writing nor renaming it has a
  // plain member to act on.
  EXPECT_LT(open((lib + "/SQ.TXT").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_NE(::rename((lib + "/SQ.TXT").c_str(), (lib + "/SQ2.TXT").c_str()), 0);
  EXPECT_EQ(errno, EPERM);

  // Read from the source file, not through the mount, so no cache can answer for it. The mount is
  // still up, so the changes must have reached the library by now, not at unmounting.
  testing_support::ReadLibrary read = testing_support::read_library(testing_support::read_file(src));
  ASSERT_TRUE(read.valid);
  EXPECT_TRUE(read.directory_crc_ok);
  std::map<std::string, std::string> members;
  for (const testing_support::ReadMember& m : read.active) {
    EXPECT_TRUE(m.crc_ok) << m.entry.name;
    members[m.entry.name] = m.data;
  }
  std::map<std::string, std::string> wanted = {
      {testing_support::dir_form("OLD.TXT"), "replaced\n"},
      {testing_support::dir_form("MOVED.DAT"), std::string(1000, 'n')},
      {testing_support::dir_form("SQ.TQT"), testing_support::squeezed("SQ.TXT", "sq\n")}};
  // Equality also proves what is absent: MOVE.TXT, NEW.DAT and anything left by the refused calls
  // would be extra keys. The map sorts by name, so the order of members in the library does not
  // matter.
  EXPECT_EQ(members, wanted);
  std::string bytes;
  EXPECT_EQ(read_whole(lib + "/MOVED.DAT", bytes), 0);
  EXPECT_EQ(bytes, std::string(1000, 'n'));
}

TEST_F(MountedFixture, AKillDuringAWriteLeavesTheLibrarySound) {
  const std::string src = dir / "src/K.LBR";
  const std::string before = library_of({{"KEEP.TXT", "keep\n"}});
  testing_support::write_file(src, before);
  {
    Mount mount({"-w", dir / "src"}, dir / "mnt");
    ASSERT_TRUE(mount.ready()) << mount.said();
    int fd = open((dir / "mnt/K.LBR/HALF.TXT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string some(50000, 'h');
    ASSERT_EQ(::write(fd, some.data(), some.size()), ssize_t(some.size()));
    // Has to come before the close, since closing is what adds the member. With the two swapped,
    // HALF.TXT could be added whole and there would be no interrupted write to test.
    mount.kill_now();
    close(fd);
    // A FUSE mount stays in place when its process is killed, so it is taken down here before the
    // temporary folder is removed.
    unmount(dir / "mnt");
  }
  testing_support::RunOptions options;
  testing_support::RunResult r = testing_support::run(LBR_PATH, {"test", src}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  testing_support::ReadLibrary read = testing_support::read_library(testing_support::read_file(src));
  ASSERT_TRUE(read.valid);
  // Exactly one member: HALF.TXT must not appear, not even with part of its 50000 bytes.
  ASSERT_EQ(read.active.size(), 1u);
  EXPECT_EQ(read.active[0].data, "keep\n");
}

struct RefusalCase {
  const char* name;
  bool missing_source;
  bool busy_point;
  // A piece of the expected message, looked for anywhere in the error output, so the wording
  // around it may change.
  const char* said;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
// Does not ask for FUSE as the other mount tests do, so these cases run on a machine without it as
// well.
class MountRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MountRefusal, EndsWithStatusTwoAndTheReason) {
  TempDir dir;
  mkdir((dir / "mnt").c_str(), 0755);
  testing_support::write_file(dir / "A.LBR", library_of({{"ONE.TXT", "one\n"}}));
  // One file is enough to make the mount point count as not empty.
  if (GetParam().busy_point) testing_support::write_file(dir / "mnt/there", "x");
  std::string source = GetParam().missing_source ? dir / "MISSING.LBR" : dir / "A.LBR";
  testing_support::RunOptions options;
  testing_support::RunResult r =
      testing_support::run(LBR_PATH, {"mount", "-f", source, dir / "mnt"}, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
  // The status alone would not show a mount that was made and then left behind by a run that
  // failed.
  EXPECT_FALSE(mounted_at(dir / "mnt"));
}

// Each case sets just one of the two flags, so the message can have only that cause.
INSTANTIATE_TEST_SUITE_P(
    Refusals, MountRefusal,
    ::testing::Values(RefusalCase{"missing_source", true, false, "no such file or folder"},
                      RefusalCase{"busy_mount_point", false, true, "not empty"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

}  // namespace
