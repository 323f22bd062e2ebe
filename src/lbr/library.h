// The open library: its state for the run, opening and validating it,
// creating a new one and writing a changed directory back.
#pragma once

#include <cstdint>
#include <string>

#include "lbr/layout.h"
#include "platform/file_ops.h"

namespace lbr {

struct LibraryState {
  std::string library_name;  // as typed, upper case, ".LBR" supplied
  platform::Handle library_handle = platform::kNoHandle;
  Directory directory;
  int16_t entry_count = 0;
  int16_t directory_crc_present = 0;
  uint16_t running_crc = 0;
  // The directory as open_library read it, put back by close_library when
  // writing a changed one fails part-way; 0 bytes for a file made anew.
  Directory directory_as_opened;
  uint32_t bytes_as_opened = 0;
};

LibraryState& library();
void reset_library();  // every field as at the start of a run

// kReadExclusive: only read, but under an exclusive lock, for a command
// that must keep every writer out while it works from the library.
enum class Access { kReadOnly, kReadWrite, kReadExclusive };

constexpr int OPENED = 1;
constexpr int MISSING = -1;
constexpr int NOT_A_LIBRARY = -2;

// Opens library_name and reads and checks its directory: OPENED, MISSING
// (no such file, or shorter than one entry; nothing printed) or
// NOT_A_LIBRARY (present but unusable; its message printed). A reader holds
// a shared lock on the file, a writer an exclusive one, until it is closed.
int open_library(Access access);

// What create_directory does with a file that another run made a library
// of while the slot answer was awaited: empty it (the temporary library of
// a reorganize), or open it as it is (a library add found missing).
enum class Made { kEmptyIt, kKeepIt };

// Asks for the number of slots and writes a new empty library under
// library_name, then opens it: -1 when the answer is 0 or the file cannot
// be made, else the result of open_library. keep_creation 1 keeps entry 0's
// creation date and time as the directory image holds them. The file is
// held under an exclusive lock from before it is emptied until its
// directory is written.
int create_directory(int keep_creation, Made made = Made::kEmptyIt);

// Stamps entry 0 with the clock, gives the directory a fresh CRC, writes it
// over the start of the file and closes the file. 1 when all went well.
int close_library();
// close_library without the close: the file stays open, and locked.
int write_directory();

// The CRC-16 of the first `entries` entries with entry 0's crc taken as 0.
uint16_t directory_crc(Directory& directory, int entries);

}  // namespace lbr
