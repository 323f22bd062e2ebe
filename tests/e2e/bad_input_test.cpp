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
  bool missing;         // empty: add makes it anew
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
      // Shorter than an entry but not empty: no library, never replaced.
      {"a 1-byte file", "5", "LIB.LBR is not a Library.\n", false},
      {"25 bytes of text", "a text file, not a lbr.\n\n",
       "LIB.LBR is not a Library.\n", false},
      {"a 31-byte file", head_of(1).substr(0, 31), "LIB.LBR is not a Library.\n",
       false},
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
  std::string data;             // the file's bytes behind the directory
  std::string typed = "M.TXT";  // the name given to extract named and delete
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

// What each command makes of one such library, written out row by row.
struct Listed {
  std::string shown;  // the member's name as listed; "" for no member line
  uint32_t bytes;     // its size, as listed and as extract writes it
  uint32_t used;      // the last line's counts
  unsigned active, deleted, empty;
};
struct Wrote {
  std::string out;
  int status;
  std::string file;  // the file written with the member's bytes; "" for none
};
struct Deleted {
  std::string out;
  int status;
  bool marked;  // entry 1 becomes deleted; else every entry stays
};
struct Reorganized {
  unsigned slots, free;  // the first line's counts
  std::string copied;    // the "Copying" line; "" when nothing is copied
  std::string renamed;   // the name stored for the member copied
  // The message that refuses the library, before the prompt, leaving it
  // as it is; "" when it is reorganized.
  std::string refused = "";
};
struct Outcome {
  Listed list;
  Wrote all;    // extract all
  Wrote named;  // extract named, for the typed name
  int add_slot;  // the entry add fills
  Deleted del;   // for the typed name
  Reorganized reorg;
};

