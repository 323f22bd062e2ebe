// lbr expand: compressed files that stand on their own, expanded under
// their original names with the safety rules of extract; of one damaged
// part-way, what decodes before the damage as NAME.partial (told).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/names.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/select.h"
#include "platform/file_bytes.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/writing.h"
#include "members/dates.h"
#include "members/disk.h"
#include "platform/dos_time.h"
#include "members/facts.h"
#include "members/open.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

// What one run was asked to do: CLI11 writes into the fields while parsing, and the run then gets
// them as const.
struct ExpandOptions {
  std::string dir;
  bool force = false;
  bool to_stdout = false;
  bool dry_run = false;
  bool lower = false;
  bool keep_both = false;
  ExistingOptions existing;
  // As typed; date_rule() turns it into the rule once, before any file is opened.
  std::string date_fallback;
  TextOption text;
  members::Exclusions excluded;
  std::vector<std::string> files;
};

// Puts the file back at byte 0 after its header was read; a failed seek is told here, so the
// caller has only to return.
bool rewind(Tool& tool, const std::string& path, platform::File& file) {
  int64_t at = 0;
  platform::Error e = file.ops().seek(file.handle(), 0, platform::Whence::kStart, at);
  if (e != 0) tool.problem(path, "cannot read: " + platform::reason(e));
  return e == 0;
}

// Reads the header; false when the file is no compressed file that can be
// decoded (told).
bool read_header(Tool& tool, const std::string& path, platform::File& file,
                 decode::Header& header) {
  uint8_t head[decode::kHeaderBytesMax];
  size_t got = 0;
  if (platform::Error e = platform::read_fully(file.ops(), file.handle(), head,
                                               sizeof head, got)) {
    tool.problem(path, "cannot read: " + platform::reason(e));
    return false;
  }
  decode::Result r;
  r.outcome = decode::read_header(head, got, r.header, r.detail);
  header = r.header;
  if (r.outcome == decode::Outcome::kNotCompressed) {
    tool.problem(path, "not a compressed file (squeezed, crunched or CrLZH)");
    return false;
  }
  if (r.outcome != decode::Outcome::kGood) {
    tool.problem(path, members::decode_problem(r) + "; not expanded");
    return false;
  }
  // decode() reads the header again for itself, so it must start at byte 0 and not behind the
  // bytes read here.
  return rewind(tool, path, file);
}

// Takes one file from opening to its messages. A file that cannot be used is told and ends only
// its own turn, so the loop in expand() moves on to the next. Checks run from cheap to costly:
// name, opening, header, and then one of three modes: standard output, -n or a file on disk.
void expand_file(Tool& tool, const ExpandOptions& options, const std::string& path,
                 members::DiskWriter& writer, const members::DateRule& rule) {
  // -x: a file left out by its own name is not even opened.
  if (options.excluded.excludes(members::last_part(path), "")) return;
  members::InputSource input;  // standard input and pipes read into memory
  members::Report taken;
  if (!members::take_input(tool.files, path, core::Access::kReadOnly, input, taken)) {
    tool.tell(taken);
    return;
  }
  // From here on input.files() stands in for tool.files, since the bytes of a stream are held in
  // memory and not on disk.
  platform::File file(input.files());
  platform::Error e = platform::open_locked(input.files(), path, platform::OpenMode::kRead,
                                            platform::LockMode::kShared, file);
  if (e != 0) {
    tool.problem(path, e == ENOENT ? "no such file"
                       : e == EISDIR ? "is a folder, not a compressed file"
                                     : "cannot open: " + platform::reason(e));
    return;
  }
  decode::Header header;
  if (!read_header(tool, path, file, header)) return;
  // The name the file holds is known only now, so -x is asked a second time; it sees that name
  // before -L lowers it.
  if (options.excluded.excludes(members::last_part(path),
                                members::expanded_file_name(header, path).file))
    return;
  platform::FileInfo info;
  // A failed info() does not end the work on this file: the size then goes to decode() as 0.
  uint64_t size = input.files().info(file.handle(), info) == 0 ? info.size : 0;
  platform::FileSource source(input.files(), file.handle());
  if (options.to_stdout) {
    platform::ConsoleSink sink(tool.console);
    members::TextSink text(sink, options.text.settings(), header.name);
    decode::Result r = decode::decode(source, size, text);
    if (r.outcome == decode::Outcome::kReadFailed) {
      tool.problem(path, "cannot read: " + platform::reason(r.error));
      return;
    }
    // Runs for damaged data too, before the problem is told, so that what decoded is handed on
    // first.
    text.finish();
    if (!members::decode_problem(r).empty()) tool.problem(path, members::decode_problem(r));
    return;
  }
  members::OutputName name = members::expanded_file_name(header, path);
  if (options.lower) name.file = members::lower_case(name.file);
  // The compressed file is the "library" of the date rule: its own date
  // is the fallback, and the latest its header can be believed to say.
  members::Dates dates(rule, input.files(), file.handle(), tool.clock);
  members::Target target;
  target.name = name.file;
  target.source = path;
  writer.reading(input.on_disk(file.handle()));
  if (options.dry_run) {
    // -n decodes nothing: a result holding just the header is enough for the date, and damage
    // further on in the data does not show in the plan.
    decode::Result r;
    r.header = header;
    members::Written w = writer.plan(target, dates.date_for(members::compressed_time(r), path));
    if (w.outcome == members::Written::Outcome::kFailed) {
      tell_folder_problem(tool, w);
      return;
    }
    tool.out(shown_path(path + " -> " + (w.path.empty() ? w.wanted : w.path) + planned_text(w)) +
             "\n");
    writer.reading(platform::kNoHandle);
    return;
  }
  // What stopped the decoding of a file of which a part decoded: that part
  // is written under a name that says so.
  std::string damage;
  // The callback sets the mark only after decoding, so the writer cannot settle the name
  // beforehand.
  target.name_chosen_after = true;
  members::Written w = writer.write(target, [&](bytes::Sink& sink) {
    members::Produced p;
    members::TextSink text(sink, options.text.settings(), name.file);
    decode::Result r = decode::decode(source, size, text);
    if (r.outcome == decode::Outcome::kReadFailed) {
      tool.problem(path, "cannot read: " + platform::reason(r.error));
      p.verdict = members::Produced::Verdict::kStop;
      return p;
    }
    // A sink that failed is the writer's to tell.
    if (r.outcome == decode::Outcome::kSinkFailed || text.finish() != 0) return p;
    // Asked only once the sink is known to have taken everything, so a failed write is not told as
    // damage to the input.
    std::string problem = members::decode_problem(r);
    // With no byte decoded there is nothing to keep, so no empty .partial is made.
    if (!problem.empty() && r.decoded_size == 0) {
      tool.problem(path, problem + "; not expanded");
      p.verdict = members::Produced::Verdict::kDrop;
      return p;
    }
    if (!problem.empty()) {
      // Left open-ended, as the path is known only after write() returns: with 1200 bytes decoded
      // and a good write, the message ends "the 1200 bytes decoded before it written as PATH".
      damage = problem + "; the " + std::to_string(r.decoded_size) + " bytes decoded before it";
      p.mark = ".partial";
    }
    p.when = dates.date_for(members::compressed_time(r), path);
    return p;
  });
  writer.reading(platform::kNoHandle);  // closed when this returns
  if (!damage.empty()) {
    if (w.written()) {
      tool.problem(path, damage + " written as " + w.path);
    } else {
      tool.problem(path, damage + " not written");
      tell_written(tool, path, w, name.why, tool.verbose());
    }
  } else {
    tell_written(tool, path, w, name.why, tool.verbose());
  }
  tell_dates(tool, path, dates);
}

