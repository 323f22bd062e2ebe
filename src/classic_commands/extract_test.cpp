// Extract all and extract named run in-process, with file operations that
// fail where a test wants: outputs that cannot be created, written, closed
// or dated, and a library that cannot be read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "classic_cli/settings.h"
#include "platform/signals.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;
using platform::Handle;

const char kDiskFull[] =
    "      Disk is full, or no directory space\n";

// Records what the command does to the files, refuses to open the library
// for writing, and notes whether the command closed the library itself.
class Watch : public FaultyFileOps {
 public:
  Watch() : FaultyFileOps(testing_support::real_files()) {}

  platform::Error open(const std::string& name, platform::OpenMode mode,
                       Handle& out) override {
    log.push_back("open");
    if (name == "LIB.LBR" && mode == platform::OpenMode::kReadWrite) {
      out = platform::kNoHandle;
      return EACCES;  // the user may only read the library
    }
    platform::Error e = FaultyFileOps::open(name, mode, out);
    if (name == "LIB.LBR") library = out;
    return e;
  }
  platform::Error create_new(const std::string& name, uint32_t mode,
                             Handle& out) override {
    log.push_back("create");
    made.push_back(name);
    return FaultyFileOps::create_new(name, mode, out);
  }
  platform::Error rename(const std::string& from, const std::string& to) override {
    log.push_back("rename");
    return FaultyFileOps::rename(from, to);
  }
  platform::Error read(Handle h, void* buffer, size_t count, size_t& got) override {
    log.push_back("read");
    return FaultyFileOps::read(h, buffer, count, got);
  }
  platform::Error write(Handle h, const void* buffer, size_t count,
                        size_t& done) override {
    log.push_back("write");
    return FaultyFileOps::write(h, buffer, count, done);
  }
  platform::Error seek(Handle h, int64_t offset, platform::Whence whence,
                       int64_t& at) override {
    log.push_back("seek");
    return FaultyFileOps::seek(h, offset, whence, at);
  }
  platform::Error close(Handle h) override {
    log.push_back("close");
    if (h == library && library != platform::kNoHandle) library_closed = true;
    return FaultyFileOps::close(h);
  }
  platform::Error set_stamp(Handle h, const platform::DosStamp& stamp) override {
    log.push_back("set_stamp");
    stamps.push_back(stamp);
    return FaultyFileOps::set_stamp(h, stamp);
  }

  std::vector<std::string> log;
  std::vector<std::string> made;  // by create_new
  std::vector<platform::DosStamp> stamps;
  Handle library = platform::kNoHandle;
  bool library_closed = false;
};

std::vector<std::string> from_first(const std::vector<std::string>& log,
                                    const std::string& op) {
  auto it = std::find(log.begin(), log.end(), op);
  return std::vector<std::string>(it, log.end());
}

FixtureMember member(const std::string& name, const std::string& data,
                     uint16_t day = 0, uint16_t time = 0) {
  FixtureMember m{dir_form(name), data};
  m.created_date = day;
  m.created_time = time;
  return m;
}

std::string library_of(const std::vector<FixtureMember>& members) {
  FixtureLibrary plan;
  plan.directory_sectors = 2;
  plan.members = members;
  return build_library(plan);
}

std::vector<std::string> args_for(const char* command,
                                  const std::vector<FixtureMember>& members) {
  std::vector<std::string> args = {command, "LIB"};
  if (command[1] == 'e')
    for (const FixtureMember& m : members) {
      std::string name = m.name.substr(0, 8), type = m.name.substr(8);
      name.erase(name.find_last_not_of(' ') + 1);
      type.erase(type.find_last_not_of(' ') + 1);
      args.push_back(type.empty() ? name : name + "." + type);
    }
  return args;
}

const std::vector<FixtureMember> kFour = {
    member("A.TXT", "alpha\n"), member("B.TXT", "bravo\n"),
    member("C.TXT", "charlie\n"), member("D.TXT", "delta\n")};

