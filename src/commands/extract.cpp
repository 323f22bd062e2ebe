// Extract all and extract named: members copied out of the library into
// ordinary files, each checked against its CRC and given its creation date
// and time. Both only read the library.
#include <algorithm>
#include <string>

#include "cli/front.h"
#include "commands/commands.h"
#include "lbr/crc.h"
#include "lbr/dates.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit.h"
#include "platform/file_ops.h"

namespace commands {
namespace {

using platform::con_printf;
using platform::file_ops;
using platform::Handle;
using platform::kNoHandle;

// Which crc decides whether a member's CRC is tested: extract all asks the
// member's own, extract named the directory's.
enum class CrcRule { kMemberCrc, kDirectoryCrc };

bool open_for_extract() {
  if (lbr::open_library(lbr::Access::kReadOnly) >= 0) return true;
  con_printf("Error: LBR file: %s, not found\n",
             lbr::library().library_name.c_str());
  platform::note_failure();
  return false;
}

void close_library_file() {
  lbr::LibraryState& lib = lbr::library();
  file_ops().close(lib.library_handle);
  lib.library_handle = kNoHandle;
}

char safe_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  bool printable = u >= 0x20 && u < 0x7F;
  return (!printable || c == '/' || c == '\\' || c == ':') ? '_' : c;
}

// The file name extract all writes a member under: its display form made
// a plain name in the current directory, never hidden, empty, "." or "..".
std::string safe_output_name(const uint8_t field[lbr::NAME_BYTES]) {
  // A zero byte would end the display text early; it becomes "_" anyway.
  uint8_t copy[lbr::NAME_BYTES];
  for (int i = 0; i < lbr::NAME_BYTES; ++i)
    copy[i] = field[i] == 0 ? uint8_t('_') : field[i];
  char display[lbr::DISPLAY_NAME_BYTES];
  lbr::to_display_name(copy, display);
  std::string name;
  for (const char* p = display; *p != '\0'; ++p) name += safe_char(*p);
  if (name.empty()) return "_";
  if (name[0] == '.') name[0] = '_';
  return name;
}

// Ends the run after the output could not be written in full; the partial
// file goes. `out` is kNoHandle when it is closed already.
[[noreturn]] void write_failed(Handle out, const std::string& name) {
  if (out != kNoHandle) file_ops().close(out);
  file_ops().remove(name);
  con_printf("pemi: Error during file write to %s\n", name.c_str());
  con_printf("      Disk is full, or no directory space\n");
  platform::note_failure();
  platform::end_run(1);
}

// Ends the run after the library itself could not be read.
[[noreturn]] void read_failed(Handle out, const std::string& name) {
  int why = file_ops().error();
  file_ops().close(out);
  file_ops().remove(name);
  con_printf("Error: cannot read %s: %s\n",
             lbr::library().library_name.c_str(),
             platform::reason(why).c_str());
  platform::note_failure();
  platform::end_run(1);
}

// One piece of the member into the WorkBuffer. What lies beyond the end of
// the library reads as pad bytes, never as bytes of an earlier piece.
void read_piece(Handle out, const std::string& name, uint32_t piece) {
  cli::WorkBuffer& buffer = cli::work_buffer();
  long got = file_ops().read(lbr::library().library_handle, buffer.data, piece);
  if (got < 0) read_failed(out, name);
  std::fill(buffer.data + got, buffer.data + piece, lbr::PAD_BYTE);
}

// Copies the member's stored bytes through the CRC into the output, all
// but its pad bytes.
void copy_member(const lbr::DirectoryEntry& e, Handle out,
                 const std::string& name) {
  lbr::LibraryState& lib = lbr::library();
  cli::WorkBuffer& buffer = cli::work_buffer();
  if (file_ops().seek(lib.library_handle, lbr::member_start(e),
                      platform::Whence::kStart) < 0)
    read_failed(out, name);
  lib.running_crc = 0;
  uint32_t remaining = lbr::stored_bytes(e);
  uint32_t due = lbr::member_size(e);
  while (remaining > 0) {
    uint32_t piece = std::min(remaining, uint32_t(buffer.size));
    read_piece(out, name, piece);
    lib.running_crc = lbr::crc_block(buffer.data, piece, lib.running_crc);
    remaining -= piece;
    uint32_t k = std::min(piece, due);
    if (k > 0 && file_ops().write(out, buffer.data, k) != long(k))
      write_failed(out, name);
    due -= k;
  }
  lib.running_crc = lbr::crc_finish(lib.running_crc);
}

// The DOS date and time for the output; false when the entry records no
// creation date, or one that a DOS date cannot hold.
bool creation_stamp(const lbr::DirectoryEntry& e, platform::DosStamp& stamp) {
  if (e.created_date == 0) return false;
  lbr::DateRecord date;
  lbr::date_from_day_number(e.created_date, date);
  if (!lbr::dos_can_hold(date)) return false;
  stamp.date = lbr::pack_dos_date(date);
  stamp.time = e.created_time;
  return true;
}

// Closes the written output, then sets its date and time through a fresh
// handle on which nothing is written.
void finish_output(const lbr::DirectoryEntry& e, Handle out,
                   const std::string& name) {
  if (file_ops().close(out) != 0) write_failed(kNoHandle, name);
  platform::DosStamp stamp;
  if (!creation_stamp(e, stamp)) return;
  Handle h = file_ops().open(name, platform::OpenMode::kReadWrite);
  if (h == kNoHandle || platform::file_stamp(h, 1, stamp) != 1) {
    con_printf("error setting filestamp\n");
    platform::note_failure();
    platform::end_run(1);
  }
  file_ops().close(h);
}

void test_crc(const lbr::DirectoryEntry& e, CrcRule rule) {
  lbr::LibraryState& lib = lbr::library();
  uint16_t decides = rule == CrcRule::kMemberCrc ? e.crc : lib.directory[0].crc;
  lib.directory_crc_present = decides != 0 ? 1 : 0;
  if (lib.directory_crc_present == 1 && e.crc != lib.running_crc) {
    con_printf("            ^ Warning: Bad CRC value.");
    con_printf("  File is questionable.\a\n");
    platform::note_failure();
  }
}

// True when the name stands for the open library file: creating it would
// empty the library being read.
bool names_the_library(const std::string& name) {
  return platform::name_stands_for(name, lbr::library().library_handle);
}

Handle create_output(const std::string& name) {
  if (names_the_library(name)) return kNoHandle;
  return file_ops().create(name);
}

// One member out under the output name; false when the output cannot be
// created, which ends the command.
bool extract_member(int index, const std::string& name, CrcRule rule) {
  const lbr::DirectoryEntry& e = lbr::library().directory[index];
  con_printf("Extracting: %s\n", name.c_str());
  Handle out = create_output(name);
  if (out == kNoHandle) {
    con_printf("Error: cant create %s\n", name.c_str());
    platform::note_failure();
    return false;
  }
  copy_member(e, out, name);
  finish_output(e, out, name);
  test_crc(e, rule);
  return true;
}

}  // namespace

void extract_all() {
  if (!open_for_extract()) return;
  lbr::LibraryState& lib = lbr::library();
  for (int i = 1; i < lib.entry_count; ++i) {
    const lbr::DirectoryEntry& e = lib.directory[i];
    if (e.status != lbr::STATUS_ACTIVE) continue;
    if (!extract_member(i, safe_output_name(e.name), CrcRule::kMemberCrc))
      break;
  }
  close_library_file();
}

void extract_named() {
  if (!open_for_extract()) return;
  const cli::NameList& names = cli::name_list();
  for (int n = 0; n < names.count(); ++n) {
    const char* name = names.name(n);
    int i = lbr::find_entry(name);
    if (i < 0) {
      con_printf("%s not in library\n", name);
      platform::note_failure();
      continue;
    }
    if (!extract_member(i, name, CrcRule::kDirectoryCrc)) break;
  }
  close_library_file();
}

}  // namespace commands
