// The search of a file whose directory is gone for what it still holds:
// at every sector boundary, runs of 32-byte entries that look like a
// directory or a part of one, and compressed-member headers with a name
// that is a name. Nothing is taken on looks alone: an entry only when its
// sectors lie in the file and their CRC matches the one it records, a
// compressed member only when it decodes to its end with a good checksum.
#pragma once

#include <cstddef>
#include <cstdint>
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
  uint32_t entry_sector = 0;
  decode::Header header;       // kCompressed
  uint64_t decoded_size = 0;   // kCompressed
};

struct Scanned {
  std::vector<Found> found;  // in the order of their first sectors
  bool read_failed = false;
};

// Looks through the whole file.
Scanned scan(bytes::RandomSource& medium);

// The original name a compressed header holds looks like a file name:
// with bit 7 cleared and blanks after it dropped, 1 to 8 characters,
// optionally "." and 0 to 3 more, all printable and none a blank.
bool plausible_original_name(const std::string& stored);

}  // namespace members
