// lbr export end to end: every archive it writes read back by Python's
// zipfile and tarfile (a zstd one through the zstd program first), never by
// our own writer's code, and compared name by name, byte by byte and date
// by date with what lbr extract and lbr expand write of the same inputs;
// the same input twice gives the same bytes; damaged members left out;
// failures part-way leave no archive behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/sha256.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

// Python's readers: one line per file in archive order, "name size sha256
// mtime mode uid gid", and for a zip the DOS date as seconds (taken as
// UTC) at the end. A zip's mtime is its extended timestamp.
const char kReader[] = R"PY(
import hashlib, struct, sys, tarfile, zipfile, calendar
path, kind = sys.argv[1], sys.argv[2]
def ut(extra):
    i = 0
    while i + 4 <= len(extra):
        tag, size = struct.unpack('<HH', extra[i:i + 4])
        body = extra[i + 4:i + 4 + size]
        if tag == 0x5455 and size >= 5 and body[0] & 1:
            return struct.unpack('<I', body[1:5])[0]
        i += 4 + size
    return None
if kind == 'zip':
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            data = z.read(i)
            dos = calendar.timegm(i.date_time + (0, 0, 0))
            print(i.filename, len(data), hashlib.sha256(data).hexdigest(), ut(i.extra),
                  oct((i.external_attr >> 16) & 0o7777), '-', '-', dos)
else:
    with tarfile.open(path) as t:
        for m in t.getmembers():
            data = t.extractfile(m).read() if m.isfile() else b''
            print(m.name, len(data), hashlib.sha256(data).hexdigest(), m.mtime,
                  oct(m.mode), m.uid, m.gid, m.uname + ':' + m.gname)
)PY";

struct Seen {
  std::string name;
  uint64_t size = 0;
  std::string sha;
  int64_t mtime = 0;
  std::string mode, uid, gid, last;
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (c == ' ') {
      w.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  w.push_back(cur);
  return w;
}

// The archive as Python reads it; a failure when it cannot.
std::vector<Seen> read_archive(const TempDir& dir, const std::string& archive,
                               const std::string& format) {
  std::string script = dir / "reader.py";
  write_file(script, kReader);
  std::string path = archive;
  if (format == "tar.zst") {
    RunResult z = run("/bin/sh", {"-c", "zstd -q -d -c \"$0\" > \"$0.tar\"", archive},
                      RunOptions{});
    EXPECT_EQ(z.status, 0) << "zstd (Debian: zstd) could not read it: " << z.err;
    path = archive + ".tar";
  }
  RunResult r = run(in_path("python3"), {script, path, format == "zip" ? "zip" : "tar"},
                    RunOptions{});
  EXPECT_EQ(r.status, 0) << "Python could not read " << archive << ": " << r.err;
  std::vector<Seen> seen;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::vector<std::string> w = words(r.out.substr(at, end - at));
    at = end + 1;
    if (w.size() != 8) {
      ADD_FAILURE() << "unreadable line from the reader";
      continue;
    }
    Seen s;
    s.name = w[0];
    s.size = std::stoull(w[1]);
    s.sha = w[2];
    s.mtime = w[3] == "None" ? -1 : std::stoll(w[3]);
    s.mode = w[4];
    s.uid = w[5];
    s.gid = w[6];
    s.last = w[7];
    seen.push_back(s);
  }
  return seen;
}

struct Expected {
  std::string sha;
  uint64_t size = 0;
  int64_t mtime = 0;
};

std::string lbr() { return LBR_PATH; }

RunResult lbr_in(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = dir.path();
  return run(lbr(), args, o);
}

// What lbr extract (libraries) and lbr expand (compressed files) write of
// every file in a folder, each library into a folder named after it,
// under `top` in the archive's paths. A file they write without a date of
// its own gets the date of the file it came from (to the two seconds a DOS
// stamp holds), as export gives it.
std::map<std::string, Expected> extracted(const TempDir& dir, const std::string& folder,
                                          const std::string& top) {
  std::map<std::string, Expected> want;
  std::string out = dir / "extracted";
  ::mkdir(out.c_str(), 0777);
  int64_t started = int64_t(::time(nullptr)) - 2;
  for (const std::string& name : list_dir(folder)) {
    std::string path = folder + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string base = name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      std::string ext = base.substr(dot);
      for (char& c : ext) c = char(::toupper(c));
      if (ext == ".LBR" || ext == ".LQR" || ext == ".LZR" || ext == ".LYR")
        base = base.substr(0, dot);
    }
    std::string into = out + "/" + name + ".d";
    ::mkdir(into.c_str(), 0777);
    RunResult r = lbr_in(dir, {"extract", "-C", into, path});
    std::string prefix = top + "/" + base + "/";
    if (r.err.find("(lbr expand writes it out)") != std::string::npos) {
      r = lbr_in(dir, {"expand", "-C", into, path});
      prefix = top + "/";
    }
    for (const std::string& file : list_tree(into)) {
      std::string bytes = read_file(into + "/" + file);
      int64_t mtime = mtime_of(into + "/" + file);
      if (mtime >= started && mtime <= int64_t(::time(nullptr)) + 2)
        mtime = int64_t(st.st_mtime) & ~int64_t(1);
      want[prefix + file] = Expected{sha256_hex(bytes), bytes.size(), mtime};
    }
  }
  return want;
}

