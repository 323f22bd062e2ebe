// Every command on every kind of malformed library, end to end: unusable
// directories (length 0, 65, 65535, cut short), files too short to hold an
// entry, a directory of 64 sectors, members that run past the file's end or
// past sector 65535, every status value, every pad count and every byte in
// a name. Each case states what each command prints, its exit status and
// what it leaves: the library and any file written, checked with the
// independent reader, and nothing written beside the folder it ran in.
//
// The expected texts follow the old program's listing and messages, with
// the mends this program made: names shown with "?" for bytes a terminal
// must not get, safe file names for extract all, a pad count above 127
// counting as none, a stamp only from a date the directory records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

const char kPrompt[] = "Number of slots (3 - 255, 0 to abort): ";
const char kNewData[] = "a new member\n";
constexpr int64_t kOldTime = 1000000000;
// Entry 0's last change in every valid library here: 1 March 1984, 13:45:30.
constexpr uint16_t kChangedDate = 2252;
constexpr uint16_t kChangedTime = 0x6DAF;

enum Command { kList, kAll, kNamed, kAdd, kDelete, kReorganize, kStamp, kCommands };
const char* const kWords[kCommands] = {"-l", "-a", "-e", "-u", "-d", "-r", "-s"};

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  char buf[512];
  va_list args;
  va_start(args, f);
  std::vsnprintf(buf, sizeof buf, f, args);
  va_end(args);
  return buf;
}

// What one run leaves behind, read after it.
struct After {
  std::string out;
  int status = -1;
  std::vector<std::string> files;  // in the folder it ran in
  std::vector<std::string> beside;  // beside that folder
  std::string library;
  int64_t mtime = 0;
  std::string work;  // the folder's path
};

struct Expect {
  std::string out;
  int status = 0;
  std::vector<std::string> files;  // the folder's names afterwards, sorted
  std::function<void(const After&)> check;  // more about what was written
};

// Runs the command and compares everything the expectation states.
void expect_run(const std::string& library, Command c, const std::string& name,
                const Expect& e) {
  SCOPED_TRACE(std::string("pamu ") + kWords[c]);
  TempDir root;
  std::string work = root / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  write_file(work + "/LIB.LBR", library);
  set_mtime(work + "/LIB.LBR", kOldTime);
  write_file(work + "/NEW.TXT", kNewData);
  std::vector<std::string> args = {kWords[c], "LIB"};
  if (c == kNamed || c == kDelete) args.push_back(name);
  if (c == kAdd) args.push_back("NEW.TXT");
  RunOptions options;
  options.cwd = work;
  if (c == kAdd || c == kReorganize) options.input = "3\n";
  RunResult r = run(pamu_path(), args, options);
  After a;
  a.out = r.out + r.err;
  a.status = r.status;
  a.files = list_dir(work);
  a.beside = list_dir(root.path());
  a.library = read_file(work + "/LIB.LBR");
  a.mtime = mtime_of(work + "/LIB.LBR");
  a.work = work;
  EXPECT_EQ(a.out, e.out);
  EXPECT_EQ(a.status, e.status);
  EXPECT_EQ(a.beside, std::vector<std::string>{"work"}) << "written beside";
  EXPECT_EQ(a.files, e.files);
  if (e.check) e.check(a);
}

// ---------------------------------------------------------------- unusable

struct Unusable {
  const char* what;
  std::string library;
  std::string opening;  // what opening it prints
  bool missing;         // shorter than an entry: add makes it anew
};
void PrintTo(const Unusable& u, std::ostream* os) { *os << u.what; }

std::string head_of(uint16_t sectors) {
  FixtureEntry head;
  head.name = std::string(11, ' ');
  head.length = sectors;
  return entry_bytes(head);
}

std::vector<Unusable> unusable_libraries() {
  std::string length0 = head_of(0) + std::string(96, '\0');
  FixtureLibrary two_sectors;
  two_sectors.directory_sectors = 2;
  std::string cut = build_library(two_sectors);
  cut.resize(128);
  return {
      {"directory length 0", length0, "LIB.LBR is not a Library.\n", false},
      {"directory length 65", head_of(65) + std::string(65 * 128 - 32, '\0'),
       "Directory error: LIB.LBR is bad or not an LBR file\n", false},
      {"directory length 65535", head_of(65535) + std::string(96, '\0'),
       "Directory error: LIB.LBR is bad or not an LBR file\n", false},
      {"directory cut short", cut, "Directory error: is LIB.LBR an LBR file?\n",
       false},
      {"a 0-byte file", "", "", true},
      {"a 31-byte file", head_of(1).substr(0, 31), "", true},
  };
}