std::string listing(const Odd& o, const std::string& lib, const Listed& l) {
  std::string out = "\nLibrary: LIB.LBR";
  out += "\nFilename        Bytes    Index   CRC   --- Created ---    --- Updated ---";
  out += format("\ndirectory    %8lu %8u  %04x", (unsigned long)(o.sectors * 128u), 0u,
                unsigned(parse_entry(lib, 0).crc));
  out += std::string(19, ' ') + "  03/01/84 13:45:30";
  if (!l.shown.empty())
    out += format("\n%-12s %8lu %8u  %04x", l.shown.c_str(), (unsigned long)l.bytes,
                  unsigned(o.member.index), unsigned(o.member.crc));
  out += format("\n\n%7lu bytes used;%5u active entries; %5u deleted; %5u empty.\n",
                (unsigned long)l.used, l.active, l.deleted, l.empty);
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

// Runs every command on the library and holds each to the row's outcome.
void expect_usable_library(const Odd& o, const Outcome& w) {
  SCOPED_TRACE(o.what);
  const std::string lib = library_of(o);
  const FixtureEntry& m = o.member;
  const std::string stored = stored_of(o);
  const std::string data = stored.substr(0, w.list.bytes);
  const std::vector<std::string> two = {"LIB.LBR", "NEW.TXT"};
  auto files_with = [&two](const std::string& file) {
    return file.empty() ? two : sorted({"LIB.LBR", "NEW.TXT", file});
  };
  auto wrote = [&](const Wrote& r) {
    return Expect{r.out, r.status, files_with(r.file), [&lib, &data, &r](const After& a) {
                    EXPECT_EQ(a.library, lib);
                    if (!r.file.empty()) expect_output_file(a, r.file, data);
                  }};
  };
  Expect e[kCommands];

  e[kList] = {listing(o, lib, w.list), 0, two,
              [&lib](const After& a) { EXPECT_EQ(a.library, lib); }};
  e[kAll] = wrote(w.all);
  e[kNamed] = wrote(w.named);

  // add: the entry named, data from the next sector boundary
  e[kAdd] = {"Adding new file NEW.TXT\n", 0, two, [&](const After& a) {
               ReadLibrary read = read_library(a.library);
               ASSERT_TRUE(read.valid);
               EXPECT_TRUE(read.directory_crc_ok);
               FixtureEntry added = entry_after(a, w.add_slot);
               EXPECT_EQ(added.status, 0);
               EXPECT_EQ(added.name, dir_form("NEW.TXT"));
               EXPECT_EQ(size_t(added.index), (lib.size() + 127) / 128);
               EXPECT_EQ(a.library.substr(size_t(added.index) * 128, 13), kNewData);
               if (w.add_slot == 2) {
                 EXPECT_EQ(entry_bytes(entry_after(a, 1)), entry_bytes(m));
               }
               EXPECT_EQ(a.library.substr(128, lib.size() - 128), lib.substr(128))
                   << "the members' bytes stay";
             }};

  e[kDelete] = {w.del.out, w.del.status, two, [&](const After& a) {
                  if (!w.del.marked) return expect_entries_kept(lib, a, 1);
                  FixtureEntry deleted = m;
                  deleted.status = 0xFE;
                  EXPECT_EQ(entry_bytes(entry_after(a, 1)), entry_bytes(deleted));
                  expect_entries_kept(lib, a, 2);
                }};

  const bool copies = !w.reorg.copied.empty();
  const std::string head =
      format("Old library has %u slots, %u free.\n", w.reorg.slots, w.reorg.free);
  if (!w.reorg.refused.empty())
    e[kReorganize] = {head + w.reorg.refused, 1, two,
                      [&lib](const After& a) { EXPECT_EQ(a.library, lib); }};
  else
  e[kReorganize] = {
      head + kPrompt + w.reorg.copied,
      0, two, [&](const After& a) {
        ReadLibrary read = read_library(a.library);
        ASSERT_TRUE(read.valid);
        EXPECT_TRUE(read.directory_crc_ok);
        EXPECT_EQ(read.head.length, 1);
        ASSERT_EQ(read.active.size(), copies ? 1u : 0u);
        EXPECT_EQ(a.library.size(), 128 + (copies ? stored.size() : 0));
        if (!copies) return;
        FixtureEntry want = m;
        want.name = w.reorg.renamed;
        want.index = 1;
        want.filler = std::string(5, '\0');
        EXPECT_EQ(entry_bytes(read.active[0].entry), entry_bytes(want));
        EXPECT_EQ(read.active[0].stored, stored);
      }};

  e[kStamp] = {"Library file set to internal time and date.\n", 0, two,
               [&lib](const After& a) {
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
  return o;
}

// The true CRC of what the member's sectors hold as a reader takes them.
Odd with_true_crc(Odd o) {
  o.member.crc = 0;
  o.member.crc = xmodem_crc(stored_of(o));
  return o;
}

// M.TXT active and found by its name, with `bytes` bytes in a library of
// `used` bytes and one directory sector.
Outcome active_m_txt(uint32_t bytes, uint32_t used) {
  return {{"M.TXT", bytes, used, 2, 0, 2},
          {"Extracting: M.TXT\n", 0, "M.TXT"},
          {"Extracting: M.TXT\n", 0, "M.TXT"},
          2,
          {"Deleting M.TXT\n", 0, true},
          {4, 2, "Copying M.TXT\n", "M       TXT"}};
}

// M.TXT as above, its sectors running past the end of the file: extracted
// as the old program extracted it, then warned of; never reorganized.
Outcome cut_m_txt(uint32_t bytes, uint32_t used) {
  Outcome w = active_m_txt(bytes, used);
  const std::string warned =
      "Extracting: M.TXT\n"
      "            ^ Warning: M.TXT runs past the end of the library.  File is "
      "incomplete.\a\n";
  w.all = {warned, 1, "M.TXT"};
  w.named = {warned, 1, "M.TXT"};
  w.reorg.copied = "";
  w.reorg.refused =
      "Error: cannot reorganize LIB.LBR: member M.TXT runs past the end of the "
      "library\n";
  return w;
}

TEST(BadInput, ADirectoryOf64Sectors) {
  Odd o = plain("64 sectors");
  o.sectors = 64;
  o.member.index = 64;
  expect_usable_library(o, {{"M.TXT", 100, 8292, 2, 0, 254},
                            {"Extracting: M.TXT\n", 0, "M.TXT"},
                            {"Extracting: M.TXT\n", 0, "M.TXT"},
                            2,
                            {"Deleting M.TXT\n", 0, true},
                            {256, 254, "Copying M.TXT\n", "M       TXT"}});
}

// Listed and extracted whole, the sectors past the end read as 0x1A, with
// a warning; not reorganized.
TEST(BadInput, AMemberRunningPastTheFilesEnd) {
  Odd o = plain("past the end");
  o.member.length = 10;  // one sector in the file, nine beyond it
  o.member.pad_count = 0;
  expect_usable_library(with_true_crc(o), cut_m_txt(1280, 1408));
}

TEST(BadInput, MembersRunningPastSector65535) {
  for (uint16_t index : {uint16_t(65535), uint16_t(60000)}) {
    SCOPED_TRACE(index);
    Odd o = plain("past 65535");
    o.member.index = index;
    o.member.length = 10000;  // index + length passes 65535
    o.member.pad_count = 5;
    expect_usable_library(with_true_crc(o), cut_m_txt(1279995, 1280123));
  }
}

TEST(BadInput, APadCountLargerThanTheStoredBytes) {
  Odd o = plain("pad above the size");
  o.member.length = 0;
  o.member.pad_count = 5;
  o.data.clear();
  expect_usable_library(with_true_crc(o), active_m_txt(0, 128));
}

// A library named like the temporary library of older versions, in a
// folder whose name holds ".LBR". The library's type comes from the last
// part of its name, so it has the type .TMP and is refused.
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
            "pamu:\tError- illegal filetype for library file.\n"
            "\tIf a filetype is supplied, it must be \".LBR\".\n"
            "\tIf no filetype is supplied, \".LBR\" is assumed.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "A.LBR/QO$$$$$$.TMP"), lib);
  EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"A.LBR/QO$$$$$$.TMP"});
}

