// The writer every command puts files on disk with, on a real folder:
// what becomes of an output under each policy when its name is free, held
// by a file from before the run, by something that is no file, by a file
// being read, or by an earlier output of the same run; the place checks;
// the files a killed run left; a full disk. Every file is read back from
// the disk, apart from the writer.
#include "members/disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/temporary_names.h"

namespace members {
namespace {

using namespace testing_support;
using Outcome = Written::Outcome;
using Why = Written::Why;

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode) : 0;
}

LocalTime local(int year, int month, int day) {
  LocalTime t;
  t.date.year = int16_t(year);
  t.date.month = int16_t(month);
  t.date.day = int16_t(day);
  return t;
}

// A producer of these bytes, dated `when`.
Producer bytes_of(const std::string& bytes, std::optional<LocalTime> when = std::nullopt) {
  return [bytes, when](bytes::Sink& sink) {
    Produced p;
    p.when = when;
    sink.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return p;
  };
}

Target target(const std::string& name, const std::string& source = "M",
              const std::string& folder = "") {
  Target t;
  t.folder = folder;
  t.name = name;
  t.source = source;
  return t;
}

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ASSERT_EQ(::mkdir(out().c_str(), 0755), 0);
  }
  std::string out() const { return dir_ / "out"; }
  std::string at(const std::string& name) const { return out() + "/" + name; }
  // Every name below OUT, temporary files included.
  std::vector<std::string> left() const { return list_tree(out()); }
  TempDir dir_;
  platform::PosixFileOps files_{"", platform::NameRule::kExact};
};

// ---- a table of names taken --------------------------------------------

struct Taken {
  std::string label;
  Existing existing;
  Clash clash;
  bool identical_once;
  std::map<std::string, std::string> there;  // files from before the run
  std::vector<std::string> folders_there;     // folders from before the run
  std::vector<std::string> earlier;           // bytes of earlier outputs of
                                              // the run, all named A.TXT
  std::string bytes;                          // the output under test
  std::optional<LocalTime> when;              // its date
  Outcome outcome;
  std::string path;  // where it went, below OUT ("" for none)
  Why why;
  std::map<std::string, std::string> after;  // every file below OUT after
};
void PrintTo(const Taken& c, std::ostream* os) { *os << c.label; }

class Names : public Writer, public ::testing::WithParamInterface<Taken> {};