void expect_same(const std::vector<Seen>& seen, const std::map<std::string, Expected>& want,
                 const std::string& format) {
  std::map<std::string, const Seen*> by_name;
  for (const Seen& s : seen) {
    EXPECT_TRUE(by_name.emplace(s.name, &s).second) << s.name << " twice in the archive";
    if (format == "zip") {
      EXPECT_EQ(s.mode, "0o644") << s.name;
    } else {
      EXPECT_EQ(s.mode, "0o644") << s.name;
      EXPECT_EQ(s.uid, "0") << s.name;
      EXPECT_EQ(s.gid, "0") << s.name;
    }
  }
  for (const auto& w : want) {
    auto it = by_name.find(w.first);
    if (it == by_name.end()) {
      ADD_FAILURE() << w.first << " is not in the archive";
      continue;
    }
    const Seen& s = *it->second;
    EXPECT_EQ(s.size, w.second.size) << w.first;
    EXPECT_EQ(s.sha, w.second.sha) << w.first;
    int64_t mtime = w.second.mtime;
    if (format == "zip" && mtime > 0xFFFFFFFFll) mtime = 0xFFFFFFFFll;
    EXPECT_EQ(s.mtime, mtime) << w.first;
    if (format == "zip") {
      // the DOS date, where it can hold the date (TZ=UTC: local is UTC)
      struct tm t;
      time_t when = time_t(mtime);
      ::gmtime_r(&when, &t);
      if (t.tm_year + 1900 >= 1980 && t.tm_year + 1900 <= 2107) {
        EXPECT_EQ(std::stoll(s.last), mtime & ~int64_t(1)) << w.first;
      }
    }
  }
  for (const Seen& s : seen) EXPECT_EQ(want.count(s.name), 1u) << s.name << " was not expected";
}

struct FormatCase {
  std::string format;  // also the end of the archive's name
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

class ExportFormat : public ::testing::TestWithParam<FormatCase> {};

std::string case_name(const ::testing::TestParamInfo<FormatCase>& info) {
  std::string n = info.param.format;
  for (char& c : n)
    if (c == '.') c = '_';
  return n;
}

// The whole corpus, with -r: each library a folder, each standalone
// compressed file expanded in its folder, the damaged members left out
// (status 1); the same bytes on a second run at another moment.
TEST_P(ExportFormat, CorpusReadsBackAsExtractWritesIt) {
  ASSERT_TRUE(require_corpus());
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  const std::string format = GetParam().format;
  std::string archive = dir / ("all." + format);
  RunResult r = lbr_in(dir, {"export", "-r", "-o", "all." + format, corpus_dir()});
  EXPECT_EQ(r.status, 1) << r.err;  // the corpus holds damaged members
  EXPECT_NE(r.err.find("AT.LBR: @.CZM: CRC does not match"), std::string::npos)
      << r.err;
  std::map<std::string, Expected> want = extracted(dir, corpus_dir(), "corpus");
  std::map<std::string, Expected> more =
      extracted(dir, corpus_dir() + "/compressed", "corpus/compressed");
  want.insert(more.begin(), more.end());
  ASSERT_GT(want.size(), 100u);
  expect_same(read_archive(dir, archive, format), want, format);

  RunOptions later;
  later.cwd = dir / "again";
  ::mkdir(later.cwd.c_str(), 0777);
  later.fake_time = "2031-07-08 09:10:11";
  later.env["NO_FAKE_STAT"] = "1";  // the files' own dates as they are
  RunResult again = run(lbr(), {"export", "-j", "4", "-r", "-o", "all." + format,
                                corpus_dir()}, later);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, r.err);
  EXPECT_TRUE(read_file(archive) == read_file(dir / ("again/all." + format)))
      << "two runs gave different bytes";
}

