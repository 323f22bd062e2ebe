// lbr extract: members out of a library into files, compressed members
// expanded under their original names unless --raw; every file written
// under a temporary name and put in place only when whole and good.
#include <CLI/CLI.hpp>
#include <memory>
#include <set>
#include <vector>

#include "core/names.h"
#include "members/member_data.h"
#include "lbr_tool/naming.h"
#include "lbr_tool/open.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/output.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/select.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct ExtractOptions {
  std::string dir;
  bool force = false;
  bool raw = false;
  bool lower = false;
  bool dry_run = false;
  bool keep_both = false;
  bool verbose = false;
  TextOption text;
  bool overlapping = false;
  std::string library;
  std::vector<std::string> members;
};

enum class Next { kGoOn, kStop };

struct Run {
  Tool& tool;
  const ExtractOptions& options;
  members::OpenedInput& opened;
  std::set<std::string>& written;
  Claims& claims;
  const OverlapCheck& overlap;
  ReplacedFiles& replaced;
};

Next extract_member(Run& run, int slot) {
  Tool& tool = run.tool;
  const std::string& path = run.options.library;
  core::Library& lib = run.opened.lib();
  members::MemberData data(lib, slot);
  std::string who = path + ": " + members::member_name(lib.directory[slot]);
  if (!run.options.dry_run && !run.overlap.may_write(tool, path, slot)) return Next::kGoOn;
  if (!data.start()) {
    report_read_failure(tool, path, data.read());
    return Next::kStop;
  }
  bool expand = !run.options.raw && data.compressed();
  if (expand && !data.expandable()) {
    bytes::NullSink nothing;
    data.pass(nothing, true);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      return Next::kStop;
    }
    tell_not_written(tool, path, lib, data);
    return Next::kGoOn;
  }
  members::OutputName name = members::member_output_name(
      data.entry(), expand ? &data.header() : nullptr, run.options.lower);
  std::string target = path_in(run.options.dir, name.file);
  std::string wanted = target;
  Claims::Claim claim =
      run.claims.claim(tool, target, run.options.keep_both, run.options.force);
  std::string source = members::member_name(lib.directory[slot]);
  if (run.options.dry_run) {
    platform::FileInfo there;
    std::string held;
    std::string shared = run.overlap.earlier_text(slot);
    bool refused = !shared.empty() && !run.options.overlapping;
    if (refused)  // never written, so it takes no name
      held = " (" + shared + "; would not be written)";
    else if (claim == Claims::Claim::kTaken)
      held = " (" + run.claims.taken_text(target) + ")";
    else if (claim == Claims::Claim::kFree && !run.options.force &&
             tool.files.info_by_name(target, there) == 0)
      held = " (exists; would not be replaced)";
    if (held.empty()) run.claims.record(target, source);
    tool.out(shown_path(who + " -> " + target + held) + "\n");
    return Next::kGoOn;
  }
  if (claim == Claims::Claim::kTaken) {
    tool.problem(who, run.claims.taken_text(target));
    return Next::kGoOn;
  }
  SafeOutput out(tool, run.opened.file_handle(), run.options.force, run.written,
                 &run.replaced);
  switch (out.begin(target)) {
    case SafeOutput::Begun::kWriting: break;
    case SafeOutput::Begun::kRefused: return Next::kGoOn;
    case SafeOutput::Begun::kFolderFailed: return Next::kStop;
  }
  members::TextSink text(out.sink(), run.options.text.mode(), name.file);
  data.pass(text, expand);
  if (!data.read_ok()) {
    out.abandon();
    report_read_failure(tool, path, data.read());
    return Next::kStop;
  }
  if (data.sink_failed())
    return out.tell_write_failure(data.sink_error()) ? Next::kStop : Next::kGoOn;
  if (bytes::Error e = text.finish())
    return out.tell_write_failure(e) ? Next::kStop : Next::kGoOn;
  if (tell_not_written(tool, path, lib, data)) {
    out.abandon();
    return Next::kGoOn;
  }
  if (!out.commit(member_time(data))) return Next::kGoOn;
  run.claims.record(target, source);
  if (run.options.verbose) tool.out(target + "\n");
  if (claim == Claims::Claim::kNumbered)
    tool.note(who, "written as " + target + " (" + wanted + " is taken)");
  else if (!name.why.empty())
    tool.note(who, "written as " + target + " (" + name.why + ")");
  return Next::kGoOn;
}

void extract(Tool& tool, const ExtractOptions& options) {
  members::OpenedInput opened;
  if (!open_or_tell(tool, options.library, core::Access::kReadOnly, opened)) return;
  std::vector<int> chosen =
      select_members(tool, options.library, opened.lib(), options.members);
  if (chosen.empty() && !options.members.empty()) return;
  if (!check_folder(tool, options.dir, !options.dry_run)) return;
  std::set<std::string> written;
  Claims claims;
  OverlapCheck overlap(opened.lib(), options.overlapping);
  ReplacedFiles replaced(tool);
  Run run{tool, options, opened, written, claims, overlap, replaced};
  Progress progress(tool.console, tool.terminal && !options.verbose && chosen.size() > 1,
                    "lbr extract", chosen.size(), "members");
  size_t done = 0;
  tool.progress = &progress;
  for (int slot : chosen) {
    progress.show(done);
    if (extract_member(run, slot) == Next::kStop) break;
    ++done;
  }
  progress.clear();
  tool.progress = nullptr;
  replaced.put_in_place();
  settle_folders(tool, written);
}

}  // namespace

void add_extract_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* cmd = &command;
  add_output_options(*cmd, options->dir, options->force);
  CLI::Option* raw = cmd->add_flag("--raw", options->raw,
                                   "The stored bytes under the stored names, nothing expanded");
  cmd->add_flag("-L", options->lower, "Write names in lower case");
  cmd->add_flag("-n", options->dry_run, "Tell what would be written where; write nothing");
  add_naming_options(*cmd, options->keep_both, options->verbose);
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
