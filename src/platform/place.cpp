#include "platform/place.h"

#include <cerrno>

namespace platform {
namespace {

bool is_being_read(FileOps& ops, const FileInfo& there, const BeingRead& being_read) {
  for (const FileInfo& in : being_read.files)
    if (same_file(in, there)) return true;
  if (being_read.shared != nullptr)
    for (const FileInfo& in : *being_read.shared)
      if (same_file(in, there)) return true;
  if (being_read.handle == kNoHandle) return false;
  FileInfo held;
  // A file being read that cannot be looked at might be this one.
  return ops.info(being_read.handle, held) != 0 || same_file(held, there);
}

}  // namespace

Place look_at_place(FileOps& ops, const std::string& name, const BeingRead& being_read,
                    PlaceCheck check) {
  Place p;
  FileInfo seen;
  Error e = ops.info_by_name(name, seen);
  if (e == 0 && !seen.regular) {
    p.kind = Place::Kind::kNotAFile;
    return p;
  }
  if (check == PlaceCheck::kOpenForWriting) {
    // What is plainly not a regular file is not even opened; a link is
    // never followed, and the open never waits.
    Handle h = kNoHandle;
    e = ops.open(name, OpenMode::kReadWriteExisting, h);
    File existing(ops, h);
    if (e == ENOENT) return p;
    if (e == 0) e = ops.info(h, seen);
    if (e != 0) {
      p.kind = Place::Kind::kUnusable;
      p.error = e;
      return p;
    }
  } else if (e == ENOENT) {
    return p;
  } else if (e != 0) {
    p.kind = Place::Kind::kUnusable;
    p.error = e;
    return p;
  }
  if (is_being_read(ops, seen, being_read)) {
    p.kind = Place::Kind::kBeingRead;
    return p;
  }
  p.kind = Place::Kind::kFile;
  p.there = seen;
  p.there.mode &= 0777;
  return p;
}

}  // namespace platform
