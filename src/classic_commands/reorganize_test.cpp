// Reorganize in-process: the process ended abruptly after every single file
// operation, failed creates, writes, reads, flushes and renames, and a
// writer that changes the library while the reorganize waits for its lock.
// After each, the library's name holds the whole old library or the whole new one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/work_buffer.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;
using platform::Handle;

const char kPrompt[] = "Number of slots (3 - 255, 0 to abort): ";
const char kHead[] = "Old library has 16 slots, 10 free.\n";
const char kCopying[] = "Copying BIG.DAT\nCopying SMALL.TXT\n";
const char kDiskFull[] = "      Disk is full, or no directory space\n";
// The member BIG.DAT: more than one load of the copy, less than two.
constexpr size_t kBigBytes = core::kWorkBufferLarge * 3 / 2;
constexpr uint16_t kBigSectors = uint16_t((kBigBytes + 127) / 128);

using testing_support::day_number;

FixtureMember member(const std::string& name, size_t size, char seed,
                     uint16_t date) {
  FixtureMember m;
  m.name = name;
  for (size_t i = 0; i < size; ++i) m.data += char(seed + i * 31 % 251);
  m.created_date = date;
  m.created_time = uint16_t(date * 3);
  m.changed_date = uint16_t(date + 9);
  m.changed_time = uint16_t(date * 5);
  return m;
}

// 16 entries: BIG.DAT, a deleted member, SMALL.TXT, two deleted members,
// ten empty entries.
std::string old_library(const std::vector<FixtureMember>& extra = {}) {
  FixtureLibrary layout;
  layout.directory_sectors = 4;
  layout.created_date = 2222;
  layout.created_time = 0x4321;
  layout.changed_date = 2300;
  layout.changed_time = 0x1111;
  layout.members = {member("BIG     DAT", kBigBytes, 'B', 3000),
                    member("GONE1", 300, 'x', 1),
                    member("SMALL   TXT", 10, 'S', 3100),
                    member("GONE2", 50, 'y', 2), member("GONE3", 10, 'z', 3)};
  layout.members.insert(layout.members.end(), extra.begin(), extra.end());
  std::string lib = build_library(layout);
  for (int entry : {2, 4, 5}) lib[size_t(entry) * 32] = char(0xFE);
  fix_directory_crc(lib);
  return lib;
}

void check(std::string& faults, bool ok, const std::string& what) {
  if (!ok && faults.empty()) faults = what;
}

// "" when the bytes are the complete new library made from `old` with the
// answer 3 at the clock of FixedClock below; else the first difference.
std::string new_library_fault(const std::string& old_bytes,
                              const std::string& bytes) {
  ReadLibrary old = read_library(old_bytes);
  ReadLibrary now = read_library(bytes);
  std::string f;
  check(f, now.valid && now.directory_crc_ok, "not a library with a true CRC");
  if (!f.empty()) return f;
  check(f, now.head.length == 1 && now.entries.size() == 4, "directory size");
  check(f, now.head.created_date == 2222 && now.head.created_time == 0x4321,
        "creation date");
  check(f, now.head.changed_date == day_number(2024, 3, 5) &&
               now.head.changed_time == ((10 << 11) | (20 << 5) | 15),
        "change date");
  check(f, now.active.size() == old.active.size(), "member count");
  if (!f.empty()) return f;
  uint32_t sector = 1;
  for (size_t k = 0; k < old.active.size(); ++k) {
    const FixtureEntry& n = now.active[k].entry;
    const FixtureEntry& o = old.active[k].entry;
    check(f, now.active[k].slot == int(k + 1) && n.name == o.name &&
                 n.index == sector && n.length == o.length,
          "place of member " + std::to_string(k));
    check(f, n.crc == o.crc && n.created_date == o.created_date &&
                 n.changed_date == o.changed_date &&
                 n.created_time == o.created_time &&
                 n.changed_time == o.changed_time && n.pad_count == o.pad_count &&
                 n.filler == std::string(5, '\0'),
          "fields of member " + std::to_string(k));
    check(f, now.active[k].stored == old.active[k].stored,
          "bytes of member " + std::to_string(k));
    sector += n.length;
  }
  for (size_t i = old.active.size() + 1; i < now.entries.size(); ++i)
    check(f, now.entries[i].status == 0xFF, "empty entry " + std::to_string(i));
  check(f, bytes.size() == size_t(sector) * 128, "file length");
  return f;
}

struct Outcome {
  std::string out;
  int status;
};

