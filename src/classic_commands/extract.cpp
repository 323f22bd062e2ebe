// Extract all and extract named: members copied out of the library into
// ordinary files, each checked against its CRC and given its creation date
// and time. Both only read the library. Each output is written as a new
// file beside its own name and takes it once whole (platform::Replacement),
// so that a failed or interrupted run never leaves a part of a member
// under a member's name, nor a part in place of the file it replaces.
#include <cerrno>
#include <string>

#include "classic_commands/commands.h"
#include "core/dates.h"
#include "core/members.h"
#include "core/names.h"
#include "platform/place.h"
#include "platform/replacement.h"

namespace classic_commands {
namespace {

using platform::File;

// Which crc decides whether a member's CRC is tested: extract all asks the
// member's own, extract named the directory's.
enum class CrcRule { kMemberCrc, kDirectoryCrc };

// How one member's extraction ended: went on, or the command stops.
enum class Next { kGoOn, kStop };

// The DOS date and time for the output; false when the entry records no
// creation date, or one that a DOS date cannot hold.
bool creation_stamp(const core::DirectoryEntry& e, platform::DosStamp& stamp) {
  if (e.created_date == 0) return false;
  core::DateRecord date;
  core::date_from_day_number(e.created_date, date);
  if (!core::dos_can_hold(date)) return false;
  stamp.date = core::pack_dos_date(date);
  stamp.time = e.created_time;
  return true;
}

// An output while it is written: a new file beside the name it is for,
// which takes the name only once it is whole (platform::Replacement). One
// not handed on is closed and removed when it goes.
struct Output {
  explicit Output(platform::FileOps& ops) : file(ops), replacement(ops) {}
  File file;
  platform::Replacement replacement;  // over `file`, so it goes first
};

Next write_failed(Run& run, const std::string& name) {
  // "pemi:" in pamu's text too, on purpose: both programs print these
  // words as the older program wrote them, and scripts match them.
  run.say.say("pemi: Error during file write to %s\n", name.c_str());
  run.say.say("      Disk is full, or no directory space\n");
  run.fail();
  return Next::kStop;
}

Next read_failed(Run& run, const core::Library& lib, platform::Error why) {
  run.say.say("Error: cannot read %s: %s\n", lib.name.c_str(),
              platform::reason(why).c_str());
  run.fail();
  return Next::kStop;
}

Next cant_create(Run& run, const std::string& name) {
  run.say.say("Error: cant create %s\n", name.c_str());
  run.fail();
  return Next::kStop;
}

// The written output dated on its own handle; false when a date was due
// and could not be set.
bool dated(Run& run, const core::DirectoryEntry& e, Output& out) {
  platform::DosStamp stamp;
  if (!creation_stamp(e, stamp)) return true;
  return run.files.set_stamp(out.file.handle(), stamp) == 0;
}

// The whole output takes the name it is for. A date that could not be set
// ends the command, as the old program ended it, but keeps the file.
Next finish_output(Run& run, const core::DirectoryEntry& e, Output& out,
                   const std::string& name) {
  using Status = platform::Replacement::Committed::Status;
  bool stamped = dated(run, e, out);
  platform::Replacement::Committed c =
      out.replacement.commit(platform::Over::kAnything, platform::Durability::kWhenReplacing);
  if (c.status == Status::kSyncFailed || c.status == Status::kCloseFailed)
    return write_failed(run, name);
  if (!c.in_place()) return cant_create(run, name);
  if (stamped) return Next::kGoOn;
  run.say.say("error setting filestamp\n");
  run.fail();
  return Next::kStop;
}

void test_crc(Run& run, const core::Library& lib, const core::DirectoryEntry& e,
              uint16_t crc, CrcRule rule) {
  uint16_t decides = rule == CrcRule::kMemberCrc ? e.crc : lib.directory[0].crc;
  if (decides != 0 && e.crc != crc) {
    run.say.say("            ^ Warning: Bad CRC value.");
    run.say.say("  File is questionable.\a\n");
    run.fail();
  }
}

// Sectors that lay past the end of the library were written as pad bytes.
void test_sectors(Run& run, const core::DirectoryEntry& e,
                  const core::MemberRead& r) {
  if (!r.sectors_missing) return;
  run.say.say("            ^ Warning: %s runs past the end of the library.",
              core::shown_name(e.name).c_str());
  run.say.say("  File is incomplete.\a\n");
  run.fail();
}

// The new file for an output under the name. The name may stand for
// nothing yet, or for a regular file the user may write, which a whole
// output replaces, keeping its owner, group and permissions as far as the
// system lets this process give them; never for the library being read,
// a symbolic link, a FIFO, a device or a folder (platform/place.h).
bool start_output(Run& run, const core::Library& lib, const std::string& name,
                  Output& out) {
  platform::BeingRead library;
  library.handle = lib.handle();
  platform::Place place = platform::look_at_place(run.files, name, library,
                                                  platform::PlaceCheck::kOpenForWriting);
  using Kind = platform::Place::Kind;
  if (place.kind != Kind::kFree && place.kind != Kind::kFile) return false;
  // A new file gets the permissions any new file of the user's gets.
  uint32_t mode = place.kind == Kind::kFile ? 0600 : 0666;
  if (out.replacement.make(name, mode,
                           platform::Replacement::Naming::kUnnamedWhereOffered,
                           out.file) != 0)
    return false;
  if (place.kind == Kind::kFree) return true;
  return out.replacement.keep(place.there) == 0;
}

// One member out under the output name.
Next extract_member(Run& run, core::Library& lib, int index,
                    const std::string& name, CrcRule rule) {
  const core::DirectoryEntry& e = lib.directory[index];
  run.say.say("Extracting: %s\n", name.c_str());
  Output out(run.files);
  if (!start_output(run, lib, name, out)) return cant_create(run, name);
  platform::FileSink sink(run.files, out.file.handle());
  core::MemberRead r = core::read_member(lib, e, run.buffer, sink);
  if (r.status == core::MemberRead::Status::kLibraryReadFailed)
    return read_failed(run, lib, r.error);
  if (r.status == core::MemberRead::Status::kSinkFailed)
    return write_failed(run, name);
  if (finish_output(run, e, out, name) == Next::kStop) return Next::kStop;
  test_sectors(run, e, r);
  test_crc(run, lib, e, r.crc, rule);
  return Next::kGoOn;
}

}  // namespace

void extract_all(Run& run) {
  core::Library lib(run.files, run.clock);
  if (!open_or_say_not_found(run, lib, core::Access::kReadOnly)) return;
  for (int i : core::member_slots(lib)) {
    if (extract_member(run, lib, i, core::safe_file_name(lib.directory[i].name),
                       CrcRule::kMemberCrc) == Next::kStop)
      break;
  }
}

void extract_named(Run& run) {
  core::Library lib(run.files, run.clock);
  if (!open_or_say_not_found(run, lib, core::Access::kReadOnly)) return;
  for (const std::string& name : run.names) {
    int i = core::find_entry(lib, name.c_str());
    if (i < 0) {
      run.say.say("%s not in library\n", name.c_str());
      run.fail();
      continue;
    }
    if (extract_member(run, lib, i, name, CrcRule::kDirectoryCrc) == Next::kStop)
      break;
  }
}

}  // namespace classic_commands
