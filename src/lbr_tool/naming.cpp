#include "lbr_tool/naming.h"

#include "core/names.h"
#include "lbr_tool/member_info.h"
#include "platform/dos_time.h"

namespace lbr_tool {
namespace {

std::string unsafe(const std::string& held) {
  return "the name it holds, \"" + escaped(held) + "\", is not safe as a file name";
}

std::string no_name(const std::string& held) {
  return "the name it holds, \"" + escaped(held) + "\", gives no file name";
}

}  // namespace

OutputName output_name(const MemberData& data, bool expand, bool lower) {
  OutputName n;
  const lbr::DirectoryEntry& e = data.entry();
  std::string shown = lbr::display_name(e.name, lbr::NameCase::kAsStored);
  n.file = lbr::safe_file_name(e.name, lbr::NameCase::kAsStored);
  if (n.file != shown) n.why = unsafe(shown);
  if (expand) {
    const std::string& held = data.header().name;
    bool made_safe = false;
    std::string original = lbr::file_name_from_original(held, made_safe);
    if (original.empty()) {
      n.why = no_name(held);
    } else {
      n.file = original;
      n.why = made_safe ? unsafe(held) : "";
    }
  }
  if (lower) n.file = lower_case(n.file);
  return n;
}

OutputName standalone_name(const decode::Header& header, const std::string& path) {
  OutputName n;
  bool made_safe = false;
  n.file = lbr::file_name_from_original(header.name, made_safe);
  if (made_safe) n.why = unsafe(header.name);
  if (n.file.empty()) {
    n.file = lbr::safe_file_name(last_part(path)) + ".out";
    n.why = no_name(header.name);
  }
  return n;
}

std::optional<LocalTime> output_time(const MemberData& data) {
  const lbr::DirectoryEntry& e = data.entry();
  if (auto t = entry_time(e.changed_date, e.changed_time)) return t;
  if (auto t = entry_time(e.created_date, e.created_time)) return t;
  if (data.expanded() || data.compressed()) {
    decode::Result r = data.decoded();
    r.header = data.header();
    return compressed_time(r);
  }
  return std::nullopt;
}

std::optional<LocalTime> file_time(Tool& tool, platform::Handle h) {
  platform::DosStamp s;
  if (tool.files.get_stamp(h, s) != 0) return std::nullopt;
  LocalTime t;
  platform::unpack_dos_stamp(s, t.date, t.time);
  return t;
}

bool tell_not_written(Tool& tool, const std::string& path, lbr::Library& lib,
                      const MemberData& data) {
  bool stored_sound =
      !data.read().sectors_missing && data.crc_state() != CrcState::kBad;
  bool decodes = decode_problem(data.decoded()).empty();
  std::string suffix = stored_sound && !decodes
                           ? "; not written (--raw writes the stored bytes)"
                           : "; not written";
  return report_member_problems(tool, path, lib, data, suffix) > 0;
}

std::string last_part(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace lbr_tool
