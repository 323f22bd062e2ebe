// What lbr tells about a member: its name as text fit for a terminal, its
// size and place, its CRC, its dates, and what a compressed member's header
// says. One set of facts feeds the listing, its JSON and the messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "decode/decode.h"
#include "core/library.h"
#include "core/recovery.h"
#include "members/dates.h"
#include "members/member_data.h"
#include "members/text.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// A 16-bit value as the messages show it: "0x1A2B".
std::string hex_word(uint16_t w);

// Bytes as text: printable ASCII as it is, "\" as "\\", every other byte
// as "\xNN". Never a control byte or a byte above 0x7E.
std::string escaped(const std::string& bytes);

// A member's name as lbr shows it and MEMBER arguments are matched against:
// the directory field's NAME.EXT form, letters as stored, escaped.
std::string member_name(const core::DirectoryEntry& e);

// Which dates are dates: the date rule's (members/dates.h).
using members::kUnsetDay;
using members::recorded_day;

// "1988-11-06T13:45:10" (local time, as recorded) for a day number and a
// time word; the date alone when the time word holds no time of day; ""
// for a day that records none.
std::string iso_date(uint16_t day_number, uint16_t time_word);
// The same for a compressed header's date; "" for none, or for one that is
// no real date and time.
std::string iso_moment(const decode::Moment& m);
using members::is_time_of_day;
using members::moment_of;
using members::real_moment;

// "squeezed", "crunched", "CrLZH": for "damaged crunched data".
const char* method_adjective(decode::Method method);

struct CompressedFacts {
  decode::Method method = decode::Method::kNone;
  std::string original_name;      // shown_original_name(): the name written
  std::string original_name_raw;  // the stored bytes
  bool has_comment = false;
  std::string comment;  // escaped
  // The header's date stamp (Crunch, CrLZH) and Squeeze's date after the
  // data: ISO 8601 or "".
  std::string stamp_created, stamp_accessed, stamp_modified, squeeze_date;
  bool decoded = false;  // the data was decoded: the rest is known
  decode::Outcome outcome = decode::Outcome::kNotCompressed;
  uint64_t expanded_size = 0;
  std::string problem;  // why it does not decode; "" when it does
};

struct MemberFacts {
  int slot = 0;          // directory entry
  std::string name;      // member_name()
  std::string name_raw;  // the directory's 11 bytes
  uint32_t size = 0;     // bytes
  uint32_t sectors = 0;
  uint32_t index = 0;    // first sector
  uint32_t pad = 0;      // the pad count in force
  uint8_t pad_byte = 0;  // as stored (above 127: not a pad count)
  uint16_t stored_crc = 0;
  std::string created, changed;  // iso_date(), "" for none
  bool read = false;  // the bytes were read: what follows is known
  members::CrcState crc = members::CrcState::kNotRecorded;
  bool cut_short = false;  // sectors lie past the end of the file, bytes lost
  // Bytes of its last sector lie past the end of the file, and its CRC
  // proves they were the filler 0x1A: the file was trimmed, the member is
  // whole. How many.
  uint32_t trimmed = 0;
  CompressedFacts compressed;  // method kNone for ordinary data
  // What --text makes of it; none when its bytes are not all there.
  std::optional<members::TextKind> text;
  // No CRC was recorded, and the bytes are compressed or came out of a
  // compressed file: its 16-bit checksum is all that guards them. Known
  // when read.
  bool checksum_only = false;
  // What its sectors share: the directory's, other members' (slots).
  bool shares_directory = false;
  std::vector<int> shares_with;
};

// The name whose type --text looks at: the original name of a member
// passed expanded (`expand`, and it can be), else the member's own.
std::string text_name(const members::MemberData& data, bool expand);

// Whether all of a member passed with expansion was there to be judged:
// every sector in the file (or only filler trimmed off, as trimmed_bytes()
// proves it), a compressed member decoded to its end.
bool text_judged(core::Library& lib, const members::MemberData& data);

// What the directory alone says about the member in that slot.
MemberFacts entry_facts(const core::DirectoryEntry& e, int slot);

// What reading the member adds: its CRC, sectors past the end, and for a
// compressed member its header and, decoded through, its verdict, size and
// Squeeze date. `data` has been started and passed.
void add_read_facts(core::Library& lib, const members::MemberData& data, MemberFacts& facts);

// A compressed header's facts, and with `decoded` how decoding went.
void fill_compressed_facts(const decode::Header& h, const decode::Result& r, bool decoded,
                           CompressedFacts& c);

// For a member read through whose last sector the file ends inside: how
// many of its bytes lie past the end, when its recorded CRC matches with
// them read as the filler 0x1A (a library trimmed of its padding, the
// member provably whole); 0 for any other member.
uint32_t trimmed_bytes(core::Library& lib, const members::MemberData& data);

// "file trimmed: its last N bytes of filler are missing" (its last byte
// ... is, for one), for a library
// whose last member's trimmed_bytes() are N.
std::string trimmed_text(uint32_t bytes);

// "1 member", "2 members".
std::string plural(size_t n, const std::string& one);

// A compressed header's facts as JSON: the method, the original name as
// shown with its stored bytes in hex beside it, its attributes, comment
// and dates, and, decoded, its size and verdict.
nlohmann::ordered_json compressed_json(const CompressedFacts& c);

// Why compressed data did not decode: "damaged crunched data at byte
// 1234: undefined code ...", "crunched data fails its checksum (stored
// 0x1234, computed 0x5678)", "crunched data needs a newer decoder ...";
// "" when it decoded well (or was never tried).
std::string decode_problem(const decode::Result& r);

// What is wrong with a member read through (MemberData passed): sectors
// past the end of the file, a CRC that does not match, compressed data
// that does not decode; one text each, none for a sound member.
std::vector<std::string> member_problems(core::Library& lib, const members::MemberData& data);

// Tells each of them as "lbr: LIB: MEMBER: what" + `suffix`; how many.
size_t report_member_problems(Tool& tool, const std::string& library_path,
                              core::Library& lib, const members::MemberData& data,
                              const std::string& suffix = "");

// Why the core does not believe an entry (core::check_entry): "its entry
// holds no name", "it starts past the end of the file", ...
std::string entry_fault(const core::Library& lib, const core::EntryCheck& check);

// "lbr: LIB: cannot read: why" for a library whose file failed a read.
void report_read_failure(Tool& tool, const std::string& library_path,
                         const core::MemberRead& read);

// Every fact as JSON: numbers as numbers, dates as strings or null.
nlohmann::ordered_json to_json(const MemberFacts& facts);

// A document as lbr prints it: indented, a byte that is no UTF-8 (only a
// path as typed can hold one) replaced, a newline at the end.
std::string json_text(const nlohmann::ordered_json& document);

}  // namespace lbr_tool

namespace lbr_tool {

// The exact bytes as lowercase hex, two digits a byte: what JSON gives
// beside a name or path that it shows escaped, for a program to turn back
// into the bytes.
std::string hex_of_bytes(const std::string& bytes);

}  // namespace lbr_tool