// The date rule and the output folder are settled before any file is opened, so a bad one ends the
// run early. One writer serves all the files, so finish_writing() and the total cover the whole
// run.
void expand(Tool& tool, const ExpandOptions& options) {
  members::DateRule rule;
  if (!date_rule(tool, options.date_fallback, rule)) return;
  members::DiskWriter writer(tool.files, options.dir,
                             write_policy(options.force, options.existing, options.keep_both));
  if (!options.to_stdout) {
    members::Written failed;
    // With -n, a folder that is not there is left unmade.
    if (!writer.prepare(failed, !options.dry_run)) {
      tell_folder_problem(tool, failed);
      return;
    }
  }
  Progress progress(tool.console,
                    tool.shows_progress() && !options.to_stdout &&
                        options.files.size() > 1,
                    "lbr expand", options.files.size(), "files");
  // Points at a local, so it has to be cleared before this function returns.
  tool.progress = &progress;
  size_t done = 0;
  for (const std::string& path : options.files) {
    // Counts the files finished, not the one begun: three files show 0, 1 and 2.
    progress.show(done++);
    expand_file(tool, options, path, writer, rule);
  }
  progress.clear();
  tool.progress = nullptr;
  if (options.to_stdout || options.dry_run) return;
  // Comes before the total, since files that replace others are put in place here.
  finish_writing(tool, writer);
  tell_total(tool, "", writer.counts());
}

}  // namespace

void add_expand_command(CLI::App& command, Tool& tool) {
  // Shared with the callback, which keeps the options alive: CLI11 holds references to the fields
  // and fills them after this function has returned.
  auto options = std::make_shared<ExpandOptions>();
  CLI::App* cmd = &command;
  add_output_options(*cmd, options->dir, options->force);
  add_existing_options(*cmd, options->existing);
  add_date_fallback_option(*cmd, options->date_fallback);
  cmd->add_flag("-c,--stdout", options->to_stdout,
                "Write the expanded bytes to standard output, no file made");
  cmd->add_flag("-L", options->lower, "Write names in lower case");
  cmd->add_flag("-n", options->dry_run, "Tell what would be written where; write nothing");
  add_keep_both_option(*cmd, options->keep_both);
  add_verbosity_options(*cmd, tool, "Name each file written, on standard output");
  add_text_option(*cmd, options->text);
  add_exclude_option(*cmd, options->excluded, "files (by their own name or the one they hold)");
  cmd->add_option("FILE", options->files, "Compressed files")
      ->required()
      ->check(standard_input_check(*cmd));
  cmd->callback([&tool, options] { expand(tool, *options); });
}

}  // namespace lbr_tool
