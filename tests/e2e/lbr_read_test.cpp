// The reading commands of lbr end to end: list, cat, test, extract and
// expand, each case a command run in a fresh folder holding the files it
// needs, with the exact bytes it must print, its exit status, and every
// file the folder holds afterwards. The libraries and squeezed files are
// made by the test support's own writers; the expected facts are read from
// them with the support's own reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

// A sentinel for File::mtime. The runner skips the time check when it sees -1, so a row that
// leaves the field out says nothing about the file's time, and a real time of -1 (one second
// before 1970) could not be asked for.
constexpr int64_t kAnyTime = -1;

// A file in the case's folder; a path ending in "/" is a folder.
struct File {
  // Relative to the case's folder. Given entries are made in the order they are listed, with a
  // plain mkdir for a folder, so a folder has to stand before the files in it, as "old.v2/" does
  // before "old.v2/GOOD.LBR".
  std::string path;
  std::string bytes;
  int64_t mtime = kAnyTime;  // checked when not kAnyTime
};

// One run of lbr and all that must come of it. The table in cases() fills this by position, so the
// order of the fields is part of every row: moving or inserting one shifts the values after it,
// and since out and err are both strings a swap of those would still compile.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  std::string label;
  std::vector<std::string> args;
  std::vector<File> given;
  // Compared whole with what the run printed, not searched for a part. One more blank or line
  // break in the program's output fails the row.
  std::string out;
  std::string err;
  int status = 0;
  // Files that are new or changed afterwards; every given file not named
  // here must be there unchanged, and nothing else.
  std::vector<File> after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be described by a dump of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// The messages write a CRC with four upper-case digits, so 0x34 comes out as "0x0034". That is six
// characters and the closing zero, within the 8 of the buffer.
std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// Low byte first: bytes 34 12 give 0x1234. Each char goes through uint8_t first, because where
// char is signed a byte such as 0x90 would turn negative and fill the high bits of the result. The
// caller must keep at + 1 inside the string.
uint16_t get16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

// Packs a DOS date word: years since 1980 from bit 9, month from bit 5, day in the low five bits.
// 1986-03-04 gives 6 << 9 | 3 << 5 | 4 = 3072 + 96 + 4 = 0x0C64. Nothing is checked, so the year
// has to lie from 1980 to 2107.
uint16_t dos_date(int year, int month, int day) {
  return uint16_t((year - 1980) << 9 | month << 5 | day);
}

// ---- the files -----------------------------------------------------------

const std::string kHello = "Hello, world\n";
// 38 bytes in all. The blank after \x90 also ends the hex escape, which would otherwise go on for
// as long as hex digits follow. ListSqueezedFileThatIsNoLibrary pads this length with six blanks
// written out by hand, which fits the 8-wide column only while the length has two digits.
const std::string kNotes = "Some notes\n\x90 with a byte 0x90 in them\n";
// The same moment as kNotesTime and as the "1986-03-04T05:06:08" written out in the listings and
// the JSON, so these change together. The seconds are even because a DOS time word counts them in
// steps of two.
const SqueezeDate kNotesDate{dos_date(1986, 3, 4), uint16_t(time_word(5, 6, 8))};

// 300 bytes that run through every byte value: 7 is odd, so i * 7 modulo 256 repeats only after
// 256 steps (i = 37 gives 259, stored as 3). The length is no multiple of 128 on purpose of the
// figures: it fills three sectors and leaves 384 - 300 = 84 bytes of pad.
std::string data_bytes() {
  std::string s;
  for (int i = 0; i < 300; ++i) s += char((i * 7) & 0xFF);
  return s;
}

// The name and date inside the squeezed data are what extract and expand give the file they write.
// Its length is asked for wherever a listing shows it, through notes_size(), and not written down
// as a number.
std::string notes_squeezed() { return squeezed("notes.txt", kNotes, kNotesDate); }

// Takes the name as people write it ("HELLO.TXT") and lets dir_form turn it into the directory's
// form. No dates are set, which the listings show as "-". For a name that must reach the directory
// byte for byte, use named().
FixtureMember member(const std::string& display, const std::string& data) {
  FixtureMember m;
  m.name = dir_form(display);
  m.data = data;
  return m;
}

// The library most cases start from. The directory's own entry is slot 0 and the members follow as
// slots 1 to 3, so its one sector of four entries is full ("0 free of 4 entries"). Slots, sector
// numbers and offsets in the helpers below rest on this order: a new first member would move
// HELLO.TXT away from byte 128.
FixtureLibrary good_layout() {
  FixtureLibrary layout;
  FixtureMember hello = member("HELLO.TXT", kHello);
  hello.created_date = day_number(1990, 1, 2);
  hello.created_time = time_word(3, 4, 6);
  hello.changed_date = day_number(1991, 5, 6);
  hello.changed_time = time_word(7, 8, 10);
  // Has a created date but no changed one, so the cases see both sources of a file's time:
  // HELLO.TXT is written with its changed date (kHelloTime), this one with its created date
  // (kDataTime).
  FixtureMember data = member("DATA.BIN", data_bytes());
  data.created_date = day_number(1985, 7, 4);
  data.created_time = time_word(12, 0, 0);
  layout.members = {hello, member("NOTES.TQT", notes_squeezed()), data};
  return layout;
}

std::string good() { return build_library(good_layout()); }

// HELLO.TXT's first byte changed after its CRC was made.
std::string bad() {
  // Built whole and damaged afterwards, so the entry keeps the CRC of the undamaged bytes.
  std::string lib = good();
  // The directory takes sector 0, so byte 128 is the first of HELLO.TXT. 'H' (0x48) with its
  // lowest bit flipped is 'I' (0x49), which is why the cat case expects "Iello, world".
  lib[128] = char(lib[128] ^ 1);
  return lib;
}

// An entry is 32 bytes with its CRC at byte 16, low byte first. Slot 0 is the directory itself, so
// stored_crc(lib, 0) is the directory's CRC and slot 1 starts the members.
uint16_t stored_crc(const std::string& lib, int slot) { return get16(lib, size_t(slot) * 32 + 16); }
// A member's CRC covers its whole sectors, filler included, not just the bytes of its data. For
// HELLO.TXT that is bytes 128 to 255, though the text ends after 13 of them.
uint16_t sector_crc(const std::string& lib, size_t sector, size_t count) {
  return xmodem_crc(lib.substr(sector * 128, count * 128));
}

// GOOD.LBR with a directory CRC that does not match.
std::string bad_directory() {
  std::string lib = good();
  // The two bytes of the directory entry's CRC, low byte first, giving the 0x1234 that
  // bad_directory_problem() names. The real CRC has to be another value for the case to mean
  // anything.
  lib[16] = 0x34;
  lib[17] = 0x12;
  return lib;
}

// Sixty lines with sixty different numbers, as 101 is a prime: 0, 37, 74, 10 and so on. The text
// must squeeze to more than 128 bytes, or the cut in cut_squeeze() would take nothing off and the
// member would be whole.
std::string cut_text() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i * 37 % 101) + " of it\n";
  return text;
}

// A squeezed member cut off after its first sector: no end code.
std::string cut_squeeze() { return squeezed("cut.txt", cut_text()).substr(0, 128); }

// The library is built over data that is already cut, so the member's CRC agrees with its stored
// bytes and the damage shows only on decoding. This is why extract --raw takes CUT.TQT out with
// status 0 while plain extract refuses it. HELLO.TXT behind it shows that the run goes on past the
// damage.
std::string damaged() {
  FixtureLibrary layout;
  layout.members = {member("CUT.TQT", cut_squeeze()), member("HELLO.TXT", kHello)};
  return build_library(layout);
}

// Unlike member(), puts the name field in as it stands: 11 characters, eight for the name and
// three for the type, filled with blanks. This lets a case store names that no one would type,
// such as one with a slash or a control byte.
FixtureMember named(const std::string& field, const std::string& data) {
  FixtureMember m;
  m.name = field;
  m.data = data;
  return m;
}

// Seven members whose names cannot be used as they are: three in the directory entry itself, four
// inside the squeezed data. The JSON case picks members by their place in this list (1 is EVIL, 6
// is BELL), so new ones belong at the end.
std::string hostile() {
  FixtureLibrary layout;
  // Seven members and the directory's own entry make eight, and a sector holds four.
  layout.directory_sectors = 2;
  // The literal "\x01" "EVIL" is in two pieces because E is a hex digit: written as one it would
  // be read as the escape \x01E.
  layout.members = {
      named("A/B     TXT", "ab\n"),
      named("\x01" "EVIL   TXT", "evil\n"),
      named(".HIDDEN    ", "hidden\n"),
      named("ROOT    TQT", squeezed("/etc/passwd", "root\n")),
      named("UP      TQT", squeezed("../../x.txt", "up\n")),
      named("BLANK   TQT", squeezed("   ", "blank\n")),
      named("BELL    TQT", squeezed("ok\x07.txt", "bell\n")),
  };
  return build_library(layout);
}

// One member of one sector, the file cut by its last byte: `tail` is the
// byte cut off (0x1A, the filler, or a byte of the member's own).
std::string one_sector_cut(char tail) {
  FixtureLibrary layout;
  // 127 letters and the tail fill the sector exactly, so there is no pad, and the tail is itself a
  // byte of the member that its CRC covers.
  layout.members = {member("ONE.TXT", std::string(127, 'x') + tail)};
  std::string lib = build_library(layout);
  // Leaves 255 bytes: the directory's 128 and 127 of the member. With a 0x1A tail the missing byte
  // can be filled in and the CRC then fits, so the cases expect a trimmed but good library. With
  // 'y' the filled-in byte gives another CRC, and the member counts as cut short.
  return lib.substr(0, lib.size() - 1);
}

// A member whose original name carries CP/M's archive bit on its type's
// last letter.
const std::string kAttributed = "COMMONLZ.LI\xC2";
// 'B' is 0x42, and with its top bit set 0xC2. The cases expect the bit gone from the written name,
// COMMONLZ.LIB, and kept in the JSON as "archived" and in original_name_hex. The entry's own name,
// COMMONLZ.LZB, differs so that it is plain which of the two a message shows.
std::string attributed() {
  FixtureLibrary layout;
  layout.members = {member("COMMONLZ.LZB", squeezed(kAttributed, "lib\n"))};
  return build_library(layout);
}

// A lone compressed file's long listing, from its bytes.
std::string notes_long() {
  // The three lines come to under 170 bytes. snprintf would cut a longer text without a word, so
  // the buffer has to grow with any line added here.
  char line[200];
  std::snprintf(line, sizeof line,
                "   bytes   stored  method      date                 name\n"
                "%8zu %8zu  squeeze     1986-03-04T05:06:08  notes.txt  [checksum only]\n"
                "a squeezed file, not a library\n",
                kNotes.size(), notes_squeezed().size());
  // The sizes are taken from the data while the date and the name are written out in the format,
  // so these two must follow kNotesDate and the name given in notes_squeezed().
  return line;
}

