// lbr compress: files compressed into files of their own, the inverse of
// lbr expand. Each output is named as the programs of the day named a
// compressed file (FOO.DOC crunched: FOO.DZC) and put beside its original,
// or in -C DIR, through the writer every command puts files on disk with
// (whole or not at all; -f, -k, -u, --skip-existing as extract takes
// them); the originals stay. Its header holds the file's own name (upper
// case, as CP/M names it) and its modification time, which the output gets
// too. With -c the one stream goes to standard output. A file longer than
// a decoder gives back (16 MiB) is refused before anything is written, a
// compressed file is left as it is.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/names.h"
#include "encode/encode.h"
#include "lbr_tool/add_compressed.h"
#include "lbr_tool/new_member_name.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/writing.h"
#include "members/compressing.h"
#include "members/dates.h"
#include "members/disk.h"
#include "members/naming.h"
#include "platform/console.h"
#include "platform/file_bytes.h"

namespace lbr_tool {
namespace {

struct CompressOptions {
  std::string method = "crunch";
  std::string dir;
  bool force = false;
  bool to_stdout = false;
  bool dry_run = false;
  bool keep_both = false;
  ExistingOptions existing;
  std::string name;
  std::vector<std::string> files;
};

// One file, open, and what it is compressed as.
struct Original {
  explicit Original(platform::FileOps& ops) : file(ops) {}
  std::string path;
  platform::File file;
  platform::FileInfo info;
  std::string own;     // the name its header holds: NAME.EXT, upper case
  std::string output;  // the output's file name
};

// The writers of a run, one for each folder written into (-C DIR's, or
// each original's own).
class Writers {
 public:
  Writers(Tool& tool, const CompressOptions& o) : tool_(tool), o_(o) {}
  // The writer for an original at `path`; nullptr (told) when its folder
  // cannot be used.
  members::DiskWriter* for_file(const std::string& path) {
    std::string folder = o_.dir;
    if (folder.empty()) {
      size_t cut = path.find_last_of('/');
      folder = cut == std::string::npos ? "" : path.substr(0, cut == 0 ? 1 : cut);
    }
    auto found = writers_.find(folder);
    if (found != writers_.end()) return found->second.get();
    auto writer = std::make_unique<members::DiskWriter>(
        tool_.files, folder, write_policy(o_.force, o_.existing, o_.keep_both));
    members::Written failed;
    if (!writer->prepare(failed, !o_.dry_run)) {
      tell_folder_problem(tool_, failed);
      writers_[folder] = nullptr;
      return nullptr;
    }
    order_.push_back(writer.get());
    return (writers_[folder] = std::move(writer)).get();
  }
  // Every file put in place; the counts of all of them.
  members::WriteCounts finish() {
    members::WriteCounts all;
    for (members::DiskWriter* w : order_) {
      finish_writing(tool_, *w);
      const members::WriteCounts& c = w->counts();
      all.written += c.written;
      all.renamed += c.renamed;
      all.identical += c.identical;
      all.skipped += c.skipped;
      all.refused += c.refused;
      all.failed += c.failed;
      all.not_reached += c.not_reached;
    }
    return all;
  }