// ------------------------------------------------- every value of one byte

// A row of a sweep over one byte: the values it covers, each a range of
// first to last, and what the commands make of the library with any of them.
struct ByteRow {
  const char* what;
  std::vector<std::pair<int, int>> values;
  Outcome outcome;
  std::string typed = "M.TXT";
};

// The one row that holds the value; a failure unless there is exactly one.
template <size_t N>
const ByteRow* row_for(const ByteRow (&rows)[N], int value) {
  const ByteRow* found = nullptr;
  for (const ByteRow& row : rows)
    for (const auto& range : row.values)
      if (value >= range.first && value <= range.second) {
        EXPECT_EQ(found, nullptr) << "in the rows \"" << found->what << "\" and \""
                                  << row.what << "\"";
        found = &row;
      }
  EXPECT_NE(found, nullptr) << "in no row";
  return found;
}

std::string hex_name(const ::testing::TestParamInfo<int>& info) {
  return format("0x%02X", unsigned(info.param));
}

const ByteRow kStatusRows[] = {
    {"status 0x00 is a member", {{0x00, 0x00}}, active_m_txt(100, 228)},
    {"status 0xFE is a deleted entry",
     {{0xFE, 0xFE}},
     {{"", 0, 128, 1, 1, 2},
      {"", 0, ""},
      {"M.TXT not in library\n", 1, ""},
      2,
      {"M.TXT not in library\n", 1, false},
      {4, 2, "", ""}}},
    {"status 0xFF is an empty entry, the one add takes",
     {{0xFF, 0xFF}},
     {{"", 0, 128, 1, 0, 3},
      {"", 0, ""},
      {"M.TXT not in library\n", 1, ""},
      1,
      {"M.TXT not in library\n", 1, false},
      {4, 3, "", ""}}},
    {"any other status is counted nowhere",
     {{0x01, 0xFD}},
     {{"", 0, 128, 1, 0, 2},
      {"", 0, ""},
      {"M.TXT not in library\n", 1, ""},
      2,
      {"M.TXT not in library\n", 1, false},
      {4, 2, "", ""}}},
};

