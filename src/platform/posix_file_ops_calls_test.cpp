// The real file operations in the fewest calls: names through a folder
// held open reach that folder whatever its path comes to stand for, a
// file opened and looked at in one step, reads at an offset, a sized
// source that knows its end, local times turned into moments as mktime()
// turns them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/file_bytes.h"
#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/fault_ops.h"
#include "support/helpers.h"

namespace platform {
namespace {

using namespace testing_support;

// ---------------------------------------------------------------------------
// Names inside a folder held open (FileOps::name_in_folder).
//
// The folder D is opened, then renamed to MOVED, and a new, empty D made
// where it was: every operation on a name in the held folder must act in
// MOVED, and leave the new D empty.

struct InFolderCase {
  const char* name;
  // What MOVED holds first (file name and bytes).
  std::vector<std::pair<std::string, std::string>> there;
  // The operation, on names made by `in` (a name inside the held folder);
  // its result must be 0.
  std::function<Error(FileOps&, const std::function<std::string(const std::string&)>&)> op;
  // What MOVED holds afterwards, sorted.
  std::vector<std::string> after;
};

void PrintTo(const InFolderCase& c, std::ostream* os) { *os << c.name; }

class InHeldFolder : public ::testing::TestWithParam<InFolderCase> {};

TEST_P(InHeldFolder, ActsInTheFolderItselfNotWhatItsPathStandsForNow) {
  const InFolderCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "D").c_str(), 0777), 0);
  for (const auto& f : c.there) write_file(dir / "D/" + f.first, f.second);
  PosixFileOps files("", NameRule::kExact);
  Handle folder = kNoHandle;
  ASSERT_EQ(files.open_folder(kNoHandle, dir / "D", false, folder), 0);
  ASSERT_EQ(::rename((dir / "D").c_str(), (dir / "MOVED").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "D").c_str(), 0777), 0);
  auto in = [&](const std::string& name) { return files.name_in_folder(folder, name); };
  EXPECT_EQ(c.op(files, in), 0);
  EXPECT_EQ(list_dir(dir / "MOVED"), c.after);
  EXPECT_EQ(list_dir(dir / "D"), std::vector<std::string>{});
  files.close_all();
}

using In = std::function<std::string(const std::string&)>;

