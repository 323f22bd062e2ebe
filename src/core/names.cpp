/*
 * Turns names between their typed, directory and display forms, and finds members by them.
 * Look-ups put the typed name into directory form and then display form, and compare that with
 * each stored field's display form, so differences of case or of blanks in the name part don't
 * matter. Names leaving a library go through the display form too, before bytes unfit for a
 * terminal or a file name are replaced. The pattern matcher at the end works on plain strings and
 * uses none of these forms.
 */
#include "core/names.h"

#include <cstring>

#include "core/library.h"
#include "platform/dos.h"

namespace core {

void upper_case(std::string& text) {
  for (char& c : text) c = to_upper(c);
}

void to_directory_name(const char* name, uint8_t field[kDirectoryNameBytes]) {
  // The first character is tested first so that an empty name is not read past its terminator.
  // Only one drive is dropped: "C:D:FOO" goes on as "D:FOO".
  if (name[0] != '\0' && name[1] == ':') name += 2;
  while (const char* slash = std::strchr(name, '\\')) name = slash + 1;
  if (name[0] == '.') {
    // Only eleven bytes are written here, so a caller that needs the terminator must have set
    // field[11] itself.
    std::memset(field, 0, kNameBytes);
    return;
  }
  std::memset(field, ' ', kNameBytes);
  field[kNameBytes] = 0;
  int pos = 0;
  while (pos < kNameBytes && *name != '\0') {
    if (*name == '.') {
      ++name;
      pos = 8;
      continue;
    }
    field[pos++] = uint8_t(to_upper(*name++));
  }
}

namespace {

// The display form written into `text` and terminated; its length, zero
// bytes of the field included (at most 12: eight, ".", three).
size_t write_display(const uint8_t field[kNameBytes], NameCase name_case,
                     char text[kDisplayNameBytes]) {
  auto shown = [name_case](uint8_t b) {
    return name_case == NameCase::kUpper ? to_upper(char(b)) : char(b);
  };
  size_t n = 0;
  for (int i = 0; i < 8; ++i) {
    char c = shown(field[i]);
    if (c != ' ') text[n++] = c;
  }
  // The first type byte alone decides whether there is a type: "FOO      XY" shows as "FOO". A
  // zero byte is not a blank, so it does bring the dot.
  if (field[8] != ' ') {
    text[n++] = '.';
    for (int i = 8; i < kNameBytes; ++i) {
      char c = shown(field[i]);
      if (c == ' ') break;
      text[n++] = c;
    }
  }
  text[n] = '\0';
  return n;
}

}  // namespace

std::string display_name(const uint8_t field[kNameBytes], NameCase name_case) {
  char text[kDisplayNameBytes];
  size_t n = write_display(field, name_case, text);
  // Built from the length, since a zero byte in the field would otherwise cut the string short.
  return std::string(text, n);
}

void to_display_name(const uint8_t field[kNameBytes],
                     char text[kDisplayNameBytes], NameCase name_case) {
  write_display(field, name_case, text);
}

std::string printable(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Plain char may be signed; without this, bytes from 0x80 up could compare as negative.
    unsigned char c = static_cast<unsigned char>(*p);
    out += (c < 0x20 || c >= 0x7F) ? '?' : char(c);
  }
  return out;
}

std::string shown_name(const uint8_t field[kNameBytes]) {
  char display[kDisplayNameBytes];
  to_display_name(field, display);
  return printable(display);
}

std::string safe_file_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = u >= 0x20 && u < 0x7F && c != '/' && c != '\\' && c != ':';
    out += plain ? c : '_';
  }
  if (out.empty()) return "_";
  if (out[0] == '.') out[0] = '_';
  return out;
}

std::string safe_file_name(const uint8_t field[kNameBytes], NameCase name_case) {
  uint8_t copy[kNameBytes];
  // Zero bytes are replaced before the conversion, because the string built from `display` would
  // end at the first one: "AB", zero, "CD   TXT" becomes "AB_CD.TXT".
  for (int i = 0; i < kNameBytes; ++i)
    copy[i] = field[i] == 0 ? uint8_t('_') : field[i];
  char display[kDisplayNameBytes];
  to_display_name(copy, display, name_case);
  return safe_file_name(std::string(display));
}