class EveryStatus : public ::testing::TestWithParam<int> {};
TEST_P(EveryStatus, OnlyStatusZeroIsAMember) {
  const ByteRow* row = row_for(kStatusRows, GetParam());
  ASSERT_NE(row, nullptr);
  Odd o = plain(row->what);
  o.member.status = uint8_t(GetParam());
  expect_usable_library(o, row->outcome);
}
INSTANTIATE_TEST_SUITE_P(BadInput, EveryStatus, ::testing::Range(0, 256), hex_name);

// 128 bytes A to Z over and over, in the one sector of M.TXT.
struct PadRow {
  const char* what;
  int first, last;
  uint32_t (*bytes)(int pad);  // M.TXT's size for the pad count
};
const PadRow kPadRows[] = {
    {"a pad count up to 127 is taken off the sector", 0, 127,
     [](int pad) { return uint32_t(128 - pad); }},
    {"a pad count above 127 counts as none", 128, 255, [](int) { return 128u; }},
};

class EveryPadCount : public ::testing::TestWithParam<int> {};
TEST_P(EveryPadCount, SizesFollowThePadCount) {
  const int pad = GetParam();
  for (const PadRow& row : kPadRows) {
    if (pad < row.first || pad > row.last) continue;
    Odd o = plain(row.what);
    o.member.pad_count = uint8_t(pad);
    o.data.clear();
    for (int i = 0; i < 128; ++i) o.data += char('A' + i % 26);
    o.member.crc = xmodem_crc(o.data);
    expect_usable_library(o, active_m_txt(row.bytes(pad), 128 + row.bytes(pad)));
    return;
  }
  ADD_FAILURE() << "pad count " << pad << " is in no row";
}
INSTANTIATE_TEST_SUITE_P(BadInput, EveryPadCount, ::testing::Range(0, 256), hex_name);