// Writes the bytes into an open file and closes it.
Error write_and_close(FileOps& files, Handle h, const std::string& bytes) {
  size_t done = 0;
  Error e = files.write(h, bytes.data(), bytes.size(), done);
  Error closed = files.close(h);
  return e != 0 ? e : closed;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, InHeldFolder,
    ::testing::Values(
        InFolderCase{"create_new", {},
                     [](FileOps& f, const In& in) {
                       Handle h = kNoHandle;
                       Error e = f.create_new(in("NEW"), 0600, h);
                       return e != 0 ? e : write_and_close(f, h, "new");
                     },
                     {"NEW"}},
        InFolderCase{"open and read", {{"A", "alpha"}},
                     [](FileOps& f, const In& in) {
                       Handle h = kNoHandle;
                       if (Error e = f.open(in("A"), OpenMode::kRead, h)) return e;
                       char buffer[16];
                       size_t got = 0;
                       Error e = f.read(h, buffer, sizeof buffer, got);
                       f.close(h);
                       return e != 0 ? e : std::string(buffer, got) == "alpha" ? 0 : EIO;
                     },
                     {"A"}},
        InFolderCase{"info_by_name", {{"A", "alpha"}},
                     [](FileOps& f, const In& in) {
                       FileInfo info;
                       if (Error e = f.info_by_name(in("A"), info)) return e;
                       return info.size == 5 ? 0 : EIO;
                     },
                     {"A"}},
        InFolderCase{"a missing name is missing there", {{"A", "alpha"}},
                     [](FileOps& f, const In& in) {
                       FileInfo info;
                       return f.info_by_name(in("B"), info) == ENOENT ? 0 : EIO;
                     },
                     {"A"}},
        InFolderCase{"rename", {{"A", "alpha"}},
                     [](FileOps& f, const In& in) { return f.rename(in("A"), in("B")); },
                     {"B"}},
        InFolderCase{"rename_new refuses a taken name", {{"A", "a"}, {"B", "b"}},
                     [](FileOps& f, const In& in) {
                       return f.rename_new(in("A"), in("B")) == EEXIST ? 0 : EIO;
                     },
                     {"A", "B"}},
        InFolderCase{"rename_new", {{"A", "a"}},
                     [](FileOps& f, const In& in) { return f.rename_new(in("A"), in("C")); },
                     {"C"}},
        InFolderCase{"remove", {{"A", "a"}, {"B", "b"}},
                     [](FileOps& f, const In& in) { return f.remove(in("A")); },
                     {"B"}},
        InFolderCase{"create_unnamed, then link_new", {},
                     [](FileOps& f, const In& in) {
                       Handle h = kNoHandle;
                       if (Error e = f.create_unnamed(in("X"), 0600, h)) return e;
                       size_t done = 0;
                       Error e = f.write(h, "unnamed", 7, done);
                       if (e == 0) e = f.link_new(h, in("LINKED"), false);
                       f.close(h);
                       return e;
                     },
                     {"LINKED"}},
        InFolderCase{"link_new refuses a taken name", {{"LINKED", "old"}},
                     [](FileOps& f, const In& in) {
                       Handle h = kNoHandle;
                       if (Error e = f.create_unnamed(in("X"), 0600, h)) return e;
                       Error e = f.link_new(h, in("LINKED"), false);
                       f.close(h);
                       return e == EEXIST ? 0 : EIO;
                     },
                     {"LINKED"}},
        InFolderCase{"make_folder", {},
                     [](FileOps& f, const In& in) { return f.make_folder(in("SUB"), 0777); },
                     {"SUB"}},
        InFolderCase{"final_name of a file is the name itself", {{"A", "a"}},
                     [](FileOps& f, const In& in) {
                       std::string out;
                       if (Error e = f.final_name(in("A"), out)) return e;
                       return out == in("A") ? 0 : EIO;
                     },
                     {"A"}},
        InFolderCase{"sync_folder_of", {{"A", "a"}},
                     [](FileOps& f, const In& in) { return f.sync_folder_of(in("A")); },
                     {"A"}},
        InFolderCase{"remove_unheld", {{"qoabcdef.tmp", "left by a killed run"}},
                     [](FileOps& f, const In& in) { return f.remove_unheld(in("qoabcdef.tmp")); },
                     {}}),
    PrintedCaseName());

// The held folder, flushed by its handle, is left open for the names after.
TEST(InHeldFolderFlush, LeavesTheFolderHeld) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "D").c_str(), 0777), 0);
  PosixFileOps files("", NameRule::kExact);
  Handle folder = kNoHandle;
  ASSERT_EQ(files.open_folder(kNoHandle, dir / "D", false, folder), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(files.create_new(files.name_in_folder(folder, "A"), 0600, h), 0);
  ASSERT_EQ(files.close(h), 0);
  ASSERT_EQ(files.sync_folder_of(files.name_in_folder(folder, "A")), 0);
  ASSERT_EQ(files.sync_folder_of(files.name_in_folder(folder, "A")), 0);
  EXPECT_EQ(::fcntl(folder, F_GETFD), FD_CLOEXEC) << "the folder's handle was closed";
  FileInfo info;
  EXPECT_EQ(files.info_by_name(files.name_in_folder(folder, "A"), info), 0);
  files.close_all();
}