// A library add made from nothing, holding NEW.TXT.
void expect_new_library(const After& a) {
  ReadLibrary read = read_library(a.library);
  ASSERT_TRUE(read.valid);
  EXPECT_TRUE(read.directory_crc_ok);
  EXPECT_EQ(read.head.length, 1);
  ASSERT_EQ(read.active.size(), 1u);
  EXPECT_EQ(read.active[0].entry.name, dir_form("NEW.TXT"));
  EXPECT_EQ(read.active[0].entry.index, 1);
  EXPECT_EQ(read.active[0].data, kNewData);
  EXPECT_TRUE(read.active[0].crc_ok);
}

class UnusableLibrary : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableLibrary, EveryCommandReportsItAndChangesNothing) {
  const Unusable& u = GetParam();
  const std::string not_found = "Error: LBR file: LIB.LBR, not found\n";
  const std::vector<std::string> two = {"LIB.LBR", "NEW.TXT"};
  auto unchanged = [&u](const After& a) { EXPECT_EQ(a.library, u.library); };
  Expect e[kCommands];
  for (Command c : {kList, kAll, kNamed, kDelete})
    e[c] = {u.opening + not_found, 1, two, unchanged};
  e[kReorganize] = {u.opening + "Error: cant find library\n", 1, two, unchanged};
  e[kStamp] = {u.opening + "File not found, or not a Library.\n", 1, two,
               [&u](const After& a) {
                 EXPECT_EQ(a.library, u.library);
                 EXPECT_EQ(a.mtime, kOldTime);
               }};
  if (u.missing) {
    e[kAdd] = {std::string(kPrompt) + "Adding new file NEW.TXT\n", 0, two,
               expect_new_library};
  } else {
    e[kAdd] = {u.opening, 1, two, unchanged};
  }
  for (int c = 0; c < kCommands; ++c)
    expect_run(u.library, Command(c), "M.TXT", e[c]);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, UnusableLibrary, ::testing::ValuesIn(unusable_libraries()),
    [](const ::testing::TestParamInfo<Unusable>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

// ---------------------------------------------------------------- usable

// A library that opens: a directory of `sectors` sectors, entry 1 as
// given, the others empty, then `data` behind the directory.
struct Odd {
  std::string what;
  uint16_t sectors = 1;
  FixtureEntry member;
  std::string data;  // the file's bytes behind the directory
  // the name given to extract named and delete, and how it fares
  std::string typed = "M.TXT";
  enum Lookup { kFound, kNotFound, kNoName, kFoundNoFolder } lookup = kFound;
  std::string echoed = "M.TXT";  // the typed name as the program prints it
  std::string written = "M.TXT";  // extract named's output file
  std::string shown = "M.TXT";    // the name as listed
  std::string safe = "M.TXT";     // extract all's output file
  std::string renamed;            // the name reorganize stores, 11 bytes
};

std::string library_of(const Odd& o) {
  FixtureEntry head;
  head.name = std::string(11, ' ');
  head.length = o.sectors;
  head.changed_date = kChangedDate;
  head.changed_time = kChangedTime;
  std::string bytes = entry_bytes(head) + entry_bytes(o.member);
  FixtureEntry empty;
  empty.status = 0xFF;
  empty.name = std::string(11, '\0');
  while (bytes.size() < size_t(o.sectors) * 128) bytes += entry_bytes(empty);
  bytes += o.data;
  fix_directory_crc(bytes);
  return bytes;
}

// The member's stored sectors as any reader takes them: 0x1A past the end.
std::string stored_of(const Odd& o) {
  std::string lib = library_of(o);
  size_t start = size_t(o.member.index) * 128, count = size_t(o.member.length) * 128;
  std::string s = start < lib.size() ? lib.substr(start, count) : "";
  s.resize(count, '\x1A');
  return s;
}

uint32_t size_of(const FixtureEntry& e) {
  uint32_t stored = uint32_t(e.length) * 128;
  uint32_t pad = e.pad_count > 127 ? 0 : e.pad_count;
  return stored > pad ? stored - pad : 0;
}

std::string listing(const Odd& o, const std::string& lib) {
  const FixtureEntry& m = o.member;
  bool active = m.status == 0x00;
  std::string out = "\nLibrary: LIB.LBR";
  out += "\nFilename        Bytes    Index   CRC   --- Created ---    --- Updated ---";
  out += format("\ndirectory    %8lu %8u  %04x", (unsigned long)(o.sectors * 128u), 0u,
                unsigned(parse_entry(lib, 0).crc));
  out += std::string(19, ' ') + "  03/01/84 13:45:30";
  if (active)
    out += format("\n%-12s %8lu %8u  %04x", o.shown.c_str(),
                  (unsigned long)size_of(m), unsigned(m.index), unsigned(m.crc));
  unsigned long bytes = o.sectors * 128ul + (active ? size_of(m) : 0);
  unsigned empty = o.sectors * 4u - 2 + (m.status == 0xFF ? 1 : 0);
  out += format("\n\n%7lu bytes used;%5u active entries; %5u deleted; %5u empty.\n",
                bytes, active ? 2u : 1u, m.status == 0xFE ? 1u : 0u, empty);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Entry i of the library after the run, next to entry i before it.
FixtureEntry entry_after(const After& a, int i) { return parse_entry(a.library, size_t(i) * 32); }

void expect_entries_kept(const std::string& before, const After& a, int from) {
  for (size_t at = size_t(from) * 32; at < size_t(parse_entry(before, 0).length) * 128; at += 32)
    EXPECT_EQ(entry_bytes(parse_entry(a.library, at)), entry_bytes(parse_entry(before, at)))
        << "entry " << at / 32;
}

void expect_output_file(const After& a, const std::string& file, const std::string& data) {
  EXPECT_EQ(read_file(a.work + "/" + file), data) << file;
}

void expect_usable_library(const Odd& o) {
  const std::string lib = library_of(o);
  const FixtureEntry& m = o.member;
  const bool active = m.status == 0x00;
  const std::string stored = stored_of(o);
  const std::string data = stored.substr(0, size_of(m));
  const std::vector<std::string> two = {"LIB.LBR", "NEW.TXT"};
  Expect e[kCommands];

  auto unchanged = [lib](const After& a) { EXPECT_EQ(a.library, lib); };
  e[kList] = {listing(o, lib), 0, two, unchanged};

  if (active) {
    e[kAll] = {"Extracting: " + o.safe + "\n", 0, sorted({"LIB.LBR", "NEW.TXT", o.safe}),
               [&](const After& a) {
                 EXPECT_EQ(a.library, lib);
                 expect_output_file(a, o.safe, data);
               }};
  } else {
    e[kAll] = {"", 0, two, unchanged};
  }

  bool found = active && (o.lookup == Odd::kFound || o.lookup == Odd::kFoundNoFolder);
  if (o.lookup == Odd::kNoName) {
    e[kNamed] = {"", 0, two, unchanged};
  } else if (!found) {
    e[kNamed] = {o.echoed + " not in library\n", 1, two, unchanged};
  } else if (o.lookup == Odd::kFoundNoFolder) {
    e[kNamed] = {"Extracting: " + o.echoed + "\nError: cant create " + o.echoed + "\n",
                 1, two, unchanged};
  } else {
    e[kNamed] = {"Extracting: " + o.echoed + "\n", 0,
                 sorted({"LIB.LBR", "NEW.TXT", o.written}), [&](const After& a) {
                   EXPECT_EQ(a.library, lib);
                   expect_output_file(a, o.written, data);
                 }};
  }

  // add: the first empty entry, data from the next sector boundary
  int slot = m.status == 0xFF ? 1 : 2;
  e[kAdd] = {"Adding new file NEW.TXT\n", 0, two, [&, slot](const After& a) {
               ReadLibrary read = read_library(a.library);
               ASSERT_TRUE(read.valid);
               EXPECT_TRUE(read.directory_crc_ok);
               FixtureEntry added = entry_after(a, slot);
               EXPECT_EQ(added.status, 0);
               EXPECT_EQ(added.name, dir_form("NEW.TXT"));
               EXPECT_EQ(size_t(added.index), (lib.size() + 127) / 128);
               EXPECT_EQ(a.library.substr(size_t(added.index) * 128, 13), kNewData);
               if (slot == 2) {
                 EXPECT_EQ(entry_bytes(entry_after(a, 1)), entry_bytes(m));
               }
               EXPECT_EQ(a.library.substr(128, lib.size() - 128), lib.substr(128))
                   << "the members' bytes stay";
             }};

  if (o.lookup == Odd::kNoName) {
    e[kDelete] = {"", 0, two, [&](const After& a) { expect_entries_kept(lib, a, 1); }};
  } else if (!found) {
    e[kDelete] = {o.echoed + " not in library\n", 1, two,
                  [&](const After& a) { expect_entries_kept(lib, a, 1); }};
  } else {
    e[kDelete] = {"Deleting " + o.echoed + "\n", 0, two, [&](const After& a) {
                    FixtureEntry deleted = m;
                    deleted.status = 0xFE;
                    EXPECT_EQ(entry_bytes(entry_after(a, 1)), entry_bytes(deleted));
                    expect_entries_kept(lib, a, 2);
                  }};
  }

  int free_entries = int(o.sectors) * 4 - 2 + (m.status == 0xFF ? 1 : 0);
  e[kReorganize] = {
      format("Old library has %u slots, %d free.\n", o.sectors * 4u, free_entries) +
          kPrompt + (active ? "Copying " + o.shown + "\n" : ""),
      0, two, [&](const After& a) {
        ReadLibrary read = read_library(a.library);
        ASSERT_TRUE(read.valid);
        EXPECT_TRUE(read.directory_crc_ok);
        EXPECT_EQ(read.head.length, 1);
        ASSERT_EQ(read.active.size(), active ? 1u : 0u);
        EXPECT_EQ(a.library.size(), 128 + (active ? stored.size() : 0));
        if (!active) return;
        FixtureEntry want = m;
        want.name = o.renamed;
        want.index = 1;
        want.filler = std::string(5, '\0');
        EXPECT_EQ(entry_bytes(read.active[0].entry), entry_bytes(want));
        EXPECT_EQ(read.active[0].stored, stored);
      }};

  e[kStamp] = {"Library file set to internal time and date.\n", 0, two,
               [lib](const After& a) {
                 EXPECT_EQ(a.library, lib);
                 EXPECT_EQ(a.mtime, utc_seconds(1984, 3, 1, 13, 45, 30));
               }};

  for (int c = 0; c < kCommands; ++c) expect_run(lib, Command(c), o.typed, e[c]);
}

// M.TXT: one sector of data, at sector 1 of a one-sector directory.
Odd plain(const std::string& what) {
  Odd o;
  o.what = what;
  o.member.name = dir_form("M.TXT");
  o.member.index = 1;
  o.member.length = 1;
  o.member.pad_count = 28;
  o.data = std::string(100, 'm') + std::string(28, '\x1A');
  o.member.crc = xmodem_crc(o.data);
  o.renamed = dir_form("M.TXT");
  return o;
}

// The true CRC of what the member's sectors hold as a reader takes them.
Odd with_true_crc(Odd o) {
  o.member.crc = 0;
  o.member.crc = xmodem_crc(stored_of(o));
  return o;
}

TEST(BadInput, ADirectoryOf64Sectors) {
  Odd o = plain("64 sectors");
  o.sectors = 64;
  o.member.index = 64;
  expect_usable_library(o);
}

TEST(BadInput, AMemberRunningPastTheFilesEnd) {
  Odd o = plain("past the end");
  o.member.length = 10;  // one sector in the file, nine beyond it
  o.member.pad_count = 0;
  expect_usable_library(with_true_crc(o));
}

TEST(BadInput, MembersRunningPastSector65535) {
  for (uint16_t index : {uint16_t(65535), uint16_t(60000)}) {
    SCOPED_TRACE(index);
    Odd o = plain("past 65535");
    o.member.index = index;
    o.member.length = 10000;  // index + length passes 65535
    o.member.pad_count = 5;
    expect_usable_library(with_true_crc(o));
  }
}

TEST(BadInput, APadCountLargerThanTheStoredBytes) {
  Odd o = plain("pad above the size");
  o.member.length = 0;
  o.member.pad_count = 5;
  o.data.clear();
  expect_usable_library(with_true_crc(o));
}

// A library named like the temporary library, in a folder whose name
// holds ".LBR": building the new library would empty the old one.
TEST(BadInput, ALibraryNamedLikeTheTemporaryLibraryIsNotReorganized) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "A.LBR").c_str(), 0700), 0);
  const std::string lib = library_of(plain("named like the temporary"));
  write_file(dir / "A.LBR/QO$$$$$$.TMP", lib);
  RunOptions options;
  options.cwd = dir.path();
  options.input = "3\n";
  RunResult r = run(pamu_path(), {"-r", "A.LBR\\QO$$$$$$.TMP"}, options);
  EXPECT_EQ(r.out,
            "Old library has 4 slots, 2 free.\n"
            "Error: cannot reorganize A.LBR\\QO$$$$$$.TMP: its temporary library "
            "A.LBR\\qo$$$$$$.tmp would be the library itself\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "A.LBR/QO$$$$$$.TMP"), lib);
  EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"A.LBR/QO$$$$$$.TMP"});
}