INSTANTIATE_TEST_SUITE_P(All, ExportFormat,
                         ::testing::Values(FormatCase{"zip"}, FormatCase{"tar"},
                                           FormatCase{"tar.gz"}, FormatCase{"tgz"},
                                           FormatCase{"tar.xz"}, FormatCase{"tar.zst"},
                                           FormatCase{"tar.bz2"}, FormatCase{"tbz2"}),
                         case_name);

// A CP/M day number (1 = 1978-01-01) for a date.
uint16_t day_number(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  struct tm first = {};
  first.tm_year = 77;
  first.tm_mon = 11;
  first.tm_mday = 31;
  return uint16_t((::timegm(&t) - ::timegm(&first)) / 86400);
}

int64_t utc(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return int64_t(::timegm(&t));
}

// A made collection: folders below the one given (one named in UTF-8), a library with a member
// dated before 1980 and one after 2106, a squeezed file standing alone, a
// plain file that is passed over.
void make_collection(const TempDir& dir) {
  ::mkdir((dir / "top").c_str(), 0777);
  ::mkdir((dir / "top/Ä").c_str(), 0777);
  ::mkdir((dir / "top/Ä/B").c_str(), 0777);
  FixtureLibrary one;
  FixtureMember old_one{dir_form("OLD.TXT"), "made in 1979\r\n", 0, 0, day_number(1979, 6, 1), 0};
  FixtureMember late{dir_form("LATE.TXT"), "dated 2110\r\n", 0, 0, day_number(2110, 3, 4), 0};
  one.members = {old_one, late};
  write_file(dir / "top/Ä/B/ONE.LBR", build_library(one));
  // A library file as old as its latest member, so that its date is one.
  set_mtime(dir / "top/Ä/B/ONE.LBR", utc(2110, 3, 5));
  FixtureLibrary two;
  two.members = {FixtureMember{dir_form("SQ.TQT"), squeezed("SQ.TXT", std::string(300, 'q')),
                               0, 0, day_number(1988, 1, 2), 0}};
  write_file(dir / "top/TWO.LBR", build_library(two));
  write_file(dir / "top/ALONE.TQT", squeezed("ALONE.TXT", "standing alone\r\n"));
  write_file(dir / "top/README.TXT", "not a library\n");
}

TEST(Export, PathsBelowAFolderKeepItsName) {
  TempDir dir;
  make_collection(dir);
  for (const std::string format : {"tar", "zip"}) {
    RunResult r = lbr_in(dir, {"export", "-r", "-o", "c." + format, "top"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Seen> seen = read_archive(dir, dir / ("c." + format), format);
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"top/ALONE.TXT", "top/TWO/SQ.TXT",
                                               "top/Ä/B/ONE/OLD.TXT", "top/Ä/B/ONE/LATE.TXT"}))
        << format;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].mtime, utc(1979, 6, 1));
    EXPECT_EQ(seen[2].sha, sha256_hex("made in 1979\r\n"));
    EXPECT_EQ(seen[1].sha, sha256_hex(std::string(300, 'q')));
    EXPECT_EQ(seen[1].mtime, utc(1988, 1, 2));
    EXPECT_EQ(seen[0].sha, sha256_hex("standing alone\r\n"));
    if (format == "tar") {
      // as extract dates it
      ::mkdir((dir / "x").c_str(), 0777);
      RunResult x = lbr_in(dir, {"extract", "-f", "-C", "x", "top/Ä/B/ONE.LBR", "LATE.TXT"});
      ASSERT_EQ(x.status, 0) << x.err;
      EXPECT_EQ(seen[3].mtime, mtime_of(dir / "x/LATE.TXT"));
      EXPECT_GT(seen[3].mtime, utc(2110, 3, 2));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(seen[3].mtime, 0xFFFFFFFFll);
      EXPECT_EQ(r.err, "lbr: top/Ä/B/ONE.LBR: LATE.TXT: its date lies past 2106-02-07, the "
                       "last a zip holds; stored as that\n");
    }
  }
}