const char* typed_member_name(const char* name) {
  // The result points into `name` itself; find_entry relies on this to tell whether a directory
  // was dropped.
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

void member_name_of_path(const char* path, uint8_t field[kDirectoryNameBytes]) {
  to_directory_name(typed_member_name(path), field);
}

bool fits_member_name(const std::string& name) {
  std::string field;
  return platform::dos_name_field(name, field);
}

namespace {

// True when the field's display form cannot be `wanted` (a display form):
// up to its first blank or zero byte, the field's bytes are the display
// form's first bytes, and most names differ there already. false says
// nothing: the whole display forms decide.
bool differs_early(const uint8_t field[kNameBytes], const char wanted[kDisplayNameBytes]) {
  // No read goes past the end of `wanted`: its terminator differs from any c that gets that far.
  // "A B     TXT" against "AB.TXT" agrees on A, then meets a blank and is left to the full
  // comparison.
  for (int i = 0; i < 8; ++i) {
    const char c = to_upper(char(field[i]));
    if (c == ' ' || c == '\0') return false;
    if (c != wanted[i]) return true;
  }
  return false;
}

// The field stands for the member whose display form is `wanted`.
bool same_display(const uint8_t field[kNameBytes], const char wanted[kDisplayNameBytes]) {
  if (differs_early(field, wanted)) return false;
  char other[kDisplayNameBytes];
  to_display_name(field, other);
  return std::strcmp(wanted, other) == 0;
}

// The typed name is cut just as a stored one would be, so "ABCDEFGHIJKL" finds the member shown as
// "ABCDEFGH.IJK".
int find_display(const Library& lib, const char* name) {
  uint8_t field[kDirectoryNameBytes] = {};
  char wanted[kDisplayNameBytes];
  to_directory_name(name, field);
  to_display_name(field, wanted);
  for (int i : member_slots(lib))
    if (same_display(lib.directory[i].name, wanted)) return i;
  return -1;
}

}  // namespace

// `i` must be a valid index; it is not checked.
int earlier_same_name(const std::vector<NameField>& names, size_t i) {
  char wanted[kDisplayNameBytes];
  to_display_name(names[i].data(), wanted);
  for (size_t j = 0; j < i; ++j)
    if (same_display(names[j].data(), wanted)) return int(j);
  return -1;
}

int find_entry(const Library& lib, const char* name) {
  const char* member = typed_member_name(name);
  int i = find_display(lib, member);
  // "ws0/ws15.izf" is first looked up as "ws15.izf", and in full only when that finds nothing, so
  // a member with the short name wins.
  if (i == -1 && member != name) i = find_display(lib, name);
  return i;
}

void delete_entry(Library& lib, const char* name) {
  int i = find_entry(lib, name);
  // Only the status changes. With two members of one name, the next look-up finds the second.
  if (i != -1) lib.directory[i].status = kStatusDeleted;
}

// Deleted entries are not free: their status differs from the empty one.
int find_free_slot(const Library& lib) {
  for (int i = 0; i < lib.entry_count; ++i)
    if (lib.directory[i].status == kStatusEmpty) return i;
  return -1;
}

bool name_matches(const std::string& pattern, const std::string& name) {
  // The last "*" seen and where in the name its run would end: on a
  // mismatch the run takes one more character. Linear in practice, never
  // recursive.
  size_t p = 0, n = 0;
  size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    // Tested before the literal match, so a "*" in the pattern is a wildcard even where the name
    // holds a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || to_upper(pattern[p]) == to_upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // Going back to the latest star is enough; earlier ones need no second try. For "*AB" on
      // "AAB", the first A matches, B fails against the second A, the star takes one character,
      // and AB then matches from there.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the name was too short: "A?C" on "ac" ends with C unmatched.
  return p == pattern.size();
}

}  // namespace core