class EveryStatus : public ::testing::TestWithParam<int> {};
TEST_P(EveryStatus, OnlyStatusZeroIsAMember) {
  Odd o = plain("status");
  o.member.status = uint8_t(GetParam());
  expect_usable_library(o);
}
INSTANTIATE_TEST_SUITE_P(BadInput, EveryStatus, ::testing::Range(0, 256));

class EveryPadCount : public ::testing::TestWithParam<int> {};
TEST_P(EveryPadCount, SizesFollowThePadCount) {
  Odd o = plain("pad count");
  o.member.pad_count = uint8_t(GetParam());
  o.data.clear();
  for (int i = 0; i < 128; ++i) o.data += char('A' + i % 26);
  o.member.crc = xmodem_crc(o.data);
  expect_usable_library(o);
}
INSTANTIATE_TEST_SUITE_P(BadInput, EveryPadCount, ::testing::Range(0, 256));

// The name A, the byte, B, blanks, type TXT.
Odd named_with(uint8_t b) {
  Odd o = plain("name byte");
  std::string field = std::string("A") + char(b) + "B     TXT";
  o.member.name = field;
  char upper = (b >= 'a' && b <= 'z') ? char(b - 'a' + 'A') : char(b);
  bool printable = b >= 0x20 && b < 0x7F;
  std::string rest = std::string("A") + upper + "B.TXT";
  // listed: blanks dropped, a zero byte ends the text, others shown as "?"
  o.shown = b == 0x00 ? "A" : b == ' ' ? "AB.TXT"
            : printable ? rest : "A?B.TXT";
  // extract all: a plain name, "_" for separators and unprintable bytes
  bool separator = b == '/' || b == '\\' || b == ':';
  o.safe = b == ' ' ? "AB.TXT" : (printable && !separator) ? rest : "A_B.TXT";
  // reorganize stores the directory form of the display form
  o.renamed = b == 0x00 ? dir_form("A") : b == ' ' ? dir_form("AB.TXT")
              : b == '.' ? dir_form("A.TXT")
              : (b == '\\' || b == ':') ? dir_form("B.TXT")
              : std::string("A") + upper + "B     TXT";
  // typed for extract named and delete: the bytes themselves (a word can
  // hold no zero byte: "A", which the display form also ends at)
  o.typed = b == 0x00 ? "A" : std::string("A") + char(b) + "B.TXT";
  o.echoed = b == 0x00 ? "A" : rest;
  o.written = o.echoed;
  if (b == ':' || b == '\\' || b == '.')
    o.lookup = Odd::kNotFound;  // a drive, a folder, a second type
  else if (b == '*' || b == '?')
    o.lookup = Odd::kNoName;  // a pattern no file matches: no name at all
  else if (b == '/')
    o.lookup = Odd::kFoundNoFolder;  // found whole; there is no folder A
  return o;
}

class EveryNameByte : public ::testing::TestWithParam<int> {};
TEST_P(EveryNameByte, NamesNeverChooseAPathOrReachTheTerminal) {
  expect_usable_library(named_with(uint8_t(GetParam())));
}
INSTANTIATE_TEST_SUITE_P(BadInput, EveryNameByte, ::testing::Range(0, 256));

}  // namespace