// The member has the name of the file the library is stored in, so extracting it in the same
// folder aims at the very file being read. The case gives -f as well, to show that force does not
// lift this rule.
std::string self() {
  FixtureLibrary layout;
  layout.members = {member("SELF.LBR", "x\n")};
  return build_library(layout);
}

// The entries have different names but expand to the same one, so the clash appears only once the
// squeezed headers are read. The different contents, "one" and "two", show which member's bytes
// ended up in which file.
std::string twice() {
  FixtureLibrary layout;
  layout.members = {member("A.TQT", squeezed("same.txt", "one\n")),
                    member("B.TQT", squeezed("same.txt", "two\n"))};
  return build_library(layout);
}

// Entry 0 claims two directory sectors; the file ends at byte 200.
std::string cut_directory() {
  // Two sectors need 256 bytes. 200 is enough to hold the first entry with its claim but not all
  // that it claims, so the file passes as a library and is then reported as a damaged one instead
  // of as something else.
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  return build_library(layout).substr(0, 200);
}

// A first entry that is no directory entry: status 0xE5.
std::string not_a_library() {
  // Exactly one entry long, so the file gets past the length test that README.TXT (5 bytes) fails
  // and is turned down for what the entry says.
  std::string s(32, '\0');
  s[0] = char(0xE5);
  s[14] = 1;
  return s;
}

// A first entry that is a directory's but for its length: 100 sectors.
std::string directory_too_long() {
  std::string s(128, '\0');
  // Bytes 1 to 11 are the name field, blank in a directory's own entry, and the status at byte 0
  // stays zero. The length at byte 14 is then the one thing wrong, and the message can name it.
  for (int i = 1; i <= 11; ++i) s[size_t(i)] = ' ';
  s[14] = 100;
  return s;
}

// ---- members that share sectors, paths a terminal would act on ----------

const std::string kBombText = "the same bytes, once per entry\n";

// A library of that many members, M1.TQT to Mn.TQT, every entry over the
// sectors of the first: one squeezed member written out once per entry.
std::string overlap_bomb(int members) {
  FixtureLibrary layout;
  // The members and the directory's own entry are members + 1 entries, rounded up to sectors of
  // four: 6 members give 10 / 4 = 2, and 255 give 259 / 4 = 64, the most that lbr accepts.
  layout.directory_sectors = (members + 4) / 4;
  layout.members = {member("M1.TQT", squeezed("bomb.txt", kBombText))};
  std::string lib = build_library(layout);
  // Slot 1, the one real member. Copying its entry carries over the index, length, CRC and pad, so
  // every copy is sound taken alone and sharing sectors is the only thing to report.
  FixtureEntry first = parse_entry(lib, 32);
  for (int i = 2; i <= members; ++i) {
    FixtureEntry e = first;
    e.name = dir_form("M" + std::to_string(i) + ".TQT");
    // Slot i starts at byte i * 32. The slots written here are the unused ones that
    // directory_sectors made room for, so the library keeps its size.
    lib.replace(size_t(i) * 32, 32, entry_bytes(e));
  }
  // Has to come after the last entry is changed, since the directory's CRC covers them all. A
  // stale one would add a problem of its own to the ones the cases count.
  fix_directory_crc(lib);
  return lib;
}

// HELLO.TXT, then DIR.BIN: an entry over the directory's own sector.
std::string in_directory() {
  FixtureLibrary layout;
  layout.members = {member("HELLO.TXT", kHello)};
  std::string lib = build_library(layout);
  FixtureEntry e;
  e.name = dir_form("DIR.BIN");
  // Index 0 with a length of one sector is the directory's own sector.
  e.index = 0;
  e.length = 1;
  // Byte 64 is slot 2, the first free one after the directory and HELLO.TXT.
  lib.replace(64, 32, entry_bytes(e));
  fix_directory_crc(lib);
  return lib;
}

// GOOD.LBR with the CRC of the members in these slots not recorded.
std::string without_crcs(std::string lib, const std::vector<int>& slots) {
  // A CRC field of zero is what the cases see told as "not recorded". Slots count as in
  // stored_crc(): 1 is the first member. The library is passed by value, so the caller's copy
  // stays as it was.
  for (int slot : slots) lib.replace(size_t(slot) * 32 + 16, 2, std::string(2, '\0'));
  // The entries have changed, so the directory's CRC must be made anew. Otherwise each case would
  // also report the directory.
  fix_directory_crc(lib);
  return lib;
}
// HELLO.TXT and NOTES.TQT lose their CRC and DATA.BIN keeps it, which gives one member for each
// answer: stored bytes with no guard, squeezed data guarded by its checksum, and a member with a
// CRC.
std::string good_without_crcs() { return without_crcs(good(), {1, 2}); }

// Holds the terminal sequences for red text and for a window title. Octal escapes end after three
// digits at the latest, so the characters that follow cannot be drawn into them.
const std::string kEscaping = "A\033[31mRED\033]0;pwned\007.LBR";
// What must be printed instead: the control bytes 0x1B and 0x07 as a backslash, x and two
// upper-case digits, with the rest of the path untouched.
const std::string kEscapingShown = "A\\x1B[31mRED\\x1B]0;pwned\\x07.LBR";
// 0xFF and 0xFE occur nowhere in valid UTF-8. The cases set this beside "caf\xC3\xA9.LBR", whose
// bytes are valid and printable and so reach the terminal unescaped.
const std::string kNotUtf8 = "U\xff\xfe.LBR";
const std::string kNotUtf8Shown = "U\\xFF\\xFE.LBR";

// A whole library as one squeezed file. list, test and extract must look through the squeezing and
// act on the members inside, while expand writes out GOOD.LBR, the name held in it.
std::string squeezed_library() { return squeezed("GOOD.LBR", good()); }

std::string tool() { return LBR_PATH; }

// ---- expected text ---------------------------------------------------------

