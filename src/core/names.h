// Member names: the 11-byte directory form, the NAME.EXT display form, and
// the look-ups every command makes in the directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/layout.h"

namespace core {

constexpr int kDirectoryNameBytes = 12;  // 11 and a terminator
constexpr int kDisplayNameBytes = 13;    // NAME.EXT and a terminator

// Upper case for a to z only.
inline char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
void upper_case(std::string& text);

// The directory form of a name as typed: drive and directory dropped,
// upper case, blank-padded, terminated in field[11]. A name whose last
// component begins with "." gives eleven 0x00 bytes and leaves field[11].
void to_directory_name(const char* name, uint8_t field[kDirectoryNameBytes]);

// Whether a display form is upper-cased (a to z), as the DOS-style
// programs show names, or keeps the letters the field holds.
enum class NameCase { kUpper, kAsStored };

// The display form of an 11-byte field: blanks dropped, "." before a type.
// As a string, a zero byte in the field is kept as a byte of the name.
std::string display_name(const uint8_t field[kNameBytes],
                         NameCase name_case = NameCase::kUpper);
void to_display_name(const uint8_t field[kNameBytes],
                     char text[kDisplayNameBytes],
                     NameCase name_case = NameCase::kUpper);

// A name taken from a library, fit for the terminal: every byte outside
// printable ASCII shown as "?".
std::string printable(const char* text);
// The display form of a field, fit for the terminal.
std::string shown_name(const uint8_t field[kNameBytes]);

// The part of a name typed on the command line that names the member: on
// this system "/" separates directories just as "\" does, so what follows
// the last "/" (to_directory_name drops the drive and any "\" part).
const char* typed_member_name(const char* name);

// A name from a library made a plain file name in the current directory:
// every byte outside printable ASCII, and "/", "\" and ":", become "_", a
// leading "." too; an empty name is "_".
std::string safe_file_name(const std::string& name);
// The same for a directory field: its display form made safe (a zero byte
// in the field counts as "_", not as its end).
std::string safe_file_name(const uint8_t field[kNameBytes],
                           NameCase name_case = NameCase::kUpper);

// The member name a file is added under: the name after the path's last
// "/" (see typed_member_name) in directory form.
void member_name_of_path(const char* path, uint8_t field[kDirectoryNameBytes]);

// True when a file's own name (no directory) is a member name whole: 1 to
// 8 characters, optionally "." and 1 to 3 more, printable and none of
// them a blank, ":", "\" or "/", so that its directory form keeps all of
// it but the case of a to z.
bool fits_member_name(const std::string& name);

// Directory forms of names, terminated.
using NameField = std::array<uint8_t, kDirectoryNameBytes>;
// The first of names[0] to names[i - 1] that stands for the same member
// as names[i], compared as find_entry compares names; -1 when none does.
int earlier_same_name(const std::vector<NameField>& names, size_t i);

struct Library;

// The first active member (entry 1 on) of that name, or -1. A typed name's
// directory part is dropped; a stored name that itself holds a "/" is still
// found when it is typed in full.
int find_entry(const Library& lib, const char* name);
// Marks that member deleted, if there is one.
void delete_entry(Library& lib, const char* name);
// The first empty entry, or -1.
int find_free_slot(const Library& lib);

// "*" stands for any run of characters (none too), "?" for one; every
// other character for itself, a to z in either case.
bool name_matches(const std::string& pattern, const std::string& name);

}  // namespace core
