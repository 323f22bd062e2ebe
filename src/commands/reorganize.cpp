// Reorganize: the active members packed into a fresh library with a
// directory of the size the user chooses, which then takes the old
// library's place in one rename.
//
// The new library is built as "qo$$$$$$.tmp" in the old library's own
// directory, flushed to stable storage and renamed over the old one, so at
// every instant the library's name holds either the whole old library or
// the whole new one. The old library is only read; it is held under an
// exclusive lock from the moment its directory is taken until the rename
// is done, so that no add or delete can change it behind the copy.
#include <algorithm>
#include <cstring>
#include <string>

#include "cli/front.h"
#include "commands/commands.h"
#include "lbr/layout.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/file_ops.h"

namespace commands {
namespace {

using platform::con_printf;
using platform::file_ops;
using platform::Handle;
using platform::kNoHandle;

const char kTemporaryName[] = "qo$$$$$$.tmp";
// The largest sector number an entry's index can hold.
constexpr uint32_t kLastIndex = 0xFFFF;

// What the command keeps of the old library while the state describes the
// new one.
struct OldLibrary {
  std::string name;
  Handle handle = kNoHandle;
  lbr::Directory directory;  // private copy
  int entries = 0;
  uint32_t mode = 0;  // permission bits
};

OldLibrary g_old;
std::string g_temporary;

// The directory part of a library name: up to its last "/" or "\", or the
// drive of a name "X:NAME"; empty for a name in the current directory.
std::string directory_part(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) return name.substr(0, cut + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return std::string();
}

void print_reason(const char* what, const std::string& name, int why) {
  con_printf("Error: %s %s: %s\n", what, name.c_str(),
             platform::reason(why).c_str());
}

// Ends the run with status 1: the temporary library, if any, is closed and
// removed; the old library is left as it is.
[[noreturn]] void give_up() {
  lbr::LibraryState& lib = lbr::library();
  auto& ops = file_ops();
  if (lib.library_handle != kNoHandle && lib.library_handle != g_old.handle)
    ops.close(lib.library_handle);
  lib.library_handle = kNoHandle;
  if (!g_temporary.empty()) ops.remove(g_temporary);
  if (g_old.handle != kNoHandle) ops.close(g_old.handle);
  g_old.handle = kNoHandle;
  platform::note_failure();
  platform::end_run(1);
}

[[noreturn]] void fail_with_reason(const char* what, const std::string& name) {
  print_reason(what, name, file_ops().error());
  give_up();
}

// Opens the old library read-only, under an exclusive lock held until the
// rename, so that no add or delete changes it behind the copy.
int open_old_library() {
  lbr::LibraryState& lib = lbr::library();
  int opened = lbr::open_library(lbr::Access::kReadExclusive);
  if (opened != lbr::OPENED) return opened;
  g_old.handle = lib.library_handle;
  platform::FileInfo info;
  if (file_ops().info(lib.library_handle, info) != 0)
    fail_with_reason("cannot read", lib.library_name);
  g_old.mode = info.mode;
  return opened;
}

int count_free(const lbr::Directory& directory, int entries) {
  int free = 0;
  for (int i = 0; i < entries; ++i)
    if (directory[i].status == lbr::STATUS_EMPTY) ++free;
  return free;
}

void keep_old_library() {
  lbr::LibraryState& lib = lbr::library();
  g_old.name = lib.library_name;
  g_old.entries = lib.entry_count;
  std::memcpy(g_old.directory.bytes(), lib.directory.bytes(),
              size_t(lib.entry_count) * lbr::ENTRY_SIZE);
  con_printf("Old library has %u slots, %d free.\n", unsigned(g_old.entries),
             count_free(g_old.directory, g_old.entries));
}

// True when the name stands for the old library's file (a library named
// QO$$$$$$.TMP in a folder whose name holds ".LBR"): creating it would
// empty the library being copied.
bool names_old_library(const std::string& name) {
  return platform::name_stands_for(name, g_old.handle);
}

// The temporary library, after the slot prompt; the run ends when it is
// not made. create_directory leaves entry_count 0 only after the answer 0.
// When the file could not be created the system's reason is told; when it
// was created but not written or reopened, what failed has been printed.
void make_temporary_library() {
  lbr::LibraryState& lib = lbr::library();
  g_temporary = directory_part(g_old.name) + kTemporaryName;
  if (names_old_library(g_temporary)) {
    con_printf("Error: cannot reorganize %s: its temporary library %s would "
               "be the library itself\n",
               g_old.name.c_str(), g_temporary.c_str());
    g_temporary.clear();  // it is the old library: never to be removed
    give_up();
  }
  lib.library_name = g_temporary;
  int made = lbr::create_directory(1);
  if (made == lbr::OPENED) return;
  if (lib.entry_count == 0) {
    g_temporary.clear();  // nothing was created
    give_up();
  }
  int why = file_ops().error();
  platform::FileInfo info;
  if (file_ops().info_by_name(g_temporary, info) != 0)
    print_reason("cannot make temporary library", g_temporary, why);
  else
    con_printf("Error: cannot make temporary library %s\n",
               g_temporary.c_str());
  give_up();
}

[[noreturn]] void write_failed() {
  con_printf("pemi: Error during file write to %s\n", g_temporary.c_str());
  con_printf("      Disk is full, or no directory space\n");
  give_up();
}

// One piece of a member into the WorkBuffer. What lies beyond the end of
// the old file reads as pad bytes, never as bytes of an earlier piece.
void read_piece(uint32_t piece) {
  uint8_t* data = cli::work_buffer().data;
  uint32_t got = 0;
  while (got < piece) {
    long n = file_ops().read(g_old.handle, data + got, piece - got);
    if (n < 0) fail_with_reason("cannot read", g_old.name);
    if (n == 0) break;
    got += uint32_t(n);
  }
  std::fill(data + got, data + piece, lbr::PAD_BYTE);
}

// Appends the member's stored sectors to the new library; returns the
// sector at which they begin.
uint16_t append_member(const lbr::DirectoryEntry& old_entry) {
  auto& ops = file_ops();
  Handle out = lbr::library().library_handle;
  const cli::WorkBuffer& buffer = cli::work_buffer();
  if (ops.seek(g_old.handle, lbr::member_start(old_entry),
               platform::Whence::kStart) < 0)
    fail_with_reason("cannot read", g_old.name);
  int64_t start = ops.seek(out, 0, platform::Whence::kEnd);
  if (start < 0) write_failed();
  uint32_t sector = uint32_t((uint64_t(start) + lbr::SECTOR_SIZE - 1) /
                             lbr::SECTOR_SIZE);
  if (sector > kLastIndex) {
    con_printf("Error: %s grows past the largest library the format holds\n",
               g_temporary.c_str());
    give_up();
  }
  for (uint32_t left = lbr::stored_bytes(old_entry); left > 0;) {
    uint32_t piece = std::min(left, uint32_t(buffer.size));
    read_piece(piece);
    if (ops.write(out, buffer.data, piece) != long(piece)) write_failed();
    left -= piece;
  }
  return uint16_t(sector);
}

// Copies one active member into new entry j.
void copy_member(const lbr::DirectoryEntry& old_entry, int j) {
  char display[lbr::DISPLAY_NAME_BYTES];
  lbr::to_display_name(old_entry.name, display);
  con_printf("Copying %s\n", lbr::printable(display).c_str());
  uint16_t index = append_member(old_entry);
  lbr::DirectoryEntry& e = lbr::library().directory[j];
  e = old_entry;  // length, crc, dates, times and pad count
  e.status = lbr::STATUS_ACTIVE;
  uint8_t field[lbr::DIRECTORY_NAME_BYTES] = {};
  lbr::to_directory_name(display, field);
  std::memcpy(e.name, field, lbr::NAME_BYTES);
  e.index = index;
  std::memset(e.filler, 0, lbr::FILLER_BYTES);
}

void copy_members() {
  lbr::LibraryState& lib = lbr::library();
  lib.directory[0].created_date = g_old.directory[0].created_date;
  lib.directory[0].created_time = g_old.directory[0].created_time;
  int filled = 0;
  for (int i = 1; i < g_old.entries; ++i) {
    const lbr::DirectoryEntry& old_entry = g_old.directory[i];
    if (old_entry.status != lbr::STATUS_ACTIVE) continue;
    if (++filled >= lib.entry_count) {
      con_printf("Not enough room in new directory\n");
      give_up();
    }
    copy_member(old_entry, filled);
  }
}

// The new library, its directory written, with the old one's permission
// bits and on stable storage. It stays open, and so locked, until it has
// taken the old one's place: another reorganize in the same directory,
// which makes its temporary library under the same name, cannot empty it
// before the rename.
void settle_new_library() {
  auto& ops = file_ops();
  if (lbr::write_directory() != 1) give_up();
  Handle h = lbr::library().library_handle;  // closed by give_up on failure
  if (ops.set_mode(h, g_old.mode) != 0)
    fail_with_reason("cannot set the permissions of", g_temporary);
  if (ops.sync(h) != 0) fail_with_reason("cannot flush", g_temporary);
}

void replace_old_library() {
  auto& ops = file_ops();
  if (ops.rename(g_temporary, g_old.name) != 0) {
    int why = ops.error();
    con_printf("Error: cannot rename %s to %s: %s\n", g_temporary.c_str(),
               g_old.name.c_str(), platform::reason(why).c_str());
    give_up();
  }
  g_temporary.clear();
  lbr::LibraryState& lib = lbr::library();
  ops.close(lib.library_handle);  // flushed already
  lib.library_handle = kNoHandle;
  ops.close(g_old.handle);
  g_old.handle = kNoHandle;
}

}  // namespace

void reorganize() {
  g_old = OldLibrary();
  g_temporary.clear();
  if (open_old_library() != lbr::OPENED) {
    con_printf("Error: cant find library\n");
    platform::note_failure();
    return;
  }
  keep_old_library();
  make_temporary_library();
  copy_members();
  settle_new_library();
  replace_old_library();
}

}  // namespace commands
