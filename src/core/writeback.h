// A library's directory written: a new empty one into an empty file, a
// changed one back over the start of the file, and the sizes a new
// directory takes. Nothing here prints or asks.
#pragma once

#include <cstdint>

#include "core/library.h"
#include "platform/file_ops.h"

namespace core {

// The entries of a directory made with this many slots (1 to 255): the
// smallest multiple of 4 above it, so that every slot is an entry besides
// entry 0.
int entry_count_for_slots(int slots);

// The slots of a library made for this many members when no number is
// given: room for them and as many again, at least 31 (a directory of 8
// sectors) and at most 255.
int default_slots(int members);

// Each of these returns 0, or the reason the directory could not be
// written or the file closed: the system's, or EINVAL for a directory
// image whose entry 0 gives it no length or more than 64 sectors.

// Writes a new empty directory of the given number of slots (1 to 255) at
// the start of the empty file open in the library; it stays open. The
// fields a new directory does not set keep what the image holds, and with
// keep_creation entry 0's creation date and time too.
platform::Error write_empty_directory(Library& lib, int slots, bool keep_creation);

// Stamps entry 0 with the clock, gives the directory a fresh CRC and writes
// it over the start of the file; a write that fails part-way puts back the
// directory as it was read. The file stays open, and locked.
platform::Error write_back_directory(Library& lib);
// write_back_directory, then the file closed (also when the write failed):
// the write's reason, else the close's.
platform::Error write_back_and_close(Library& lib);


}  // namespace core
