#include "members/naming.h"

#include <cstdio>

#include "core/names.h"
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

}  // namespace

std::string escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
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
  size_t dot = plain.find('.');
  std::string name = trim_blanks(plain.substr(0, dot));
  if (dot != std::string::npos) {
    std::string type = trim_blanks(plain.substr(dot + 1));
    if (!type.empty()) name += "." + type;
  }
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
  if (n.file != shown) n.why = unsafe(shown);
  if (header != nullptr) {
    OutputName original = original_output_name(*header);
    if (original.file.empty()) {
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
  if (n.file.empty()) n.file = core::safe_file_name(last_part(path)) + ".out";
  return n;
}

std::string shown_original_name(const std::string& stored) {
  bool made_safe = false;
  std::string file = file_name_from_original(stored, made_safe);
  return file.empty() ? escaped(stored) : file;
}

std::string library_stem(const std::string& file_name) {
  if (file_name.size() <= 4) return file_name;
  if (!library_ending(file_name.substr(file_name.size() - 4))) return file_name;
  return file_name.substr(0, file_name.size() - 4);
}

std::string library_folder(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = library_stem(last_part(path));
  return name.empty() || name == "." || name == ".." ? "_" : name;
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
  if (dot != std::string::npos) {
    for (size_t i = 0; i < 3 && dot + 1 + i < stored.size(); ++i)
      type[i] = static_cast<uint8_t>(stored[dot + 1 + i]);
  }
  return attributes_of_type(type);
}

}  // namespace members
