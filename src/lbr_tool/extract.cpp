// lbr extract: members out of a library into files, compressed members
// expanded under their original names unless --raw; every file written
// under a temporary name and put in place only when whole and good.
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "core/names.h"
#include "members/member_data.h"
#include "lbr_tool/damaged.h"
#include "lbr_tool/open.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/select.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/writing.h"
#include "members/dates.h"
#include "members/facts.h"
#include "members/disk.h"
#include "lbr_tool/words.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

// Filled while the command line is parsed, then only read: extract and what it calls get it as
// const.
struct ExtractOptions {
  std::string dir;
  bool force = false;
  bool raw = false;
  bool lower = false;
  bool dry_run = false;
  bool keep_both = false;
  ExistingOptions existing;
  std::string date_fallback;
  TextOption text;
  bool overlapping = false;
  members::Exclusions excluded;
  bool damaged = false;
  std::string library;
  std::vector<std::string> members;
};

// Whether the loop in extract takes the next member. A member refused or found damaged still gives
// kGoOn; kStop is for trouble that ends the run, such as a failed read of the library.
enum class Next { kGoOn, kStop };

// What the steps for one member share. It holds references only, to the tool, the options and
// locals of extract, so it must not be kept after extract returns.
struct Run {
  Tool& tool;
  const ExtractOptions& options;
  members::OpenedInput& opened;
  members::DiskWriter& writer;
  members::Dates& dates;
  const OverlapCheck& overlap;
};

// --damaged: a member found damaged written as salvage writes it.
Next extract_damaged(Run& run, int slot, const members::Report& found) {
  core::Library& lib = run.opened.lib();
  uint64_t size = 0;
  core::library_length(lib, size);
  DamagedMember m{run.options.library, lib,   slot, size, !run.options.raw, run.options.lower,
                  run.options.text.settings(), run.tool.verbose()};
  return write_damaged(run.tool, run.writer, run.dates, m, found) ? Next::kGoOn : Next::kStop;
}

// The dry run's line for a member: where it would go and what would
// keep it from there.
void plan_member(Run& run, int slot, members::MemberData& data, const members::Target& target) {
  Tool& tool = run.tool;
  std::string who = run.options.library + ": " + target.source;
  // extract_member skips its own overlap check in a dry run, so the overlap is told here, as part
  // of the planned line and without counting a refusal.
  std::string shared = run.overlap.earlier_text(slot);
  if (!shared.empty() && !run.options.overlapping) {
    // never written, so it takes no name
    tool.out(shown_path(who + " -> " + path_in(run.options.dir, target.name) + " (" + shared +
                        "; would not be written)") +
             "\n");
    return;
  }
  members::Written w =
      run.writer.plan(target, run.dates.date_for(members::member_time(data), target.source));
  if (w.outcome == members::Written::Outcome::kFailed) {
    tell_folder_problem(tool, w);
    return;
  }
  // With no final path in the plan, the line shows the path that was wanted.
  std::string to = w.path.empty() ? w.wanted : w.path;
  tool.out(shown_path(who + " -> " + to + planned_text(w)) + "\n");
}

// Takes one member through in a fixed order: overlap, start of reading, damage that can be known
// early, then the plan or the write. The early steps come first so that a member already known to
// be bad makes no file.
Next extract_member(Run& run, int slot) {
  Tool& tool = run.tool;
  const std::string& path = run.options.library;
  core::Library& lib = run.opened.lib();
  members::MemberData data(lib, slot);
  const std::string source = members::member_name(lib.directory[slot]);
  std::string who = path + ": " + source;
  if (!run.options.dry_run && !run.overlap.may_write(tool, path, slot)) {
    ++run.writer.counts().refused;
    return Next::kGoOn;
  }
  if (!data.start()) {
    report_read_failure(tool, path, data.read());
    return Next::kStop;
  }
  // With --raw this is false even for a compressed member, so a header that cannot be decoded
  // doesn't keep its stored bytes from being written.
  bool expand = !run.options.raw && data.compressed();
  // What keeps it from being written is known before any file is made: a
  // header that cannot be decoded, bytes of its own past the end.
  if ((expand && !data.expandable()) ||
      (!run.options.dry_run && members::lacks_own_bytes(lib, data.entry()))) {
    // The member is read to its end with the bytes thrown away, because the checks below judge
    // `data` after a full pass. It also brings out a read failure, which stops the run, where
    // damage costs only this member.
    bytes::NullSink nothing;
    data.pass(nothing, expand);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      return Next::kStop;
    }
    if (run.options.damaged && !run.options.dry_run) {
      members::Report found;
      members::member_problems(lib, data, path, found);
      return extract_damaged(run, slot, found);
    }
    // Found short before, whole now: the file grew under the lock.
    if (!tell_not_written(tool, path, lib, data))
      tool.problem(who, "changed while it was being read; not written");
    run.writer.count_damaged();
    return Next::kGoOn;
  }
  // The header is handed over only when expanding; otherwise the name is made from the directory
  // entry alone.
  members::OutputName name =
      members::member_output_name(data.entry(), expand ? &data.header() : nullptr, run.options.lower);
  members::Target target;
  target.name = name.file;
  target.source = source;
  // A damaged member's file takes a mark: what is there is known after.
  target.name_chosen_after = run.options.damaged;
  if (run.options.dry_run) {
    plan_member(run, slot, data, target);
    return Next::kGoOn;
  }
  // Declared outside the callback because the callback fills it and extract_damaged reads it after
  // write() has returned.
  members::Report found;  // with --damaged, what keeps it from being written as it is
  // The callback produces the bytes and then judges them; its verdict tells the writer what
  // becomes of the file. Bytes go from `data` through the text conversion into the writer's sink,
  // so the verdict can only come after the whole pass.
  members::Written w = run.writer.write(target, [&](bytes::Sink& sink) {
    members::Produced p;
    members::TextSink text(sink, run.options.text.settings(), name.file);
    data.pass(text, expand);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      p.verdict = members::Produced::Verdict::kStop;
      return p;
    }
    // A sink that failed is the writer's to tell.
    if (data.sink_failed() || text.finish() != 0) return p;
    // With --damaged, a problem asks for kAgain: this attempt is given up and extract_damaged
    // writes the member once write() is back. Without it, the problem is told here and the file
    // dropped.
    if (run.options.damaged) {
      if (members::member_problems(lib, data, path, found) > 0)
        p.verdict = members::Produced::Verdict::kAgain;
    } else if (tell_not_written(tool, path, lib, data)) {
      p.verdict = members::Produced::Verdict::kDrop;
      return p;
    }
    p.when = run.dates.date_for(members::member_time(data), source);
    return p;
  });
  if (w.outcome == members::Written::Outcome::kStopped) return Next::kStop;
  if (w.outcome == members::Written::Outcome::kAgain) return extract_damaged(run, slot, found);
  return tell_written(tool, who, w, name.why, tool.verbose()) ? Next::kGoOn : Next::kStop;
}