// The tree: the same files and dates as extract writes, through the same
// refusals of files that are there.
TEST(Export, TreeHoldsWhatExtractWrites) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  RunResult r = lbr_in(dir, {"export", "-j", "3", "-o", "tree/", corpus_dir() + "/GOTOLINE.LBR",
                             corpus_dir() + "/RELCPM.LBR"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* lib : {"GOTOLINE", "RELCPM"}) {
    std::string into = dir / (std::string(lib) + ".x");
    ::mkdir(into.c_str(), 0777);
    RunResult x = lbr_in(dir, {"extract", "-C", into, corpus_dir() + "/" + lib + ".LBR"});
    ASSERT_EQ(x.status, 0) << x.err;
    std::vector<std::string> files = list_tree(into);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(list_tree(dir / ("tree/" + std::string(lib))), files);
    for (const std::string& f : files) {
      std::string mine = dir / ("tree/" + std::string(lib) + "/" + f);
      EXPECT_EQ(read_file(mine), read_file(into + "/" + f)) << f;
      EXPECT_EQ(mtime_of(mine), mtime_of(into + "/" + f)) << f;
    }
  }
  RunResult again = lbr_in(dir, {"export", "-o", "tree", corpus_dir() + "/GOTOLINE.LBR"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.find("lbr: tree/GOTOLINE/"), 0u) << again.err;
  EXPECT_NE(again.err.find(": exists; not replaced (-f replaces it)\n"), std::string::npos);
}

// A member whose CRC fails is told as extract tells it and left out; the
// rest is written, and the run ends with status 1.
TEST(Export, DamagedMemberLeftOut) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {FixtureMember{dir_form("GOOD.TXT"), "good\r\n"},
                    FixtureMember{dir_form("BAD.TXT"), "bad bytes\r\n"}};
  std::string lib = build_library(layout);
  ReadLibrary read = read_library(lib);
  ASSERT_EQ(read.active.size(), 2u);
  size_t at = size_t(read.active[1].entry.index) * 128;
  std::string stored = lib.substr(at, 128);
  lib[at] = 'B';
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "lbr: L.LBR: BAD.TXT: CRC does not match (stored 0x%04X, computed 0x%04X); "
                "not written\n",
                read.active[1].entry.crc, xmodem_crc(lib.substr(at, 128)));
  write_file(dir / "L.LBR", lib);
  RunResult r = lbr_in(dir, {"export", "-o", "l.zip", "L.LBR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected + std::string("lbr: export: 1 library: 1 written, 1 damaged left out\n"));
  std::vector<Seen> seen = read_archive(dir, dir / "l.zip", "zip");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "L/GOOD.TXT");
  EXPECT_EQ(seen[0].sha, sha256_hex("good\r\n"));
  RunResult x = lbr_in(dir, {"extract", "L.LBR"});
  EXPECT_EQ(x.err, std::string(expected) + "lbr: L.LBR: total: 1 written, 1 damaged left out\n");
}

// A member that shares its sectors with one before it is left out, as
// extract leaves it out, unless --overlapping asks for it: in an archive
// and in a tree alike.
TEST(Export, SharedSectorsOnlyWithOverlapping) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {FixtureMember{dir_form("ONE.TXT"), "one\r\n"},
                    FixtureMember{dir_form("TWO.TXT"), "two\r\n"}};
  std::string lib = build_library(layout);
  ReadLibrary read = read_library(lib);
  ASSERT_EQ(read.active.size(), 2u);
  FixtureEntry second = read.active[1].entry;
  second.index = read.active[0].entry.index;
  second.crc = read.active[0].entry.crc;
  lib.replace(size_t(read.active[1].slot) * 32, 32, entry_bytes(second));
  fix_directory_crc(lib);
  write_file(dir / "L.LBR", lib);
  const std::string refused =
      "lbr: L.LBR: TWO.TXT: shares sectors with ONE.TXT; not written (--overlapping writes it)\n";
  const std::string totals = "lbr: export: 1 library: 1 written, 1 not written\n";
  RunResult r = lbr_in(dir, {"export", "-o", "l.tar", "L.LBR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refused + totals);
  std::vector<Seen> seen = read_archive(dir, dir / "l.tar", "tar");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "L/ONE.TXT");
  RunResult tree = lbr_in(dir, {"export", "-o", "t/", "L.LBR"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_EQ(tree.err, refused + totals);
  EXPECT_EQ(list_tree(dir / "t"), std::vector<std::string>{"L/ONE.TXT"});
  RunResult asked = lbr_in(dir, {"export", "--overlapping", "-o", "m.tar", "L.LBR"});
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.err, "lbr: L.LBR: TWO.TXT: shares sectors with ONE.TXT; written as asked "
                       "(--overlapping)\n");
  seen = read_archive(dir, dir / "m.tar", "tar");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, "L/TWO.TXT");
  EXPECT_EQ(seen[1].sha, sha256_hex("one\r\n"));
}

