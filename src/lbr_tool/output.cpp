#include "lbr_tool/output.h"

#include <cerrno>

#include "members/disk.h"
#include "platform/paths.h"
#include "platform/place.h"

namespace lbr_tool {
namespace {

bool folder_wide(platform::Error e) {
  return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT ||
         e == ENOENT || e == ENOTDIR;
}

bool told_committed(Tool& tool, const std::string& path,
                    const platform::Replacement::Committed& c) {
  using Status = platform::Replacement::Committed::Status;
  if (c.status == Status::kNameFailed) {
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

bool check_folder(Tool& tool, const std::string& dir, bool make) {
  members::DiskWriter writer(tool.files, dir, members::WritePolicy());
  members::Written failed;
  if (writer.prepare(failed, make)) return true;
  tell_folder_problem(tool, failed);
  return false;
}

void settle_folders(Tool& tool, const std::set<std::string>& written) {
  std::set<std::string> folders;
  for (const std::string& path : written) {
    const std::string folder = platform::folder_of(path);
    if (!folders.insert(folder).second) continue;
    if (platform::Error e = tool.files.sync_folder_of(path))
      tool.problem(folder, "files written there, but the folder could not be put on disk: " +
                               platform::reason(e));
  }
}

void ReplacedFiles::add(std::unique_ptr<platform::NewFile> file) {
  group_.add(std::move(file));
  if (group_.full()) put_in_place();
}

void ReplacedFiles::put_in_place() {
  for (const platform::ReplacementGroup::Outcome& o : group_.commit_all())
    told_committed(tool_, o.target, o.committed);
}

bool SafeOutput::place_allowed(const std::string& path, platform::FileInfo& there) {
  if (written_.count(path) != 0) {
    tool_.problem(path, "written from another member just now; not replaced");
    return false;
  }
  platform::BeingRead input;
  input.handle = input_;
  platform::Place place = platform::look_at_place(tool_.files, path, input);
  using Kind = platform::Place::Kind;
  replacing_ = place.kind != Kind::kFree && place.kind != Kind::kUnusable;
  there = place.there;
  if (place.kind == Kind::kBeingRead) {
    tool_.problem(path, "is the file being read; not replaced");
    return false;
  }
  if (replacing_ && !replace_) {
    tool_.problem(path, "exists; not replaced (-f replaces it)");
    return false;
  }
  if (place.kind == Kind::kNotAFile) {
    tool_.problem(path, "exists and is not a file; not replaced");
    return false;
  }
  return true;
}

SafeOutput::Begun SafeOutput::begin(const std::string& path) {
  abandon();
  path_ = path;
  platform::FileInfo there;
  if (!place_allowed(path, there)) return Begun::kRefused;
  new_ = std::make_unique<platform::NewFile>(tool_.files);
  platform::Error e = new_->replacement.make(
      path, 0666, platform::Replacement::Naming::kUnnamedWhereOffered, new_->file);
  if (e == 0 && replacing_) {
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
      tool_.problem(platform::folder_of(path), "cannot write files there: " + platform::reason(e));
      return Begun::kFolderFailed;
    }
    tool_.problem(path, "cannot create: " + platform::reason(e));
    return Begun::kRefused;
  }
  sink_.emplace(tool_.files, new_->file.handle());
  return Begun::kWriting;
}

bool SafeOutput::tell_write_failure(platform::Error e) {
  tool_.problem(path_, "cannot write: " + platform::reason(e));
  abandon();
  return e == ENOSPC || e == EDQUOT;
}

void SafeOutput::abandon() {
  sink_.reset();
  new_.reset();
}

bool SafeOutput::commit(const std::optional<LocalTime>& when) {
  platform::Handle h = new_->file.handle();
  if (when) {
    if (platform::Error e = tool_.files.set_local_time(h, when->date, when->time))
      tool_.problem(path_, "cannot set its modification time: " + platform::reason(e));
  }
  sink_.reset();
  if (replacing_ && replaced_ != nullptr) {
    replaced_->add(std::move(new_));
    written_.insert(path_);
    return true;
  }
  platform::Replacement::Committed c = new_->replacement.commit(
      replace_ ? platform::Over::kAnything : platform::Over::kNothing,
      platform::Durability::kWhenReplacing);
  new_.reset();
  if (!told_committed(tool_, path_, c)) return false;
  written_.insert(path_);
  return true;
}

}  // namespace lbr_tool
