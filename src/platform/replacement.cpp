#include "platform/replacement.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/paths.h"

namespace platform {
namespace {

// The answers of a system or file system that makes no unnamed files.
bool not_offered(Error e) {
  return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOSYS;
}

}  // namespace

Error Replacement::make(const std::string& target, uint32_t mode, Naming naming,
                        File& file) {
  abandon();
  target_ = target;
  temporary_.clear();
  unnamed_ = false;
  replacing_ = false;
  Handle h = kNoHandle;
  if (naming == Naming::kUnnamedWhereOffered) {
    Error e = ops_.create_unnamed(target, mode, h);
    if (e == 0) {
      // No name, nothing to mark until it takes a temporary one.
      unnamed_ = true;
      file.reset(h);
      file_ = &file;
      return 0;
    }
    if (!not_offered(e)) return e;
  }
  if (Error e = create_unique(ops_, target, mode, h, temporary_)) return e;
  file.reset(h);
  file_ = &file;
  ops_.hold_exclusive(h, mark_);  // unmarked where locks are not held so
  return 0;
}

void Replacement::release_mark() {
  if (mark_ == kNoHandle) return;
  ops_.close(mark_);
  mark_ = kNoHandle;
}

Error Replacement::keep(const FileInfo& replaced) {
  if (file_ == nullptr) return EBADF;
  replacing_ = true;
  Handle h = file_->handle();
  if (ops_.set_owner(h, replaced.owner, replaced.group) != 0)
    ops_.set_owner(h, kSameId, replaced.group);
  return ops_.set_mode(h, replaced.mode);
}

void Replacement::abandon() {
  if (file_ == nullptr) {
    release_mark();
    return;
  }
  file_->close();
  file_ = nullptr;
  if (!unnamed_ && !temporary_.empty()) ops_.remove(temporary_);
  unnamed_ = false;
  release_mark();
}

// An unnamed file given a temporary name of its own, to be renamed over
// the target: marked first, so that it never has a name unmarked.
Error Replacement::link_temporary() {
  if (mark_ == kNoHandle) ops_.hold_exclusive(file_->handle(), mark_);
  Error e = link_unique(ops_, file_->handle(), target_, temporary_);
  if (e == 0) unnamed_ = false;  // named now, and removed as such
  return e;
}

// The file of the target's name, when it holds no byte, is replaced: held
// under an exclusive lock while the name stands for it, so that a library
// another run puts there at the same moment is never the one replaced.
// EEXIST when the name stands for anything else.
Error Replacement::name_over_empty_file() {
  File there(ops_);
  Error e = open_locked(ops_, target_, OpenMode::kReadWriteExisting,
                        LockMode::kExclusive, there);
  if (e == ENOENT) return ops_.rename_new(temporary_, target_);  // gone meanwhile
  FileInfo held;
  if (e != 0 || ops_.info(there.handle(), held) != 0 || held.size != 0 ||
      !name_stands_for(ops_, target_, there.handle()))
    return EEXIST;
  return ops_.rename(temporary_, target_);
}

Replacement::Committed Replacement::commit(Over over, Durability durability) {
  using Status = Committed::Status;
  Committed c;
  if (file_ == nullptr) {  // none made, or handed on already
    c.status = Status::kNameFailed;
    c.error = EBADF;
    return c;
  }
  auto fail = [&](Status status, Error e) {
    c.status = status;
    c.error = e;
    abandon();
    return c;
  };
  bool flush = durability != Durability::kFlushedAlready &&
               (replacing_ || durability == Durability::kDurable ||
                over == Over::kAnEmptyFile);
  if (flush) {
    if (Error e = ops_.sync(file_->handle())) return fail(Status::kSyncFailed, e);
  }
  if (unnamed_ && (over != Over::kAnything || !replacing_)) {
    // A free name taken in one step; the name is only then known to be
    // the file's, so a close that fails takes it away again. A name taken
    // meanwhile is replaced as below where that is asked for.
    Error e = ops_.link_new(file_->handle(), target_, false);
    if (e == 0) {
      unnamed_ = false;
      Error closed = file_->close();
      file_ = nullptr;
      release_mark();
      if (closed != 0) {
        ops_.remove(target_);
        c.status = Status::kCloseFailed;
        c.error = closed;
        return c;
      }
    } else if (e != EEXIST || over == Over::kNothing) {
      return fail(Status::kNameFailed, e);
    }
  }
  if (file_ != nullptr) {
    if (unnamed_) {
      if (Error e = link_temporary()) return fail(Status::kNameFailed, e);
    }
    if (Error e = file_->close()) return fail(Status::kCloseFailed, e);
    file_ = nullptr;
    Error e = 0;
    if (over == Over::kAnything)
      e = ops_.rename(temporary_, target_);
    else if ((e = ops_.rename_new(temporary_, target_)) == EEXIST &&
             over == Over::kAnEmptyFile)
      e = name_over_empty_file();
    if (e != 0) {
      ops_.remove(temporary_);
      release_mark();
      c.status = Status::kNameFailed;
      c.error = e;
      return c;
    }
    release_mark();
  }
  if (durability == Durability::kDurable) {
    if (Error e = ops_.sync_folder_of(target_)) {
      c.status = Status::kFolderSyncFailed;
      c.error = e;
    }
  }
  return c;
}

ReplacementGroup::ReplacementGroup(FileOps& ops) : ops_(ops), most_(kMostHeld) {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    most_ = std::max<size_t>(1, std::min<size_t>(most_, size_t(files.rlim_cur / 4)));
}

Handle ReplacementGroup::held_file(const std::string& target) const {
  for (const auto& held : held_)
    if (held->replacement.target() == target) return held->file.handle();
  return kNoHandle;
}

std::vector<ReplacementGroup::Outcome> ReplacementGroup::commit_all() {
  // One flush of the file system of each folder written into: what failed
  // there (a flush of each file tells which) or was not offered.
  std::map<std::string, Error> flushed;
  for (const auto& held : held_) {
    const std::string folder = folder_of(held->replacement.target());
    if (flushed.count(folder) == 0)
      flushed[folder] = ops_.sync_file_system(held->file.handle());
  }
  std::vector<Outcome> outcomes;
  for (auto& held : held_) {
    Outcome o;
    o.target = held->replacement.target();
    Error e = flushed[folder_of(o.target)];
    if (e != 0) e = ops_.sync(held->file.handle());
    if (e != 0) {
      o.committed.status = Replacement::Committed::Status::kSyncFailed;
      o.committed.error = e;
      held->replacement.abandon();
    } else {
      o.committed =
          held->replacement.commit(Over::kAnything, Durability::kFlushedAlready);
    }
    outcomes.push_back(o);
  }
  held_.clear();
  return outcomes;
}

}  // namespace platform