TEST(ExtractInProcess, AnOutputThatCannotBeCreatedEndsTheCommand) {
  for (const char* command : {"-a", "-e"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    write_file(dir / "LIB.LBR", library_of(kFour));
    Watch ops;
    ops.fail_nth(Op::kOpen, 3);  // the library, A.TXT, then B.TXT
    InProcessRun r =
        run_in_process(args_for(command, kFour), {dir.path(), {}, &ops});
    EXPECT_EQ(r.out,
              "Extracting: A.TXT\nExtracting: B.TXT\nError: cant create B.TXT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ops.count(Op::kOpen), 3) << "no further member is tried";
    EXPECT_TRUE(ops.library_closed);
    EXPECT_EQ(read_file(dir / "A.TXT"), "alpha\n");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.TXT", "LIB.LBR"}));
  }
}

struct WriteFault {
  const char* what;
  Op op;
  bool short_write;
  int nth;
  std::vector<FixtureMember> members;
  const char* failing;                 // the output that goes
  std::vector<std::string> kept;       // outputs that stay
};

TEST(ExtractInProcess, AFailedWriteDeletesThePartialOutputAndEndsTheRun) {
  const std::vector<FixtureMember> big = {member("BIG.BIN", std::string(60000, 'b'))};
  const WriteFault faults[] = {
      {"short third write", Op::kWrite, true, 3, kFour, "C.TXT", {"A.TXT", "B.TXT"}},
      {"failed third write", Op::kWrite, false, 3, kFour, "C.TXT", {"A.TXT", "B.TXT"}},
      {"second piece of a large member", Op::kWrite, true, 2, big, "BIG.BIN", {}},
      {"first output will not close", Op::kClose, false, 1, kFour, "A.TXT", {}},
  };
  for (const classic_cli::BuildSettings* build : {&classic_cli::pamu_settings(), &classic_cli::pemi_settings()})
    for (const char* command : {"-a", "-e"})
      for (const WriteFault& f : faults) {
        SCOPED_TRACE(std::string(build->texts.program_name) + " " + command + " " + f.what);
        TempDir dir;
        write_file(dir / "LIB.LBR", library_of(f.members));
        Watch ops;
        if (f.short_write)
          ops.short_nth(f.op, f.nth);
        else
          ops.fail_nth(f.op, f.nth);
        InProcessRun r = run_in_process(args_for(command, f.members),
                                        {dir.path(), {}, &ops, nullptr, build});
        std::string out;
        for (const std::string& k : f.kept) out += "Extracting: " + k + "\n";
        out += std::string("Extracting: ") + f.failing + "\n";
        out += std::string("pemi: Error during file write to ") + f.failing + "\n";
        out += kDiskFull;
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> files = f.kept;
        files.push_back("LIB.LBR");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(list_dir(dir.path()), files);
        for (size_t i = 0; i < f.kept.size(); ++i)
          EXPECT_EQ(read_file(dir / f.kept[i]), f.members[i].data);
      }
}

TEST(ExtractInProcess, ALibraryThatCannotBeReadIsReported) {
  const std::vector<FixtureMember> one = {member("A.TXT", "alpha\n")};
  // Opening the library reads twice: its first entry, then the rest.
  for (Op op : {Op::kRead, Op::kSeek}) {
    SCOPED_TRACE(op_name(op));
    TempDir dir;
    write_file(dir / "LIB.LBR", library_of(one));
    Watch ops;
    ops.fail_nth(op, op == Op::kRead ? 3 : 1);
    InProcessRun r = run_in_process({"-a", "LIB"}, {dir.path(), {}, &ops});
    EXPECT_EQ(r.out,
              "Extracting: A.TXT\nError: cannot read LIB.LBR: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
  }
}

TEST(ExtractInProcess, ADateThatCannotBeSetEndsTheRunWithStatusOne) {
  const std::vector<FixtureMember> dated = {
      member("A.TXT", "alpha\n", 2252, 0x6DAF), member("B.TXT", "bravo\n", 2252)};
  // The date is set on the output's own handle, before it is closed.
  for (Op op : {Op::kSetStamp}) {
    for (const char* command : {"-a", "-e"}) {
      SCOPED_TRACE(std::string(op_name(op)) + " " + command);
      TempDir dir;
      write_file(dir / "LIB.LBR", library_of(dated));
      Watch ops;
      ops.fail_nth(op, 1);
      InProcessRun r =
          run_in_process(args_for(command, dated), {dir.path(), {}, &ops});
      EXPECT_EQ(r.out, "Extracting: A.TXT\nerror setting filestamp\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(dir / "A.TXT"), "alpha\n");
      EXPECT_NE(mtime_of(dir / "A.TXT"), int64_t(446996730))  // 1984-03-01 13:45:30
          << "the date was set after all";
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.TXT", "LIB.LBR"}));
    }
  }
}

// The date is set on the output's own handle once it is written, before it
// is closed and takes its name, and the library is only ever opened for
// reading.
TEST(ExtractInProcess, TheDateGoesOnTheOutputsOwnHandleOfAReadOnlyLibrary) {
  const std::vector<FixtureMember> dated = {member("A.TXT", "alpha\n", 2252, 0x6DAF)};
  TempDir dir;
  write_file(dir / "LIB.LBR", library_of(dated));
  Watch ops;
  InProcessRun r = run_in_process({"-a", "LIB"}, {dir.path(), {}, &ops});
  EXPECT_EQ(r.out, "Extracting: A.TXT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(from_first(ops.log, "create"),
            (std::vector<std::string>{"create", "seek", "read", "write", "set_stamp",
                                      "close", "rename", "close"}));
  ASSERT_EQ(ops.stamps.size(), 1u);
  EXPECT_EQ(ops.stamps[0].date, 0x0861);  // 1 March 1984
  EXPECT_EQ(ops.stamps[0].time, 0x6DAF);
  EXPECT_TRUE(ops.library_closed);
}

TEST(ExtractInProcess, NoDateIsSetWithoutOneThatADosDateHolds) {
  // None, 31 Dec 1979, 30 Dec 1977 and 1 Jan 2108; then 31 Dec 2107.
  const std::vector<FixtureMember> members = {
      member("N0.TXT", "0", 0, 0x6DAF), member("N1.TXT", "1", 730, 0x6DAF),
      member("N2.TXT", "2", 65535, 0x6DAF), member("N3.TXT", "3", 47483, 0x6DAF),
      member("Y.TXT", "y", 47482, 0x0001)};
  for (const char* command : {"-a", "-e"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    write_file(dir / "LIB.LBR", library_of(members));
    Watch ops;
    InProcessRun r =
        run_in_process(args_for(command, members), {dir.path(), {}, &ops});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(ops.stamps.size(), 1u);
    EXPECT_EQ(ops.stamps[0].date, (127 << 9) | (12 << 5) | 31);
    EXPECT_EQ(ops.stamps[0].time, 0x0001);
    EXPECT_EQ(ops.count(Op::kOpen), 6) << "one open for the library, five outputs";
  }
}

struct MakeFault {
  const char* what;
  Op op;
  int nth;
};

// The second output's temporary file cannot be made, given the permissions
// of the file it replaces, or renamed to its name: the command ends there,
// the file of that name is as it was, no temporary file stays.
TEST(ExtractInProcess, AnOutputThatCannotBeMadeOrPutInPlaceEndsTheCommand) {
  const MakeFault faults[] = {{"create", Op::kCreate, 2},
                              {"permissions of the file replaced", Op::kSetMode, 1},
                              {"rename", Op::kRename, 2}};
  for (const char* command : {"-a", "-e"})
    for (const MakeFault& f : faults) {
      SCOPED_TRACE(std::string(command) + " " + f.what);
      TempDir dir;
      write_file(dir / "LIB.LBR", library_of(kFour));
      write_file(dir / "B.TXT", "the old B\n");
      Watch ops;
      ops.fail_nth(f.op, f.nth);
      InProcessRun r =
          run_in_process(args_for(command, kFour), {dir.path(), {}, &ops});
      EXPECT_EQ(r.out,
                "Extracting: A.TXT\nExtracting: B.TXT\nError: cant create B.TXT\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(dir / "A.TXT"), "alpha\n");
      EXPECT_EQ(read_file(dir / "B.TXT"), "the old B\n");
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{"A.TXT", "B.TXT", "LIB.LBR"}));
      EXPECT_TRUE(ops.library_closed);
    }
}

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode) : 0;
}

// A file replaced keeps its permissions, and its owner and group; a new
// one gets what any new file of the user's gets.
TEST(ExtractInProcess, AReplacedFileKeepsItsPermissionsANewOneTheUsersOwn) {
  TempDir dir;
  write_file(dir / "LIB.LBR", library_of(kFour));
  write_file(dir / "A.TXT", "the old A, longer than the new one\n");
  ASSERT_EQ(::chmod((dir / "A.TXT").c_str(), 0604), 0);
  mode_t saved = ::umask(027);
  InProcessRun r = run_in_process({"-a", "LIB"}, {dir.path(), {}, nullptr});
  ::umask(saved);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "A.TXT"), "alpha\n");
  EXPECT_EQ(mode_of(dir / "A.TXT"), uint32_t(S_IFREG | 0604));
  EXPECT_EQ(mode_of(dir / "B.TXT"), uint32_t(S_IFREG | 0640));
}

