// The directory search: the regular files of one directory whose names,
// upper-cased, fit the DOS form, in the byte order of those names, matched
// position by position against a search record.
#include <algorithm>
#include <vector>

#include "platform/dos.h"

namespace platform {
namespace {

constexpr size_t kNameField = 8;
constexpr size_t kTypeField = 3;
constexpr size_t kNameBytes = kNameField + kTypeField;

struct Found {
  std::string upper;  // NAME.EXT, upper case
  std::string field;  // the 11-character directory form
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Printable characters only, no second ".", and none that the program
// would read as a drive or directory mark: a found name must name the same
// file again.
bool fits_character(char c) {
  uint8_t u = uint8_t(c);
  return u > ' ' && u < 0x7F && c != '.' && c != ':' && c != '\\' && c != '/';
}

bool fits_part(const std::string& part, size_t width) {
  if (part.empty() || part.size() > width) return false;
  return std::all_of(part.begin(), part.end(), fits_character);
}

}  // namespace

bool dos_name_field(const std::string& name, std::string& field) {
  std::string upper_name = name;
  std::transform(upper_name.begin(), upper_name.end(), upper_name.begin(), upper);
  size_t dot = upper_name.find('.');
  std::string part = upper_name.substr(0, dot);
  std::string type = dot == std::string::npos ? "" : upper_name.substr(dot + 1);
  if (!fits_part(part, kNameField)) return false;
  if (dot != std::string::npos && !fits_part(type, kTypeField)) return false;
  field = part + std::string(kNameField - part.size(), ' ') + type +
          std::string(kTypeField - type.size(), ' ');
  return true;
}

namespace {

// The host name upper-cased in both forms; false when it is no DOS name.
bool to_dos_form(const std::string& host, Found& out) {
  if (!dos_name_field(host, out.field)) return false;
  out.upper = host;
  std::transform(out.upper.begin(), out.upper.end(), out.upper.begin(), upper);
  return true;
}

}  // namespace

bool record_matches(const uint8_t* record, const uint8_t field[kNameBytes]) {
  for (size_t i = 0; i < kNameBytes; ++i)
    if (record[1 + i] != '?' && record[1 + i] != field[i]) return false;
  return true;
}

// The names the record finds, in the byte order of their upper-case text;
// two host files that differ only in case give the name once.
std::vector<std::string> DirectorySearch::collect(const uint8_t* record) {
  std::vector<DirectoryItem> items;
  if (ops_.list_directory(directory_, items) != 0) return {};
  std::vector<Found> found;
  for (const DirectoryItem& item : items) {
    Found f;
    if (!item.regular || item.name.empty() || item.name[0] == '.') continue;
    if (!to_dos_form(item.name, f)) {
      unfit_.push_back(item.name);
      continue;
    }
    if (record_matches(record, reinterpret_cast<const uint8_t*>(f.field.data())))
      found.push_back(f);
  }
  std::sort(unfit_.begin(), unfit_.end());
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.upper < b.upper; });
  std::vector<std::string> fields;
  for (size_t i = 0; i < found.size(); ++i)
    if (i == 0 || found[i].upper != found[i - 1].upper)
      fields.push_back(found[i].field);
  return fields;
}

int DirectorySearch::deliver() {
  if (area_ == nullptr || next_ >= found_.size()) return 0xFF;
  const std::string& field = found_[next_++];
  area_[0] = drive_byte_;
  std::copy(field.begin(), field.end(), area_ + 1);
  return 0;
}

int DirectorySearch::first(const uint8_t* record) {
  int drive = record[0] == 0 ? get_current_drive() : record[0] - 1;
  drive_byte_ = uint8_t(drive + 1);
  found_.clear();
  unfit_.clear();
  next_ = 0;
  if (drive == 0) found_ = collect(record);
  return deliver();
}

int DirectorySearch::next(const uint8_t*) { return deliver(); }

}  // namespace platform