TEST_P(Names, GoWhereThePolicySays) {
  const Taken& c = GetParam();
  for (const auto& f : c.there) {
    write_file(at(f.first), f.second);
    set_mtime(at(f.first), utc_seconds(2000, 1, 1));
  }
  for (const std::string& f : c.folders_there) ASSERT_EQ(::mkdir(at(f).c_str(), 0755), 0);
  WritePolicy policy;
  policy.existing = c.existing;
  policy.clash = c.clash;
  policy.identical_once = c.identical_once;
  DiskWriter writer(files_, out(), policy);
  int n = 0;
  for (const std::string& bytes : c.earlier)
    writer.write(target("A.TXT", "EARLIER" + std::to_string(++n)), bytes_of(bytes));
  Written w = writer.write(target("A.TXT", "LAST"), bytes_of(c.bytes, c.when));
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(w.outcome, c.outcome);
  EXPECT_EQ(w.why, c.why);
  EXPECT_EQ(w.path, c.path.empty() ? "" : at(c.path));
  EXPECT_EQ(w.wanted, at("A.TXT"));
  std::vector<std::string> names;
  for (const auto& f : c.after) {
    names.push_back(f.first);
    EXPECT_EQ(read_file(at(f.first)), f.second) << f.first;
  }
  for (const std::string& f : c.folders_there) names.push_back(f + "/");
  std::vector<std::string> files;
  for (const std::string& name : left()) files.push_back(name);
  std::vector<std::string> expected;
  for (const auto& f : c.after) expected.push_back(f.first);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

const std::vector<Taken> kTaken = {
    {"a free name", Existing::kRefuse, Clash::kRefuse, true, {}, {}, {}, "new",
     std::nullopt, Outcome::kWritten, "A.TXT", Why::kNone, {{"A.TXT", "new"}}},
    {"a file there is refused", Existing::kRefuse, Clash::kRefuse, true, {{"A.TXT", "old"}}, {},
     {}, "new", std::nullopt, Outcome::kRefused, "", Why::kExists, {{"A.TXT", "old"}}},
    {"-f replaces it", Existing::kReplace, Clash::kRefuse, true, {{"A.TXT", "old"}}, {}, {},
     "new", std::nullopt, Outcome::kWritten, "A.TXT", Why::kNone, {{"A.TXT", "new"}}},
    {"--skip-existing leaves it", Existing::kSkip, Clash::kRefuse, true, {{"A.TXT", "old"}}, {},
     {}, "new", std::nullopt, Outcome::kSkipped, "A.TXT", Why::kNone, {{"A.TXT", "old"}}},
    {"-u replaces an older one", Existing::kUpdate, Clash::kRefuse, true, {{"A.TXT", "old"}},
     {}, {}, "new", local(2001, 1, 1), Outcome::kWritten, "A.TXT", Why::kNone,
     {{"A.TXT", "new"}}},
    {"-u leaves a newer one", Existing::kUpdate, Clash::kRefuse, true, {{"A.TXT", "old"}}, {},
     {}, "new", local(1999, 12, 31), Outcome::kSkipped, "A.TXT", Why::kNone,
     {{"A.TXT", "old"}}},
    {"-u leaves one as old", Existing::kUpdate, Clash::kRefuse, true, {{"A.TXT", "old"}}, {},
     {}, "new", local(2000, 1, 1), Outcome::kSkipped, "A.TXT", Why::kNone,
     {{"A.TXT", "old"}}},
    {"-u leaves it for an undated output", Existing::kUpdate, Clash::kRefuse, true,
     {{"A.TXT", "old"}}, {}, {}, "new", std::nullopt, Outcome::kSkipped, "A.TXT", Why::kNone,
     {{"A.TXT", "old"}}},
    {"-k numbers around it", Existing::kNumber, Clash::kNumber, true, {{"A.TXT", "old"}}, {},
     {}, "new", std::nullopt, Outcome::kWritten, "A~1.TXT", Why::kNone,
     {{"A.TXT", "old"}, {"A~1.TXT", "new"}}},
    {"-k numbers past numbered ones there", Existing::kNumber, Clash::kNumber, true,
     {{"A.TXT", "old"}, {"A~1.TXT", "old 1"}}, {}, {}, "new", std::nullopt, Outcome::kWritten,
     "A~2.TXT", Why::kNone, {{"A.TXT", "old"}, {"A~1.TXT", "old 1"}, {"A~2.TXT", "new"}}},
    {"a folder there is not a file", Existing::kReplace, Clash::kRefuse, true, {}, {"A.TXT"},
     {}, "new", std::nullopt, Outcome::kRefused, "", Why::kNotAFile, {}},
    {"-k numbers around a folder", Existing::kNumber, Clash::kNumber, true, {}, {"A.TXT"}, {},
     "new", std::nullopt, Outcome::kWritten, "A~1.TXT", Why::kNone, {{"A~1.TXT", "new"}}},
    {"an earlier output of the run", Existing::kReplace, Clash::kRefuse, true, {}, {},
     {"first"}, "new", std::nullopt, Outcome::kRefused, "", Why::kTakenInRun,
     {{"A.TXT", "first"}}},
    {"-k numbers past an earlier output", Existing::kRefuse, Clash::kNumber, true, {}, {},
     {"first"}, "new", std::nullopt, Outcome::kWritten, "A~1.TXT", Why::kNone,
     {{"A.TXT", "first"}, {"A~1.TXT", "new"}}},
    {"the same bytes are written once", Existing::kRefuse, Clash::kRefuse, true, {}, {},
     {"same"}, "same", std::nullopt, Outcome::kIdentical, "A.TXT", Why::kNone,
     {{"A.TXT", "same"}}},
    {"the same as a numbered one", Existing::kRefuse, Clash::kNumber, true, {}, {},
     {"first", "same"}, "same", std::nullopt, Outcome::kIdentical, "A~1.TXT", Why::kNone,
     {{"A.TXT", "first"}, {"A~1.TXT", "same"}}},
    {"the same, kept twice when asked", Existing::kRefuse, Clash::kNumber, false, {}, {},
     {"same"}, "same", std::nullopt, Outcome::kWritten, "A~1.TXT", Why::kNone,
     {{"A.TXT", "same"}, {"A~1.TXT", "same"}}},
    {"one byte apart is not the same", Existing::kRefuse, Clash::kNumber, true, {}, {},
     {"same"}, "samf", std::nullopt, Outcome::kWritten, "A~1.TXT", Why::kNone,
     {{"A.TXT", "same"}, {"A~1.TXT", "samf"}}},
    // -f -k: the numbered name this run gives is replaced, none added
    {"-f -k replaces the numbered name", Existing::kReplace, Clash::kNumber, true,
     {{"A.TXT", "old"}, {"A~1.TXT", "old 1"}}, {}, {"first"}, "second", std::nullopt,
     Outcome::kWritten, "A~1.TXT", Why::kNone, {{"A.TXT", "first"}, {"A~1.TXT", "second"}}},
    // resumed: the run's own name kept, the next one's too
    {"--skip-existing -k keeps the numbered name", Existing::kSkip, Clash::kNumber, true,
     {{"A.TXT", "old"}, {"A~1.TXT", "old 1"}}, {}, {"first"}, "second", std::nullopt,
     Outcome::kSkipped, "A~1.TXT", Why::kNone, {{"A.TXT", "old"}, {"A~1.TXT", "old 1"}}},
};

INSTANTIATE_TEST_SUITE_P(Policies, Names, ::testing::ValuesIn(kTaken), PrintedCaseName());

// ---- place checks ------------------------------------------------------

TEST_F(Writer, NeverReplacesAFileBeingRead) {
  write_file(at("L.LBR"), "the library");
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(files_.open(at("L.LBR"), platform::OpenMode::kRead, h), 0);
  platform::File library(files_, h);
  WritePolicy policy;
  policy.existing = Existing::kReplace;
  DiskWriter writer(files_, out(), policy);
  writer.reading(h);
  Written w = writer.write(target("L.LBR"), bytes_of("a member"));
  EXPECT_EQ(w.outcome, Outcome::kRefused);
  EXPECT_EQ(w.why, Why::kBeingRead);
  // Nor one given by what it is (an export's inputs), under a link to it.
  write_file(dir_ / "OTHER.LBR", "another input");
  ASSERT_EQ(::symlink((dir_ / "OTHER.LBR").c_str(), at("LINK.LBR").c_str()), 0);
  platform::FileInfo other;
  ASSERT_EQ(files_.info_by_name(dir_ / "OTHER.LBR", other), 0);
  writer.reading(other);
  EXPECT_EQ(writer.write(target("LINK.LBR"), bytes_of("x")).why, Why::kBeingRead);
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(read_file(at("L.LBR")), "the library");
  EXPECT_EQ(read_file(dir_ / "OTHER.LBR"), "another input");
}

// What is no regular file is never replaced, and never opened: a FIFO at
// the name does not hang the run.
TEST_F(Writer, NeverReplacesWhatIsNoFile) {
  ASSERT_EQ(::mkfifo(at("PIPE.TXT").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(at("DIR.TXT").c_str(), 0755), 0);
  WritePolicy policy;
  policy.existing = Existing::kReplace;
  DiskWriter writer(files_, out(), policy);
  for (const char* name : {"PIPE.TXT", "DIR.TXT"}) {
    Written w = writer.write(target(name), bytes_of("bytes"));
    EXPECT_EQ(w.outcome, Outcome::kRefused) << name;
    EXPECT_EQ(w.why, Why::kNotAFile) << name;
    EXPECT_EQ(w.where, at(name));
  }
  EXPECT_EQ(mode_of(at("PIPE.TXT")) & S_IFMT, uint32_t(S_IFIFO));
  EXPECT_EQ(list_dir(at("DIR.TXT")), std::vector<std::string>{});
}

// A file replaced keeps its permission bits; a new one gets the user's.
TEST_F(Writer, AReplacedFileKeepsItsMode) {
  write_file(at("A.TXT"), "old");
  ASSERT_EQ(::chmod(at("A.TXT").c_str(), 0751), 0);
  WritePolicy policy;
  policy.existing = Existing::kReplace;
  mode_t saved = ::umask(022);
  {
    DiskWriter writer(files_, out(), policy);
    EXPECT_EQ(writer.write(target("A.TXT"), bytes_of("new")).outcome, Outcome::kWritten);
    EXPECT_EQ(writer.write(target("B.TXT"), bytes_of("new b")).outcome, Outcome::kWritten);
    // Until finish() the old file is as it was.
    EXPECT_EQ(read_file(at("A.TXT")), "old");
    EXPECT_TRUE(writer.finish().empty());
  }
  ::umask(saved);
  EXPECT_EQ(read_file(at("A.TXT")), "new");
  EXPECT_EQ(mode_of(at("A.TXT")), uint32_t(S_IFREG | 0751));
  EXPECT_EQ(mode_of(at("B.TXT")), uint32_t(S_IFREG | 0644));
}

// A symbolic link planted inside OUT, where a folder below it is to be, is
// never written through, made before the run or at any part of the path.
TEST_F(Writer, NeverWritesThroughALinkPlantedInsideOut) {
  ASSERT_EQ(::mkdir((dir_ / "victim").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../victim", at("LIB").c_str()), 0);
  ASSERT_EQ(::mkdir(at("TOP").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir_ / "victim").c_str(), at("TOP/DEEP").c_str()), 0);
  DiskWriter writer(files_, out(), WritePolicy());
  for (const char* folder : {"LIB", "TOP/DEEP", "TOP/DEEP/MORE"}) {
    Written w = writer.write(target("EVIL.TXT", "M", folder), bytes_of("evil"));
    EXPECT_EQ(w.outcome, Outcome::kFailed) << folder;
    EXPECT_EQ(w.why, Why::kFolderIsALink) << folder;
    EXPECT_TRUE(w.folder_failed) << folder;
  }
  // A folder of its own below OUT is made, and written into.
  Written w = writer.write(target("GOOD.TXT", "M", "TOP/NEW/DEEPER"), bytes_of("good"));
  EXPECT_EQ(w.outcome, Outcome::kWritten);
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(list_dir(dir_ / "victim"), std::vector<std::string>{});
  EXPECT_EQ(read_file(at("TOP/NEW/DEEPER/GOOD.TXT")), "good");
}

// The same through file operations that hold no folder open: the link is
// told by where its name leads.
TEST_F(Writer, NeverWritesThroughALinkWhenFoldersAreNamedByPath) {
  ASSERT_EQ(::mkdir((dir_ / "victim").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../victim", at("LIB").c_str()), 0);
  FaultyFileOps by_path(files_);
  DiskWriter writer(by_path, out(), WritePolicy());
  Written w = writer.write(target("EVIL.TXT", "M", "LIB"), bytes_of("evil"));
  EXPECT_EQ(w.why, Why::kFolderIsALink);
  EXPECT_EQ(writer.write(target("GOOD.TXT", "M", "NEW"), bytes_of("good")).outcome,
            Outcome::kWritten);
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(list_dir(dir_ / "victim"), std::vector<std::string>{});
  EXPECT_EQ(read_file(at("NEW/GOOD.TXT")), "good");
}

// OUT itself is the user's: made when missing, its links followed.
TEST_F(Writer, MakesOutAndFollowsTheLinksTheUserNamed) {
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", (dir_ / "named").c_str()), 0);
  DiskWriter linked(files_, dir_ / "named", WritePolicy());
  EXPECT_EQ(linked.write(target("A.TXT"), bytes_of("a")).outcome, Outcome::kWritten);
  EXPECT_TRUE(linked.finish().empty());
  EXPECT_EQ(read_file(dir_ / "real/A.TXT"), "a");
  DiskWriter made(files_, dir_ / "new/sub", WritePolicy());
  EXPECT_EQ(made.write(target("B.TXT"), bytes_of("b")).outcome, Outcome::kWritten);
  EXPECT_TRUE(made.finish().empty());
  EXPECT_EQ(read_file(dir_ / "new/sub/B.TXT"), "b");
  write_file(dir_ / "FILE", "a file");
  DiskWriter under_a_file(files_, dir_ / "FILE/sub", WritePolicy());
  Written failed;
  EXPECT_FALSE(under_a_file.prepare(failed));
  EXPECT_EQ(failed.why, Why::kFolderPartNotAFolder);
  DiskWriter a_file(files_, dir_ / "FILE", WritePolicy());
  EXPECT_FALSE(a_file.prepare(failed));
  EXPECT_EQ(failed.why, Why::kFolderNotAFolder);
  // A dry run makes nothing.
  DiskWriter dry(files_, dir_ / "none", WritePolicy());
  EXPECT_TRUE(dry.prepare(failed, false));
  EXPECT_EQ(dry.plan(target("C.TXT", "M", "below")).outcome, Outcome::kPlanned);
  EXPECT_FALSE(file_exists(dir_ / "none"));
}

// ---- names ---------------------------------------------------------------

// A mark goes after the number; a name chosen once the bytes are known is
// checked as it is written (NAME.partial), not as NAME.
TEST_F(Writer, ChecksTheNameItWritesWithItsMark) {
  write_file(at("P.TXT"), "the user's own");
  WritePolicy policy;
  policy.clash = Clash::kNumber;
  DiskWriter writer(files_, out(), policy);
  Target t = target("P.TXT");
  t.name_chosen_after = true;
  auto partial = [](const std::string& bytes) {
    return [bytes](bytes::Sink& sink) {
      sink.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      Produced p;
      p.mark = std::string(".partial");
      return p;
    };
  };
  Written first = writer.write(t, partial("one"));
  EXPECT_EQ(first.outcome, Outcome::kWritten);
  EXPECT_EQ(first.path, at("P.TXT.partial"));
  Written second = writer.write(t, partial("two"));
  EXPECT_EQ(second.path, at("P~1.TXT.partial"));
  EXPECT_TRUE(second.numbered);
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(read_file(at("P.TXT")), "the user's own");
  EXPECT_EQ(read_file(at("P.TXT.partial")), "one");
  EXPECT_EQ(read_file(at("P~1.TXT.partial")), "two");
}

// A name longer than a file system takes is cut to 255 bytes, its type
// kept, and says so.
TEST_F(Writer, CutsANameTooLongForTheFileSystem) {
  DiskWriter writer(files_, out(), WritePolicy());
  std::string name = std::string(1000, 'n') + ".TXT";
  Written w = writer.write(target(name), bytes_of("long"));
  EXPECT_EQ(w.outcome, Outcome::kWritten);
  EXPECT_TRUE(w.cut);
  EXPECT_EQ(w.path, at(std::string(251, 'n') + ".TXT"));
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(read_file(w.path), "long");
  EXPECT_EQ(writer.counts().renamed, 1u);
}

// ---- files a killed run left ----------------------------------------------

TEST_F(Writer, RemovesTheTemporaryFilesAKilledRunLeftAndNoLiveOnes) {
  write_file(at("qoabc123.tmp"), "a part of a file");  // a run killed meanwhile
  write_file(at("qoabcdef.txt"), "not of that form");
  write_file(at("qo12345.tmp"), "not of that form");
  // One another run is writing: marked by its lock.
  write_file(at("qolive01.tmp"), "being written");
  int live = ::open(at("qolive01.tmp").c_str(), O_RDWR);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // One just made, not marked yet: empty and new.
  write_file(at("qofresh1.tmp"), "");
  DiskWriter writer(files_, out(), WritePolicy());
  Written w = writer.write(target("A.TXT"), bytes_of("a"));
  EXPECT_EQ(w.outcome, Outcome::kWritten);
  EXPECT_EQ(w.removed, std::vector<std::string>{at("qoabc123.tmp")});
  // Once a run: the next file written there looks no more.
  write_file(at("qolater1.tmp"), "left later");
  EXPECT_TRUE(writer.write(target("B.TXT"), bytes_of("b")).removed.empty());
  EXPECT_TRUE(writer.finish().empty());
  ::close(live);
  EXPECT_EQ(left(), (std::vector<std::string>{"A.TXT", "B.TXT", "qo12345.tmp", "qoabcdef.txt",
                                              "qofresh1.tmp", "qolater1.tmp", "qolive01.tmp"}));
}

// A writer's own new file is marked while it is held, so that a second
// run in the same folder leaves it alone.
TEST_F(Writer, ItsOwnFilesAreMarkedWhileHeld) {
  write_file(at("A.TXT"), "old");
  FaultyFileOps named(files_);  // named temporary files, folders held open
  named.offer_open_folders();
  WritePolicy policy;
  policy.existing = Existing::kReplace;
  DiskWriter first(named, out(), policy);
  ASSERT_EQ(first.write(target("A.TXT"), bytes_of("new")).outcome, Outcome::kWritten);
  std::vector<std::string> held;
  for (const std::string& name : list_dir(out()))
    if (temporary_file_name(name)) held.push_back(name);
  ASSERT_EQ(held.size(), 1u);  // waiting to replace A.TXT
  DiskWriter second(files_, out(), WritePolicy());
  EXPECT_TRUE(second.write(target("B.TXT"), bytes_of("b")).removed.empty());
  EXPECT_TRUE(second.finish().empty());
  EXPECT_TRUE(first.finish().empty());
  EXPECT_EQ(read_file(at("A.TXT")), "new");
  EXPECT_EQ(left(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// ---- failures ------------------------------------------------------------

// A full disk: the write fails, nothing is left, and no more is written
// into that folder.
TEST_F(Writer, AFullDiskLeavesNothingAndStops) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    FaultyFileOps full(files_);
    if (unnamed) {
      full.offer_unnamed_files();
      full.offer_open_folders();
    }
    full.short_next(Op::kWrite);
    DiskWriter writer(full, out(), WritePolicy());
    Written w = writer.write(target("A.TXT"), bytes_of(std::string(10000, 'a')));
    EXPECT_EQ(w.outcome, Outcome::kFailed);
    EXPECT_EQ(w.why, Why::kWriteFailed);
    EXPECT_EQ(w.error, ENOSPC);
    EXPECT_EQ(w.where, at("A.TXT"));
    EXPECT_TRUE(w.folder_failed);
    EXPECT_TRUE(writer.finish().empty());
    EXPECT_EQ(left(), std::vector<std::string>{});
    EXPECT_EQ(writer.counts().failed, 1u);
  }
}

// A producer that finds its bytes bad leaves nothing, and is counted.
TEST_F(Writer, BadBytesLeaveNothing) {
  write_file(at("A.TXT"), "the good one");
  WritePolicy policy;
  policy.existing = Existing::kReplace;
  DiskWriter writer(files_, out(), policy);
  Written w = writer.write(target("A.TXT"), [](bytes::Sink& sink) {
    sink.write(reinterpret_cast<const uint8_t*>("bad"), 3);
    Produced p;
    p.verdict = Produced::Verdict::kDrop;
    return p;
  });
  EXPECT_EQ(w.outcome, Outcome::kDropped);
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(writer.counts().damaged, 1u);
  EXPECT_EQ(left(), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(read_file(at("A.TXT")), "the good one");
}

// A replacing file that cannot be put in place at finish() is told then,
// and the old one is kept.
TEST_F(Writer, AReplacementThatFailsAtTheEndIsToldAndKeepsTheOld) {
  write_file(at("A.TXT"), "old");
  FaultyFileOps faulty(files_);
  WritePolicy policy;
  policy.existing = Existing::kReplace;
  DiskWriter writer(faulty, out(), policy);
  ASSERT_EQ(writer.write(target("A.TXT"), bytes_of("new")).outcome, Outcome::kWritten);
  faulty.fail_next(Op::kRename);
  std::vector<Written> late = writer.finish();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].why, Why::kCannotPutInPlace);
  EXPECT_EQ(late[0].path, at("A.TXT"));
  EXPECT_EQ(writer.counts().written, 0u);
  EXPECT_EQ(writer.counts().failed, 1u);
  EXPECT_EQ(read_file(at("A.TXT")), "old");
  EXPECT_EQ(left(), std::vector<std::string>{"A.TXT"});
}

// The dates the producer gives are the files'.
TEST_F(Writer, GivesTheFileItsDate) {
  DiskWriter writer(files_, out(), WritePolicy());
  writer.write(target("A.TXT"), bytes_of("a", local(1988, 11, 6)));
  writer.write(target("B.TXT"), bytes_of("b", local(2103, 1, 2)));
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(mtime_of(at("A.TXT")), utc_seconds(1988, 11, 6));
  EXPECT_EQ(mtime_of(at("B.TXT")), utc_seconds(2103, 1, 2));
}

}  // namespace
}  // namespace members