// Standard output through a pipe: the bytes of the same archive written
// to a file.
TEST(Export, StandardOutputStreamsTheArchive) {
  TempDir dir;
  make_collection(dir);
  RunResult file = lbr_in(dir, {"export", "-r", "-o", "c.tar.gz", "top"});
  ASSERT_EQ(file.status, 0) << file.err;
  RunResult piped = lbr_in(dir, {"export", "-r", "-o", "-", "--format", "tar.gz", "top"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == read_file(dir / "c.tar.gz"));
  RunOptions full;
  full.cwd = dir.path();
  full.output = Output::kFullDevice;
  RunResult failed = run(lbr(), {"export", "-r", "-o", "-", "--format", "zip", "top"}, full);
  EXPECT_EQ(failed.status, 1);
  const std::string told = "lbr: standard output: cannot write: No space left on device\n";
  ASSERT_GE(failed.err.size(), told.size());
  EXPECT_EQ(failed.err.substr(failed.err.size() - told.size()), told);
}

struct Refusal {
  std::string label;
  std::vector<std::string> args;
  std::string err;
  int status;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.label; }
class ExportRefuses : public ::testing::TestWithParam<Refusal> {};

// Nothing written, and the file that is there kept.
TEST_P(ExportRefuses, AndWritesNothing) {
  TempDir dir;
  make_collection(dir);
  write_file(dir / "there.zip", "mine");
  RunResult r = lbr_in(dir, GetParam().args);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(read_file(dir / "there.zip"), "mine");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"there.zip", "top"}));
  EXPECT_EQ(list_tree(dir / "top"), (std::vector<std::string>{"ALONE.TQT", "README.TXT",
                                                              "TWO.LBR", "Ä/B/ONE.LBR"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportRefuses,
    ::testing::Values(
        Refusal{"ExistingArchive", {"export", "-o", "there.zip", "top/TWO.LBR"},
                "lbr: there.zip: exists; not replaced (-f replaces it)\n", 1},
        Refusal{"ArchiveInsideTheInput", {"export", "-r", "-o", "top/Ä/x.zip", "top"},
                "lbr: top/Ä/x.zip: would be written inside a folder that -r reads; write it "
                "elsewhere\n", 1},
        Refusal{"StandardOutputWithoutFormat", {"export", "-o", "-", "top/TWO.LBR"},
                "lbr: -o -: standard output takes an archive; say which with --format (zip, "
                "tar, tar.gz, tar.xz, tar.zst, tar.bz2, tar.lz4, 7z or cpio)\n", 2},
        Refusal{"UnknownEnding", {"export", "-o", "x.rar", "top/TWO.LBR"},
                "lbr: x.rar: not a name of an archive lbr writes (.zip, .tar, .tar.gz, .tgz, "
                ".tar.xz, .txz, .tar.zst, .tzst, .tar.bz2, .tbz2, .tar.lz4, .7z, .cpio; a folder "
                "ends in /)\n", 2},
        Refusal{"FolderWithoutR", {"export", "-o", "x.zip", "top"},
                "lbr: top: is a folder (-r exports what is below it)\n", 1}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.label; });

// Waits, ten seconds at most, until some process holds open a file in the
// folder other than the one named (an archive begun, named or not yet).
bool wait_for_open_file_in(const std::string& folder, const std::string& other) {
  for (int tries = 0; tries < 1000; ++tries) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (struct dirent* p = ::readdir(proc)) {
      if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
      std::string fds = std::string("/proc/") + p->d_name + "/fd";
      DIR* d = ::opendir(fds.c_str());
      if (d == nullptr) continue;
      while (struct dirent* f = ::readdir(d)) {
        char target[4096];
        ssize_t n = ::readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string t(target, size_t(n));
        if (t.compare(0, folder.size() + 1, folder + "/") == 0 && t != other) found = true;
      }
      ::closedir(d);
    }
    ::closedir(proc);
    if (found) return true;
    ::usleep(10000);
  }
  return false;
}

// A write that fails part-way (a full disk, through the fault file
// operations) leaves no archive and no temporary file.
TEST(Export, FailedWriteLeavesNoArchive) {
  TempDir dir;
  FixtureLibrary big;
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  // three members: a zip goes out an entry at a time
  big.members = {FixtureMember{dir_form("NOISE.BIN"), noise},
                 FixtureMember{dir_form("NOISE2.BIN"), noise.substr(1)},
                 FixtureMember{dir_form("NOISE3.BIN"), noise.substr(2)}};
  write_file(dir / "BIG.LBR", build_library(big));
  for (int nth : {1, 3}) {
    platform::PosixFileOps posix("", platform::NameRule::kExact);
    FaultyFileOps faults(posix);
    faults.short_nth(Op::kWrite, nth);
    InProcessRun r = run_lbr_in_process(faults, FixedClock(2024, 3, 5, 10, 20, 30),
                                        {"export", "-o", dir / "big.zip", dir / "BIG.LBR"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lbr: " + dir / "big.zip" + ": cannot write: No space left on device\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"BIG.LBR"});
  }
}

// A signal while it works leaves no archive and no temporary file: the
// run is held at its first message (a damaged member), its archive begun
// (its new file open), by a standard error that is full.
TEST(Export, SignalLeavesNoArchive) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {FixtureMember{dir_form("BAD.TXT"), "bad bytes\r\n"}};
  std::string lib = build_library(layout);
  lib[size_t(read_library(lib).active[0].entry.index) * 128] = 'B';
  write_file(dir / "L.LBR", lib);
  RunOptions o;
  o.cwd = dir.path();
  o.error_pipe_full = true;
  Talk exporting(lbr(), {"export", "-o", "x.tar", "L.LBR"}, o);
  ASSERT_TRUE(wait_for_open_file_in(dir.path(), dir / "L.LBR")) << "no archive was begun";
  exporting.signal(SIGTERM);
  RunResult r = exporting.finish();
  EXPECT_EQ(r.status, 128 + SIGTERM);  // ended by the signal, not done
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"L.LBR"}));
}

}  // namespace

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The zip `zip` holds these files (names and bytes) in this order, read
// back by Python; with `zip` "", the tree t/ holds them.
void expect_written(const TempDir& dir, const std::string& zip, Files want) {
  Files got;
  if (!zip.empty()) {
    for (const Seen& s : read_archive(dir, dir / zip, "zip")) got.push_back({s.name, s.sha});
    for (auto& w : want) w.second = sha256_hex(w.second);
  } else {
    for (const std::string& f : list_tree(dir / "t")) got.push_back({f, read_file(dir / ("t/" + f))});
    std::sort(want.begin(), want.end());
  }
  EXPECT_EQ(got, want);
}

