/*
 * Works out the time an output gets and puts outputs in place so that a file half written does not
 * appear under its target name. SafeOutput::begin checks the path and makes a new file, sink_
 * writes into it, and commit or commit_as gives it its name, while abandon drops it. The paths in
 * written_ keep a later member from replacing an earlier one of the same run. Replacements may be
 * gathered in ReplacedFiles and put in place as a group; settle_folders then puts the folders on
 * disk.
 */
#include "lbr_tool/output.h"

#include <cerrno>

#include "core/dates.h"
#include "platform/dos_time.h"
#include "platform/paths.h"
#include "lbr_tool/words.h"
#include "members/facts.h"

namespace lbr_tool {
namespace {

// Failures that every other file in the same folder would meet too.
bool folder_wide(platform::Error e) {
  // begin asks this about making a new file, where ENOENT and ENOTDIR speak of the folder, not of
  // the file. A yes becomes kFolderFailed instead of kRefused.
  return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC ||
         e == EDQUOT || e == ENOENT || e == ENOTDIR;
}

std::optional<LocalTime> moment_time(const decode::Moment& m) {
  if (!members::real_moment(m)) return std::nullopt;
  LocalTime t;
  t.date.year = int16_t(m.year);
  t.date.month = m.month;
  t.date.day = m.day;
  t.time.hour = m.hour;
  t.time.minute = m.minute;
  t.time.second = m.second;
  return t;
}

}  // namespace

// Without a recorded day there is no time at all. With one, a time word that is no time of day is
// dropped and the date kept.
std::optional<LocalTime> entry_time(uint16_t day_number, uint16_t time_word) {
  if (!core::recorded_day(day_number)) return std::nullopt;
  LocalTime t;
  core::date_from_day_number(day_number, t.date);
  core::time_from_time_word(time_word, t.time);
  if (!members::is_time_of_day(t.time.hour, t.time.minute, t.time.second)) t.time = {};
  return t;
}

// The header's modified time goes before its created time, and the squeeze stamp is the last
// resort.
std::optional<LocalTime> compressed_time(const decode::Result& r) {
  if (auto t = moment_time(r.header.modified)) return t;
  if (auto t = moment_time(r.header.created)) return t;
  return moment_time(members::moment_of(r.squeeze_stamp));
}

// The directory's own dates win, changed before created; what the compressed data records is
// looked at when the directory has neither.
std::optional<LocalTime> member_time(const members::MemberData& data) {
  const core::DirectoryEntry& e = data.entry();
  if (auto t = entry_time(e.changed_date, e.changed_time)) return t;
  if (auto t = entry_time(e.created_date, e.created_time)) return t;
  if (data.expanded() || data.compressed()) {
    decode::Result r = data.decoded();
    r.header = data.header();
    return compressed_time(r);
  }
  return std::nullopt;
}

std::optional<LocalTime> file_time(Tool& tool, platform::Handle h) {
  platform::DosStamp s;
  if (tool.files.get_stamp(h, s) != 0) return std::nullopt;
  LocalTime t;
  platform::unpack_dos_stamp(s, t.date, t.time);
  return t;
}

bool tell_not_written(Tool& tool, const std::string& path, core::Library& lib,
                      const members::MemberData& data) {
  // The hint at --raw is given when the stored bytes are whole and it is the decoding that fails:
  // with sectors missing or a bad CRC the raw bytes would be damaged too.
  bool stored_sound =
      !data.read().sectors_missing && data.crc_state() != members::CrcState::kBad;
  bool decodes = members::decode_problem(data.decoded()).empty();
  std::string suffix = stored_sound && !decodes
                           ? "; not written (--raw writes the stored bytes)"
                           : "; not written";
  return report_member_problems(tool, path, lib, data, suffix) > 0;
}

// Both "out" and "out/" with A.TXT give out/A.TXT; an empty folder gives the bare name.
std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace {

// Makes the folder and those above it that are missing.
platform::Error make_folders(Tool& tool, const std::string& dir) {
  platform::FileInfo info;
  platform::Error e = tool.files.info_by_name(dir, info);
  // Anything already there gives 0, a plain file included; check_folder looks at the kind
  // afterwards.
  if (e != ENOENT) return e;
  // The search starts before a trailing slash: in "a/b/" it starts at index 2 and finds the slash
  // at 1, so the parent is "a". A slash at index 0 is the root, which needs no making.
  size_t cut = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
  if (cut != std::string::npos && cut > 0) {
    if (platform::Error up = make_folders(tool, dir.substr(0, cut))) return up;
  }
  e = tool.files.make_folder(dir, 0777);
  // Another process may have made the folder since it was looked for, so EEXIST is no failure.
  return e == EEXIST ? 0 : e;
}

}  // namespace

bool check_folder(Tool& tool, const std::string& dir, bool make) {
  if (dir.empty()) return true;
  platform::FileInfo info;
  platform::Error e = tool.files.info_by_name(dir, info);
  if (e == ENOENT && !make) return true;
  if (e == ENOTDIR) {
    tool.problem(dir, "cannot make the folder: a part of the path is not a folder");
    return false;
  }
  if (e == ENOENT) {
    e = make_folders(tool, dir);
    if (e != 0) {
      tool.problem(dir, "cannot make the folder: " + platform::reason(e));
      return false;
    }
    // Looked at again, so that info describes the folder just made for the test below.
    e = tool.files.info_by_name(dir, info);
  }
  if (e != 0) {
    tool.problem(dir, "cannot use: " + platform::reason(e));
    return false;
  }
  if (info.regular) {
    tool.problem(dir, "not a folder");
    return false;
  }
  return true;
}

// Sets replacing_ for begin, commit and commit_as, and fills `there` when the path exists. A path
// written in this run is refused first, so replace_ cannot override that.
bool SafeOutput::place_allowed(const std::string& path, platform::FileInfo& there) {
  if (written_.count(path) != 0) {
    tool_.problem(path, "written from another member just now; not replaced");
    return false;
  }
  replacing_ = tool_.files.info_by_name(path, there) == 0;
  if (replacing_) {
    // Compared as files, not as paths, so the input is recognized under another name too, and
    // before replace_ is asked, which must not let the input be overwritten.
    platform::FileInfo in;
    if (tool_.files.info(input_, in) == 0 && platform::same_file(in, there)) {
      tool_.problem(path, "is the file being read; not replaced");
      return false;
    }
    if (!replace_) {
      tool_.problem(path, "exists; not replaced (-f replaces it)");
      return false;
    }
    if (!there.regular) {
      tool_.problem(path, "exists and is not a file; not replaced");
      return false;
    }
  }
  return true;
}

SafeOutput::Begun SafeOutput::begin(const std::string& path) {
  // One output at a time: a file begun before and not committed is dropped.
  abandon();
  path_ = path;
  platform::FileInfo there;
  if (!place_allowed(path, there)) return Begun::kRefused;
  new_ = std::make_unique<platform::NewFile>(tool_.files);
  platform::Error e = new_->replacement.make(
      path, 0666, platform::Replacement::Naming::kUnnamedWhereOffered, new_->file);
  if (e == 0 && replacing_) {
    // Keeps the permission bits alone: 04755 becomes 0755, without the set-user-ID bit.
    there.mode &= 0777;
    e = new_->replacement.keep(there);
    if (e != 0) {
      abandon();
      tool_.problem(path, "cannot give it the permissions of the file it replaces: " +
                              platform::reason(e));
      return Begun::kRefused;
    }
  }
  if (e != 0) {
    if (folder_wide(e)) {
      tool_.problem(platform::folder_of(path),
                    "cannot write files there: " + platform::reason(e));
      return Begun::kFolderFailed;
    }
    tool_.problem(path, "cannot create: " + platform::reason(e));
    return Begun::kRefused;
  }
  sink_.emplace(tool_.files, new_->file.handle());
  return Begun::kWriting;
}

// True means the disk or the quota is full, which the next file would meet as well. The unfinished
// file is dropped in either case.
bool SafeOutput::tell_write_failure(platform::Error e) {
  tool_.problem(path_, "cannot write: " + platform::reason(e));
  abandon();
  return e == ENOSPC || e == EDQUOT;
}

void SafeOutput::abandon() {
  // The sink writes through the handle of new_, so it goes first.
  sink_.reset();
  new_.reset();  // closed and removed
}

namespace {

// What became of a file put in place, told; true when it is in place.
bool told_committed(Tool& tool, const std::string& path,
                    const platform::Replacement::Committed& c) {
  using Status = platform::Replacement::Committed::Status;
  if (c.status == Status::kNameFailed) {
    // EEXIST here means a file took the name after place_allowed had found it free.
    tool.problem(path, c.error == EEXIST ? "exists; not replaced (-f replaces it)"
                                         : "cannot put in place: " + platform::reason(c.error));
    return false;
  }
  if (!c.ok()) {
    tool.problem(path, "cannot write: " + platform::reason(c.error));
    return false;
  }
  return true;
}

}  // namespace

bool SafeOutput::commit(const std::optional<LocalTime>& when) {
  platform::Handle h = new_->file.handle();
  if (when) {
    // A time that cannot be set is told, but the file is still put in place.
    if (platform::Error e = tool_.files.set_local_time(h, when->date, when->time))
      tool_.problem(path_, "cannot set its modification time: " + platform::reason(e));
  }
  sink_.reset();
  // True here means handed over, not yet in place: a later failure is told by put_in_place. The
  // path counts as written at once, so another member cannot claim it while the file waits.
  if (replacing_ && replaced_ != nullptr) {
    replaced_->add(std::move(new_));
    written_.insert(path_);
    return true;
  }
  // A file that takes another's place is on disk before the rename (the
  // replacement's flush policy); the folders are flushed once at the end
  // of the run (settle_folders).
  platform::Replacement::Committed c = new_->replacement.commit(
      replace_ ? platform::Over::kAnything : platform::Over::kNothing,
      platform::Durability::kWhenReplacing);
  new_.reset();
  // A file that failed is not recorded: its path stays open to a later output, and settle_folders
  // has nothing to do for it.
  if (!told_committed(tool_, path_, c)) return false;
  written_.insert(path_);
  return true;
}

bool SafeOutput::commit_as(const std::string& path, const std::optional<LocalTime>& when) {
  // For a name settled after the writing began. The new path passes the same checks as in begin,
  // and replacing_ is set anew for it; a refusal drops the bytes already written.
  if (path != path_) {
    platform::FileInfo there;
    if (!place_allowed(path, there)) {
      abandon();
      return false;
    }
    path_ = path;
    new_->replacement.retarget(path);
    // What the new name holds gives the file its permissions.
    if (replacing_) {
      there.mode &= 0777;
      if (platform::Error e = new_->replacement.keep(there)) {
        tool_.problem(path, "cannot give it the permissions of the file it replaces: " +
                                platform::reason(e));
        abandon();
        return false;
      }
    }
  }
  return commit(when);
}

void ReplacedFiles::add(std::unique_ptr<platform::NewFile> file) {
  group_.add(std::move(file));
  // A full group goes out at once; files in a group not yet full wait until put_in_place is
  // called.
  if (group_.full()) put_in_place();
}

void ReplacedFiles::put_in_place() {
  for (const platform::ReplacementGroup::Outcome& o : group_.commit_all())
    told_committed(tool_, o.target, o.committed);
}

void settle_folders(Tool& tool, const std::set<std::string>& written) {
  std::set<std::string> folders;
  for (const std::string& path : written) {
    const std::string folder = platform::folder_of(path);
    // Each folder is put on disk once: out/A, out/B and out/sub/C make two syncs. A failure is
    // told and the other folders still get theirs.
    if (!folders.insert(folder).second) continue;
    if (platform::Error e = tool.files.sync_folder_of(path))
      tool.problem(folder, "files written there, but the folder could not be put on disk: " +
                               platform::reason(e));
  }
}

}  // namespace lbr_tool
