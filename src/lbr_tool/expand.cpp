// lbr expand: compressed files that stand on their own, expanded under
// their original names with the safety rules of extract.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "core/names.h"
#include "lbr_tool/naming.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/output.h"
#include "platform/file_bytes.h"
#include "lbr_tool/tool.h"
#include "platform/dos_time.h"
#include "members/facts.h"
#include "members/open.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct ExpandOptions {
  std::string dir;
  bool force = false;
  bool to_stdout = false;
  bool dry_run = false;
  bool lower = false;
  bool keep_both = false;
  bool verbose = false;
  TextOption text;
  std::vector<std::string> files;
};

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
  return rewind(tool, path, file);
}

void expand_file(Tool& tool, const ExpandOptions& options, const std::string& path,
                 std::set<std::string>& written, Claims& claims, ReplacedFiles& replaced) {
  members::InputSource input;  // standard input and pipes read into memory
  members::Report taken;
  if (!members::take_input(tool.files, path, core::Access::kReadOnly, input, taken)) {
    tool.tell(taken);
    return;
  }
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
  platform::FileInfo info;
  uint64_t size = input.files().info(file.handle(), info) == 0 ? info.size : 0;
  platform::FileSource source(input.files(), file.handle());
  if (options.to_stdout) {
    platform::ConsoleSink sink(tool.console);
    members::TextSink text(sink, options.text.mode(), header.name);
    decode::Result r = decode::decode(source, size, text);
    if (r.outcome == decode::Outcome::kReadFailed) {
      tool.problem(path, "cannot read: " + platform::reason(r.error));
      return;
    }
    text.finish();
    if (!members::decode_problem(r).empty()) tool.problem(path, members::decode_problem(r));
    return;
  }
  members::OutputName name = members::expanded_file_name(header, path);
  if (options.lower) name.file = members::lower_case(name.file);
  std::string target = path_in(options.dir, name.file);
  std::string wanted = target;
  Claims::Claim claim = claims.claim(tool, target, options.keep_both, options.force);
  if (options.dry_run) {
    platform::FileInfo there;
    std::string held;
    if (claim == Claims::Claim::kTaken)
      held = " (" + claims.taken_text(target) + ")";
    else if (claim == Claims::Claim::kFree && !options.force &&
             tool.files.info_by_name(target, there) == 0)
      held = " (exists; would not be replaced)";
    else
      claims.record(target, path);
    tool.out(path + " -> " + target + held + "\n");
    return;
  }
  if (claim == Claims::Claim::kTaken) {
    tool.problem(path, claims.taken_text(target));
    return;
  }
  SafeOutput out(tool, input.on_disk(file.handle()), options.force, written, &replaced);
  if (out.begin(target) != SafeOutput::Begun::kWriting) return;
  members::TextSink text(out.sink(), options.text.mode(), name.file);
  decode::Result r = decode::decode(source, size, text);
  if (r.outcome == decode::Outcome::kReadFailed) {
    tool.problem(path, "cannot read: " + platform::reason(r.error));
    return;
  }
  bytes::Error text_error = r.outcome == decode::Outcome::kSinkFailed ? r.error : text.finish();
  if (text_error != 0) {
    out.tell_write_failure(text_error);
    return;
  }
  std::string problem = members::decode_problem(r);
  if (!problem.empty()) {
    tool.problem(path, problem + "; not expanded");
    return;
  }
  std::optional<LocalTime> when = compressed_time(r);
  if (!when) when = file_time(tool, input.on_disk(file.handle()));
  if (!out.commit(when)) return;
  claims.record(target, path);
  if (options.verbose) tool.out(target + "\n");
  if (claim == Claims::Claim::kNumbered)
    tool.note(path, "written as " + target + " (" + wanted + " is taken)");
  else if (!name.why.empty())
    tool.note(path, "written as " + target + " (" + name.why + ")");
}

void expand(Tool& tool, const ExpandOptions& options) {
  if (!options.to_stdout && !check_folder(tool, options.dir, !options.dry_run)) return;
  std::set<std::string> written;
  Claims claims;
  ReplacedFiles replaced(tool);
  Progress progress(tool.console,
                    tool.terminal && !options.verbose && !options.to_stdout &&
                        options.files.size() > 1,
                    "lbr expand", options.files.size(), "files");
  tool.progress = &progress;
  size_t done = 0;
  for (const std::string& path : options.files) {
    progress.show(done++);
    expand_file(tool, options, path, written, claims, replaced);
  }
  progress.clear();
  tool.progress = nullptr;
  replaced.put_in_place();
  settle_folders(tool, written);
}

}  // namespace

void add_expand_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ExpandOptions>();
  CLI::App* cmd = &command;
  add_output_options(*cmd, options->dir, options->force);
  cmd->add_flag("-c,--stdout", options->to_stdout,
                "Write the expanded bytes to standard output, no file made");
  cmd->add_flag("-L", options->lower, "Write names in lower case");
  cmd->add_flag("-n", options->dry_run, "Tell what would be written where; write nothing");
  add_naming_options(*cmd, options->keep_both, options->verbose);
  add_text_option(*cmd, options->text);
  cmd->add_option("FILE", options->files, "Compressed files")
      ->required()
      ->check(standard_input_check(*cmd));
  cmd->callback([&tool, options] { expand(tool, *options); });
}

}  // namespace lbr_tool