// A path that only looks like one through a held folder (a handle that
// is no folder held here) is an ordinary path.
TEST(InHeldFolderLookAlike, IsAnOrdinaryPath) {
  TempDir dir;
  write_file(dir / "f", "seven b");
  int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PosixFileOps files("", NameRule::kExact);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  FileInfo info;
  EXPECT_EQ(files.info_by_name(self, info), 0);
  EXPECT_EQ(info.size, 7u);
  EXPECT_EQ(files.info_by_name(self + "/x", info), ENOTDIR);
  EXPECT_EQ(files.info_by_name("/proc/self/fd/999999/x", info), ENOENT);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Opened and looked at in one step.

TEST(OpenWithInfo, TellsWhatInfoTellsAndRefusesWhatOpenRefuses) {
  TempDir dir;
  write_file(dir / "f", "twelve bytes");
  set_mtime(dir / "f", 1625838327);  // 2021-07-09 13:45:27 UTC
  PosixFileOps files("", NameRule::kExact);
  Handle h = kNoHandle;
  FileInfo with;
  ASSERT_EQ(files.open_with_info(dir / "f", OpenMode::kRead, h, with), 0);
  FileInfo apart;
  ASSERT_EQ(files.info(h, apart), 0);
  DosStamp stamp;
  ASSERT_EQ(files.get_stamp(h, stamp), 0);
  EXPECT_TRUE(with.regular);
  EXPECT_TRUE(same_file(with, apart));
  EXPECT_EQ(with.size, 12u);
  EXPECT_EQ(with.mode, apart.mode);
  EXPECT_EQ(with.modified, 1625838327);
  EXPECT_EQ(with.modified_year, 2021);
  ASSERT_TRUE(with.has_stamp);
  EXPECT_EQ(with.stamp.date, stamp.date);
  EXPECT_EQ(with.stamp.time, stamp.time);
  files.close(h);

  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  FileInfo none;
  EXPECT_EQ(files.open_with_info(dir / "folder", OpenMode::kRead, h, none), EISDIR);
  EXPECT_EQ(h, kNoHandle);
  // Never waits for a writer: refused at once.
  EXPECT_EQ(files.open_with_info(dir / "fifo", OpenMode::kRead, h, none), ENXIO);
  EXPECT_EQ(files.open_with_info(dir / "missing", OpenMode::kRead, h, none), ENOENT);
}

// A file opened for reading (without blocking on the open) reads and
// writes as any other: all of it, in order.
TEST(OpenWithInfo, AFileOpenedSoReadsAndWritesWhole) {
  TempDir dir;
  const std::string bytes(300000, 'r');
  write_file(dir / "f", bytes);
  PosixFileOps files("", NameRule::kExact);
  Handle h = kNoHandle;
  FileInfo info;
  ASSERT_EQ(files.open_with_info(dir / "f", OpenMode::kReadWrite, h, info), 0);
  std::string back(bytes.size() + 10, '\0');
  size_t got = 0;
  ASSERT_EQ(read_fully(files, h, back.data(), back.size(), got), 0);
  EXPECT_EQ(back.substr(0, got), bytes);
  size_t done = 0;
  ASSERT_EQ(files.write(h, "tail", 4, done), 0);
  files.close(h);
  EXPECT_EQ(read_file(dir / "f"), bytes + "tail");
}

// ---------------------------------------------------------------------------
// Reads at an offset.

TEST(ReadAt, ReadsThereAndLeavesTheHandleWhereItStood) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  PosixFileOps files("", NameRule::kExact);
  Handle h = kNoHandle;
  ASSERT_EQ(files.open(dir / "f", OpenMode::kRead, h), 0);
  int64_t at = 0;
  ASSERT_EQ(files.seek(h, 2, Whence::kStart, at), 0);
  char buffer[8];
  size_t got = 0;
  ASSERT_EQ(files.read_at(h, 6, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "6789");
  ASSERT_EQ(files.read_at(h, 10, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(files.read_at(h, 1000, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(files.read(h, buffer, 3, got), 0);
  EXPECT_EQ(std::string(buffer, got), "234");
  files.close(h);
}

// The default, for file operations that have no read at an offset of
// their own: a seek, then a read, each as the file operations make it (so
// that a fault in either is met).
TEST(ReadAt, ByDefaultSeeksThenReads) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  PosixFileOps posix("", NameRule::kExact);
  FaultyFileOps files(posix);
  Handle h = kNoHandle;
  ASSERT_EQ(files.open(dir / "f", OpenMode::kRead, h), 0);
  char buffer[4];
  size_t got = 0;
  ASSERT_EQ(files.read_at(h, 3, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "3456");
  EXPECT_EQ(files.count(Op::kSeek), 1);
  EXPECT_EQ(files.count(Op::kRead), 1);
  files.fail_next(Op::kSeek);
  EXPECT_EQ(files.read_at(h, 0, buffer, sizeof buffer, got), EIO);
  files.close(h);
}

// ---------------------------------------------------------------------------
// A source that knows the size of its file.

struct SizedCase {
  const char* name;
  size_t file_bytes;
  std::optional<uint64_t> size;  // given to the source; none: not given
  size_t room;                   // bytes asked for by each read
  size_t grows_by;               // bytes appended after the first read
  size_t bytes_read;             // what the source gives in all
  int system_reads;
};

void PrintTo(const SizedCase& c, std::ostream* os) { *os << c.name; }

class SizedSource : public ::testing::TestWithParam<SizedCase> {};

TEST_P(SizedSource, GivesTheFileAndAsksForItsEndOnlyWhenItMust) {
  const SizedCase& c = GetParam();
  TempDir dir;
  std::string bytes;
  for (size_t i = 0; i < c.file_bytes; ++i) bytes += char('a' + i % 26);
  write_file(dir / "f", bytes);
  PosixFileOps posix("", NameRule::kExact);
  FaultyFileOps files(posix);
  Handle h = kNoHandle;
  ASSERT_EQ(files.open(dir / "f", OpenMode::kRead, h), 0);
  File open(files, h);
  std::optional<FileSource> source;
  if (c.size) source.emplace(files, h, *c.size);
  else source.emplace(files, h);
  std::string got_all;
  std::vector<uint8_t> buffer(c.room);
  for (int reads = 0; reads < 100; ++reads) {
    size_t got = 0;
    ASSERT_EQ(source->read(buffer.data(), buffer.size(), got), 0);
    if (got == 0) break;
    got_all.append(reinterpret_cast<const char*>(buffer.data()), got);
    if (reads == 0 && c.grows_by > 0) {
      std::string more(c.grows_by, '+');
      int fd = ::open((dir / "f").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, more.data(), more.size()), ssize_t(more.size()));
      ::close(fd);
      bytes += more;
    }
  }
  EXPECT_EQ(got_all, bytes.substr(0, c.bytes_read));
  EXPECT_EQ(files.count(Op::kRead), c.system_reads);
  // Once ended, it stays ended.
  size_t got = 1;
  EXPECT_EQ(source->read(buffer.data(), buffer.size(), got), 0);
  EXPECT_EQ(got, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizedSource,
    ::testing::Values(
        SizedCase{"its size in one read, no read for the end", 3000, 3000, 8192, 0, 3000, 1},
        SizedCase{"no size given: a read for the end", 3000, std::nullopt, 8192, 0, 3000, 2},
        SizedCase{"size 0 (not known): read to the end", 3000, 0, 8192, 0, 3000, 2},
        SizedCase{"a buffer filled at the size: a read for the end", 4096, 4096, 4096, 0, 4096,
                  2},
        SizedCase{"in pieces, the last one short", 10000, 10000, 4096, 0, 10000, 3},
        SizedCase{"a file shorter than its size: read to its end", 3000, 5000, 8192, 0, 3000,
                  2},
        SizedCase{"a file that grows past its size: read to its end", 5000, 5000, 4096, 700,
                  5700, 3},
        SizedCase{"an empty file", 0, 0, 8192, 0, 0, 1}),
    PrintedCaseName());

// ---------------------------------------------------------------------------
// Local times as moments: the same as mktime() gives, in zones with and
// without changes of offset, on the days of a change and far from them.

struct ZoneCase {
  const char* zone;
  DateRecord date;
  TimeRecord time;
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << c.zone << " " << c.date.year << "-" << c.date.month << "-" << c.date.day << " "
      << c.time.hour << ":" << c.time.minute << ":" << c.time.second;
}

DateRecord day(int y, int m, int d) {
  DateRecord r;
  r.year = int16_t(y);
  r.month = int16_t(m);
  r.day = int16_t(d);
  return r;
}

TimeRecord clock_time(int h, int m, int s) {
  TimeRecord t;
  t.hour = int16_t(h);
  t.minute = int16_t(m);
  t.second = int16_t(s);
  return t;
}

// The zone for the test's span, TZ as it was after.
class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

int64_t by_mktime(const DateRecord& date, const TimeRecord& time) {
  struct tm t = {};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  t.tm_mday = date.day;
  t.tm_hour = time.hour;
  t.tm_min = time.minute;
  t.tm_sec = time.second;
  t.tm_isdst = -1;
  return int64_t(::mktime(&t));
}

class LocalSeconds : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalSeconds, AreWhatMktimeGives) {
  const ZoneCase& c = GetParam();
  const std::string file = std::string("/usr/share/zoneinfo/") + c.zone;
  ASSERT_TRUE(std::string(c.zone) == "UTC" || file_exists(file))
      << "no zone file " << file << " (Debian: tzdata; .ci/deps test installs it)";
  InZone zone(c.zone);
  // Each moment of the day's hour, a minute apart, and its neighbours.
  for (int minute = 0; minute < 60; minute += 7) {
    TimeRecord t = c.time;
    t.minute = int16_t(minute);
    EXPECT_EQ(local_time_seconds(c.date, t), by_mktime(c.date, t))
        << c.zone << " minute " << minute;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalSeconds,
    ::testing::Values(
        ZoneCase{"UTC", day(1980, 1, 1), clock_time(0, 0, 0)},
        ZoneCase{"UTC", day(2107, 12, 31), clock_time(23, 59, 58)},
        ZoneCase{"UTC", day(1600, 2, 29), clock_time(12, 0, 0)},
        ZoneCase{"UTC", day(2000, 2, 29), clock_time(12, 30, 31)},
        ZoneCase{"America/New_York", day(2024, 7, 4), clock_time(13, 0, 0)},
        ZoneCase{"America/New_York", day(2024, 1, 15), clock_time(6, 0, 10)},
        // The spring change (02:00 to 03:00) and the autumn one (02:00 to
        // 01:00): mktime's own answers, whatever they are.
        ZoneCase{"America/New_York", day(2024, 3, 10), clock_time(2, 0, 0)},
        ZoneCase{"America/New_York", day(2024, 3, 11), clock_time(2, 0, 0)},
        ZoneCase{"America/New_York", day(2024, 11, 3), clock_time(1, 0, 0)},
        ZoneCase{"Europe/London", day(1985, 6, 1), clock_time(23, 0, 0)},
        ZoneCase{"Europe/London", day(2023, 10, 29), clock_time(1, 0, 0)},
        ZoneCase{"Australia/Lord_Howe", day(2024, 4, 7), clock_time(1, 0, 0)},
        ZoneCase{"Australia/Lord_Howe", day(2024, 2, 1), clock_time(9, 0, 0)},
        ZoneCase{"Asia/Kolkata", day(1999, 12, 31), clock_time(23, 0, 0)},
        ZoneCase{"Pacific/Apia", day(2011, 12, 29), clock_time(10, 0, 0)},
        ZoneCase{"Pacific/Apia", day(2011, 12, 31), clock_time(10, 0, 0)}),
    PrintedCaseName());

// Fields out of their ranges are what mktime makes of them.
TEST(LocalSecondsOutOfRange, AreWhatMktimeMakesOfThem) {
  InZone zone("Europe/London");
  const std::vector<std::pair<DateRecord, TimeRecord>> odd = {
      {day(2024, 13, 1), clock_time(0, 0, 0)}, {day(2024, 0, 1), clock_time(0, 0, 0)},
      {day(2023, 2, 29), clock_time(0, 0, 0)}, {day(2024, 4, 31), clock_time(0, 0, 0)},
      {day(2024, 1, 0), clock_time(0, 0, 0)},  {day(2024, 6, 1), clock_time(24, 0, 0)},
      {day(2024, 6, 1), clock_time(31, 63, 62)}};
  for (const auto& when : odd)
    EXPECT_EQ(local_time_seconds(when.first, when.second), by_mktime(when.first, when.second))
        << when.first.year << "-" << when.first.month << "-" << when.first.day << " "
        << when.second.hour << ":" << when.second.minute << ":" << when.second.second;
}

}  // namespace
}  // namespace platform