 private:
  Tool& tool_;
  const CompressOptions& o_;
  std::map<std::string, std::unique_ptr<members::DiskWriter>> writers_;
  std::vector<members::DiskWriter*> order_;
};

// Opens the file and names what it becomes; false, told, when it cannot
// be compressed.
bool open_original(Tool& tool, const CompressOptions& o, decode::Method method,
                   Original& in) {
  platform::Error e = platform::open_locked(tool.files, in.path, platform::OpenMode::kRead,
                                            platform::LockMode::kShared, in.file);
  if (e == 0) e = tool.files.info(in.file.handle(), in.info);
  if (e != 0) {
    tool.problem(in.path, e == ENOENT ? "no such file"
                          : e == EISDIR ? "is a folder, not a file"
                                        : "cannot read: " + platform::reason(e));
    return false;
  }
  if (!in.info.regular) {
    tool.problem(in.path, "not a regular file");
    return false;
  }
  if (in.info.size > members::kFileInputMax) {
    tool.problem(in.path, "too long to compress: " + std::to_string(in.info.size) +
                              " bytes, more than the " + std::to_string(members::kFileInputMax) +
                              " a decoder gives back; nothing written");
    return false;
  }
  const std::string own = o.name.empty() ? members::last_part(in.path) : o.name;
  if (!core::fits_member_name(own)) {
    tool.problem(o.name.empty() ? in.path : o.name,
                 "not a CP/M name (1 to 8 characters, optionally '.' and 1 to 3 more), "
                 "which its header must hold; give one with --name");
    return false;
  }
  if (!o.name.empty() && !reserved_character_problem(o.name).empty()) {
    tool.problem(o.name, reserved_character_problem(o.name));
    return false;
  }
  core::NameField field{};
  core::to_directory_name(own.c_str(), field.data());
  in.own = core::display_name(field.data());
  in.output = encode::compressed_member_name(own, method);
  return true;
}

// The stream of the file into the sink: true when it is whole; else told.
bool compress_into(Tool& tool, Original& in, decode::Method method,
                   const std::optional<members::LocalTime>& date, bytes::Sink& sink,
                   members::Compressed& c) {
  platform::FileRandomSource input(tool.files, in.file.handle(), in.info.size);
  members::Compression how;
  how.method = method;
  how.name = in.own;
  how.date = date;
  how.input_max = members::kFileInputMax;
  how.only_when_fewer_sectors = false;
  c = members::compress(input, how, sink);
  using Outcome = members::Compressed::Outcome;
  switch (c.outcome) {
    case Outcome::kCompressed: return true;
    case Outcome::kSinkFailed: return false;  // the writer's, or standard output's, to tell
    case Outcome::kAlreadyCompressed:
      tool.note(in.path, members::compressed_problem(c) + "; left as it is");
      return false;
    default: break;
  }
  tool.problem(in.path, members::compressed_problem(c) + "; nothing written");
  return false;
}

// Whether the file is a compressed stream already: then it is left as it
// is (noted) and no output is made for it.
bool already_compressed(Tool& tool, Original& in) {
  platform::FileRandomSource input(tool.files, in.file.handle(), in.info.size);
  decode::Method found = decode::Method::kNone;
  bytes::Error e = 0;
  if (!members::compressed_stream_method(input, found, e)) {
    tool.problem(in.path, "cannot read: " + platform::reason(e));
    return true;
  }
  if (found == decode::Method::kNone) return false;
  members::Compressed c;
  c.outcome = members::Compressed::Outcome::kAlreadyCompressed;
  c.found = found;
  tool.note(in.path, members::compressed_problem(c) + "; left as it is");
  return true;
}

void to_standard_output(Tool& tool, Original& in, decode::Method method,
                        const std::optional<members::LocalTime>& date) {
  platform::ConsoleSink sink(tool.console);
  members::Compressed c;
  compress_into(tool, in, method, date, sink, c);
}

// Writes one file's output; false when no more can be written.
bool compress_file(Tool& tool, const CompressOptions& o, decode::Method method,
                   Writers& writers, Original& in) {
  std::optional<members::LocalTime> date = members::file_time(tool.files, in.file.handle());
  if (o.to_stdout) {
    to_standard_output(tool, in, method, date);
    return true;
  }
  members::DiskWriter* writer = writers.for_file(in.path);
  if (writer == nullptr) return true;
  writer->reading(in.info);  // never replaced by its own output
  members::Target target;
  target.name = in.output;
  target.source = in.path;
  if (o.dry_run) {
    members::Written w = writer->plan(target, date);
    if (w.outcome == members::Written::Outcome::kFailed) {
      tell_folder_problem(tool, w);
      return true;
    }
    tool.out(shown_path(in.path + " -> " + (w.path.empty() ? w.wanted : w.path) +
                        planned_text(w)) +
             "\n");
    return true;
  }
  members::Compressed c;
  members::Written w = writer->write(target, [&](bytes::Sink& sink) {
    members::Produced p;
    if (compress_into(tool, in, method, date, sink, c)) {
      p.when = date;
    } else if (c.outcome != members::Compressed::Outcome::kSinkFailed) {
      p.verdict = members::Produced::Verdict::kStop;
      ++writer->counts().failed;
    }
    return p;
  });
  bool go_on = tell_written(tool, in.path, w, "", false);
  if (w.written() && tool.verbose())
    tool.out(shown_path(w.path) + " (" + std::to_string(c.input_size) + " -> " +
             std::to_string(w.bytes) + " bytes)\n");
  return go_on;
}

void compress(Tool& tool, const CompressOptions& o) {
  if (!o.name.empty() && o.files.size() != 1)
    throw CLI::ValidationError("--name", "names one FILE; give just one with it");
  if (o.to_stdout && o.files.size() != 1)
    throw CLI::ValidationError("-c", "takes one FILE: a decoder reads one stream, not "
                                     "several one after another");
  if (o.to_stdout && tool.output_terminal) {
    tool.problem("standard output is a terminal: no compressed file is written there "
                 "(redirect it, or leave out -c)");
    return;
  }
  const decode::Method method = members::written_method(o.method);
  Writers writers(tool, o);
  for (const std::string& path : o.files) {
    Original in(tool.files);
    in.path = path;
    if (!open_original(tool, o, method, in) || already_compressed(tool, in)) continue;
    if (!compress_file(tool, o, method, writers, in)) break;
  }
  if (o.to_stdout || o.dry_run) return;
  tell_total(tool, "", writers.finish());
}

}  // namespace

void add_compress_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<CompressOptions>();
  CLI::App* cmd = &command;
  add_method_option(*cmd, o->method,
                    "The method: squeeze, crunch (the default) or crlzh");
  add_output_options(*cmd, o->dir, o->force);
  add_existing_options(*cmd, o->existing);
  cmd->add_flag("-c,--stdout", o->to_stdout,
                "Write the compressed file to standard output, no file made");
  cmd->add_flag("-n", o->dry_run, "Tell what would be written where; write nothing");
  add_keep_both_option(*cmd, o->keep_both);
  cmd->add_option("--name", o->name,
                  "The name the header holds for the one FILE given, and its output's "
                  "(default: the file's own)");
  add_verbosity_options(*cmd, tool, "Name each file written and its sizes, on standard output");
  cmd->add_option("FILE", o->files, "Files to compress")
      ->required()
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            if (value != "-") return "";
            return "'-' is not a file: standard input cannot be compressed, a file is read "
                   "twice (a file named - is ./-)";
          },
          "", "not standard input"));
  cmd->callback([&tool, o] { compress(tool, *o); });
}

}  // namespace lbr_tool
