// lbr add: files become members of a library, which is made when it is
// missing. Every file is checked before the library is touched (its name,
// its bytes readable, no two files to one member), and the run changes the
// library whole or not at all: a failure part-way leaves it as it was.
// With SOURCE_DATE_EPOCH set, its moment is the run's time: the
// directory is stamped with it, and a file dated later is added as a
// member of that date, so that the same files make the same library.
// With -v, each file added is named once the library holds it. With -z,
// members compressed (lbr_tool/add_compressed.h).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/library.h"
#include "core/writeback.h"
#include "core/members.h"
#include "core/names.h"
#include "core/new_library.h"
#include "core/work_buffer.h"
#include "lbr_tool/add_compressed.h"
#include "lbr_tool/new_member_name.h"
#include "lbr_tool/open.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "lbr_tool/writing.h"
#include "members/compressing.h"
#include "members/naming.h"
#include "platform/dos_time.h"
#include "platform/local_time.h"

namespace lbr_tool {
namespace {

// SOURCE_DATE_EPOCH's moment as the run's clock: its local date and
// time, held to the DOS years as a file's date is.
class EpochClock : public platform::Clock {
 public:
  explicit EpochClock(int64_t seconds) {
    platform::DateRecord date{};
    platform::TimeRecord time{};
    if (!platform::local_time_of(seconds, date, time)) {
      // Past what the system can tell: past every DOS year too.
      date.year = seconds < 0 ? platform::kDosFirstYear - 1 : platform::kDosLastYear + 1;
      date.month = 1;
      date.day = 1;
    }
    stamp_ = platform::held_dos_stamp(date, time);
  }
  void now(platform::DateRecord& date, platform::TimeRecord& time) override {
    platform::unpack_dos_stamp(stamp_, date, time);
  }
  const platform::DosStamp& stamp() const { return stamp_; }