// Two squeezed members that both hold the name SAME.TXT.
std::string twice_library() {
  FixtureLibrary layout;
  layout.members = {FixtureMember{dir_form("A.TQT"), squeezed("SAME.TXT", "one\r\n")},
                    FixtureMember{dir_form("B.TQT"), squeezed("SAME.TXT", "two\r\n")}};
  return build_library(layout);
}

struct KeepCase {
  std::string label;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> there;  // files before the run
  std::string err;
  int status;
  std::string zip;  // the archive written; "" for the tree t/
  std::vector<std::pair<std::string, std::string>> want;  // in the archive, or below t/
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.label; }
class ExportNames : public ::testing::TestWithParam<KeepCase> {};

// A second output of the run that gives a name already written goes in
// under the numbered name (once, when it holds the same bytes); with
// --no-keep-both it is told as extract tells it and left out. A file that
// was there before follows -f and -k, as extract's do.
TEST_P(ExportNames, TakenNameToldOrNumbered) {
  const KeepCase& c = GetParam();
  TempDir dir;
  write_file(dir / "TWICE.LBR", twice_library());
  write_file(dir / "A.TQT", squeezed("same.txt", "alone one\r\n"));
  write_file(dir / "B.TQT", squeezed("same.txt", "alone two\r\n"));
  write_file(dir / "C.TQT", squeezed("same.txt", "alone one\r\n"));
  for (const auto& f : c.there) {
    ::mkdir((dir / "t").c_str(), 0777);
    ::mkdir((dir / "t/TWICE").c_str(), 0777);
    write_file(dir / f.first, f.second);
  }
  RunResult r = lbr_in(dir, c.args);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  expect_written(dir, c.zip, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportNames,
    ::testing::Values(
        KeepCase{"ZipLeavesTheSecondOutWhenAsked",
                 {"export", "--no-keep-both", "-o", "t.zip", "TWICE.LBR"}, {},
                 "lbr: TWICE.LBR: B.TQT: TWICE/SAME.TXT is written from TWICE.LBR: A.TQT in "
                 "this run; not replaced (-k keeps both)\n"
                 "lbr: export: 1 library: 1 written, 1 not written\n", 1, "t.zip",
                 {{"TWICE/SAME.TXT", "one\r\n"}}},
        KeepCase{"ZipKeepsBoth", {"export", "-o", "t.zip", "TWICE.LBR"}, {},
                 "lbr: TWICE.LBR: B.TQT: written as TWICE/SAME~1.TXT in t.zip (TWICE/SAME.TXT "
                 "is taken)\nlbr: export: 1 library: 2 written, 1 renamed\n",
                 0, "t.zip", {{"TWICE/SAME.TXT", "one\r\n"}, {"TWICE/SAME~1.TXT", "two\r\n"}}},
        KeepCase{"ZipKeepsBothOfTwoFiles", {"export", "--keep-both", "-o", "t.zip", "A.TQT",
                 "B.TQT"}, {},
                 "lbr: B.TQT: written as same~1.txt in t.zip (same.txt is taken)\n"
                 "lbr: export: 2 compressed files: 2 written, 1 renamed\n",
                 0, "t.zip", {{"same.txt", "alone one\r\n"}, {"same~1.txt", "alone two\r\n"}}},
        KeepCase{"ZipWritesAnIdenticalFileOnce", {"export", "-o", "t.zip", "A.TQT", "C.TQT"}, {},
                 "lbr: C.TQT: the same bytes as same.txt in t.zip (from A.TQT); written once\n"
                 "lbr: export: 2 compressed files: 1 written, 1 identical copy written "
                 "once\n", 0, "t.zip", {{"same.txt", "alone one\r\n"}}},
        KeepCase{"TreeLeavesTheSecondOutWhenAsked",
                 {"export", "--no-keep-both", "-o", "t/", "TWICE.LBR"}, {},
                 "lbr: TWICE.LBR: B.TQT: t/TWICE/SAME.TXT is written from TWICE.LBR: A.TQT in "
                 "this run; not replaced (-k keeps both)\n"
                 "lbr: export: 1 library: 1 written, 1 not written\n", 1, "",
                 {{"TWICE/SAME.TXT", "one\r\n"}}},
        KeepCase{"TreeKeepsBoth", {"export", "-o", "t/", "TWICE.LBR"}, {},
                 "lbr: TWICE.LBR: B.TQT: written as t/TWICE/SAME~1.TXT (t/TWICE/SAME.TXT is "
                 "taken)\nlbr: export: 1 library: 2 written, 1 renamed\n", 0,
                 "", {{"TWICE/SAME.TXT", "one\r\n"}, {"TWICE/SAME~1.TXT", "two\r\n"}}},
        KeepCase{"TreeLeavesTheSecondFileOutWhenAsked",
                 {"export", "--no-keep-both", "-o", "t/", "A.TQT", "B.TQT"}, {},
                 "lbr: B.TQT: t/same.txt is written from A.TQT in this run; not replaced "
                 "(-k keeps both)\nlbr: export: 2 compressed files: 1 written, 1 not written\n",
                 1, "", {{"same.txt", "alone one\r\n"}}},
        KeepCase{"TreeKeepsBothFiles", {"export", "-o", "t/", "A.TQT", "B.TQT"}, {},
                 "lbr: B.TQT: written as t/same~1.txt (t/same.txt is taken)\n"
                 "lbr: export: 2 compressed files: 2 written, 1 renamed\n",
                 0, "", {{"same.txt", "alone one\r\n"}, {"same~1.txt", "alone two\r\n"}}},
        KeepCase{"TreeWritesAnIdenticalFileOnce", {"export", "-o", "t/", "A.TQT", "C.TQT"}, {},
                 "lbr: C.TQT: the same bytes as t/same.txt (from A.TQT); written once\n"
                 "lbr: export: 2 compressed files: 1 written, 1 identical copy written "
                 "once\n", 0, "", {{"same.txt", "alone one\r\n"}}},
        KeepCase{"TreeLeavesAFileThereWithoutK", {"export", "-o", "t/", "TWICE.LBR"},
                 {{"t/TWICE/SAME.TXT", "mine\n"}},
                 "lbr: t/TWICE/SAME.TXT: exists; not replaced (-f replaces it)\n"
                 "lbr: t/TWICE/SAME.TXT: exists; not replaced (-f replaces it)\n"
                 "lbr: export: 1 library: 0 written, 2 not written\n", 1, "",
                 {{"TWICE/SAME.TXT", "mine\n"}}},
        KeepCase{"TreeKeepsBothAroundAFileThere", {"export", "-k", "-o", "t/", "TWICE.LBR"},
                 {{"t/TWICE/SAME.TXT", "mine\n"}},
                 "lbr: TWICE.LBR: A.TQT: written as t/TWICE/SAME~1.TXT (t/TWICE/SAME.TXT is "
                 "taken)\nlbr: TWICE.LBR: B.TQT: written as t/TWICE/SAME~2.TXT "
                 "(t/TWICE/SAME.TXT is taken)\n"
                 "lbr: export: 1 library: 2 written, 2 renamed\n", 0, "",
                 {{"TWICE/SAME.TXT", "mine\n"}, {"TWICE/SAME~1.TXT", "one\r\n"},
                  {"TWICE/SAME~2.TXT", "two\r\n"}}},
        KeepCase{"TreeReplacesWithForce", {"export", "-f", "-o", "t/", "TWICE.LBR"},
                 {{"t/TWICE/SAME.TXT", "mine\n"}},
                 "lbr: TWICE.LBR: B.TQT: written as t/TWICE/SAME~1.TXT (t/TWICE/SAME.TXT is "
                 "taken)\nlbr: export: 1 library: 2 written, 1 renamed\n", 0,
                 "", {{"TWICE/SAME.TXT", "one\r\n"}, {"TWICE/SAME~1.TXT", "two\r\n"}}}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return info.param.label; });

}  // namespace