void remove_temporary_files(const TempDir& dir) {
  for (const std::string& name : list_dir(dir.path()))
    if (temporary_file_name(name)) std::remove((dir / name).c_str());
}

Outcome reorganize(const TempDir& dir, platform::FileOps* ops) {
  FixedClock clock(2024, 3, 5, 10, 20, 30);
  InProcessOptions options;
  options.cwd = dir.path();
  options.input = "3\n";
  options.ops = ops;
  options.clock = &clock;
  InProcessRun r = run_in_process({"-r", "LIB"}, options);
  return Outcome{r.out, r.status};
}

TEST(ReorganizeCrash, EveryOperationLeavesOneWholeLibraryUnderItsName) {
  TempDir dir;
  const std::string old_bytes = old_library();
  int ended_old = 0, ended_new = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 1000) << "the run never completed";
    SCOPED_TRACE("crash after operation " + std::to_string(k));
    write_file(dir / "LIB.LBR", old_bytes);
    remove_temporary_files(dir);
    int status = run_forked([&] {
      FaultyFileOps ops(testing_support::real_files());
      ops.crash_after(k);
      return reorganize(dir, &ops).status;
    });
    ASSERT_TRUE(file_exists(dir / "LIB.LBR"));
    std::string bytes = read_file(dir / "LIB.LBR");
    if (status == 0) {
      EXPECT_EQ(new_library_fault(old_bytes, bytes), "");
      EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
      break;
    }
    ASSERT_EQ(status, 99);
    bool is_old = bytes == old_bytes;
    if (!is_old) {
      EXPECT_EQ(new_library_fault(old_bytes, bytes), "");
    }
    ++(is_old ? ended_old : ended_new);
    // Whatever the crash left, the next reorganize completes; a temporary
    // file the crash left is not the library, and stays as it is.
    std::vector<std::string> left = list_dir(dir.path());
    Outcome again = reorganize(dir, nullptr);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(new_library_fault(is_old ? old_bytes : bytes,
                                read_file(dir / "LIB.LBR")), "");
    EXPECT_EQ(list_dir(dir.path()), left);
    EXPECT_LE(left.size(), 2u);
    for (const std::string& name : left)
      EXPECT_TRUE(name == "LIB.LBR" || temporary_file_name(name)) << name;
  }
  EXPECT_GT(ended_old, 10);
  EXPECT_GT(ended_new, 0);
}

// Fails, or halves, the first read or write of a member piece: the only
// transfers of more than 1024 bytes in these runs.
class BigTransfers : public FaultyFileOps {
 public:
  enum class Fault { kFailRead, kShortRead };
  explicit BigTransfers(Fault fault)
      : FaultyFileOps(testing_support::real_files()), fault_(fault) {}
  platform::Error read(Handle h, void* buffer, size_t count,
                       size_t& got) override {
    if (count <= 1024 || fired_) return FaultyFileOps::read(h, buffer, count, got);
    fired_ = true;
    if (fault_ == Fault::kFailRead) {
      got = 0;
      return EIO;
    }
    return FaultyFileOps::read(h, buffer, count / 2, got);
  }
  bool fired() const { return fired_; }

 private:
  Fault fault_;
  bool fired_ = false;
};

TEST(ReorganizeFaults, ShortReadOfTheOldLibraryIsReadOnNotPadded) {
  TempDir dir;
  const std::string old_bytes = old_library();
  write_file(dir / "LIB.LBR", old_bytes);
  BigTransfers ops(BigTransfers::Fault::kShortRead);
  Outcome r = reorganize(dir, &ops);
  EXPECT_TRUE(ops.fired());
  EXPECT_EQ(r.out, std::string(kHead) + kPrompt + kCopying);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(new_library_fault(old_bytes, read_file(dir / "LIB.LBR")), "");
}

struct FaultCase {
  const char* what;
  Op op;
  int nth;          // 0: the last call of that kind in a clean run
  bool short_only;  // the call moves half its bytes instead of failing
  std::string out;  // the temporary library's name as TEMP
  bool replaced;    // the new library has taken the old one's place
};

// Counts the calls of one kind in a run without faults.
int calls_in_clean_run(Op op) {
  TempDir dir;
  write_file(dir / "LIB.LBR", old_library());
  FaultyFileOps ops(testing_support::real_files());
  EXPECT_EQ(reorganize(dir, &ops).status, 0);
  return ops.count(op);
}

