// lbr extract: members out of a library into files, compressed members
// expanded under their original names unless --raw; every file written
// under a temporary name and put in place only when whole and good.
#include <CLI/CLI.hpp>
#include <memory>
#include <set>
#include <vector>

#include "core/names.h"
#include "lbr_tool/member_data.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/open.h"
#include "lbr_tool/streams.h"
#include "lbr_tool/output.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/select.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {
namespace {

struct ExtractOptions {
  std::string dir;
  bool force = false;
  bool raw = false;
  bool lower = false;
  bool dry_run = false;
  TextOption text;
  bool overlapping = false;
  std::string library;
  std::vector<std::string> members;
};

// The file name a member is written under, and why it is not the name
// the member holds ("" when it is).
struct OutputName {
  std::string file;
  std::string why;
};

std::string unsafe(const std::string& held) {
  return "the name it holds, \"" + escaped(held) + "\", is not safe as a file name";
}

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
      n.why = "the name it holds, \"" + escaped(held) + "\", gives no file name";
    } else {
      n.file = original;
      n.why = made_safe ? unsafe(held) : "";
    }
  }
  if (lower) n.file = lower_case(n.file);
  return n;
}

// The member's change date, else its creation date, else what its
// compressed header says.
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

enum class Next { kGoOn, kStop };

// Tells what keeps a member read through from being written; false when
// nothing does. Only a member whose stored bytes are sound but do not
// decode can be had with --raw.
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

struct Run {
  Tool& tool;
  const ExtractOptions& options;
  OpenedLibrary& opened;
  std::set<std::string>& written;
  const OverlapCheck& overlap;
  ReplacedFiles& replaced;
};

Next extract_member(Run& run, int slot) {
  Tool& tool = run.tool;
  const std::string& path = run.options.library;
  lbr::Library& lib = run.opened.lib();
  MemberData data(lib, slot);
  std::string who = path + ": " + member_name(lib.directory[slot]);
  if (!run.options.dry_run && !run.overlap.may_write(tool, path, slot)) return Next::kGoOn;
  if (!data.start()) {
    report_read_failure(tool, path, data.read());
    return Next::kStop;
  }
  bool expand = !run.options.raw && data.compressed();
  if (expand && !data.expandable()) {
    NullSink nothing;
    data.pass(nothing, true);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      return Next::kStop;
    }
    tell_not_written(tool, path, lib, data);
    return Next::kGoOn;
  }
  OutputName name = output_name(data, expand, run.options.lower);
  std::string target = path_in(run.options.dir, name.file);
  if (run.options.dry_run) {
    platform::FileInfo there;
    std::string held;
    std::string shared = run.overlap.earlier_text(slot);
    bool refused = !shared.empty() && !run.options.overlapping;
    if (refused)  // never written, so it takes no name
      held = " (" + shared + "; would not be written)";
    else if (!run.written.insert(target).second)
      held = " (written from another member just now; would not be replaced)";
    else if (!run.options.force && tool.files.info_by_name(target, there) == 0)
      held = " (exists; would not be replaced)";
    tool.out(shown_path(who + " -> " + target + held) + "\n");
    return Next::kGoOn;
  }
  SafeOutput out(tool, run.opened.file_handle(), run.options.force, run.written,
                 &run.replaced);
  switch (out.begin(target)) {
    case SafeOutput::Begun::kWriting: break;
    case SafeOutput::Begun::kRefused: return Next::kGoOn;
    case SafeOutput::Begun::kFolderFailed: return Next::kStop;
  }
  TextSink text(out.sink(), run.options.text.mode(), name.file);
  data.pass(text, expand);
  if (!data.read_ok()) {
    out.abandon();
    report_read_failure(tool, path, data.read());
    return Next::kStop;
  }
  if (data.sink_failed())
    return out.tell_write_failure(data.sink_error()) ? Next::kStop : Next::kGoOn;
  if (decode::Error e = text.finish())
    return out.tell_write_failure(e) ? Next::kStop : Next::kGoOn;
  if (tell_not_written(tool, path, lib, data)) {
    out.abandon();
    return Next::kGoOn;
  }
  if (!out.commit(output_time(data))) return Next::kGoOn;
  if (!name.why.empty()) tool.note(who, "written as " + target + " (" + name.why + ")");
  return Next::kGoOn;
}

void extract(Tool& tool, const ExtractOptions& options) {
  if (!check_folder(tool, options.dir)) return;
  OpenedLibrary opened;
  if (!open_library(tool, options.library, lbr::Access::kReadOnly, opened)) return;
  std::set<std::string> written;
  OverlapCheck overlap(opened.lib(), options.overlapping);
  ReplacedFiles replaced(tool);
  Run run{tool, options, opened, written, overlap, replaced};
  for (int slot : select_members(tool, options.library, opened.lib(), options.members))
    if (extract_member(run, slot) == Next::kStop) break;
  replaced.put_in_place();
  settle_folders(tool, written);
}

}  // namespace

void add_extract_command(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* cmd = app.add_subcommand(
      "extract", "Extract members into files, compressed members expanded");
  add_output_options(*cmd, options->dir, options->force);
  CLI::Option* raw = cmd->add_flag("--raw", options->raw,
                                   "The stored bytes under the stored names, nothing expanded");
  cmd->add_flag("-L", options->lower, "Write names in lower case");
  cmd->add_flag("-n", options->dry_run, "Tell what would be written where; write nothing");
  add_text_option(*cmd, options->text);
  raw->excludes("-a")->excludes("--text");
  add_overlapping_option(*cmd, options->overlapping);
  add_library_argument(*cmd, options->library, "The library");
  cmd->add_option("MEMBER", options->members,
                  "Members (default: all): names or patterns with * and ?, "
                  "any letter case");
  cmd->callback([&tool, options] { extract(tool, *options); });
}

}  // namespace lbr_tool