namespace {

struct TextCase {
  std::string label;
  std::vector<std::string> args;
  std::string zip;  // the archive written; "" for the tree t/
  std::vector<std::pair<std::string, std::string>> want;  // in order
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }
class ExportText : public ::testing::TestWithParam<TextCase> {};

// --text converts text members (and files) as extract converts them, and
// leaves binary ones untouched; --text=all converts every one.
TEST_P(ExportText, TextConvertedBinaryUntouched) {
  const TextCase& c = GetParam();
  TempDir dir;
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {
      FixtureMember{dir_form("NOTE.TXT"), "line one\r\nline two\r\n\x1A\x1A\x1A"},
      FixtureMember{dir_form("PROG.COM"), std::string("\xC3\x00\x01\r\n", 5)},
      FixtureMember{dir_form("RAW.DAT"), std::string("a\r\n\0b\r\n", 7)},
      FixtureMember{dir_form("SQ.TQT"), squeezed("SQ.TXT", "sq\r\nline\r\n")}};
  write_file(dir / "MIX.LBR", build_library(layout));
  write_file(dir / "ALONE.TQT", squeezed("ALONE.TXT", "alone\r\n"));
  write_file(dir / "MIX.TQT", squeezed("MIX.TXT", "beside\r\n"));
  RunResult r = lbr_in(dir, c.args);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expect_written(dir, c.zip, c.want);
}

const std::string kComBytes("\xC3\x00\x01\r\n", 5);

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportText,
    ::testing::Values(
        TextCase{"ZipText", {"export", "-a", "-o", "t.zip", "MIX.LBR", "ALONE.TQT"}, "t.zip",
                 {{"MIX/NOTE.TXT", "line one\nline two\n"}, {"MIX/PROG.COM", kComBytes},
                  {"MIX/RAW.DAT", std::string("a\r\n\0b\r\n", 7)}, {"MIX/SQ.TXT", "sq\nline\n"},
                  {"ALONE.TXT", "alone\n"}}},
        TextCase{"ZipTextAll", {"export", "-aa", "-o", "t.zip", "MIX.LBR"}, "t.zip",
                 {{"MIX/NOTE.TXT", "line one\nline two\n"},
                  {"MIX/PROG.COM", std::string("\xC3\x00\x01\n", 4)},
                  {"MIX/RAW.DAT", std::string("a\n\0b\n", 5)}, {"MIX/SQ.TXT", "sq\nline\n"}}},
        TextCase{"TreeText", {"export", "--text", "-o", "t/", "MIX.LBR", "ALONE.TQT"}, "",
                 {{"MIX/NOTE.TXT", "line one\nline two\n"}, {"MIX/PROG.COM", kComBytes},
                  {"MIX/RAW.DAT", std::string("a\r\n\0b\r\n", 7)}, {"MIX/SQ.TXT", "sq\nline\n"},
                  {"ALONE.TXT", "alone\n"}}},
        TextCase{"TreeTextAllSharedFolder",
                 {"export", "--text=all", "-o", "t/", "MIX.LBR", "MIX.TQT"}, "",
                 {{"MIX/NOTE.TXT", "line one\nline two\n"},
                  {"MIX/PROG.COM", std::string("\xC3\x00\x01\n", 4)},
                  {"MIX/RAW.DAT", std::string("a\n\0b\n", 5)}, {"MIX/SQ.TXT", "sq\nline\n"},
                  {"MIX.TXT", "beside\n"}}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.label; });

}  // namespace
