/*
 * Turns stored name bytes into text to show and into names to write on the host. Original names
 * from compressed headers lose bit 7 and trailing blanks in file_name_from_original before
 * core::safe_file_name has the last word; the functions returning OutputName add a reason when a
 * control byte or the safe-name rule changed the name. Names that come from the host go through
 * library_stem and host_name_part instead. The attribute functions read the same bit 7 that the
 * name functions clear, so they must be given the stored bytes.
 */
#include "members/naming.h"

#include <cstdio>

#include "core/names.h"
#include "members/claims.h"
#include "members/methods.h"

namespace members {
namespace {

std::string unsafe(const std::string& held) {
  return "the name it holds, \"" + escaped(held) + "\", is not safe as a file name";
}

std::string trim_blanks(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// True when the bytes are UTF-8 throughout, with no control character (C0,
// DEL or C1).
bool plain_utf8(const std::string& name) {
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Length 0 marks a byte that cannot lead a sequence, such as a stray continuation byte. 0xC0
    // and 0xC1 could only begin overlong forms of ASCII.
    if (length == 0 || i + length > name.size() || (length == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    // The C1 controls, U+0080 to U+009F, are encoded as C2 80 to C2 9F.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)
      return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    // Doubling the backslash keeps the text unambiguous: the byte 0x01 gives \x01, while those
    // four characters stored as text give \\x01.
    if (c == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", u);
      out += text;
    }
  }
  return out;
}

std::string member_name(const core::DirectoryEntry& e) {
  return escaped(core::display_name(e.name, core::NameCase::kAsStored));
}

std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string last_part(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string file_name_from_original(const std::string& stored, bool& made_safe) {
  std::string plain;
  made_safe = false;
  for (char c : stored) {
    char low = char(static_cast<unsigned char>(c) & 0x7F);
    if (static_cast<unsigned char>(low) < 0x20) {
      made_safe = true;
      break;
    }
    plain += low;
  }
  // The first dot divides name from type: "READ    .ME " gives "READ" and "ME", and "A.B.C" gives
  // "A" and "B.C".
  size_t dot = plain.find('.');
  std::string name = trim_blanks(plain.substr(0, dot));
  if (dot != std::string::npos) {
    std::string type = trim_blanks(plain.substr(dot + 1));
    if (!type.empty()) name += "." + type;
  }
  // made_safe can already be true here: a lone 0x01 byte gives "" and true.
  if (name.empty()) return name;
  std::string safe = core::safe_file_name(name);
  if (safe != name) made_safe = true;
  return safe;
}

OutputName original_output_name(const decode::Header& header) {
  OutputName n;
  bool made_safe = false;
  n.file = file_name_from_original(header.name, made_safe);
  if (n.file.empty())
    n.why = "the name it holds, \"" + escaped(header.name) + "\", gives no file name";
  else if (made_safe)
    n.why = unsafe(header.name);
  return n;
}

OutputName member_output_name(const core::DirectoryEntry& e, const decode::Header* header,
                              bool lower) {
  OutputName n;
  std::string shown = core::display_name(e.name, core::NameCase::kAsStored);
  n.file = core::safe_file_name(e.name, core::NameCase::kAsStored);
  // Compared before lower-casing, so a change of case alone is never given as a reason.
  if (n.file != shown) n.why = unsafe(shown);
  if (header != nullptr) {
    OutputName original = original_output_name(*header);
    if (original.file.empty()) {
      // The directory name stays as the file name; only the reason is replaced.
      n.why = original.why;
    } else {
      n = original;
    }
  }
  if (lower) n.file = lower_case(n.file);
  return n;
}

OutputName expanded_file_name(const decode::Header& header, const std::string& path) {
  OutputName n = original_output_name(header);
  // why is kept, so the caller can still tell the reason for the fallback name.
  if (n.file.empty()) n.file = core::safe_file_name(last_part(path)) + ".out";
  return n;
}

std::string shown_original_name(const std::string& stored) {
  bool made_safe = false;
  std::string file = file_name_from_original(stored, made_safe);
  return file.empty() ? escaped(stored) : file;
}

std::string library_stem(const std::string& file_name) {
  // Keeps ".LBR" whole, which would otherwise leave an empty stem.
  if (file_name.size() <= 4) return file_name;
  if (!library_ending(file_name.substr(file_name.size() - 4))) return file_name;
  return file_name.substr(0, file_name.size() - 4);
}

std::string host_name_part(const std::string& name, bool& changed) {
  changed = name.empty() || name == "." || name == ".." ||
            name.find_first_of("/\\") != std::string::npos || !plain_utf8(name);
  if (!changed) return name;
  return fitted_name(core::safe_file_name(name));
}

std::string library_folder(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = library_stem(last_part(path));
  // Tested before host_name_part, so that these names become "_" and not whatever the safe-name
  // rule makes of them.
  if (name.empty() || name == "." || name == "..") return "_";
  bool changed = false;
  return host_name_part(name, changed);
}

Attributes attributes_of_type(const uint8_t type[3]) {
  Attributes a;
  a.read_only = (type[0] & 0x80) != 0;
  a.system = (type[1] & 0x80) != 0;
  a.archived = (type[2] & 0x80) != 0;
  return a;
}

Attributes attributes_of_original(const std::string& stored) {
  uint8_t type[3] = {0, 0, 0};
  size_t dot = stored.find('.');
  // Letters the type lacks stay 0 and set no attribute. A type of CC 49 C2 has bit 7 in its first
  // and third bytes: read-only and archived.
  if (dot != std::string::npos) {
    for (size_t i = 0; i < 3 && dot + 1 + i < stored.size(); ++i)
      type[i] = static_cast<uint8_t>(stored[dot + 1 + i]);
  }
  return attributes_of_type(type);
}

}  // namespace members
