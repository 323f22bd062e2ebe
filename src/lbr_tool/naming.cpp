#include "lbr_tool/naming.h"

#include <cstdio>

#include "core/names.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/writing.h"

namespace lbr_tool {
namespace {

std::string unsafe(const std::string& held) {
  return "the name it holds, \"" + escaped(held) + "\", is not safe as a file name";
}

bool exists(Tool& tool, const std::string& path) {
  platform::FileInfo info;
  return tool.files.info_by_name(path, info) == 0;
}

}  // namespace

OutputName original_output_name(const decode::Header& header) {
  OutputName n;
  bool made_safe = false;
  n.file = core::file_name_from_original(header.name, made_safe);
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

std::string shown_original_name(const std::string& stored) {
  bool made_safe = false;
  std::string file = core::file_name_from_original(stored, made_safe);
  return file.empty() ? escaped(stored) : file;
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

Claims::Claim Claims::claim(Tool& tool, std::string& target, bool keep_both,
                            bool replace) const {
  bool taken = written(target);
  if (!keep_both) return taken ? Claim::kTaken : Claim::kFree;
  if (!taken && (replace || !there(tool, target))) return Claim::kFree;
  std::string folder, file = target;
  size_t slash = target.rfind('/');
  if (slash != std::string::npos) {
    folder = target.substr(0, slash + 1);
    file = target.substr(slash + 1);
  }
  for (int n = 1;; ++n) {
    std::string candidate = folder + numbered_name(file, n);
    if (!written(candidate) && (replace || !there(tool, candidate))) {
      target = candidate;
      return Claim::kNumbered;
    }
  }
}

bool Claims::there(Tool& tool, const std::string& target) const {
  return on_disk_ && exists(tool, target);
}

std::string Claims::taken_text(const std::string& target) const {
  auto it = sources_.find(target);
  std::string earlier = it == sources_.end() ? "another" : it->second;
  return target + " is written from " + earlier + " in this run; not replaced (-k keeps both)";
}

bool member_named(const std::string& argument, const std::string& shown_name,
                  const std::string& expanded_name) {
  if (core::name_matches(argument, shown_name)) return true;
  return !expanded_name.empty() && core::name_matches(argument, expanded_name);
}

}  // namespace lbr_tool
