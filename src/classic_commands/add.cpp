// Add and update: each named file is appended to the library as a member,
// replacing an active member of the same name; a missing library is made
// first, after the slot prompt, and has its name only once its directory
// is whole.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "classic_commands/commands.h"
#include "core/members.h"
#include "core/names.h"
#include "core/new_library.h"
#include "core/writeback.h"

namespace classic_commands {
namespace {

using platform::File;

constexpr const char* kCantFind = "Cant find %s\n";
constexpr const char* kIsLibrary = "Cant add %s: it is the library itself\n";
constexpr const char* kTooLong =
    "Cant add %s: a member holds at most 65535 sectors (8388480 bytes)\n";
constexpr const char* kLibraryFull =
    "Cant add %s: the library is too long, a member cannot start past "
    "sector 65535\n";
constexpr const char* kSameMember =
    "Cant add %s: %s was stored as %s in this run\n";
constexpr const char* kPassedOver =
    "%s: Skipped %s: a pattern finds only names of up to 8 characters, "
    "a dot and up to 3\n";

// How one file's addition ended: the next file follows, the command stops
// and writes the directory back, or the run ends without writing it.
enum class Next { kGoOn, kStop, kEnd };

// A member stored in this run: its name in the directory form, the name
// it was added by, and the file it came from.
struct Stored {
  std::string field;
  std::string name;
  platform::FileInfo file;
};

// One run of add on an open library: the library's length when the run
// began, and the members stored since.
struct Adding {
  Run& run;
  core::Library& lib;
  bool length_known = false;
  uint64_t length_at_start = 0;
  std::vector<Stored> stored;
};

Next refuse(Run& run, const char* format, const char* name) {
  run.say.say(format, name);
  run.fail();
  return Next::kStop;
}

// A write to the library that failed or came up short ends the run; the
// directory on disk stays as it was read, and the file is cut back to the
// length it had, since no entry will cover what this run appended.
Next library_write_failed(Adding& a) {
  Run& run = a.run;
  bool cut = a.length_known && core::cut_back(a.lib, a.length_at_start) == 0;
  a.lib.file.close();
  // "pemi:" in pamu's text too, on purpose: both programs print these
  // words as the older program wrote them, and scripts match them.
  run.say.say("pemi: Error during file write to %s,\n", a.lib.name.c_str());
  run.say.say("      disk is full, or no directory space.\n");
  if (!cut) run.say.say("      Reorganize library to remove garbage at end.\n");
  run.fail();
  return Next::kEnd;
}

// True when the name stands for the library's own file.
bool is_the_library(const Adding& a, const std::string& name) {
  platform::FileInfo held, named;
  return a.run.files.info(a.lib.handle(), held) == 0 &&
         a.run.files.info_by_name(name, named) == 0 &&
         platform::same_file(held, named);
}

// Every file a pattern left out for its name, on standard error; the
// library itself is left out quietly.
void tell_passed_over(const Adding& a) {
  for (const std::string& file : a.run.passed_over) {
    if (is_the_library(a, file)) continue;
    a.run.say.complain(kPassedOver, a.run.say.texts().program_name,
                       core::printable(file.c_str()).c_str());
    a.run.fail();
  }
}

// The member this run stored under the same directory name from another
// file, or nullptr.
const Stored* stored_from_another_file(const Adding& a, const char* name,
                                       const std::string& field) {
  const Stored* same = nullptr;
  for (const Stored& s : a.stored)
    if (s.field == field) same = &s;
  if (same == nullptr) return nullptr;
  platform::FileInfo info;
  if (a.run.files.info_by_name(name, info) != 0) return nullptr;  // told later
  return platform::same_file(same->file, info) ? nullptr : same;
}

// The file, open, when it is a regular file other than the library itself.
Next open_input(Run& run, const core::Library& lib, const char* name,
                File& input, platform::FileInfo& info) {
  platform::Handle h = platform::kNoHandle;
  run.files.open(name, platform::OpenMode::kRead, h);
  input.reset(h);
  if (!input.is_open() || run.files.info(h, info) != 0 || !info.regular)
    return refuse(run, kCantFind, name);
  platform::FileInfo held;
  if (run.files.info(lib.handle(), held) == 0 && platform::same_file(held, info))
    return refuse(run, kIsLibrary, name);
  return Next::kGoOn;
}

// The input file's dates as the member's; a failure ends the run without
// writing the directory back.
Next input_dates(Run& run, const File& input, core::MemberDates& dates) {
  if (core::dates_of_file(run.files, input.handle(), dates) != 0) {
    run.say.say("%s: Error getting filestamp.\n",
                run.say.texts().program_name);
    run.fail();
    return Next::kEnd;
  }
  return Next::kGoOn;
}

Next told(Adding& adding, const core::Appended& a, const char* name) {
  Run& run = adding.run;
  using Status = core::Appended::Status;
  switch (a.status) {
    case Status::kStored: return Next::kGoOn;
    case Status::kNoRoom: return refuse(run, "No room in directory\n", name);
    case Status::kLibraryFull: return refuse(run, kLibraryFull, name);
    case Status::kTooLong: return refuse(run, kTooLong, name);
    case Status::kSourceFailed:
      run.say.say("Cant add %s: read error: %s\n", name,
                  platform::reason(a.error).c_str());
      run.fail();
      return Next::kStop;
    case Status::kLibraryWriteFailed: return library_write_failed(adding);
  }
  return Next::kStop;
}

// One file as a member under the directory name `field`; `replaces` is the
// member of its name, or -1.
Next add_member(Adding& a, const char* name, const std::string& field,
                int replaces) {
  Run& run = a.run;
  if (core::find_free_slot(a.lib) == -1) {
    run.say.say("No room in directory\n");
    run.fail();
    return Next::kStop;
  }
  File input(run.files);
  platform::FileInfo info;
  Next n = open_input(run, a.lib, name, input, info);
  core::MemberDates dates;
  if (n == Next::kGoOn) n = input_dates(run, input, dates);
  if (n != Next::kGoOn) return n;
  platform::FileSource source(run.files, input.handle());
  core::Appended appended = core::append_member(
      a.lib, run.buffer, source, reinterpret_cast<const uint8_t*>(field.data()),
      info.size, dates, replaces);
  n = told(a, appended, name);
  if (appended.ok()) a.stored.push_back(Stored{field, name, info});
  return n;
}

// The name's directory form, as the member will be stored.
std::string directory_field(const char* name) {
  uint8_t field[core::kDirectoryNameBytes];
  core::member_name_of_path(name, field);
  return std::string(reinterpret_cast<const char*>(field), core::kNameBytes);
}

// One name of the command line: skipped quietly when a pattern found the
// library itself, refused when another file of this run was stored under
// its directory name, else added.
Next add_name(Adding& a, size_t index) {
  Run& run = a.run;
  const char* name = run.names[index].c_str();
  if (run.found_by_a_pattern(index) && is_the_library(a, name))
    return Next::kGoOn;
  std::string field = directory_field(name);
  if (const Stored* s = stored_from_another_file(a, name, field)) {
    char shown[core::kDisplayNameBytes];
    core::to_display_name(reinterpret_cast<const uint8_t*>(field.data()), shown);
    run.say.say(kSameMember, name, s->name.c_str(), shown);
    run.fail();
    return Next::kGoOn;
  }
  int old = core::find_entry(a.lib, name);
  if (old != -1)
    run.say.say("Updating existing file %s\n", name);
  else
    run.say.say("Adding new file %s\n", name);
  return add_member(a, name, field, old);
}

// A new empty library of this many slots under the run's library name,
// made under a temporary name and renamed into place once whole; an empty
// file there is replaced. True when a library has the name now, this one
// or one another run put there meanwhile, which is then used as it is.
bool library_made(Run& run, int slots) {
  core::NewLibrary made(run.files, run.clock);
  core::NewLibrary::Made m = made.make(run.library_name, slots);
  if (!m.ok()) {
    if (m.status == core::NewLibrary::Made::Status::kWriteFailed)
      run.say.close_error();
    return false;
  }
  using Status = core::NewLibrary::Committed::Status;
  core::NewLibrary::Committed c = made.commit(core::NewLibrary::Over::kAnEmptyFile);
  switch (c.status) {
    case Status::kCommitted: return true;
    case Status::kFolderSyncFailed:
      tell_folder_not_flushed(run, run.library_name, c.error);
      return true;
    case Status::kWriteFailed: run.say.close_error(); return false;
    case Status::kSyncFailed:
      tell_failure(run, "cannot flush", made.temporary_name(), c.error);
      return false;
    case Status::kRenameFailed:
      if (c.error == EEXIST) return true;
      tell_not_renamed(run, made.temporary_name(), run.library_name, c.error);
      return false;
  }
  return false;
}

// The library open and its directory read, made first when it is missing.
bool library_ready(Run& run, core::Library& lib) {
  core::OpenResult r = open_and_tell(run, lib, core::Access::kReadWrite);
  if (r.opened()) return true;
  if (r.status != core::OpenStatus::kMissing) return false;  // told already
  // Another run may make the library while the slot answer is awaited;
  // its library is then used, never replaced.
  int slots = run.say.ask_slots();
  if (slots > 0 && library_made(run, slots) &&
      open_and_tell(run, lib, core::Access::kReadWrite).opened())
    return true;
  run.say.say("Error: cant create new directory\n");
  run.fail();
  return false;
}

}  // namespace

void add_or_update(Run& run) {
  core::Library lib(run.files, run.clock);
  if (!library_ready(run, lib)) return;
  Adding a{run, lib, false, 0, {}};
  a.length_known = core::library_length(lib, a.length_at_start) == 0;
  tell_passed_over(a);
  for (size_t i = 0; i < run.names.size(); ++i) {
    Next n = add_name(a, i);
    if (n == Next::kEnd) return;
    if (n == Next::kStop) break;
  }
  if (core::write_back_and_close(lib) != 0) {
    run.say.close_error();
    run.fail();
  }
}

}  // namespace classic_commands
