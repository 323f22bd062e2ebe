// Extract all and extract named: members copied out of the library into
// ordinary files, each checked against its CRC and given its creation date
// and time. Both only read the library.
#include <string>

#include "commands/commands.h"
#include "lbr/dates.h"
#include "lbr/members.h"
#include "lbr/names.h"

namespace commands {
namespace {

using platform::File;

// Which crc decides whether a member's CRC is tested: extract all asks the
// member's own, extract named the directory's.
enum class CrcRule { kMemberCrc, kDirectoryCrc };

// How one member's extraction ended: went on, or the command stops.
enum class Next { kGoOn, kStop };

bool open_for_extract(Run& run, lbr::Library& lib) {
  if (open_and_tell(run, lib, lbr::Access::kReadOnly).opened()) return true;
  run.say.say("Error: LBR file: %s, not found\n", run.library_name.c_str());
  run.fail();
  return false;
}

// The DOS date and time for the output; false when the entry records no
// creation date, or one that a DOS date cannot hold.
bool creation_stamp(const lbr::DirectoryEntry& e, platform::DosStamp& stamp) {
  if (e.created_date == 0) return false;
  lbr::DateRecord date;
  lbr::date_from_day_number(e.created_date, date);
  if (!lbr::dos_can_hold(date)) return false;
  stamp.date = lbr::pack_dos_date(date);
  stamp.time = e.created_time;
  return true;
}

Next write_failed(Run& run, File& out, const std::string& name) {
  out.close();
  run.files.remove(name);
  run.say.say("pemi: Error during file write to %s\n", name.c_str());
  run.say.say("      Disk is full, or no directory space\n");
  run.fail();
  return Next::kStop;
}

Next read_failed(Run& run, const lbr::Library& lib, File& out,
                 const std::string& name, platform::Error why) {
  out.close();
  run.files.remove(name);
  run.say.say("Error: cannot read %s: %s\n", lib.name.c_str(),
              platform::reason(why).c_str());
  run.fail();
  return Next::kStop;
}

// Closes the written output, then sets its date and time through a fresh
// handle on which nothing is written.
Next finish_output(Run& run, const lbr::DirectoryEntry& e, File& out,
                   const std::string& name) {
  if (out.close() != 0) return write_failed(run, out, name);
  platform::DosStamp stamp;
  if (!creation_stamp(e, stamp)) return Next::kGoOn;
  platform::Handle h = platform::kNoHandle;
  run.files.open(name, platform::OpenMode::kReadWrite, h);
  File stamped(run.files, h);
  if (!stamped.is_open() ||
      platform::file_stamp(run.files, h, 1, stamp) != 1) {
    run.say.say("error setting filestamp\n");
    run.fail();
    return Next::kStop;
  }
  return Next::kGoOn;
}

void test_crc(Run& run, const lbr::Library& lib, const lbr::DirectoryEntry& e,
              uint16_t crc, CrcRule rule) {
  uint16_t decides = rule == CrcRule::kMemberCrc ? e.crc : lib.directory[0].crc;
  if (decides != 0 && e.crc != crc) {
    run.say.say("            ^ Warning: Bad CRC value.");
    run.say.say("  File is questionable.\a\n");
    run.fail();
  }
}

// The output file, unless the name stands for the open library: creating
// it would empty the library being read.
File create_output(Run& run, const lbr::Library& lib, const std::string& name) {
  File out(run.files);
  if (platform::name_stands_for(run.files, name, lib.handle())) return out;
  platform::create_emptied(run.files, name, out);
  return out;
}

// One member out under the output name.
Next extract_member(Run& run, lbr::Library& lib, int index,
                    const std::string& name, CrcRule rule) {
  const lbr::DirectoryEntry& e = lib.directory[index];
  run.say.say("Extracting: %s\n", name.c_str());
  File out = create_output(run, lib, name);
  if (!out.is_open()) {
    run.say.say("Error: cant create %s\n", name.c_str());
    run.fail();
    return Next::kStop;
  }
  lbr::FileSink sink(run.files, out.handle());
  lbr::MemberRead r = lbr::read_member(lib, e, run.buffer, sink);
  if (r.status == lbr::MemberRead::Status::kLibraryReadFailed)
    return read_failed(run, lib, out, name, r.error);
  if (r.status == lbr::MemberRead::Status::kSinkFailed)
    return write_failed(run, out, name);
  if (finish_output(run, e, out, name) == Next::kStop) return Next::kStop;
  test_crc(run, lib, e, r.crc, rule);
  return Next::kGoOn;
}

}  // namespace

void extract_all(Run& run) {
  lbr::Library lib(run.files, run.clock);
  if (!open_for_extract(run, lib)) return;
  for (int i = 1; i < lib.entry_count; ++i) {
    const lbr::DirectoryEntry& e = lib.directory[i];
    if (e.status != lbr::STATUS_ACTIVE) continue;
    if (extract_member(run, lib, i, lbr::safe_file_name(e.name),
                       CrcRule::kMemberCrc) == Next::kStop)
      break;
  }
}

void extract_named(Run& run) {
  lbr::Library lib(run.files, run.clock);
  if (!open_for_extract(run, lib)) return;
  for (const std::string& name : run.names) {
    int i = lbr::find_entry(lib, name.c_str());
    if (i < 0) {
      run.say.say("%s not in library\n", name.c_str());
      run.fail();
      continue;
    }
    if (extract_member(run, lib, i, name, CrcRule::kDirectoryCrc) == Next::kStop)
      break;
  }
}

}  // namespace commands