std::string pad_right(const std::string& s, size_t width) {
  // A text that is already as wide is returned whole, never cut. The test has to come first: width
  // - s.size() is unsigned and would wrap to a huge count for a longer text.
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string pad_left(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// One line of the plain listing, such as "      13  HELLO.TXT": the size right-aligned in 8
// columns, two blanks, the name.
std::string short_line(size_t size, const std::string& name) {
  return pad_left(std::to_string(size), 8) + "  " + name + "\n";
}

// size, sectors, index, pad, CRC, created, changed, what --text makes of
// it, name.
std::string long_line(size_t size, size_t sectors, size_t index, size_t pad,
                      const std::string& crc, const std::string& created,
                      const std::string& changed, const std::string& text,
                      const std::string& name) {
  // The widths follow the heading in good_long(): 12 is the length of "not recorded" and 19 that
  // of a date such as 1990-01-02T03:04:06. The line is left without its line break, because a
  // squeezed member has more to come after its name.
  return pad_left(std::to_string(size), 8) + " " + pad_left(std::to_string(sectors), 6) +
         " " + pad_left(std::to_string(index), 6) + " " + pad_left(std::to_string(pad), 4) +
         "  " + pad_right(crc, 12) + "  " + pad_right(created, 19) + "  " +
         pad_right(changed, 19) + "  " + pad_right(text, 4) + "  " + name;
}

size_t notes_size() { return notes_squeezed().size(); }
// Rounds up, as a part-filled sector still takes a whole one: 128 bytes need one sector, 129 need
// two.
size_t notes_sectors() { return (notes_size() + 127) / 128; }

// A squeezed member shows the name it expands to, beside its stored size.
std::string good_names() {
  // The sizes 13 and 300 are the lengths of kHello and data_bytes(), and must follow them.
  return short_line(13, "HELLO.TXT") + short_line(notes_size(), "notes.txt") +
         short_line(300, "DATA.BIN");
}

// GOOD.LBR's members as list -l shows them; HELLO.TXT's CRC as given.
std::string good_long(const std::string& hello_crc = "ok") {
  // Sector 0 is the directory, sector 1 HELLO.TXT, and NOTES.TQT begins at sector 2, so DATA.BIN
  // starts as many sectors after that as the squeezed notes take.
  size_t data_index = 2 + notes_sectors();
  // The pads are what the data leaves of its last sector: 128 - 13 = 115 and 3 * 128 - 300 = 84.
  // The summary line is not part of this text, so callers add it themselves. The long form shows
  // the entry's name, NOTES.TQT, first and the expanded name after it, where the short form shows
  // only the latter.
  return "   bytes  sects  index  pad  crc           created              changed              text  name\n" +
         long_line(13, 1, 1, 115, hello_crc, "1990-01-02T03:04:06", "1991-05-06T07:08:10",
                   "text", "HELLO.TXT") + "\n" +
         long_line(notes_size(), notes_sectors(), 2, notes_sectors() * 128 - notes_size(),
                   "ok", "-", "-", "text", "NOTES.TQT") +
         "  squeeze notes.txt (" + std::to_string(kNotes.size()) + " bytes)\n" +
         long_line(300, 3, data_index, 84, "ok", "1985-07-04T12:00:00", "-", "type", "DATA.BIN") +
         "\n";
}

// A function in spite of its name. The message is worked out from the damaged library: the stored
// CRC from slot 1, the computed one over sector 1 as it now is, so neither number is written down
// here.
std::string kHelloCrcProblem() {
  std::string lib = bad();
  return "CRC does not match (stored " + hex4(stored_crc(lib, 1)) + ", computed " +
         hex4(sector_crc(lib, 1, 1)) + ")";
}

// The computed value is the CRC that good() carries. That holds because bad_directory() changes
// nothing but the two CRC bytes, and those do not count towards the directory's own CRC.
std::string bad_directory_problem() {
  return "directory CRC does not match (stored 0x1234, computed " +
         hex4(stored_crc(good(), 0)) + "): its entries may be damaged";
}

// Byte 128 is where cut_squeeze() ends, so the number follows the length of that cut.
std::string cut_problem() {
  return "damaged squeezed data at byte 128: no end code (data cut short)";
}

// For extract, who is the library and the member ("HOSTILE.LBR: UP.TQT"); for expand it is the
// file alone. held is the name as it is displayed, with control bytes already escaped. Such a note
// goes to standard error but is no failure: the cases that expect nothing else there end with
// status 0.
std::string note(const std::string& who, const std::string& file, const std::string& held) {
  return "lbr: " + who + ": written as " + file + " (the name it holds, \"" + held +
         "\", is not safe as a file name)\n";
}

// HELLO.TXT's changed date, which wins over its created one. The dates in a library carry no time
// zone, and the expected times here take them as UTC.
const int64_t kHelloTime = utc_seconds(1991, 5, 6, 7, 8, 10);
// Comes from the date inside the squeezed data, since the entry NOTES.TQT has no dates of its own.
const int64_t kNotesTime = utc_seconds(1986, 3, 4, 5, 6, 8);
// DATA.BIN's created date, used because it has no changed date.
const int64_t kDataTime = utc_seconds(1985, 7, 4, 12, 0, 0);

// The line that follows a usage error of a command.
std::string usage_hint(const std::string& command) {
  // Stands after an error in a known command's arguments, with exit status 2. Where no command was
  // recognised the rows write out "lbr --help" instead, as there is no command to name.
  return "Try 'lbr " + command + " --help' for more information.\n";
}

// What each of the bomb's six members shares, as told.
std::vector<std::string> bomb_shares() {
  // Item i - 1 belongs to member Mi and lists the members before it. M1 has an empty one, since
  // the first to claim the sectors is not at fault. Up to three members are named and the rest
  // counted: M5 has four before it, so "and 1 more member", and M6 has "2 more members".
  return {"",
          "shares sectors with M1.TQT",
          "shares sectors with M1.TQT and M2.TQT",
          "shares sectors with M1.TQT, M2.TQT and M3.TQT",
          "shares sectors with M1.TQT, M2.TQT, M3.TQT and 1 more member",
          "shares sectors with M1.TQT, M2.TQT, M3.TQT and 2 more members"};
}

// One line per bomb member after the first: "lbr: BOMB.LBR: Mi.TQT: " the
// sharing and the suffix.
std::string bomb_lines(const std::string& suffix) {
  std::string text;
  // Starts at 2 because M1 is written and tested as usual and has no line.
  for (int i = 2; i <= 6; ++i)
    text += "lbr: BOMB.LBR: M" + std::to_string(i) + ".TQT: " + bomb_shares()[size_t(i - 1)] +
            suffix + "\n";
  // The suffix brings its own "; ", so test can pass an empty one and cat and extract what they
  // did about the member.
  return text;
}

std::string bomb_squeezed() { return squeezed("bomb.txt", kBombText); }

// The table of LbrRead. Rows follow the field order of Case, and the exit status follows one
// scheme: 0 when all went well, 1 when something was missing, damaged, clashing or refused, 2 for
// a usage error. A dry run that tells of files it would not write still ends with 0. An empty last
// field says that the run left the folder just as it was given, which is how the refusals are
// checked.
std::vector<Case> cases() {
  const File kGood{"GOOD.LBR", good()};
  const File kBad{"BAD.LBR", bad()};
  // ExtractUnwritableFolder is the row that reaches outside its own folder: it needs a /sys that
  // answers an attempt to write with "Permission denied". For the others, what a run finds depends
  // on the files listed in the row, and paths in the messages are short because the command runs
  // inside that folder.
  return {
      // list
      {"ListNamesAndSizes", {"list", "GOOD.LBR"}, {kGood}, good_names(), "", 0, {}},
      {"ListLong", {"list", "-l", "GOOD.LBR"}, {kGood},
       good_long() + "3 members, 0 deleted, 0 free of 4 entries; directory CRC ok\n", "", 0, {}},
      {"ListTwoLibrariesTitled", {"list", "GOOD.LBR", "NOPE.LBR", "BAD.LBR"}, {kGood, kBad},
       "GOOD.LBR:\n" + good_names() + "\nBAD.LBR:\n" + good_names(),
       "lbr: NOPE.LBR: no such file\n", 1, {}},
      {"ListMissingLibrary", {"list", "NOPE.LBR"}, {}, "", "lbr: NOPE.LBR: no such file\n", 1, {}},
      {"ListAddsNoType", {"list", "GOOD"}, {kGood}, "", "lbr: GOOD: no such file\n", 1, {}},
      {"ListPathThroughAFile", {"list", "GOOD.LBR/x"}, {kGood}, "",
       "lbr: GOOD.LBR/x: no such file (a part of the path is not a folder)\n", 1, {}},
      {"ListDottedFolder", {"list", "old.v2/GOOD.LBR"}, {{"old.v2/", ""}, {"old.v2/GOOD.LBR", good()}},
       good_names(), "", 0, {}},
      {"ListFolder", {"list", "sub"}, {{"sub/", ""}}, "", "lbr: sub: is a folder, not a library\n", 1, {}},
      {"ListTooShort", {"list", "README.TXT"}, {{"README.TXT", "hello"}}, "",
       "lbr: README.TXT: not a library: the file holds 5 bytes, less than one directory entry\n",
       1, {}},
      {"ListEmptyFile", {"list", "EMPTY.LBR"}, {{"EMPTY.LBR", ""}}, "",
       "lbr: EMPTY.LBR: not a library: the file is empty\n", 1, {}},
      {"ListNotALibrary", {"list", "NOTLIB.BIN"}, {{"NOTLIB.BIN", not_a_library()}}, "",
       "lbr: NOTLIB.BIN: not a library: its first entry describes no directory\n", 1, {}},
      {"ListPlainText", {"list", "TEXT.TXT"},
       {{"TEXT.TXT", "This is just some plain text, not a library.\n"}}, "",
       "lbr: TEXT.TXT: not a library: plain text\n", 1, {}},
      {"ListDirectoryTooLong", {"list", "LONG.LBR"}, {{"LONG.LBR", directory_too_long()}}, "",
       "lbr: LONG.LBR: not a library: its first entry claims 100 directory sectors (at most "
       "64)\n",
       1, {}},
      {"ListDamagedDirectory", {"list", "CUT.LBR"}, {{"CUT.LBR", cut_directory()}}, "",
       "lbr: CUT.LBR: damaged library: the file ends inside its directory of 2 sectors (200 bytes)\n",
       1, {}},
      {"ListDirectoryCrcMismatch", {"list", "BADDIR.LBR"}, {{"BADDIR.LBR", bad_directory()}},
       good_names(), "lbr: BADDIR.LBR: " + bad_directory_problem() + "\n", 1, {}},
      {"ListLongFindsABadCrc", {"list", "-l", "BAD.LBR"}, {kBad},
       good_long("bad") + "3 members, 0 deleted, 0 free of 4 entries; directory CRC ok\n",
       "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() + "\n", 1, {}},
      {"ListEmptyStandardInput", {"list", "-"}, {}, "",
       "lbr: standard input: not a library: the input is empty\n", 1, {}},
      {"ListSqueezedLibrary", {"list", "GOOD.LQR"}, {{"GOOD.LQR", squeezed_library()}},
       good_names(), "", 0, {}},
      {"ListSqueezedFileThatIsNoLibrary", {"list", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}},
       "      " + std::to_string(kNotes.size()) + "  notes.txt\n", "", 0, {}},
      {"ChangeSqueezedFileThatIsNoLibrary", {"delete", "NOTES.TQT", "X"}, {{"NOTES.TQT", notes_squeezed()}},
       "", "lbr: NOTES.TQT: a squeezed file, not a library: it cannot be changed; lbr expand writes "
       "out what it holds\n", 1, {}},
      {"UnknownCommand", {"bogus", "GOOD.LBR"}, {kGood}, "",
       "lbr: unknown subcommand 'bogus'\nTry 'lbr --help' for more information.\n", 2, {}},
      {"UnknownOptionBeforeTheCommand", {"--bogus", "list"}, {kGood}, "",
       "lbr: unknown option '--bogus'\nTry 'lbr --help' for more information.\n", 2, {}},
      {"NoCommand", {}, {}, "",
       "lbr: A subcommand is required\nTry 'lbr --help' for more information.\n", 2, {}},
      {"ListNeedsALibrary", {"list"}, {}, "", "lbr: LIBRARY is required\n" + usage_hint("list"), 2, {}},

      // cat
      {"CatExpandsInArgumentOrder", {"cat", "GOOD.LBR", "notes.tqt", "hello.txt"}, {kGood},
       kNotes + kHello, "", 0, {}},
      {"CatRaw", {"cat", "--raw", "GOOD.LBR", "NOTES.TQT"}, {kGood}, notes_squeezed(), "", 0, {}},
      {"CatMemberNamedTwiceComesOnce", {"cat", "GOOD.LBR", "*.t?t", "HELLO.TXT", "h*"}, {kGood},
       kHello + kNotes, "", 0, {}},
      {"CatUnknownMember", {"cat", "GOOD.LBR", "NOPE.TXT", "DATA.BIN"}, {kGood},
       data_bytes(), "lbr: GOOD.LBR: NOPE.TXT: no such member\n", 1, {}},
      {"CatBadCrcWritesAndTells", {"cat", "BAD.LBR", "HELLO.TXT"}, {kBad},
       "Iello, world\n", "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() + "\n", 1, {}},
      {"CatWithoutMemberWritesAllInDirectoryOrder", {"cat", "GOOD.LBR"}, {kGood},
       kHello + kNotes + data_bytes(), "", 0, {}},

      // test
      {"TestGood", {"test", "GOOD.LBR"}, {kGood}, "GOOD.LBR: ok (3 members)\n", "", 0, {}},
      {"TestInArgumentOrder", {"test", "-j", "3", "BAD.LBR", "NOPE.LBR", "GOOD.LBR", "DAMAGED.LBR", "BADDIR.LBR"},
       {kGood, kBad, {"DAMAGED.LBR", damaged()}, {"BADDIR.LBR", bad_directory()}},
       "BAD.LBR: 1 problem (3 members)\nNOPE.LBR: 1 problem (not opened)\nGOOD.LBR: ok (3 members)\n"
       "DAMAGED.LBR: 1 problem (2 members)\nBADDIR.LBR: 1 problem (3 members)\n",
       "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() + "\nlbr: NOPE.LBR: no such file\n"
       "lbr: DAMAGED.LBR: CUT.TQT: " + cut_problem() + "\nlbr: BADDIR.LBR: " + bad_directory_problem() + "\n",
       1, {}},
      {"TestQuiet", {"test", "-q", "GOOD.LBR", "BAD.LBR"}, {kGood, kBad}, "",
       "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() + "\n", 1, {}},
      {"TestJobsOutOfRange", {"test", "-j", "0", "GOOD.LBR"}, {kGood}, "",
       "lbr: -j: '0' is not a whole number from 1 to 1024\n" + usage_hint("test"), 2, {}},
      {"TestSqueezedLibrary", {"test", "GOOD.LQR"}, {{"GOOD.LQR", squeezed_library()}},
       "GOOD.LQR: ok (3 members)\n", "", 0, {}},


      // members that share sectors
      {"TestTellsMembersThatShareSectors", {"test", "BOMB.LBR"}, {{"BOMB.LBR", overlap_bomb(6)}},
       "BOMB.LBR: 5 problems (6 members)\n", bomb_lines(""), 1, {}},
      {"TestTellsAMemberInTheDirectory", {"test", "INDIR.LBR"}, {{"INDIR.LBR", in_directory()}},
       "INDIR.LBR: 1 problem (2 members)\n",
       "lbr: INDIR.LBR: DIR.BIN: shares sectors with the directory\n", 1, {}},
      {"ExtractWritesASharedMemberOnce", {"extract", "--raw", "BOMB.LBR"},
       {{"BOMB.LBR", overlap_bomb(6)}}, "",
       bomb_lines("; not written (--overlapping writes it)") +
           "lbr: BOMB.LBR: total: 1 written, 5 not written\n",
       1, {{"M1.TQT", bomb_squeezed()}}},
      {"ExtractExpandedWritesASharedMemberOnce", {"extract", "BOMB.LBR"},
       {{"BOMB.LBR", overlap_bomb(6)}}, "",
       bomb_lines("; not written (--overlapping writes it)") +
           "lbr: BOMB.LBR: total: 1 written, 5 not written\n",
       1, {{"bomb.txt", kBombText}}},
      {"ExtractOverlappingWritesEveryOne", {"extract", "--raw", "--overlapping", "BOMB.LBR"},
       {{"BOMB.LBR", overlap_bomb(6)}}, "",
       bomb_lines("; written as asked (--overlapping)"), 0,
       {{"M1.TQT", bomb_squeezed()}, {"M2.TQT", bomb_squeezed()}, {"M3.TQT", bomb_squeezed()},
        {"M4.TQT", bomb_squeezed()}, {"M5.TQT", bomb_squeezed()}, {"M6.TQT", bomb_squeezed()}}},
      {"ExtractNamedSharedMemberRefused", {"extract", "BOMB.LBR", "M3.TQT"},
       {{"BOMB.LBR", overlap_bomb(6)}}, "",
       "lbr: BOMB.LBR: M3.TQT: " + bomb_shares()[2] + "; not written (--overlapping writes it)\n"
       "lbr: BOMB.LBR: total: 0 written, 1 not written\n",
       1, {}},
      {"ExtractDryRunTellsSharedMembers", {"extract", "-n", "--raw", "BOMB.LBR", "M1.TQT", "M2.TQT"},
       {{"BOMB.LBR", overlap_bomb(6)}},
       "BOMB.LBR: M1.TQT -> M1.TQT\n"
       "BOMB.LBR: M2.TQT -> M2.TQT (shares sectors with M1.TQT; would not be written)\n",
       "", 0, {}},
      {"ExtractMemberInTheDirectoryRefused", {"extract", "INDIR.LBR"}, {{"INDIR.LBR", in_directory()}},
       "", "lbr: INDIR.LBR: DIR.BIN: shares sectors with the directory; not written "
           "(--overlapping writes it)\nlbr: INDIR.LBR: total: 1 written, 1 not written\n", 1,
       {{"HELLO.TXT", kHello}}},
      {"CatWritesASharedMemberOnce", {"cat", "BOMB.LBR", "*"}, {{"BOMB.LBR", overlap_bomb(6)}},
       kBombText, bomb_lines("; not written (--overlapping writes it)"), 1, {}},
      {"CatOverlapping", {"cat", "--overlapping", "BOMB.LBR", "M1.TQT", "M2.TQT"},
       {{"BOMB.LBR", overlap_bomb(6)}}, kBombText + kBombText,
       "lbr: BOMB.LBR: M2.TQT: shares sectors with M1.TQT; written as asked (--overlapping)\n", 0, {}},

      // bytes after the last member: a fact, not a problem
      {"TestTellsBytesAfterTheLastMember", {"test", "TRAIL.LBR", "ONE.LBR"},
       {{"TRAIL.LBR", good() + std::string(300, '\x1A')}, {"ONE.LBR", good() + "z"}},
       "TRAIL.LBR: ok (3 members, 300 bytes after the last member)\n"
       "ONE.LBR: ok (3 members, 1 byte after the last member)\n", "", 0, {}},

      // paths that a terminal would act on reach it escaped
      {"TestEscapesPaths", {"test", kEscaping, "NOPE\033[2J.LBR"}, {{kEscaping, good()}},
       kEscapingShown + ": ok (3 members)\nNOPE\\x1B[2J.LBR: 1 problem (not opened)\n",
       "lbr: NOPE\\x1B[2J.LBR: no such file\n", 1, {}},
      {"ListTitlesEscaped", {"list", kNotUtf8, "caf\xC3\xA9.LBR", "bidi\xE2\x80\xAE.LBR"},
       {{kNotUtf8, good()}, {"caf\xC3\xA9.LBR", good()}},
       kNotUtf8Shown + ":\n" + good_names() + "\ncaf\xC3\xA9.LBR:\n" + good_names(),
       "lbr: bidi\\xE2\\x80\\xAE.LBR: no such file\n", 1, {}},
      {"CatEscapesTheLibraryPath", {"cat", kEscaping, "NOPE.TXT"}, {{kEscaping, good()}}, "",
       "lbr: " + kEscapingShown + ": NOPE.TXT: no such member\n", 1, {}},
      // (a missing folder is made: one below a file cannot be)
      {"ExtractEscapesFolderAndTargets", {"extract", "-C", "GOOD.LBR/out\xC2\x9B", "GOOD.LBR"}, {kGood}, "",
       "lbr: GOOD.LBR/out\\xC2\\x9B: cannot make the folder: a part of the path is not a folder\n", 1, {}},
      {"ExtractDryRunEscapesTargets", {"extract", "-n", "-C", "o\x1B", kEscaping, "HELLO.TXT"},
       {{kEscaping, good()}, {"o\x1B/", ""}},
       kEscapingShown + ": HELLO.TXT -> o\\x1B/HELLO.TXT\n", "", 0, {}},
      {"ExpandEscapesPaths", {"expand", "\x1B]0;x\x07.TQT"}, {{"\x1B]0;x\x07.TQT", "plain"}}, "",
       "lbr: \\x1B]0;x\\x07.TQT: not a compressed file (squeezed, crunched or CrLZH)\n", 1, {}},

      // what guards a member whose CRC was not recorded
      {"ListLongTellsChecksumOnly", {"list", "-l", "NOCRC.LBR"}, {{"NOCRC.LBR", good_without_crcs()}},
       "   bytes  sects  index  pad  crc           created              changed              text  name\n" +
           long_line(13, 1, 1, 115, "not recorded", "1990-01-02T03:04:06", "1991-05-06T07:08:10",
                     "text", "HELLO.TXT") + "\n" +
           long_line(notes_size(), notes_sectors(), 2, notes_sectors() * 128 - notes_size(),
                     "not recorded", "-", "-", "text", "NOTES.TQT") +
           "  squeeze notes.txt (" + std::to_string(kNotes.size()) + " bytes)  [checksum only]\n" +
           long_line(300, 3, 2 + notes_sectors(), 84, "ok", "1985-07-04T12:00:00", "-", "type",
                     "DATA.BIN") +
           "\n3 members, 0 deleted, 0 free of 4 entries; directory CRC ok\n",
       "", 0, {}},
      // extract
      {"ExtractAllExpanded", {"extract", "GOOD.LBR"}, {kGood}, "", "", 0,
       {{"HELLO.TXT", kHello, kHelloTime}, {"notes.txt", kNotes, kNotesTime},
        {"DATA.BIN", data_bytes(), kDataTime}}},
      {"ExtractRaw", {"extract", "--raw", "GOOD.LBR"}, {kGood}, "", "", 0,
       {{"HELLO.TXT", kHello, kHelloTime}, {"NOTES.TQT", notes_squeezed()},
        {"DATA.BIN", data_bytes(), kDataTime}}},
      {"ExtractLowerCase", {"extract", "-L", "--raw", "GOOD.LBR", "h*", "n*"}, {kGood}, "", "", 0,
       {{"hello.txt", kHello}, {"notes.tqt", notes_squeezed()}}},
      {"ExtractIntoFolder", {"extract", "-C", "out", "GOOD.LBR", "HELLO.TXT"}, {kGood, {"out/", ""}},
       "", "", 0, {{"out/HELLO.TXT", kHello, kHelloTime}}},
      {"ExtractIntoMissingFolder", {"extract", "-C", "new/sub", "GOOD.LBR", "HELLO.TXT"}, {kGood}, "",
       "", 0, {{"new/sub/HELLO.TXT", kHello, kHelloTime}}},
      {"ExtractDryRunMakesNoFolder", {"extract", "-n", "-C", "new", "GOOD.LBR", "HELLO.TXT"}, {kGood},
       "GOOD.LBR: HELLO.TXT -> new/HELLO.TXT\n", "", 0, {}},
      {"ExtractIntoFolderUnderAFile", {"extract", "-C", "GOOD.LBR/sub", "GOOD.LBR"}, {kGood}, "",
       "lbr: GOOD.LBR/sub: cannot make the folder: a part of the path is not a folder\n", 1, {}},
      {"ExtractIntoAFile", {"extract", "-C", "GOOD.LBR", "GOOD.LBR"}, {kGood}, "",
       "lbr: GOOD.LBR: not a folder\n", 1, {}},
      {"ExtractKeepsExistingFiles", {"extract", "GOOD.LBR"}, {kGood, {"notes.txt", "mine\n"}}, "",
       "lbr: notes.txt: exists; not replaced (-f replaces it)\n"
       "lbr: GOOD.LBR: total: 2 written, 1 not written\n", 1,
       {{"HELLO.TXT", kHello}, {"DATA.BIN", data_bytes()}}},
      {"ExtractForceReplaces", {"extract", "-f", "GOOD.LBR", "NOTES.TQT"}, {kGood, {"notes.txt", "mine\n"}},
       "", "", 0, {{"notes.txt", kNotes, kNotesTime}}},
      {"ExtractDryRun", {"extract", "-n", "-C", "out", "GOOD.LBR"}, {kGood, {"out/", ""}, {"out/notes.txt", "mine\n"}},
       "GOOD.LBR: HELLO.TXT -> out/HELLO.TXT\n"
       "GOOD.LBR: NOTES.TQT -> out/notes.txt (exists; would not be replaced)\n"
       "GOOD.LBR: DATA.BIN -> out/DATA.BIN\n", "", 0, {}},
      {"ExtractMemberNamedTwiceOnce", {"extract", "GOOD.LBR", "hello.txt", "HELLO.TXT", "H*"}, {kGood},
       "", "", 0, {{"HELLO.TXT", kHello}}},
      {"ExtractUnknownMember", {"extract", "GOOD.LBR", "*.COM", "DATA.BIN"}, {kGood}, "",
       "lbr: GOOD.LBR: *.COM: no such member\n", 1, {{"DATA.BIN", data_bytes()}}},
      {"ExtractBadCrcWritesNothing", {"extract", "BAD.LBR"}, {kBad}, "",
       "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() +
           "; not written\nlbr: BAD.LBR: total: 2 written, 1 damaged left out\n", 1,
       {{"notes.txt", kNotes}, {"DATA.BIN", data_bytes()}}},
      {"ExtractBadCrcKeepsTheGoodFile", {"extract", "-f", "BAD.LBR", "HELLO.TXT"},
       {kBad, {"HELLO.TXT", "the good one\n"}}, "",
       "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() +
           "; not written\nlbr: BAD.LBR: total: 0 written, 1 damaged left out\n", 1, {}},
      {"ExtractDamagedSqueeze", {"extract", "DAMAGED.LBR"}, {{"DAMAGED.LBR", damaged()}}, "",
       "lbr: DAMAGED.LBR: CUT.TQT: " + cut_problem() +
           "; not written (lbr extract --raw DAMAGED.LBR CUT.TQT writes the stored bytes)\n"
           "lbr: DAMAGED.LBR: total: 1 written, 1 damaged left out\n", 1,
       {{"HELLO.TXT", kHello}}},
      {"ExtractDamagedSqueezeRaw", {"extract", "--raw", "DAMAGED.LBR", "CUT.TQT"},
       {{"DAMAGED.LBR", damaged()}}, "", "", 0, {{"CUT.TQT", cut_squeeze()}}},
      {"ExtractHostileNames", {"extract", "HOSTILE.LBR"}, {{"HOSTILE.LBR", hostile()}}, "",
       note("HOSTILE.LBR: A/B.TXT", "A_B.TXT", "A/B.TXT") +
           note("HOSTILE.LBR: \\x01EVIL.TXT", "_EVIL.TXT", "\\x01EVIL.TXT") +
           note("HOSTILE.LBR: .HIDDEN", "_HIDDEN", ".HIDDEN") +
           note("HOSTILE.LBR: ROOT.TQT", "_etc_passwd", "/etc/passwd") +
           note("HOSTILE.LBR: UP.TQT", "_._.._x.txt", "../../x.txt") +
           "lbr: HOSTILE.LBR: BLANK.TQT: written as BLANK.TQT (the name it holds, \"   \", "
           "gives no file name)\n" +
           note("HOSTILE.LBR: BELL.TQT", "ok", "ok\\x07.txt"),
       0,
       {{"A_B.TXT", "ab\n"}, {"_EVIL.TXT", "evil\n"}, {"_HIDDEN", "hidden\n"},
        {"_etc_passwd", "root\n"}, {"_._.._x.txt", "up\n"}, {"BLANK.TQT", "blank\n"},
        {"ok", "bell\n"}}},
      {"ExtractHostileNamesIntoFolder", {"extract", "-C", "out", "HOSTILE.LBR", "ROOT.TQT", "UP.TQT"},
       {{"HOSTILE.LBR", hostile()}, {"out/", ""}}, "",
       note("HOSTILE.LBR: ROOT.TQT", "out/_etc_passwd", "/etc/passwd") +
           note("HOSTILE.LBR: UP.TQT", "out/_._.._x.txt", "../../x.txt"),
       0, {{"out/_etc_passwd", "root\n"}, {"out/_._.._x.txt", "up\n"}}},
      {"ExtractNeverOverTheLibrary", {"extract", "-f", "SELF.LBR"}, {{"SELF.LBR", self()}}, "",
       "lbr: SELF.LBR: is the file being read; not replaced\n"
       "lbr: SELF.LBR: total: 0 written, 1 not written\n", 1, {}},
      {"ExtractTwoMembersToOneName", {"extract", "-f", "TWICE.LBR"}, {{"TWICE.LBR", twice()}}, "",
       "lbr: TWICE.LBR: B.TQT: same.txt is written from A.TQT in this run; not replaced "
       "(-k keeps both)\nlbr: TWICE.LBR: total: 1 written, 1 not written\n", 1,
       {{"same.txt", "one\n"}}},
      {"ExtractTwoMembersToOneNameKeepsBoth", {"extract", "-k", "-v", "TWICE.LBR"},
       {{"TWICE.LBR", twice()}}, "same.txt\nsame~1.txt\n",
       "lbr: TWICE.LBR: B.TQT: written as same~1.txt (same.txt is taken)\n"
       "lbr: TWICE.LBR: total: 2 written, 1 renamed\n", 0,
       {{"same.txt", "one\n"}, {"same~1.txt", "two\n"}}},
      {"ExtractKeepBothAroundAFileThere", {"extract", "-k", "TWICE.LBR", "A.TQT"},
       {{"TWICE.LBR", twice()}, {"same.txt", "mine\n"}, {"same~1.txt", "mine too\n"}}, "",
       "lbr: TWICE.LBR: A.TQT: written as same~2.txt (same.txt is taken)\n"
       "lbr: TWICE.LBR: total: 1 written, 1 renamed\n", 0,
       {{"same~2.txt", "one\n"}}},
      {"ExtractTwoMembersToOneNameDryRun", {"extract", "-n", "TWICE.LBR"}, {{"TWICE.LBR", twice()}},
       "TWICE.LBR: A.TQT -> same.txt\n"
       "TWICE.LBR: B.TQT -> same.txt (same.txt is written from A.TQT in this run; not replaced "
       "(-k keeps both))\n", "", 0, {}},
      {"ExtractUnwritableFolder", {"extract", "-C", "/sys", "GOOD.LBR"}, {kGood}, "",
       "lbr: /sys: cannot write files there: Permission denied\n"
       "lbr: GOOD.LBR: total: 0 written, 1 not written, 2 not reached (the run stopped)\n", 1, {}},
      {"ExtractFromSqueezedLibrary", {"extract", "GOOD.LQR", "HELLO.TXT"},
       {{"GOOD.LQR", squeezed_library()}}, "", "", 0, {{"HELLO.TXT", kHello, kHelloTime}}},
      {"ExtractMissingLibrary", {"extract", "NOPE.LBR"}, {}, "", "lbr: NOPE.LBR: no such file\n", 1, {}},
      {"ExtractEmptyStandardInput", {"extract", "-"}, {}, "",
       "lbr: standard input: not a library: the input is empty\n", 1, {}},

      // expand
      {"ExpandUnderTheOriginalName", {"expand", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}}, "",
       "", 0, {{"notes.txt", kNotes, kNotesTime}}},
      {"ExpandSqueezedLibrary", {"expand", "-C", "out", "GOOD.LQR"}, {{"GOOD.LQR", squeezed_library()}, {"out/", ""}},
       "", "", 0, {{"out/GOOD.LBR", good()}}},
      {"ExpandKeepsExistingFiles", {"expand", "NOTES.TQT"},
       {{"NOTES.TQT", notes_squeezed()}, {"notes.txt", "mine\n"}}, "",
       "lbr: notes.txt: exists; not replaced (-f replaces it)\n"
       "lbr: total: 0 written, 1 not written\n", 1, {}},
      {"ExpandForceReplaces", {"expand", "-f", "NOTES.TQT"},
       {{"NOTES.TQT", notes_squeezed()}, {"notes.txt", "mine\n"}}, "", "", 0,
       {{"notes.txt", kNotes, kNotesTime}}},
      {"ExpandPlainFile", {"expand", "README.TXT", "NOTES.TQT"},
       {{"README.TXT", "hello"}, {"NOTES.TQT", notes_squeezed()}}, "",
       "lbr: README.TXT: not a compressed file (squeezed, crunched or CrLZH)\n", 1,
       {{"notes.txt", kNotes}}},
      {"ExpandMissing", {"expand", "NOPE.TQT"}, {}, "", "lbr: NOPE.TQT: no such file\n", 1, {}},
      {"ExpandHostileName", {"expand", "ROOT.TQT"}, {{"ROOT.TQT", squeezed("/etc/passwd", "root\n")}},
       "", note("ROOT.TQT", "_etc_passwd", "/etc/passwd"), 0, {{"_etc_passwd", "root\n"}}},
      {"ExpandEmptyStandardInput", {"expand", "-"}, {}, "",
       "lbr: -: not a compressed file (squeezed, crunched or CrLZH)\n", 1, {}},

      // a library cut inside its last member's last sector
      {"ExtractMemberWholeByItsCrc", {"extract", "CUT.LBR"}, {{"CUT.LBR", one_sector_cut('\x1A')}},
       "", "", 0, {{"ONE.TXT", std::string(127, 'x') + '\x1A'}}},
      {"TestTrimmedLibrary", {"test", "CUT.LBR"}, {{"CUT.LBR", one_sector_cut('\x1A')}},
       "CUT.LBR: ok (1 member; file trimmed: its last byte of filler is missing)\n", "", 0, {}},
      {"ListLongTrimmedLibrary", {"list", "-l", "CUT.LBR"}, {{"CUT.LBR", one_sector_cut('\x1A')}},
       "   bytes  sects  index  pad  crc           created              changed              text  name\n"
       "     128      1      1    0  ok            -                    -                    text  ONE.TXT\n"
       "1 member, 0 deleted, 2 free of 4 entries; directory CRC ok; "
       "file trimmed: its last byte of filler is missing\n", "", 0, {}},
      {"ExtractTextOfTrimmedLibrary", {"extract", "-a", "CUT.LBR"},
       {{"CUT.LBR", one_sector_cut('\x1A')}}, "", "", 0, {{"ONE.TXT", std::string(127, 'x')}}},
      {"ExtractMemberCutShortRefused", {"extract", "CUT.LBR"}, {{"CUT.LBR", one_sector_cut('y')}},
       "", "lbr: CUT.LBR: ONE.TXT: runs past the end of the file (sectors 1 to 1; the file ends "
       "127 bytes into it); not written\nlbr: CUT.LBR: total: 0 written, 1 damaged left out\n", 1,
       {}},

      // names as extract writes them
      {"ExtractDryRunNamesTheFileWithoutAttributes", {"extract", "-n", "ATTR.LBR"},
       {{"ATTR.LBR", attributed()}}, "ATTR.LBR: COMMONLZ.LZB -> COMMONLZ.LIB\n", "", 0, {}},
      {"NotALibraryNamesWhatItHolds", {"delete", "ATTR.LZB", "X"}, {{"ATTR.LZB", squeezed(kAttributed, "x")}},
       "", "lbr: ATTR.LZB: a squeezed file, not a library: it cannot be changed; lbr expand writes "
       "out what it holds\n", 1, {}},

      // members chosen by the names they expand to
      {"CatByExpandedName", {"cat", "GOOD.LBR", "Notes.Txt"}, {kGood}, kNotes, "", 0, {}},
      {"ExtractByExpandedPattern", {"extract", "GOOD.LBR", "*.txt", "notes.*"}, {kGood}, "", "", 0,
       {{"HELLO.TXT", kHello, kHelloTime}, {"notes.txt", kNotes, kNotesTime}}},
      {"ExtractByExpandedNameWithAttributes", {"extract", "ATTR.LBR", "commonlz.lib"},
       {{"ATTR.LBR", attributed()}}, "", "", 0, {{"COMMONLZ.LIB", "lib\n"}}},
      {"DeleteMatchesStoredNamesOnly", {"delete", "GOOD.LBR", "notes.txt"}, {kGood}, "",
       "lbr: GOOD.LBR: notes.txt: no such member\nlbr: GOOD.LBR: nothing deleted\n", 1, {}},
      {"ExtractALibraryAsMember", {"extract", "GOOD.LBR", "BAD.LBR"}, {kGood, kBad}, "",
       "lbr: GOOD.LBR: BAD.LBR: no such member; BAD.LBR is a library of its own (lbr export -o "
       "DIR/ LIBRARY... extracts several libraries, each into a folder of its own)\n", 1, {}},

      // compressed files that stand alone
      {"TestSqueezedFile", {"test", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}},
       "NOTES.TQT: ok (a squeezed file holding notes.txt)\n", "", 0, {}},
      {"TestDamagedSqueezedFile", {"test", "CUT.TQT"}, {{"CUT.TQT", cut_squeeze()}},
       "CUT.TQT: 1 problem (a squeezed file holding cut.txt, damaged)\n",
       "lbr: CUT.TQT: " + cut_problem() + "\n", 1, {}},
      {"ListLongSqueezedFile", {"list", "-l", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}},
       notes_long(), "", 0, {}},
      {"CatSqueezedFile", {"cat", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}}, kNotes, "", 0, {}},
      {"CatSqueezedFileHasNoMembers", {"cat", "NOTES.TQT", "X"}, {{"NOTES.TQT", notes_squeezed()}}, "",
       "lbr: NOTES.TQT: a squeezed file, not a library: it has no members to name\n", 1, {}},
      {"ExpandToStandardOutput", {"expand", "-c", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}},
       kNotes, "", 0, {}},
      {"ExpandDryRunLowerCase", {"expand", "-n", "-L", "-C", "out", "ATTR.LZB"},
       {{"ATTR.LZB", squeezed(kAttributed, "x")}}, "ATTR.LZB -> out/commonlz.lib\n", "", 0, {}},
      {"ExpandTwoFilesToOneName", {"expand", "A.TQT", "B.TQT"},
       {{"A.TQT", squeezed("same.txt", "one\n")}, {"B.TQT", squeezed("same.txt", "two\n")}}, "",
       "lbr: B.TQT: same.txt is written from A.TQT in this run; not replaced (-k keeps both)\n"
       "lbr: total: 1 written, 1 not written\n", 1,
       {{"same.txt", "one\n"}}},
      {"ExpandTwoFilesToOneNameKeepsBoth", {"expand", "-k", "-v", "-C", "new", "A.TQT", "B.TQT"},
       {{"A.TQT", squeezed("longname.txt", "one\n")}, {"B.TQT", squeezed("longname.txt", "two\n")}},
       "new/longname.txt\nnew/longna~1.txt\n",
       "lbr: B.TQT: written as new/longna~1.txt (new/longname.txt is taken)\n"
       "lbr: total: 2 written, 1 renamed\n", 0,
       {{"new/longname.txt", "one\n"}, {"new/longna~1.txt", "two\n"}}},

      // messages
      {"UnexpectedArgument", {"test", "-x", "GOOD.LBR"}, {kGood}, "",
       "lbr: unknown option '-x'\n" + usage_hint("test"), 2, {}},
      {"OptionWithoutItsValue", {"extract", "GOOD.LBR", "-C"}, {kGood}, "",
       "lbr: -C needs a value (DIR)\n" + usage_hint("extract"), 2, {}},
      {"NotANumber", {"test", "-j", "abc", "GOOD.LBR"}, {kGood}, "",
       "lbr: -j: 'abc' is not a whole number from 1 to 1024\n" + usage_hint("test"), 2, {}},
  };
}