 private:
  platform::DosStamp stamp_{};
};

// The run's time: SOURCE_DATE_EPOCH's when it is set.
struct Epoch {
  bool set = false;
  int64_t seconds = 0;
  std::unique_ptr<EpochClock> clock;
};

struct AddOptions {
  bool newer_only = false;
  int slots = 0;  // 0: core::default_slots for the files given
  std::string name;
  std::string method;  // -z: the members compressed
  std::string library;
  std::vector<std::string> files;
};

// One file to add, open from the check on.
struct Input {
  explicit Input(platform::FileOps& ops) : file(ops) {}
  std::string path;
  core::NameField field{};
  std::string member;  // display form
  platform::File file;
  platform::Error opened = 0;  // why it did not open, told once it is named
  platform::FileInfo info;     // as found when opened
  uint64_t size = 0;
  core::MemberDates dates;     // its own
  core::MemberDates recorded;  // what its member records
  // With -z, its member's bytes when they are not the file's own.
  std::unique_ptr<bytes::Source> stored;
};

std::string display(const uint8_t* field) {
  char text[core::kDisplayNameBytes];
  core::to_display_name(field, text);
  return text;
}

// The member name of each file: its own name, or --name; refused when it
// is no 8.3 name or when two files come to one member.
bool name_inputs(Tool& tool, const AddOptions& o, std::vector<Input>& inputs) {
  bool ok = true;
  std::vector<core::NameField> fields;
  std::vector<platform::FileInfo> seen;
  for (const std::string& path : o.files) {
    // Opened at once, and looked at through the open file; by its name
    // only when it does not open as a regular file.
    platform::FileInfo info;
    platform::Handle h = platform::kNoHandle;
    const platform::Error opened =
        tool.files.open_with_info(path, platform::OpenMode::kRead, h, info);
    platform::File file(tool.files, h);
    if (opened == 0 || tool.files.info_by_name(path, info) == 0) {
      if (!info.regular) {
        std::vector<platform::DirectoryItem> items;
        tool.problem(path, tool.files.list_directory(path, items) == 0
                               ? "is a folder, not a file (the files in it: DIR/*)"
                               : "not a regular file");
        ok = false;
        continue;
      }
      bool again = false;
      for (const platform::FileInfo& earlier : seen) again = again || platform::same_file(earlier, info);
      if (again) {
        tool.note(path, "named more than once; added once");
        continue;
      }
      seen.push_back(info);
    }
    inputs.emplace_back(tool.files);
    Input& in = inputs.back();
    in.path = path;
    in.file = std::move(file);
    in.opened = opened;
    if (opened == 0) in.info = info;
    const std::string own = o.name.empty() ? core::typed_member_name(path.c_str()) : o.name;
    if (!core::fits_member_name(own)) {
      tool.problem(o.name.empty() ? path : o.name,
                   "not an 8.3 member name (1 to 8 characters, optionally "
                   "'.' and 1 to 3 more); give one with --name");
      ok = false;
    } else if (!o.name.empty() && !reserved_character_problem(o.name).empty()) {
      tool.problem(o.name, reserved_character_problem(o.name));
      ok = false;
    }
    core::to_directory_name(own.c_str(), in.field.data());
    in.member = display(in.field.data());
    fields.push_back(in.field);
    int earlier = core::earlier_same_name(fields, fields.size() - 1);
    if (earlier >= 0 && ok) {
      tool.problem(path, "same member name " + in.member + " as " +
                             inputs[size_t(earlier)].path +
                             "; add one of them on its own with --name");
      ok = false;
    }
  }
  return ok;
}

// Each file open, a regular file, its size and dates read.
bool open_input(Tool& tool, const Epoch& epoch, Input& in) {
  const platform::Handle h = in.file.handle();
  const platform::FileInfo& info = in.info;
  if (in.opened != 0) {
    tool.problem(in.path, "cannot read: " + platform::reason(in.opened));
    return false;
  }
  if (!info.regular) {
    tool.problem(in.path, "not a regular file");
    return false;
  }
  in.size = info.size;
  if (core::dates_of_file(tool.files, h, info, in.dates) != 0) {
    tool.problem(in.path, "cannot read its modification time");
    return false;
  }
  // A date a DOS stamp cannot carry is held to the DOS years.
  auto held_to = [](const platform::DosStamp& stamp) {
    platform::DateRecord date{};
    platform::TimeRecord time{};
    platform::unpack_dos_stamp(stamp, date, time);
    return date_text(date);
  };
  in.recorded = in.dates;
  if (epoch.set && (!info.has_modified || info.modified > epoch.seconds)) {
    // Dated later than the run's moment: dated with it.
    const platform::DosStamp& stamp = epoch.clock->stamp();
    platform::DateRecord date{};
    platform::unpack_dos_date(stamp.date, date);
    in.recorded = core::MemberDates{};
    in.recorded.created_date = core::day_number_from_date(date);
    in.recorded.created_time = stamp.time;
    return true;
  }
  const std::string year = std::to_string(info.modified_year);
  if (info.modified_year != 0 && info.modified_year < platform::kDosFirstYear)
    tool.note(in.path, "dated " + year + ", before " + std::to_string(platform::kDosFirstYear) +
                           ": its member is dated " + held_to(platform::kDosFirstMoment));
  else if (info.modified_year > platform::kDosLastYear)
    tool.note(in.path, "dated " + year + ", after " + std::to_string(platform::kDosLastYear) +
                           ": its member is dated " + held_to(platform::kDosLastMoment));
  return true;
}

bool open_inputs(Tool& tool, const Epoch& epoch, std::vector<Input>& inputs) {
  bool ok = true;
  for (Input& in : inputs) ok = open_input(tool, epoch, in) && ok;
  return ok;
}

// No file given is the library itself: it cannot be its own member.
bool none_is_the_library(Tool& tool, const core::Library& lib,
                         const std::vector<Input>& inputs) {
  platform::FileInfo held;
  if (tool.files.info(lib.handle(), held) != 0) return true;
  bool ok = true;
  for (const Input& in : inputs) {
    if (platform::same_file(held, in.info)) {
      tool.problem(in.path, "is the library itself");
      ok = false;
    }
  }
  return ok;
}

// The inputs that go in: all of them, or with -u those newer than their
// member (or without one), by the file's own date. `said` gets the line
// -v gives each file: added, replacing a member, or left out by -u.
std::vector<Input*> chosen(const core::Library& lib, const AddOptions& o,
                           std::vector<Input>& inputs, std::vector<std::string>& said) {
  std::vector<Input*> going;
  for (Input& in : inputs) {
    int old = core::find_entry(lib, in.member.c_str());
    std::string lead = o.library + ": " + in.member + ": ";
    if (o.newer_only && old != -1 &&
        !core::newer_than_member(in.dates, lib.directory[old])) {
      said.push_back(lead + "kept (" + in.path + " is not newer)");
      continue;
    }
    said.push_back(lead + (old != -1 ? "replaced from " : "added from ") + in.path);
    going.push_back(&in);
  }
  return going;
}

void tell_done(Tool& tool, const std::vector<std::string>& said) {
  for (const std::string& line : said) tool.done(line);
}

// `shown` is the library as the user named it.
bool room_for(Tool& tool, const std::string& shown, const core::Library& lib,
              size_t count) {
  core::EntryCounts counts = core::count_entries(lib);
  if (count <= counts.empty) return true;
  std::string what = "no room for " + std::to_string(count) + " more member" +
                     (count == 1 ? "" : "s") + ": " +
                     std::to_string(counts.empty) + " free slot" +
                     (counts.empty == 1 ? "" : "s");
  if (counts.deleted > 0)
    what += " and " + std::to_string(counts.deleted) +
            " deleted (lbr pack frees them)";
  tool.problem(shown, what + "; nothing added");
  return false;
}

// What an append that failed tells, the library or the file named.
void tell_append_failed(Tool& tool, const std::string& shown, const Input& in,
                        const core::Appended& a) {
  using Status = core::Appended::Status;
  switch (a.status) {
    case Status::kStored: return;
    case Status::kNoRoom: tool.problem(shown, "no free slot left"); return;
    case Status::kLibraryFull:
      tool.problem(shown, "too long: a member cannot start past sector 65535");
      return;
    case Status::kTooLong:
      tool.problem(in.path, "too long for a member (8388480 bytes at most)");
      return;
    case Status::kSourceFailed:
      tool.problem(in.path, "cannot read: " + platform::reason(a.error));
      return;
    case Status::kLibraryWriteFailed:
      tool.problem(shown, "cannot write: " + platform::reason(a.error));
      return;
  }
}

// Appends the chosen files in order; the first failure stops it.
bool append_all(Tool& tool, const std::string& shown, core::Library& lib,
                const std::vector<Input*>& going) {
  core::WorkBuffer buffer;
  buffer.assign(core::kWorkBufferLarge);
  core::Appender appender(lib, buffer);
  for (Input* in : going) {
    int replaces = core::find_entry(lib, in->member.c_str());
    platform::FileSource own(tool.files, in->file.handle(), in->size);
    bytes::Source& source = in->stored ? *in->stored : own;
    core::Appended a = appender.append(source, in->field.data(), in->size, in->recorded, replaces);
    if (!a.ok()) {
      tell_append_failed(tool, shown, *in, a);
      return false;
    }
  }
  return true;
}

// An existing library: the members appended, then the directory written
// back. On a failure the file is cut back to its old length and keeps its
// old directory.
void add_to_existing(Tool& tool, core::Library& lib, const AddOptions& o,
                     std::vector<Input>& inputs) {
  if (!none_is_the_library(tool, lib, inputs)) return;
  std::vector<std::string> said;
  std::vector<Input*> going = chosen(lib, o, inputs, said);
  if (going.empty()) {
    tell_done(tool, said);
    return;
  }
  if (!room_for(tool, o.library, lib, going.size())) return;
  uint64_t before = 0;
  if (platform::Error e = core::library_length(lib, before)) {
    tool.problem(o.library, "cannot read: " + platform::reason(e));
    return;
  }
  bool whole = append_all(tool, o.library, lib, going);
  if (whole) {
    if (platform::Error e = core::write_back_directory(lib)) {
      tool.problem(o.library, "cannot write its directory back: " + platform::reason(e) +
                                  "; nothing added");
      whole = false;
    }
  }
  if (!whole) {
    core::cut_back(lib, before);
    return;
  }
  if (platform::Error e = lib.file.close()) {
    tool.problem(o.library, "cannot close: " + platform::reason(e));
    return;
  }
  tell_done(tool, said);
}

void tell_commit_failed(Tool& tool, const core::NewLibrary& made,
                        const std::string& path,
                        const core::NewLibrary::Committed& c) {
  using Status = core::NewLibrary::Committed::Status;
  switch (c.status) {
    case Status::kCommitted: return;
    case Status::kWriteFailed:
      tool.problem(made.temporary_name(), "cannot write the directory: " + platform::reason(c.error));
      return;
    case Status::kSyncFailed:
      tool.problem(made.temporary_name(), "cannot flush: " + platform::reason(c.error));
      return;
    case Status::kRenameFailed:
      tool.problem(path, c.error == EEXIST
                             ? "was made by someone else meanwhile; nothing "
                               "added, run lbr add again"
                             : "cannot rename " + made.temporary_name() +
                                   " to it: " + platform::reason(c.error));
      return;
    case Status::kFolderSyncFailed:
      tool.problem(path, "made, but its folder could not be flushed: " +
                             platform::reason(c.error));
      return;
  }
}

// A missing library: made under a temporary name, filled, and renamed
// into place when whole.
void add_to_new(Tool& tool, platform::Clock& clock, const std::string& path,
                const AddOptions& o, std::vector<Input>& inputs) {
  int slots = o.slots != 0 ? o.slots : core::default_slots(int(inputs.size()));
  core::NewLibrary made(tool.files, clock);
  core::NewLibrary::Made m = made.make(path, slots);
  if (!m.ok()) {
    tool.problem(path, "cannot make it: " + platform::reason(m.error));
    return;
  }
  core::Library& lib = made.library();
  std::vector<std::string> said;
  std::vector<Input*> going = chosen(lib, o, inputs, said);
  if (!room_for(tool, path, lib, going.size()) || !append_all(tool, path, lib, going))
    return;
  core::NewLibrary::Committed c = made.commit();
  tell_commit_failed(tool, made, path, c);
  if (c.in_place()) tell_done(tool, said);
}

// -z: each file's member compressed, or the file as it is; the files
// refused are left out. false when nothing is to be added.
bool compress_inputs(const AddOptions& o, CompressedMembers& compressed,
                     std::vector<Input>& inputs) {
  std::vector<FileToCompress> files;
  for (const Input& in : inputs)
    files.push_back({in.path, in.file.handle(), in.size, in.member, in.recorded});
  std::vector<CompressedMember> chosen;
  if (!compressed.choose(o.library, files, chosen)) return false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].field = chosen[i].field;
    inputs[i].member = chosen[i].member;
    inputs[i].size = chosen[i].size;
    inputs[i].stored = compressed.source(chosen[i], inputs[i].file.handle());
  }
  size_t i = 0;
  inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                              [&](const Input&) { return chosen[i++].refused; }),
               inputs.end());
  return !inputs.empty();
}

