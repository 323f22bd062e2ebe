// What there is to know of a member, as values: what its directory entry
// says, what reading its bytes adds (its CRC, sectors past the end of the
// file, what a compressed member's header says and how it decoded), and
// what is wrong with it, as problems of a kind. The listing, its JSON, the
// test and the messages of every command are made from these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/recovery.h"
#include "decode/decode.h"
#include "members/dates.h"
#include "members/member_data.h"
#include "members/problems.h"
#include "members/text.h"

namespace members {

// Which dates are dates, and what a header's stamp stands for, are the date
// rule's (members/dates.h).

struct CompressedFacts {
  decode::Method method = decode::Method::kNone;
  std::string original_name;      // shown_original_name(): the name written
  std::string original_name_raw;  // the stored bytes
  bool has_comment = false;
  std::string comment;  // escaped
  // The header's date stamp (Crunch, CrLZH) and Squeeze's date after the
  // data, as recorded (none: year 0).
  decode::Moment stamp_created, stamp_accessed, stamp_modified, squeeze_date;
  bool decoded = false;  // the data was decoded: the rest is known
  decode::Outcome outcome = decode::Outcome::kNotCompressed;
  uint64_t expanded_size = 0;
  std::string problem;  // why it does not decode (decode_problem()); "" when it does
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
  // The entry's dates: day numbers and time words as stored.
  uint16_t created_day = 0, created_time = 0, changed_day = 0, changed_time = 0;
  bool read = false;  // the bytes were read: what follows is known
  CrcState crc = CrcState::kNotRecorded;
  bool cut_short = false;  // sectors lie past the end of the file, bytes lost
  // Bytes of its last sectors lie past the end of the file, and its CRC
  // proves they were the filler 0x1A (core::whole_by_filler): the file was
  // trimmed, the member is whole. How many.
  uint32_t trimmed = 0;
  CompressedFacts compressed;  // method kNone for ordinary data
  // What --text makes of it; none when its bytes are not all there.
  std::optional<TextKind> text;
  // No CRC was recorded, and the bytes are compressed or came out of a
  // compressed file: its 16-bit checksum is all that guards them
  // (checksum_only()). Known when read.
  bool checksum_only = false;
  // What its sectors share: the directory's, other members' (slots).
  bool shares_directory = false;
  std::vector<int> shares_with;
};

// Whether a checksum of 16 bits is all that guards bytes: no CRC recorded
// for them (a member's CRC 0; a compressed file standing alone has none
// at all) and `compressed` (they are compressed data, or came out of a
// compressed file).
bool checksum_only(CrcState crc, bool compressed);

// The name whose type --text looks at: the original name of a member
// passed expanded (`expand`, and it can be), else the member's own.
std::string text_name(const MemberData& data, bool expand);

// Whether all of a member passed with expansion was there to be judged:
// every sector in the file (or only filler trimmed off, as trimmed_bytes()
// proves it), a compressed member decoded to its end.
bool text_judged(core::Library& lib, const MemberData& data);

// What the directory alone says about the member in that slot.
MemberFacts entry_facts(const core::DirectoryEntry& e, int slot);

// What reading the member adds: its CRC, sectors past the end, and for a
// compressed member its header and, decoded through, its verdict, size and
// Squeeze date. `data` has been started and passed.
void add_read_facts(core::Library& lib, const MemberData& data, MemberFacts& facts);

// A compressed header's facts, and with `decoded` how decoding went.
void fill_compressed_facts(const decode::Header& h, const decode::Result& r, bool decoded,
                           CompressedFacts& c);

// For a member read through that the file ends inside: how many of its
// bytes lie past the end, when its recorded CRC matches with them read as
// the filler 0x1A (a library trimmed of its padding, a part of a sector or
// whole sectors: the member provably whole); 0 for any other member.
uint32_t trimmed_bytes(core::Library& lib, const MemberData& data);

// Sectors of the member lie past the end of the file and its CRC does not
// prove them filler (core::whole_by_filler): bytes of its own are lost.
// Known from its CRC alone, before its bytes are written anywhere; false
// when the library could not be read (its reading tells that).
bool lacks_own_bytes(core::Library& lib, const core::DirectoryEntry& e);

// Why compressed data did not decode: "damaged crunched data at byte
// 1234: undefined code ...", "crunched data fails its checksum (stored
// 0x1234, computed 0x5678)", "crunched data needs a newer decoder ...";
// "" when it decoded well (or was never tried).
std::string decode_problem(const decode::Result& r);
// Its kind: kDamagedData, kChecksum, kUnsupported, or kBadHeader for a
// header that cannot be read.
ProblemKind decode_problem_kind(const decode::Result& r);

// What is wrong with a member read through (MemberData passed): sectors
// past the end of the file, a CRC that does not match, compressed data
// that does not decode; one problem each, of the library at `where`,
// added to `report`. How many.
size_t member_problems(core::Library& lib, const MemberData& data, const std::string& where,
                       Report& report);

// The library's file failed a read: "cannot read: why".
Problem read_failure(const std::string& where, const core::MemberRead& read);

// Why the core does not believe an entry (core::check_entry): "its entry
// holds no name", "it starts past the end of the file", ...
std::string entry_fault(const core::Library& lib, const core::EntryCheck& check);

}  // namespace members