class LbrRead : public ::testing::TestWithParam<Case> {};

// Makes the given files, runs the command, then checks the output, the status and the whole
// folder. The checks after the run are EXPECTs, so one failure does not hide the next.
TEST_P(LbrRead, PrintsWritesAndEndsAsExpected) {
  const Case& c = GetParam();
  TempDir dir;
  // Keyed by path, which does two things: an entry of after replaces the given file of the same
  // path, and the names come out sorted, ready to compare with list_tree().
  std::map<std::string, File> expected;
  for (const File& f : c.given) {
    // A folder is made but not put among the expected files, so "out/" left empty by a dry run
    // does not count as a missing file.
    if (!f.path.empty() && f.path.back() == '/') {
      ASSERT_EQ(::mkdir((dir / f.path).c_str(), 0755), 0) << f.path;
      continue;
    }
    write_file(dir / f.path, f.bytes);
    // Every given file is expected back with the bytes it had, without the row having to say so.
    // This is what catches a library altered by a command that should only read it.
    expected[f.path] = f;
  }
  // Must follow the loop over given, so that its entries win. In ExtractForceReplaces notes.txt is
  // given as "mine" and is expected afterwards as kNotes.
  for (const File& f : c.after) expected[f.path] = f;
  // The rows with "-" as the library count on these options to give the program an empty standard
  // input.
  RunResult r = run(tool(), c.args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> names;
  for (const auto& kv : expected) names.push_back(kv.first);
  // Compares the full set of names, so a stray file, such as a temporary one left behind, fails
  // the row as surely as a missing one.
  EXPECT_EQ(list_tree(dir.path()), names);
  for (const auto& kv : expected) {
    const File& f = kv.second;
    // EXPECT_TRUE on a comparison, where EXPECT_EQ would print both contents: many of these files
    // are binary, and the path is enough to find the row.
    EXPECT_TRUE(read_file(dir / f.path) == f.bytes) << f.path << ": bytes differ";
    if (f.mtime != kAnyTime) {
      EXPECT_EQ(mtime_of(dir / f.path), f.mtime) << f.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LbrRead, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes a name made of letters, digits and underscores and
                           // refuses to go on if two rows share one.
                           return info.param.label;
                         });

// cat streams: what decoded before the damage is out when it is found.
TEST(LbrCat, ADamagedMemberEndsAfterTheBytesThatDecodedAndIsTold) {
  TempDir dir;
  write_file(dir / "DAMAGED.LBR", damaged());
  RunResult r = run(tool(), {"cat", "DAMAGED.LBR", "CUT.TQT", "HELLO.TXT"},
                    RunOptions{dir.path(), std::nullopt, "", {}});
  // An ASSERT, because the subtraction on the next line would wrap if the output were shorter than
  // kHello. It also demands at least one decoded byte ahead of HELLO.TXT.
  ASSERT_GT(r.out.size(), kHello.size());
  std::string decoded = r.out.substr(0, r.out.size() - kHello.size());
  // How many bytes decode before the cut depends on the squeezed data, so the test asks only that
  // they are a true beginning of the text. Bytes beyond the text would fail too, since substr then
  // gives back a shorter string.
  EXPECT_EQ(decoded, cut_text().substr(0, decoded.size()));
  EXPECT_EQ(r.out.substr(decoded.size()), kHello);
  EXPECT_EQ(r.err, "lbr: DAMAGED.LBR: CUT.TQT: " + cut_problem() + "\n");
  EXPECT_EQ(r.status, 1);
}

// A full directory over one member: one file and one copy of the bytes,
// every other entry told, however many there are.
TEST(LbrOverlap, AFullDirectoryOverOneMemberIsWrittenOnce) {
  TempDir dir;
  // A folder of its own for the output, so that the listing below does not have to allow for
  // BOMB.LBR.
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  // 255 members and the directory's own entry are 256 entries, or 64 sectors, the largest
  // directory lbr accepts.
  write_file(dir / "BOMB.LBR", overlap_bomb(255));
  RunResult extracted = run(tool(), {"extract", "--raw", "-C", "out", "BOMB.LBR"},
                            RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"M1.TQT"});
  EXPECT_TRUE(read_file(dir / "out/M1.TQT") == squeezed("bomb.txt", kBombText));
  // One line for each member left out, and the total.
  EXPECT_EQ(std::count(extracted.err.begin(), extracted.err.end(), '\n'), 255) << extracted.err;
  // M255 has 254 members before it: three named and 251 counted. With M1 written, 254 are left
  // out, and the total line brings the messages to the 255 lines counted above.
  EXPECT_NE(extracted.err.find("lbr: BOMB.LBR: M255.TQT: shares sectors with M1.TQT, M2.TQT, "
                               "M3.TQT and 251 more members; not written (--overlapping "
                               "writes it)\nlbr: BOMB.LBR: total: 1 written, 254 not written\n"),
            std::string::npos);
  RunResult cat = run(tool(), {"cat", "BOMB.LBR", "*"}, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(cat.out, kBombText);
  EXPECT_EQ(cat.status, 1);
  RunResult tested = run(tool(), {"test", "BOMB.LBR"}, RunOptions{dir.path(), std::nullopt, "", {}});
  // The problems are one fewer than the members, since M1 is not counted as sharing.
  EXPECT_EQ(tested.out, "BOMB.LBR: 254 problems (255 members)\n");
  EXPECT_EQ(tested.status, 1);
}

// ---- JSON ------------------------------------------------------------------

nlohmann::ordered_json run_json(const std::vector<std::string>& args,
                                const std::vector<File>& files, int status) {
  // Takes files only: a path ending in "/" has no special meaning here, unlike in LbrRead. The
  // result is ordered_json, which compares objects key by key in order, so the tests that compare
  // whole objects also fix the order in which lbr writes its keys.
  TempDir dir;
  for (const File& f : files) write_file(dir / f.path, f.bytes);
  RunResult r = run(tool(), args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.status, status) << r.err;
  // Output that is not JSON makes parse throw, which GoogleTest reports as a failure of the
  // calling test.
  return nlohmann::ordered_json::parse(r.out);
}

TEST(LbrJson, ListGivesEveryFactOfEveryMember) {
  std::string lib = good();
  // The slot, CRC and sector facts come from the test support's own reader, so that lbr is
  // measured against a second reading of the same bytes and not against itself.
  ReadLibrary read = read_library(lib);
  ASSERT_TRUE(read.valid);
  auto got = run_json({"list", "--json", "GOOD.LBR"}, {{"GOOD.LBR", lib}}, 0);
  // Builds the expected object of one member. What all three have in common (no attributes, CRC
  // ok, nothing shared) is fixed inside, and only what differs is passed in.
  auto member_json = [&](size_t i, const char* name, const nlohmann::ordered_json& created,
                         const nlohmann::ordered_json& changed, const char* text_kind,
                         const nlohmann::ordered_json& compressed) {
    const FixtureEntry& e = read.active[i].entry;
    std::string hex;
    // unsigned char matters: a negative char would be widened to int and print as more than the
    // two digits there is room for. The hex is that of the entry's name field, blanks included,
    // not of the name with a dot that "name" shows.
    for (unsigned char c : e.name) {
      char two[4];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    // Slot 0 is the directory itself, so the member at place i of the active ones sits in slot i +
    // 1.
    return nlohmann::ordered_json{
        {"name", name}, {"name_hex", hex}, {"read_only", false}, {"system", false},
        {"archived", false}, {"slot", i + 1}, {"size", read.active[i].data.size()},
        {"sectors", e.length}, {"index", e.index}, {"pad", e.pad_count},
        {"pad_byte", e.pad_count}, {"stored_crc", e.crc}, {"created", created},
        {"changed", changed}, {"crc", "ok"}, {"cut_short", false}, {"trimmed", 0},
        {"checksum_only", false}, {"text_kind", text_kind},
        {"shares_directory_sectors", false},
        {"shares_sectors_with", nlohmann::ordered_json::array()},
        {"compressed", compressed}};
  };
  nlohmann::ordered_json notes = {
      {"method", "squeeze"}, {"original_name", "notes.txt"},
      {"original_name_hex", "6e6f7465732e747874"}, {"read_only", false}, {"system", false},
      {"archived", false}, {"comment", nullptr},
      {"stamp", {{"created", nullptr}, {"accessed", nullptr}, {"modified", nullptr}}},
      {"date", "1986-03-04T05:06:08"}, {"expanded_size", kNotes.size()},
      {"decodes", true}, {"problem", nullptr}};
  // An array is made first and the one object pushed into it, so that the outer level is an array
  // whatever nlohmann/json makes of nested braces.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  expected.push_back(
      {{"library", "GOOD.LBR"},
       {"path_hex", "474f4f442e4c4252"},
       {"compressed", nullptr},
       {"directory",
        {{"entries", 4}, {"sectors", 1}, {"active", 3}, {"deleted", 0}, {"free", 0},
         {"crc", "ok"}, {"stored_crc", stored_crc(lib, 0)}, {"created", nullptr},
         {"changed", nullptr}}},
       {"trimmed", 0},
       {"members",
        {member_json(0, "HELLO.TXT", "1990-01-02T03:04:06", "1991-05-06T07:08:10", "text", nullptr),
         member_json(1, "NOTES.TQT", nullptr, nullptr, "text", notes),
         member_json(2, "DATA.BIN", "1985-07-04T12:00:00", nullptr, "binary_type", nullptr)}}});
  EXPECT_EQ(got, expected) << got.dump(2);
}

TEST(LbrJson, ListOfASqueezedLibrarySaysWhereItCameFrom) {
  auto got = run_json({"list", "--json", "GOOD.LQR"}, {{"GOOD.LQR", squeezed_library()}}, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["compressed"],
            (nlohmann::ordered_json{{"method", "squeeze"}, {"original_name", "GOOD.LBR"},
                                    {"original_name_hex", "474f4f442e4c4252"},
                                    {"expanded_size", good().size()}}));
  EXPECT_EQ(got[0]["members"].size(), 3u);
}

TEST(LbrJson, NamesWithBytesThatAreNotPrintableAreEscaped) {
  auto got = run_json({"list", "--json", "HOSTILE.LBR"}, {{"HOSTILE.LBR", hostile()}}, 0);
  ASSERT_EQ(got.size(), 1u);
  // The double backslash puts a visible \x01 into the JSON text: a reader gets four printable
  // characters and not the control byte. The places 1 and 6 are those of EVIL and BELL in
  // hostile().
  EXPECT_EQ(got[0]["members"][1]["name"], "\\x01EVIL.TXT");
  // The original name as extract writes it (cut at the control byte),
  // the stored bytes beside it.
  EXPECT_EQ(got[0]["members"][6]["compressed"]["original_name"], "ok");
  // Seven bytes: "ok", 07, then ".txt". The hex is how a script gets back what the cut name above
  // it lost.
  EXPECT_EQ(got[0]["members"][6]["compressed"]["original_name_hex"], "6f6b072e747874");
}

TEST(LbrJson, TestGivesEachLibraryWithItsProblems) {
  // Two jobs for three libraries: the results must still come in the order of the arguments,
  // whichever is done first.
  auto got = run_json({"test", "--json", "-j", "2", "GOOD.LBR", "BAD.LBR", "NOPE.LBR"},
                      {{"GOOD.LBR", good()}, {"BAD.LBR", bad()}}, 1);
  // A library that could not be opened keeps the same keys as the others, with zero members and
  // its problem given to no member (null), so a script need not test for missing fields.
  nlohmann::ordered_json expected = {
      {{"library", "GOOD.LBR"}, {"path_hex", "474f4f442e4c4252"}, {"opened", true},
       {"compressed_file", nullptr}, {"members", 3}, {"trailing_bytes", 0}, {"trimmed", 0},
       {"problems", nlohmann::ordered_json::array()}},
      {{"library", "BAD.LBR"}, {"path_hex", "4241442e4c4252"}, {"opened", true},
       {"compressed_file", nullptr}, {"members", 3}, {"trailing_bytes", 0}, {"trimmed", 0},
       {"problems", {{{"member", "HELLO.TXT"}, {"kind", "crc_mismatch"}, {"problem", kHelloCrcProblem()}}}}},
      {{"library", "NOPE.LBR"}, {"path_hex", "4e4f50452e4c4252"}, {"opened", false},
       {"compressed_file", nullptr}, {"members", 0}, {"trailing_bytes", 0}, {"trimmed", 0},
       {"problems", {{{"member", nullptr}, {"kind", "no_such_file"}, {"problem", "no such file"}}}}}};
  EXPECT_EQ(got, expected) << got.dump(2);
}

// The original name as extract writes it, its stored bytes in hex, and
// CP/M's attribute bits as facts.
TEST(LbrJson, AnOriginalNameWithAttributeBitsIsShownAsWrittenWithItsBytes) {
  auto got = run_json({"list", "--json", "ATTR.LBR"}, {{"ATTR.LBR", attributed()}}, 0);
  ASSERT_EQ(got.size(), 1u);
  const auto& c = got[0]["members"][0]["compressed"];
  EXPECT_EQ(c["original_name"], "COMMONLZ.LIB");
  EXPECT_EQ(c["original_name_hex"], "434f4d4d4f4e4c5a2e4c49c2");
  EXPECT_EQ(c["read_only"], false);
  EXPECT_EQ(c["system"], false);
  // CP/M keeps its three attributes in the top bits of the type's letters. The bit here is on the
  // third, so archived is true while read_only and system, on the first two, stay false.
  EXPECT_EQ(c["archived"], true);
}

TEST(LbrJson, ALoneCompressedFileIsListedAndTested) {
  auto listed = run_json({"list", "--json", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}}, 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["library"], "NOTES.TQT");
  EXPECT_EQ(listed[0]["size"], notes_squeezed().size());
  // null and not an empty array, which sets a file that is no library apart from a library with no
  // members.
  EXPECT_TRUE(listed[0]["members"].is_null());
  EXPECT_EQ(listed[0]["compressed"]["method"], "squeeze");
  EXPECT_EQ(listed[0]["compressed"]["original_name"], "notes.txt");
  EXPECT_EQ(listed[0]["compressed"]["expanded_size"], kNotes.size());
  EXPECT_EQ(listed[0]["compressed"]["date"], "1986-03-04T05:06:08");
  auto tested = run_json({"test", "--json", "NOTES.TQT"}, {{"NOTES.TQT", notes_squeezed()}}, 0);
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(tested[0]["opened"], true);
  // The test output names the kind of file, "squeezed", where the listing above gives the method,
  // "squeeze". Both words are checked because scripts may compare them.
  EXPECT_EQ(tested[0]["compressed_file"], "squeezed");
  EXPECT_EQ(tested[0]["problems"], nlohmann::ordered_json::array());
}

// ---- folders with -r ---------------------------------------------------------

// A tree of libraries and compressed files among other files, a folder and
// a library reached through links (never followed).
class LbrFolders : public ::testing::Test {
 protected:
  // Each entry of the tree settles one question about -r. README is plain text and must be passed
  // over, while c.lbr is just as plain but is taken and reported, as its name claims a library.
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir_ / "tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "tree/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "elsewhere").c_str(), 0755), 0);
    write_file(dir_ / "tree/GOOD.LBR", good());
    write_file(dir_ / "tree/b/BAD.LBR", bad());
    write_file(dir_ / "tree/b/NOTES.TQT", notes_squeezed());
    write_file(dir_ / "tree/b/README", "plain text\n");
    // 21 bytes, fewer than the 32 of one directory entry, which is the reason the message gives.
    write_file(dir_ / "tree/c.lbr", "not a library at all\n");
    write_file(dir_ / "elsewhere/OTHER.LBR", good());
    // A relative link target is read from the folder the link is in, so "../elsewhere" from tree/
    // is the folder beside it. OTHER.LBR lies outside the tree and can turn up in a result only if
    // a link was followed.
    ASSERT_EQ(::symlink("../elsewhere", (dir_ / "tree/link").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere/OTHER.LBR", (dir_ / "tree/LINK.LBR").c_str()), 0);
  }
  RunResult lbr(const std::vector<std::string>& args) {
    return run(tool(), args, RunOptions{dir_.path(), std::nullopt, "", {}});
  }
  TempDir dir_;
};

