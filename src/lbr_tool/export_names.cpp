#include "lbr_tool/export_names.h"

#include "core/names.h"
#include "lbr_tool/naming.h"
#include "lbr_tool/output.h"

namespace lbr_tool {
namespace {

// True when the bytes are UTF-8 throughout, with no control byte.
bool plain_utf8(const std::string& name) {
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > name.size() || (length == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)
      return false;  // the C1 control characters
    i += length;
  }
  return true;
}

}  // namespace

std::string host_name_part(const std::string& name, bool& changed) {
  changed = name.empty() || name == "." || name == ".." ||
            name.find_first_of("/\\") != std::string::npos || !plain_utf8(name);
  if (!changed) return name;
  std::string safe = core::safe_file_name(name);
  cut_to_fit(safe);
  return safe;
}

std::string library_folder(const std::string& path, bool& changed) {
  size_t cut = path.find_last_of('/');
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.size() >= 4) {
    std::string end = lower_case(name.substr(name.size() - 4));
    if (end == ".lbr" || end == ".lqr" || end == ".lzr" || end == ".lyr")
      name.resize(name.size() - 4);
  }
  return host_name_part(name, changed);
}

bool cut_to_fit(std::string& name) {
  if (name.size() <= kNameBytesMax) return false;
  size_t dot = name.rfind('.');
  std::string type = dot == std::string::npos || dot == 0 || name.size() - dot > 16
                         ? ""
                         : name.substr(dot);
  name.resize(kNameBytesMax - type.size());
  // never a piece of a UTF-8 character at the cut
  while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
    name.pop_back();
  if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  name += type;
  return true;
}

std::string TopNames::take(const std::string& place, const std::string& name, uint32_t source,
                           int64_t& holder) {
  holder = -1;
  std::string chosen = name;
  auto it = taken_.find(name_digest(place, chosen));
  if (it != taken_.end()) {
    holder = it->second;
    for (int n = 1; taken_.count(name_digest(place, chosen)) != 0; ++n)
      chosen = numbered_name(name, n);
  }
  taken_[name_digest(place, chosen)] = source;
  return chosen;
}

}  // namespace lbr_tool