TEST(ReorganizeFaults, EachFailureLeavesTheOldLibraryAndNoTemporaryFile) {
  const std::string start = std::string(kHead) + kPrompt;
  const std::string io = ": Input/output error\n";
  const std::string write_error =
      "pemi: Error during file write to TEMP\n" + std::string(kDiskFull);
  const std::string cant_find = "Error: cant find library\n";
  const FaultCase cases[] = {
      {"lock of the old library", Op::kLock, 1, false,
       "Error: cannot open LIB.LBR" + io + cant_find, false},
      {"lock when the library is taken", Op::kLock, 2, false,
       start + "Error: cannot open LIB.LBR" + io + cant_find, false},
      {"reading the library when it is taken", Op::kRead, 3, false,
       start + "Error: cannot open LIB.LBR" + io + cant_find, false},
      {"following the library's name", Op::kFinalName, 1, false,
       start + "Error: cannot read LIB.LBR" + io, false},
      {"create", Op::kCreate, 1, false,
       start + "Error: cannot make temporary library TEMP" + io, false},
      {"empty directory write", Op::kWrite, 1, false,
       start + "LBR close error: library may be trashed\n"
               "Error: cannot make temporary library TEMP\n", false},
      {"first piece", Op::kWrite, 2, false,
       start + "Copying BIG.DAT\n" + write_error, false},
      {"short first piece", Op::kWrite, 2, true,
       start + "Copying BIG.DAT\n" + write_error, false},
      {"second piece", Op::kWrite, 3, false,
       start + "Copying BIG.DAT\n" + write_error, false},
      {"small member", Op::kWrite, 4, true, start + kCopying + write_error, false},
      {"new directory write", Op::kWrite, 0, false,
       start + kCopying + "LBR close error: library may be trashed\n", false},
      {"permissions", Op::kSetMode, 1, false,
       start + kCopying + "Error: cannot set the permissions of TEMP" + io, false},
      {"flush", Op::kSync, 1, false,
       start + kCopying + "Error: cannot flush TEMP" + io, false},
      {"rename", Op::kRename, 1, false,
       start + kCopying + "Error: cannot rename TEMP to LIB.LBR" + io, false},
      {"folder flush after the rename", Op::kSyncFolder, 1, false,
       start + kCopying + "Error: cannot flush the folder of LIB.LBR" + io, true},
  };
  const std::string old_bytes = old_library();
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "LIB.LBR", old_bytes);
    Recorder ops(testing_support::real_files());
    int n = c.nth != 0 ? c.nth : calls_in_clean_run(c.op);
    if (c.short_only)
      ops.short_nth(c.op, n);
    else
      ops.fail_nth(c.op, n);
    Outcome r = reorganize(dir, &ops);
    EXPECT_EQ(with_temporary_named(r.out, ops), c.out);
    EXPECT_EQ(r.status, 1);
    if (c.replaced) {
      EXPECT_EQ(new_library_fault(old_bytes, read_file(dir / "LIB.LBR")), "");
    } else {
      EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
    EXPECT_LE(ops.made.size(), 1u);
    for (const std::string& made : ops.made) EXPECT_TRUE(temporary_file_name(made));
  }
}

// Refuses to give files away the first `refused` times, as the system
// refuses a process that may not.
class RefusesOwners : public FaultyFileOps {
 public:
  explicit RefusesOwners(int refused)
      : FaultyFileOps(testing_support::real_files()), refused_(refused) {}
  platform::Error set_owner(Handle h, uint32_t owner, uint32_t group) override {
    asked.push_back({owner, group});
    if (int(asked.size()) <= refused_) return EPERM;
    return FaultyFileOps::set_owner(h, owner, group);
  }
  std::vector<std::pair<uint32_t, uint32_t>> asked;

 private:
  int refused_;
};

// Giving the new library the old one's owner and group is as much as the
// system allows: the group alone where the owner is refused, and where
// both are, the library is the run's own.
TEST(ReorganizeFaults, AnOwnerThatCannotBeGivenIsNoFailure) {
  for (int refused : {1, 2}) {
    SCOPED_TRACE(refused == 1 ? "owner refused, group given" : "both refused");
    TempDir dir;
    const std::string old_bytes = old_library();
    write_file(dir / "LIB.LBR", old_bytes);
    struct stat st;
    ASSERT_EQ(::stat((dir / "LIB.LBR").c_str(), &st), 0);
    RefusesOwners ops(refused);
    Outcome r = reorganize(dir, &ops);
    EXPECT_EQ(r.out, std::string(kHead) + kPrompt + kCopying);
    EXPECT_EQ(r.status, 0);
    using Ids = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(ops.asked, (std::vector<Ids>{{uint32_t(st.st_uid), uint32_t(st.st_gid)},
                                           {platform::kSameId, uint32_t(st.st_gid)}}));
    EXPECT_EQ(new_library_fault(old_bytes, read_file(dir / "LIB.LBR")), "");
  }
}