// The member's name is A, the byte, B, blanks, type TXT. In the rows' texts
// '#' stands for the byte and '^' for its capital.
const ByteRow kNameByteRows[] = {
    {"a zero byte ends the name",
     {{0x00, 0x00}},
     {{"A", 100, 228, 2, 0, 2},
      {"Extracting: A_B.TXT\n", 0, "A_B.TXT"},
      {"Extracting: A\n", 0, "A"},
      2,
      {"Deleting A\n", 0, true},
      {4, 2, "Copying A\n", "A          "}},
     // a word can hold no zero byte: A, where the display form also ends
     "A"},
    {"a blank is dropped",
     {{' ', ' '}},
     {{"AB.TXT", 100, 228, 2, 0, 2},
      {"Extracting: AB.TXT\n", 0, "AB.TXT"},
      {"Extracting: A B.TXT\n", 0, "A B.TXT"},
      2,
      {"Deleting A B.TXT\n", 0, true},
      {4, 2, "Copying AB.TXT\n", "AB      TXT"}},
     "A B.TXT"},
    {"a small letter is shown and stored as a capital",
     {{'a', 'z'}},
     {{"A^B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A^B.TXT\n", 0, "A^B.TXT"},
      {"Extracting: A^B.TXT\n", 0, "A^B.TXT"},
      2,
      {"Deleting A^B.TXT\n", 0, true},
      {4, 2, "Copying A^B.TXT\n", "A^B     TXT"}},
     "A#B.TXT"},
    {"a dot typed starts a second type: not found; reorganize keeps A.TXT",
     {{'.', '.'}},
     {{"A.B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A.B.TXT\n", 0, "A.B.TXT"},
      {"A.B.TXT not in library\n", 1, ""},
      2,
      {"A.B.TXT not in library\n", 1, false},
      {4, 2, "Copying A.B.TXT\n", "A       TXT"}},
     "A.B.TXT"},
    {"a slash is found whole, but there is no folder A to extract into",
     {{'/', '/'}},
     {{"A/B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A_B.TXT\n", 0, "A_B.TXT"},
      {"Extracting: A/B.TXT\nError: cant create A/B.TXT\n", 1, ""},
      2,
      {"Deleting A/B.TXT\n", 0, true},
      {4, 2, "Copying A/B.TXT\n", "A/B     TXT"}},
     "A/B.TXT"},
    {"a backslash or colon typed ends a folder or drive: not found; reorganize keeps B.TXT",
     {{'\\', '\\'}, {':', ':'}},
     {{"A#B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A_B.TXT\n", 0, "A_B.TXT"},
      {"A#B.TXT not in library\n", 1, ""},
      2,
      {"A#B.TXT not in library\n", 1, false},
      {4, 2, "Copying A#B.TXT\n", "B       TXT"}},
     "A#B.TXT"},
    {"a star or question mark typed is a pattern no file matches: no name at all",
     {{'*', '*'}, {'?', '?'}},
     {{"A#B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A#B.TXT\n", 0, "A#B.TXT"},
      {"", 0, ""},
      2,
      {"", 0, false},
      {4, 2, "Copying A#B.TXT\n", "A#B     TXT"}},
     "A#B.TXT"},
    {"any other printable byte is a plain character",
     {{0x21, 0x29}, {0x2B, 0x2D}, {0x30, 0x39}, {0x3B, 0x3E}, {0x40, 0x5B}, {0x5D, 0x60},
      {0x7B, 0x7E}},
     {{"A#B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A#B.TXT\n", 0, "A#B.TXT"},
      {"Extracting: A#B.TXT\n", 0, "A#B.TXT"},
      2,
      {"Deleting A#B.TXT\n", 0, true},
      {4, 2, "Copying A#B.TXT\n", "A#B     TXT"}},
     "A#B.TXT"},
    {"an unprintable byte is listed as ? and extracted as _",
     {{0x01, 0x1F}, {0x7F, 0xFF}},
     {{"A?B.TXT", 100, 228, 2, 0, 2},
      {"Extracting: A_B.TXT\n", 0, "A_B.TXT"},
      {"Extracting: A#B.TXT\n", 0, "A#B.TXT"},
      2,
      {"Deleting A#B.TXT\n", 0, true},
      {4, 2, "Copying A?B.TXT\n", "A#B     TXT"}},
     "A#B.TXT"},
};

// A row's text for one byte: '#' the byte, '^' its capital.
std::string for_byte(std::string text, uint8_t b) {
  char capital = (b >= 'a' && b <= 'z') ? char(b - 'a' + 'A') : char(b);
  for (char& c : text) {
    if (c == '#') c = char(b);
    else if (c == '^') c = capital;
  }
  return text;
}

Outcome for_byte(Outcome w, uint8_t b) {
  for (std::string* text : {&w.list.shown, &w.all.out, &w.all.file, &w.named.out,
                            &w.named.file, &w.del.out, &w.reorg.copied, &w.reorg.renamed})
    *text = for_byte(*text, b);
  return w;
}

class EveryNameByte : public ::testing::TestWithParam<int> {};
TEST_P(EveryNameByte, NamesNeverChooseAPathOrReachTheTerminal) {
  const uint8_t b = uint8_t(GetParam());
  const ByteRow* row = row_for(kNameByteRows, b);
  ASSERT_NE(row, nullptr);
  Odd o = plain(row->what);
  o.member.name = std::string("A") + char(b) + "B     TXT";
  o.typed = for_byte(row->typed, b);
  expect_usable_library(o, for_byte(row->outcome, b));
}
INSTANTIATE_TEST_SUITE_P(BadInput, EveryNameByte, ::testing::Range(0, 256), hex_name);

}  // namespace