TEST_F(LbrFolders, TestTakesEveryLibraryAndCompressedFileBelowInNameOrder) {
  RunResult r = lbr({"test", "-r", "tree"});
  // Byte order, so capitals come first: GOOD.LBR, then b, then c.lbr. The three libraries include
  // c.lbr, which could not be opened. GOOD.LBR and the lone NOTES.TQT are the two sound ones. The
  // two decoded members are the NOTES.TQT inside GOOD.LBR and the one inside BAD.LBR; the lone
  // file is not a member.
  EXPECT_EQ(r.out,
            "tree/GOOD.LBR: ok (3 members)\n"
            "tree/b/BAD.LBR: 1 problem (3 members)\n"
            "tree/b/NOTES.TQT: ok (a squeezed file holding notes.txt)\n"
            "tree/c.lbr: 1 problem (not opened)\n"
            "3 libraries and 1 compressed file, 2 sound, 2 with problems; "
            "2 compressed members decoded\n");
  EXPECT_EQ(r.err, "lbr: tree/b/BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() +
                       "\nlbr: tree/c.lbr: not a library: the file holds 21 bytes, less than one "
                       "directory entry\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(LbrFolders, ListTakesThemToo) {
  RunResult r = lbr({"list", "-r", "tree/b"});
  EXPECT_EQ(r.out, "tree/b/BAD.LBR:\n" + good_names() + "\ntree/b/NOTES.TQT:\n      " +
                       std::to_string(kNotes.size()) + "  notes.txt\n");
  // BAD.LBR passes without a word: a plain list reads the directory, whose CRC is right, and does
  // not check the members. ListLongFindsABadCrc shows that -l does.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(LbrFolders, WithoutRAFolderIsNoLibrary) {
  RunResult r = lbr({"test", "tree"});
  EXPECT_EQ(r.out, "tree: 1 problem (not opened)\n");
  EXPECT_EQ(r.err, "lbr: tree: is a folder, not a library\n");
  EXPECT_EQ(r.status, 1);
}

// A path that is not UTF-8 keeps its readable form, escaped as in the
// messages, and its exact bytes in hex; a path with escape sequences too.
TEST(LbrJson, PathsKeepTheirExactBytes) {
  auto listed = run_json({"list", "--json", kNotUtf8}, {{kNotUtf8, good()}}, 0);
  ASSERT_EQ(listed.size(), 1u);
  // JSON text has to be valid UTF-8, so the raw bytes cannot stand in it. The escaped form is for
  // reading, and path_hex, in lower-case digits, is the one to open the file by.
  EXPECT_EQ(listed[0]["library"], kNotUtf8Shown);
  EXPECT_EQ(listed[0]["path_hex"], "55fffe2e4c4252");
  // The status of 1 comes from the path that does not exist. The library with the escape sequences
  // in its name is itself sound.
  auto tested = run_json({"test", "--json", kEscaping, "NOPE\033.LBR"}, {{kEscaping, good()}}, 1);
  ASSERT_EQ(tested.size(), 2u);
  EXPECT_EQ(tested[0]["library"], kEscapingShown);
  EXPECT_EQ(tested[0]["path_hex"], "411b5b33316d5245441b5d303b70776e6564072e4c4252");
  EXPECT_EQ(tested[1]["library"], "NOPE\\x1B.LBR");
  EXPECT_EQ(tested[1]["path_hex"], "4e4f50451b2e4c4252");
  EXPECT_EQ(tested[1]["problems"][0]["problem"], "no such file");
}

// Which members share sectors, with the directory or with which others.
TEST(LbrJson, ListTellsWhatMembersShare) {
  auto bomb = run_json({"list", "--json", "BOMB.LBR"}, {{"BOMB.LBR", overlap_bomb(3)}}, 0);
  const auto& members = bomb[0]["members"];
  ASSERT_EQ(members.size(), 3u);
  // The numbers are slots, counted from 1. list gives the sharing from both sides, so M1 names 2
  // and 3 as well, while test and extract hold it only against the later members.
  EXPECT_EQ(members[0]["shares_sectors_with"], nlohmann::ordered_json({2, 3}));
  EXPECT_EQ(members[1]["shares_sectors_with"], nlohmann::ordered_json({1, 3}));
  EXPECT_EQ(members[2]["shares_sectors_with"], nlohmann::ordered_json({1, 2}));
  EXPECT_EQ(members[2]["shares_directory_sectors"], false);
  auto in_dir = run_json({"list", "--json", "INDIR.LBR"}, {{"INDIR.LBR", in_directory()}}, 0);
  EXPECT_EQ(in_dir[0]["members"][0]["shares_directory_sectors"], false);
  EXPECT_EQ(in_dir[0]["members"][1]["shares_directory_sectors"], true);
  // The directory is not a member, so sharing with it has its own flag and leaves this list empty.
  EXPECT_EQ(in_dir[0]["members"][1]["shares_sectors_with"], nlohmann::ordered_json::array());
}

TEST(LbrJson, TestTellsSharedMembersAndTrailingBytes) {
  // The status of 1 is due to BOMB.LBR alone: the 256 bytes behind TRAIL.LBR's last member are
  // given as a fact and add no problem.
  auto got = run_json({"test", "--json", "BOMB.LBR", "TRAIL.LBR"},
                      {{"BOMB.LBR", overlap_bomb(2)}, {"TRAIL.LBR", good() + std::string(256, 'x')}}, 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["problems"],
            (nlohmann::ordered_json{
                {{"member", "M2.TQT"}, {"kind", "overlap"}, {"problem", "shares sectors with M1.TQT"}}}));
  EXPECT_EQ(got[0]["trailing_bytes"], 0);
  EXPECT_EQ(got[1]["trailing_bytes"], 256);
  EXPECT_EQ(got[1]["problems"], nlohmann::ordered_json::array());
}

// Only the format's 16-bit checksum guards compressed bytes whose CRC was
// not recorded, in a member or in the compressed file a library came from.
TEST(LbrJson, ListTellsWhatIsGuardedByTheChecksumOnly) {
  auto plain = run_json({"list", "--json", "NOCRC.LBR"}, {{"NOCRC.LBR", good_without_crcs()}}, 0);
  const auto& members = plain[0]["members"];
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]["crc"], "not recorded");
  EXPECT_EQ(members[0]["checksum_only"], false);  // stored bytes: nothing guards them
  EXPECT_EQ(members[1]["checksum_only"], true);   // squeezed, no CRC
  EXPECT_EQ(members[2]["checksum_only"], false);  // its CRC
  // HELLO.TXT has no CRC here either, but now its bytes arrive through a squeezed file whose
  // checksum covers them, so the answer turns from false to true. NOTES.TQT kept its CRC, which is
  // the stronger guard, and stays false.
  auto from_squeezed = run_json({"list", "--json", "NOCRC.LQR"},
                                {{"NOCRC.LQR", squeezed("NOCRC.LBR", without_crcs(good(), {1}))}}, 0);
  const auto& inner = from_squeezed[0]["members"];
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_EQ(inner[0]["checksum_only"], true);   // the squeezed file's checksum
  EXPECT_EQ(inner[1]["checksum_only"], false);  // its CRC
}