// A file replaced is on disk before it takes the old one's place; a new
// one is not flushed, and risks nothing of the user's.
TEST(ExtractInProcess, OnlyAReplacedFileIsFlushedBeforeItTakesItsPlace) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    write_file(dir / "LIB.LBR", library_of(kFour));
    write_file(dir / "C.TXT", "the old C\n");
    Watch ops;
    if (unnamed) ops.offer_unnamed_files();
    InProcessRun r = run_in_process({"-a", "LIB"}, {dir.path(), {}, &ops});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ops.count(Op::kSync), 1);
    EXPECT_EQ(read_file(dir / "C.TXT"), "charlie\n");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT",
                                                              "D.TXT", "LIB.LBR"}));
  }
}

// Another user of the folder plants a symbolic link at each temporary
// name as it is tried: none is followed, none becomes an output.
class PlantsLinks : public Watch {
 public:
  explicit PlantsLinks(const TempDir& dir) : dir_(dir) {}
  platform::Error create_new(const std::string& name, uint32_t mode,
                             Handle& out) override {
    if (planted.size() < 4 &&
        ::symlink((dir_ / "victim").c_str(), (dir_ / name).c_str()) == 0)
      planted.push_back(name);
    return Watch::create_new(name, mode, out);
  }
  std::vector<std::string> planted;

