// Add and update: each named file is appended to the library as a member,
// replacing an active member of the same name; a missing library is made
// first, after the slot prompt.
#include <cstring>

#include "commands/commands.h"
#include "lbr/dates.h"
#include "lbr/members.h"
#include "lbr/names.h"

namespace commands {
namespace {

using platform::File;

constexpr const char* kCantFind = "Cant find %s\n";
constexpr const char* kIsLibrary = "Cant add %s: it is the library itself\n";
constexpr const char* kTooLong =
    "Cant add %s: a member holds at most 65535 sectors (8388480 bytes)\n";
constexpr const char* kLibraryFull =
    "Cant add %s: the library is too long, a member cannot start past "
    "sector 65535\n";

// How one file's addition ended: the next file follows, the command stops
// and writes the directory back, or the run ends without writing it.
enum class Next { kGoOn, kStop, kEnd };

Next refuse(Run& run, const char* format, const char* name) {
  run.say.say(format, name);
  run.fail();
  return Next::kStop;
}

// A write to the library that failed or came up short ends the run; the
// directory on disk stays as it was read.
Next library_write_failed(Run& run, lbr::Library& lib) {
  lib.file.close();
  run.say.say("pemi: Error during file write to %s,\n", lib.name.c_str());
  run.say.say("      disk is full, or no directory space.\n");
  run.say.say("      Reorganize library to remove garbage at end.\n");
  run.fail();
  return Next::kEnd;
}

// The file, open, when it is a regular file other than the library itself.
Next open_input(Run& run, const lbr::Library& lib, const char* name,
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

// The input file's DOS date and time as the member's creation date and
// time; a failure ends the run without writing the directory back.
Next input_dates(Run& run, const File& input, lbr::MemberDates& dates) {
  platform::DosStamp stamp;
  if (platform::file_stamp(run.files, input.handle(), 0, stamp) != 1) {
    run.say.say("%s: Error getting filestamp.\n",
                run.say.texts().program_name);
    run.fail();
    return Next::kEnd;
  }
  lbr::DateRecord date;
  lbr::unpack_dos_date(stamp.date, date);
  dates.created_date = lbr::day_number_from_date(date);
  dates.created_time = stamp.time;
  return Next::kGoOn;
}

Next told(Run& run, lbr::Library& lib, const lbr::Appended& a,
          const char* name) {
  using Status = lbr::Appended::Status;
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
    case Status::kLibraryWriteFailed: return library_write_failed(run, lib);
  }
  return Next::kStop;
}

// One file as a member; `replaces` is the member of its name, or -1.
Next add_member(Run& run, lbr::Library& lib, const char* name, int replaces) {
  if (lbr::find_free_slot(lib) == -1) {
    run.say.say("No room in directory\n");
    run.fail();
    return Next::kStop;
  }
  File input(run.files);
  platform::FileInfo info;
  Next n = open_input(run, lib, name, input, info);
  lbr::MemberDates dates;
  if (n == Next::kGoOn) n = input_dates(run, input, dates);
  if (n != Next::kGoOn) return n;
  uint8_t field[lbr::DIRECTORY_NAME_BYTES];
  lbr::to_directory_name(lbr::typed_member_name(name), field);
  lbr::FileSource source(run.files, input.handle());
  lbr::Appended a = lbr::append_member(lib, run.buffer, source, field,
                                       info.size, dates, replaces);
  return told(run, lib, a, name);
}

// The library open and its directory read, made first when it is missing.
bool library_ready(Run& run, lbr::Library& lib) {
  lbr::OpenResult r = open_and_tell(run, lib, lbr::Access::kReadWrite);
  if (r.opened()) return true;
  if (r.status != lbr::OpenStatus::kMissing) return false;  // told already
  // Another run may make the library while the slot answer is awaited;
  // its library is then used, never emptied.
  int slots = run.say.ask_slots();
  if (slots > 0 &&
      created_and_told(run, lib,
                       lbr::create_directory(lib, run.library_name, slots,
                                             false, lbr::Made::kKeepIt)))
    return true;
  run.say.say("Error: cant create new directory\n");
  run.fail();
  return false;
}

}  // namespace

void add_or_update(Run& run) {
  lbr::Library lib(run.files, run.clock);
  if (!library_ready(run, lib)) return;
  for (const std::string& typed : run.names) {
    const char* name = typed.c_str();
    int old = lbr::find_entry(lib, name);
    if (old != -1)
      run.say.say("Updating existing file %s\n", name);
    else
      run.say.say("Adding new file %s\n", name);
    Next n = add_member(run, lib, name, old);
    if (n == Next::kEnd) return;
    if (n == Next::kStop) break;
  }
  if (!lbr::close_library(lib)) {
    run.say.close_error();
    run.fail();
  }
}

}  // namespace commands