void add_files(Tool& tool, const AddOptions& o) {
  if (!o.name.empty() && o.files.size() != 1)
    throw CLI::ValidationError("--name", "names one FILE; give just one with it");
  members::DateRule rule;
  if (!date_rule(tool, "", rule)) return;
  Epoch epoch;
  if (rule.fallback == members::Fallback::kMoment) {
    epoch.set = true;
    epoch.seconds = rule.moment;
    epoch.clock = std::make_unique<EpochClock>(rule.moment);
  }
  platform::Clock& clock = epoch.set ? *epoch.clock : tool.clock;
  std::vector<Input> inputs;
  inputs.reserve(o.files.size());
  if (!name_inputs(tool, o, inputs) || !open_inputs(tool, epoch, inputs)) return;
  CompressedMembers compressed(tool, members::written_method(o.method));
  if (!o.method.empty() && !compress_inputs(o, compressed, inputs)) return;
  platform::FileInfo there;
  if (tool.files.info_by_name(o.library, there) == ENOENT) {
    add_to_new(tool, clock, o.library, o, inputs);
    return;
  }
  members::OpenedInput opened;
  if (open_or_tell(tool, o.library, core::Access::kReadWrite, opened,
                   members::Standalone::kRefused, &clock) &&
      may_change(tool, o.library, opened.lib()))
    add_to_existing(tool, opened.lib(), o, inputs);
}

}  // namespace

void add_add_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<AddOptions>();
  CLI::App* add = &command;
  add->add_flag("-u,--update", o->newer_only,
                "Only files newer than the member they replace (or with none)");
  add->add_option("--slots", o->slots,
                  "Slots of a library made anew (default: twice the files "
                  "given, 31 to 255)")
      ->check(CLI::Range(1, 255));
  add->add_option("--name", o->name,
                  "The member name for the one FILE given (with -z: the name it is "
                  "compressed under)");
  add_method_option(*add, o->method,
                    "Members compressed with METHOD (squeeze, crunch, crlzh) and named as "
                    "the programs of the day named them (FOO.DOC crunched: FOO.DZC); a file "
                    "that would take no fewer sectors, or is compressed already, added as it is");
  add_verbosity_options(*add, tool, "Name each file added, and its member, on standard output");
  add_library_argument(*add, o->library, "The library (a path, taken as it is)");
  add->add_option("FILE", o->files, "Files to add")
      ->required()
      ->check(not_standard_input());
  add->callback([&tool, o] { add_files(tool, *o); });
}

}  // namespace lbr_tool