 private:
  const TempDir& dir_;
};

TEST(ExtractInProcess, ASymbolicLinkPlantedAtATemporaryNameIsNeverFollowed) {
  TempDir dir;
  write_file(dir / "LIB.LBR", library_of(kFour));
  write_file(dir / "victim", "someone else's\n");
  PlantsLinks ops(dir);
  InProcessRun r = run_in_process({"-a", "LIB"}, {dir.path(), {}, &ops});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ops.planted.size(), 4u);
  EXPECT_EQ(read_file(dir / "victim"), "someone else's\n");
  for (const FixtureMember& m : kFour) {
    std::string name = m.name.substr(0, 1) + ".TXT";
    EXPECT_EQ(mode_of(dir / name) & S_IFMT, uint32_t(S_IFREG)) << name;
    EXPECT_EQ(read_file(dir / name), m.data) << name;
  }
  for (const std::string& link : ops.planted)
    EXPECT_TRUE(S_ISLNK(mode_of(dir / link))) << link;
}

// Sends the process a signal in the midst of writing an output.
class SignalMidWrite : public FaultyFileOps {
 public:
  SignalMidWrite(int signal_number, int nth)
      : FaultyFileOps(testing_support::real_files()),
        signal_(signal_number), nth_(nth) {}
  platform::Error write(Handle h, const void* buffer, size_t count,
                        size_t& done) override {
    platform::Error e = FaultyFileOps::write(h, buffer, count, done);
    if (FaultyFileOps::count(Op::kWrite) == nth_) ::raise(signal_);
    return e;
  }

 private:
  int signal_;
  int nth_;
};

// A run that a signal ends leaves no part of a member under any name: the
// outputs done are whole, the one being written is gone, the file it was
// to replace is as it was, and the run ends by that signal.
TEST(ExtractSignals, ARunEndedBySignalLeavesNoPartOfAnOutput) {
  const std::vector<FixtureMember> members = {
      member("A.TXT", "alpha\n"), member("BIG.BIN", std::string(60000, 'b')),
      member("C.TXT", "charlie\n")};
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    for (const char* command : {"-a", "-e"}) {
      SCOPED_TRACE(std::string(command) + " signal " + std::to_string(sig));
      TempDir dir;
      write_file(dir / "LIB.LBR", library_of(members));
      write_file(dir / "BIG.BIN", "the old big file\n");
      int status = run_forked([&] {
        platform::remove_made_files_on_signals();
        SignalMidWrite ops(sig, 2);  // A.TXT's one write, then BIG.BIN's first
        return run_in_process(args_for(command, members), {dir.path(), {}, &ops})
            .status;
      });
      EXPECT_EQ(status, 128 + sig);
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{"A.TXT", "BIG.BIN", "LIB.LBR"}));
      EXPECT_EQ(read_file(dir / "A.TXT"), "alpha\n");
      EXPECT_EQ(read_file(dir / "BIG.BIN"), "the old big file\n");
    }
}

}  // namespace