// ---- the progress line -------------------------------------------------------

// Runs lbr with standard error on a terminal (raw, so that its bytes come
// through as written) and standard output into a file.
RunResult run_on_terminal(const std::vector<std::string>& args, const TempDir& dir) {
  struct termios raw;
  ::cfmakeraw(&raw);
  // forkpty sets this to the parent's end of the terminal. What the program writes on its end is
  // read from here.
  int master = -1;
  std::string out_path = dir / "stdout";
  pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid == 0) {
    // forkpty connects all three standard streams to the terminal. Moving standard output to a
    // file leaves standard error alone on it, so r.err holds no output lines mixed in.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::close(out);
    // Status 126 marks a failed chdir and 127 a failed exec. _exit is used because this is still a
    // copy of the test program, whose buffers and exit handlers must not run a second time.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    std::string program = tool();
    argv.push_back(&program[0]);
    // execv wants pointers to writable characters, so the arguments are copied. argv points into
    // program and words, which therefore have to stay alive and unchanged until the exec.
    std::vector<std::string> words = args;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    ::setenv("TZ", "UTC", 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  RunResult r;
  char buffer[4096];
  // Reads until the program is gone and only then waits for it. The other way round, a program
  // with more to write than the terminal buffers would block, and both sides would wait for ever.
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone
    r.err.append(buffer, size_t(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // -1 when the program was ended by a signal, a value that no normal exit can give.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read after the program has ended, so the file is complete. It lies in the case's folder under
  // the name "stdout".
  r.out = read_file(out_path);
  return r;
}

TEST(LbrProgress, ATerminalSeesTheProgressLineThatThenDisappears) {
  TempDir dir;
  write_file(dir / "GOOD.LBR", good());
  write_file(dir / "BAD.LBR", bad());
  RunResult r = run_on_terminal({"test", "-j", "1", "GOOD.LBR", "BAD.LBR"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "GOOD.LBR: ok (3 members)\nBAD.LBR: 1 problem (3 members)\n");
  // Back to the start of the line, then clear to its end: four bytes.
  const std::string erase = "\r\033[K";
  const std::string first = "\rlbr test: 0 of 2 libraries, 0 problems\033[K";
  // rfind with position 0 asks whether the text begins with this line, so the progress line must
  // be up before any library is done.
  ASSERT_EQ(r.err.rfind(first, 0), 0u) << r.err;
  // Every progress line is erased before anything else is written, and
  // what remains once they are taken out is the problem alone.
  std::string rest = r.err;
  // Takes out one progress line per turn together with the erase that must follow it. The 3 is the
  // length of "\033[K", which ends every progress line. Each turn removes the text it found, so
  // the loop comes to an end.
  for (size_t at; (at = rest.find("\rlbr test: ")) != std::string::npos;) {
    size_t end = rest.find("\033[K", at);
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_EQ(rest.compare(end + 3, erase.size(), erase), 0) << r.err;
    rest.erase(at, end + 3 + erase.size() - at);
  }
  EXPECT_EQ(rest, "lbr: BAD.LBR: HELLO.TXT: " + kHelloCrcProblem() + "\n");
}

TEST(LbrProgress, ExtractShowsItsMembersOnATerminal) {
  TempDir dir;
  write_file(dir / "GOOD.LBR", good());
  RunResult r = run_on_terminal({"extract", "GOOD.LBR"}, dir);
  EXPECT_EQ(r.status, 0);
  const std::string erase = "\r\033[K";
  // The count shows members already done, so it runs from 0 to 2 and there is no "3 of 3": after
  // the last member the line is erased. Between counts no erase is needed, as each line starts
  // with a return and clears what is left of the one before.
  EXPECT_EQ(r.err, "\rlbr extract: 0 of 3 members\033[K\rlbr extract: 1 of 3 members\033[K"
                   "\rlbr extract: 2 of 3 members\033[K" + erase);
  EXPECT_EQ(read_file(dir / "notes.txt"), kNotes);
}

// Each message erases the line first; the line counts files.
TEST(LbrProgress, ExpandShowsItsFilesAndErasesTheLineForAMessage) {
  TempDir dir;
  write_file(dir / "NOTES.TQT", notes_squeezed());
  write_file(dir / "PLAIN.TXT", "plain\n");
  RunResult r = run_on_terminal({"expand", "PLAIN.TXT", "NOTES.TQT"}, dir);
  EXPECT_EQ(r.status, 1);
  const std::string erase = "\r\033[K";
  // The failed PLAIN.TXT counts as done, so the next line says 1 of 2. The line is erased before
  // the message and drawn again after it, which keeps the message from being written into the
  // middle of it.
  EXPECT_EQ(r.err, "\rlbr expand: 0 of 2 files\033[K" + erase +
                       "lbr: PLAIN.TXT: not a compressed file (squeezed, crunched or CrLZH)\n"
                       "\rlbr expand: 1 of 2 files\033[K" + erase);
  EXPECT_EQ(read_file(dir / "notes.txt"), kNotes);
}

// ---- help ------------------------------------------------------------------

TEST(LbrHelp, EverySubcommandHasHelp) {
  // Asked for, help is a result and not an error: it goes to standard output with status 0. It
  // needs no files, so these runs have no folder of their own.
  for (const char* command : {"list", "cat", "test", "extract", "expand"}) {
    for (const char* flag : {"-h", "--help"}) {
      RunResult r = run(tool(), {command, flag}, RunOptions{});
      EXPECT_EQ(r.status, 0) << command;
      EXPECT_EQ(r.err, "") << command;
      EXPECT_NE(r.out.find(std::string("Usage: lbr ") + command), std::string::npos)
          << command << ": " << r.out;
    }
  }
  RunResult r = run(tool(), {"--help"}, RunOptions{});
  // The two blanks in front tie the match to a line of the command list and not to a word in
  // running text. A comma after the command is allowed for, as well as a blank.
  for (const char* command : {"list", "cat", "test", "extract", "expand"})
    EXPECT_TRUE(r.out.find(std::string("  ") + command + " ") != std::string::npos ||
                r.out.find(std::string("  ") + command + ", ") != std::string::npos)
        << command;
}

}  // namespace