// Everything that can fail for the run as a whole (date rule, library, selection, output folder)
// is settled before the first member is touched.
void extract(Tool& tool, const ExtractOptions& options) {
  members::DateRule rule;
  if (!date_rule(tool, options.date_fallback, rule)) return;
  members::OpenedInput opened;
  if (!open_or_tell(tool, options.library, core::Access::kReadOnly, opened)) return;
  std::vector<int> chosen =
      select_members(tool, options.library, opened.lib(), options.members,
                     members::MatchBy::kStoredOrExpanded, options.excluded);
  // Only a selection that was asked for and matched nothing ends here; an empty library with no
  // MEMBER given goes on to its totals.
  if (chosen.empty() && !options.members.empty()) return;
  members::DiskWriter writer(tool.files, options.dir,
                             write_policy(options.force, options.existing, options.keep_both));
  writer.reading(opened.file_handle());
  members::Written failed;
  if (!writer.prepare(failed, !options.dry_run)) {
    tell_folder_problem(tool, failed);
    return;
  }
  members::Dates dates(rule, tool.files, opened.file_handle(), tool.clock);
  OverlapCheck overlap(opened.lib(), options.overlapping);
  Run run{tool, options, opened, writer, dates, overlap};
  Progress progress(tool.console, tool.shows_progress() && chosen.size() > 1,
                    "lbr extract", chosen.size(), "members");
  size_t done = 0;
  // Points at a local, so it must be reset before this function returns; the loop therefore leaves
  // by break, not by return.
  tool.progress = &progress;
  for (int slot : chosen) {
    progress.show(done);
    if (extract_member(run, slot) == Next::kStop) {
      // The member that stopped the run is not counted as unreached: with 10 chosen and a stop at
      // the fourth, `done` is 3 and 10 - 3 - 1 = 6 are added.
      writer.counts().not_reached += chosen.size() - done - 1;
      break;
    }
    ++done;
  }
  progress.clear();
  tool.progress = nullptr;
  if (options.dry_run) return;
  finish_writing(tool, writer);
  tell_dates(tool, options.library, dates);
  tell_total(tool, options.library, writer.counts());
}

}  // namespace

// The options are bound by reference to fields that CLI11 fills later, after this function has
// returned, so the struct lives on the heap and not on the stack.
void add_extract_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* cmd = &command;
  add_output_options(*cmd, options->dir, options->force);
  add_existing_options(*cmd, options->existing);
  add_date_fallback_option(*cmd, options->date_fallback);
  CLI::Option* raw = cmd->add_flag("--raw", options->raw,
                                   "The stored bytes under the stored names, nothing expanded");
  cmd->add_flag("-L", options->lower, "Write names in lower case");
  cmd->add_flag("-n", options->dry_run, "Tell what would be written where; write nothing");
  add_keep_both_option(*cmd, options->keep_both);
  add_verbosity_options(*cmd, tool, "Name each file written, on standard output");
  add_text_option(*cmd, options->text);
  // CLI11 looks these names up at once and throws for one it doesn't know, so this line must stay
  // below the call that adds them.
  raw->excludes("-a")->excludes("--text");
  add_overlapping_option(*cmd, options->overlapping);
  add_exclude_option(*cmd, options->excluded);
  add_damaged_option(*cmd, options->damaged);
  add_library_argument(*cmd, options->library, "The library");
  cmd->add_option("MEMBER", options->members,
                  "Members (default: all): names or patterns with * and ?, "
                  "any letter case");
  // The copied shared_ptr keeps the options alive until the command runs; `tool` is held by
  // reference and must outlive the command.
  cmd->callback([&tool, options] { extract(tool, *options); });
}

}  // namespace lbr_tool
