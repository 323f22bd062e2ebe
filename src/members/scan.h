// The search of a file whose directory is gone for what it still holds:
// at every sector boundary, runs of 32-byte entries that look like a
// directory or a part of one, and compressed-member headers with a name
// that is a name. Nothing is taken on looks alone: an entry only when its
// sectors lie in the file and their CRC matches the one it records, a
// compressed member only when it decodes to its end with a good checksum.
//
// The work is linear in the file's size: the file is read in large
// blocks, every entry's CRC comes from the registers of one reading of
// the sectors an entry can name (scan_crc.h), and the decoding of headers
// whose data does not decode whole is bounded in all (failed_work_bound):
// once that is spent, the headers after it are counted, not decoded. One
// header is decoded over at most the sectors a member can have, to at
// most the decoders' output cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/layout.h"
#include "bytes/bytes.h"
#include "decode/decode.h"

namespace members {

struct Found {
  enum class Kind { kEntry, kCompressed };
  Kind kind = Kind::kEntry;
  // kEntry: the entry as found (live or deleted), its CRC checked; the
  // sector it was found in. kCompressed: an entry made for the piece, from
  // its first sector over every sector the decoder read (the member ends
  // in the last few of them), no CRC.
  core::DirectoryEntry entry = {};
  uint64_t entry_sector = 0;
  decode::Header header;       // kCompressed
  uint64_t decoded_size = 0;   // kCompressed
};

// A compressed member that decodes whole but starts past the last sector
// a member of a library can start at (65,535): no entry can describe it,
// so it is not taken; its sectors are left to --carve.
struct Beyond {
  uint64_t sector = 0;   // its first
  uint64_t sectors = 0;  // every sector the decoder read
  decode::Header header;
  uint64_t decoded_size = 0;
};

struct Scanned {
  std::vector<Found> found;    // in the order of their first sectors
  std::vector<Beyond> beyond;  // in the order of their sectors
  // Compressed headers that were not decoded because the bound on
  // decoding data that does not decode whole was spent; the first of them.
  uint64_t untried = 0;
  uint64_t first_untried = 0;
  bool read_failed = false;
};

// Looks through the whole file.
Scanned scan(bytes::RandomSource& medium);

// What the scan of a file of this size may spend, in bytes read and
// decoded, on headers whose data turns out not to decode whole (a member
// that does decode costs nothing of it): 32 MiB and 2 bytes for every
// byte of the file. A member of the most sectors, decoded to the output
// cap, costs 24 MiB: the bound leaves room for one after a few that fail,
// and holds the work on a file of headers made to fail slowly (the
// slowest decoder gives some 50 MB a second) to about a second for 8 MiB.
uint64_t failed_work_bound(uint64_t file_size);

// The original name a compressed header holds looks like a file name:
// with bit 7 cleared and blanks after it dropped, 1 to 8 characters,
// optionally "." and 0 to 3 more, all printable and none a blank.
bool plausible_original_name(const std::string& stored);

}  // namespace members