// Every name the temporary library is made under gets a symbolic link to
// another file planted there first, as another user of the folder could:
// the link is never written through, and never becomes the library.
class PlantsLinks : public FaultyFileOps {
 public:
  explicit PlantsLinks(const TempDir& dir)
      : FaultyFileOps(testing_support::real_files()), dir_(dir) {}
  platform::Error create_new(const std::string& name, uint32_t mode,
                             Handle& out) override {
    if (planted.size() < 3) plant(name);
    return FaultyFileOps::create_new(name, mode, out);
  }
  std::vector<std::string> planted;

 private:
  void plant(const std::string& name) {
    if (::symlink((dir_ / "victim").c_str(), name.c_str()) == 0)
      planted.push_back(name);
  }
  const TempDir& dir_;
};

TEST(ReorganizeFaults, ASymbolicLinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  const std::string old_bytes = old_library();
  write_file(dir / "LIB.LBR", old_bytes);
  write_file(dir / "victim", "someone else's file");
  ::chmod((dir / "victim").c_str(), 0640);
  PlantsLinks ops(dir);
  Outcome r = reorganize(dir, &ops);
  EXPECT_EQ(r.out, std::string(kHead) + kPrompt + kCopying);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ops.planted.size(), 3u);
  EXPECT_EQ(read_file(dir / "victim"), "someone else's file");
  struct stat st;
  ASSERT_EQ(::lstat((dir / "victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::lstat((dir / "LIB.LBR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(new_library_fault(old_bytes, read_file(dir / "LIB.LBR")), "");
  for (const std::string& link : ops.planted) {
    ASSERT_EQ(::lstat((dir / link).c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(list_dir(dir.path()).size(), 2u + ops.planted.size());
}

TEST(ReorganizeFaults, ReadErrorOnTheOldLibraryStopsTheCopy) {
  TempDir dir;
  const std::string old_bytes = old_library();
  write_file(dir / "LIB.LBR", old_bytes);
  BigTransfers ops(BigTransfers::Fault::kFailRead);
  Outcome r = reorganize(dir, &ops);
  EXPECT_EQ(r.out, std::string(kHead) + kPrompt +
                       "Copying BIG.DAT\nError: cannot read LIB.LBR: "
                       "Input/output error\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "LIB.LBR"), old_bytes);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
}

// Another writer changes the library, in place or by replacing it, after
// the reorganize has looked at it and asked, while it waits for its
// exclusive lock: the change is copied too.
class WriterSlipsIn : public FaultyFileOps {
 public:
  WriterSlipsIn(const TempDir& dir, std::string bytes, bool replace)
      : FaultyFileOps(testing_support::real_files()),
        dir_(dir), bytes_(std::move(bytes)), replace_(replace) {}
  platform::Error lock(Handle h, platform::LockMode mode) override {
    if (mode == platform::LockMode::kExclusive && !done_) {
      done_ = true;
      if (replace_) {
        write_file(dir_ / "NEWER", bytes_);
        ::rename((dir_ / "NEWER").c_str(), (dir_ / "LIB.LBR").c_str());
      } else {
        write_file(dir_ / "LIB.LBR", bytes_);  // in place, as an add writes
      }
    }
    return FaultyFileOps::lock(h, mode);
  }

 private:
  const TempDir& dir_;
  std::string bytes_;
  bool replace_;
  bool done_ = false;
};

TEST(ReorganizeLock, ChangeMadeWhileTheLockIsAwaitedIsNotLost) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "file replaced" : "file written in place");
    TempDir dir;
    write_file(dir / "LIB.LBR", old_library());
    std::string changed = old_library({member("ADDED   C", 700, 'A', 3200)});
    WriterSlipsIn ops(dir, changed, replace);
    Outcome r = reorganize(dir, &ops);
    EXPECT_EQ(r.out, std::string(kHead) + kPrompt + kCopying + "Copying ADDED.C\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(new_library_fault(changed, read_file(dir / "LIB.LBR")), "");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
  }
}

}  // namespace
