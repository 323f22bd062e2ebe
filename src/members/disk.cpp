/*
 * Makes output files under one folder so that a name shows up only once its bytes are whole.
 * write_file() finds or makes the folder, lets decide() refuse or skip early, has the producer
 * fill a nameless or temporary file, then asks decide() again with the bytes and date known before
 * committing. plan() takes the same route through decide() without writing. Names taken are kept
 * in claims_ and names_, which later decisions read, so the order of outputs matters. Replacements
 * may wait in group_ until it is full or finish() runs, so a result of kWritten can still turn
 * into a failure there.
 */
#include "members/disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "members/naming.h"
#include "platform/dos.h"
#include "platform/paths.h"

namespace members {
namespace {

using Outcome = Written::Outcome;
using Why = Written::Why;

// Failures that every other file in the same folder would meet too.
bool folder_wide(platform::Error e) {
  return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT ||
         e == ENOENT || e == ENOTDIR;
}

// Narrower than folder_wide(): it is asked about errors met after the new file was already made,
// where a lack of space is what would also stop the next file in the folder.
bool disk_full(platform::Error e) { return e == ENOSPC || e == EDQUOT; }

// Makes the folder and those above it that are missing.
platform::Error make_folders(platform::FileOps& files, const std::string& dir) {
  platform::FileInfo info;
  platform::Error e = files.info_by_name(dir, info);
  // Success is returned for anything that exists, even a plain file; prepare() looks at the path
  // again afterwards and tells the two apart.
  if (e != ENOENT) return e;
  // The search starts one before the last character, so a trailing slash does not count as a
  // separator. For "a/b/" it starts at index 2 and finds the slash at 1, giving "a", the same as
  // for "a/b". For "/x" the cut is 0 and the recursion ends, since the root is not to be made.
  size_t cut = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
  if (cut != std::string::npos && cut > 0) {
    if (platform::Error up = make_folders(files, dir.substr(0, cut))) return up;
  }
  e = files.make_folder(dir, 0777);
  // Another process may have made the folder between the look and this call; that is as good as
  // having made it here.
  return e == EEXIST ? 0 : e;
}

// The bytes written into the new file, counted; the first failure kept
// (every write after it fails the same way).
class NewFileSink : public bytes::Sink {
 public:
  NewFileSink(platform::FileOps& files, platform::Handle h) : files_(files), h_(h) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    // Once a write has failed, nothing more reaches the file, so a producer that ignores errors
    // cannot leave a gap followed by later bytes. write_file() reads error() after the producer
    // returns.
    if (error_ != 0) return error_;
    size_t done = 0;
    error_ = files_.write(h_, data, length, done);
    // A failed write may still have put some bytes down; `done` says how many, and those are
    // counted.
    count_ += error_ == 0 ? length : done;
    return error_;
  }
  bytes::Error error() const { return error_; }
  uint64_t count() const { return count_; }

 private:
  platform::FileOps& files_;
  platform::Handle h_;
  bytes::Error error_ = 0;
  uint64_t count_ = 0;
};

// The file's handle set back to its first byte.
bool read_from_start(platform::FileOps& files, platform::Handle h) {
  int64_t at = 0;
  return files.seek(h, 0, platform::Whence::kStart, at) == 0;
}

// True when both open files hold the same bytes.
bool same_contents(platform::FileOps& files, platform::Handle a, platform::Handle b) {
  // Sizes are compared first, so files of different length cost no reading. The reads move the
  // position of both handles, so the new file may be passed here only after its producer has
  // finished. Any error counts as "not the same", which leads to a second copy or a refusal rather
  // than a lost output.
  platform::FileInfo ia, ib;
  if (files.info(a, ia) != 0 || files.info(b, ib) != 0 || ia.size != ib.size) return false;
  if (!read_from_start(files, a) || !read_from_start(files, b)) return false;
  std::vector<uint8_t> x(64 * 1024), y(64 * 1024);
  for (uint64_t left = ia.size; left > 0;) {
    // The last round asks for just what is left: 150000 bytes are read as 65536, 65536 and 18928.
    // Getting fewer than asked means the file shrank meanwhile and ends the comparison as
    // different.
    size_t want = size_t(std::min<uint64_t>(left, x.size()));
    size_t got_a = 0, got_b = 0;
    if (platform::read_fully(files, a, x.data(), want, got_a) != 0 ||
        platform::read_fully(files, b, y.data(), want, got_b) != 0 || got_a != want ||
        got_b != want)
      return false;
    if (std::memcmp(x.data(), y.data(), want) != 0) return false;
    left -= want;
  }
  return true;
}

}  // namespace

// Reasons not listed here fall to kWriteFailed, so a new Why has to be added to a case above
// unless that is its kind.
ProblemKind Written::kind() const {
  switch (why) {
    case Why::kExists:
    case Why::kTakenInRun:
    case Why::kTakenMeanwhile: return ProblemKind::kNameTaken;
    case Why::kNotAFile:
    case Why::kBeingRead:
    case Why::kNotWritable: return ProblemKind::kRefused;
    case Why::kFolderNotAFolder:
    case Why::kFolderPartNotAFolder:
    case Why::kFolderIsALink:
    case Why::kFolderCannotMake:
    case Why::kFolderCannotUse:
    case Why::kCannotWriteHere: return ProblemKind::kFolderFailed;
    default: break;
  }
  return ProblemKind::kWriteFailed;
}

// An output that was stopped, set aside or only planned adds to no count. One set aside with
// kAgain is counted when its later try ends. A name both numbered and cut adds one to `renamed`,
// not two.
void WriteCounts::add(const Written& w) {
  switch (w.outcome) {
    case Outcome::kWritten:
      ++written;
      if (w.numbered || w.cut) ++renamed;
      if (w.marked) ++marked;
      bytes += w.bytes;
      break;
    case Outcome::kIdentical: ++identical; break;
    case Outcome::kSkipped: ++skipped; break;
    case Outcome::kRefused: ++refused; break;
    case Outcome::kDropped: ++damaged; break;
    case Outcome::kFailed: ++failed; break;
    case Outcome::kStopped:
    case Outcome::kAgain:
    case Outcome::kPlanned: break;
  }
}

void WriteCounts::add(const WriteCounts& o) {
  written += o.written;
  renamed += o.renamed;
  identical += o.identical;
  skipped += o.skipped;
  refused += o.refused;
  failed += o.failed;
  damaged += o.damaged;
  not_reached += o.not_reached;
  bytes += o.bytes;
}

// A folder is in one of three states: usable (by handle, or by path where handles are not
// offered), missing in a dry run, or failed with the problem kept for later callers. folders_ owns
// each through a unique_ptr, so the pointer folder() returns stays valid while the map grows.
struct DiskWriter::Folder {
  std::string relative;  // below OUT
  std::string shown;     // as the messages show it
  platform::Handle handle = platform::kNoHandle;  // held open; else by path
  std::string path;      // as the file operations take it, without a handle
  bool missing = false;  // a dry run's folder that is not there yet
  bool failed = false;   // it cannot be used: `problem`
  Written problem;
  bool cleaned = false;  // its leftover temporary files looked for
  std::string a_file;    // a file written there (as the operations take it)

  std::string name(platform::FileOps& files, const std::string& file) const {
    return handle != platform::kNoHandle ? files.name_in_folder(handle, file)
                                         : path_in(path, file);
  }
};

// What decide() found: the name to take and what it replaces, or why none.
struct DiskWriter::Decision {
  // kUndecided comes only from the early look in write_file(), when the answer depends on bytes or
  // a date not yet known; the caller then goes on to produce them.
  enum class Verdict { kTake, kIdentical, kSkip, kRefuse, kUndecided };
  Verdict verdict = Verdict::kUndecided;
  std::string file;     // the file name taken
  std::string name;     // as the operations take it
  std::string shown;    // as the messages show it
  bool replace = false; // a regular file is there, and is replaced
  platform::FileInfo there;
};

DiskWriter::DiskWriter(platform::FileOps& files, std::string out, WritePolicy policy)
    : files_(files), out_(std::move(out)), policy_(policy),
      group_(std::make_unique<platform::ReplacementGroup>(files)) {}

DiskWriter::~DiskWriter() {
  // The group abandons what it holds when it goes; the folders it names
  // files through stay open until then.
  group_.reset();
  for (auto& f : folders_)
    if (f.second->handle != platform::kNoHandle) files_.close(f.second->handle);
}

// Besides wording messages, this path is the key of claims_ and names_, so two outputs clash
// exactly when it comes out equal for both.
std::string DiskWriter::shown(const std::string& relative, const std::string& name) const {
  return path_in(path_in(out_, relative), name);
}

bool DiskWriter::prepare(Written& failed, bool make) {
  // The work is done once. Later calls get the remembered answer, so a folder that could not be
  // used fails in the same way for each output without being tried again.
  if (prepared_) {
    if (out_failed_) failed = out_problem_;
    return !out_failed_;
  }
  prepared_ = true;
  auto top = std::make_unique<Folder>();
  top->shown = out_;
  top->path = out_;
  auto fail = [&](Why why, platform::Error e) {
    out_failed_ = true;
    out_problem_ = Written();
    out_problem_.outcome = Outcome::kFailed;
    out_problem_.why = why;
    out_problem_.error = e;
    out_problem_.where = out_;
    out_problem_.folder_failed = true;
    failed = out_problem_;
    top->failed = true;
    top->problem = out_problem_;
    folders_[""] = std::move(top);
    return false;
  };
  if (!out_.empty()) {
    platform::FileInfo info;
    platform::Error e = files_.info_by_name(out_, info);
    if (e == ENOENT && !make) {
      top->missing = true;
      folders_[""] = std::move(top);
      return true;
    }
    if (e == ENOTDIR) return fail(Why::kFolderPartNotAFolder, e);
    if (e == ENOENT) {
      e = make_folders(files_, out_);
      if (e != 0) return fail(Why::kFolderCannotMake, e);
      e = files_.info_by_name(out_, info);
    }
    if (e != 0) return fail(Why::kFolderCannotUse, e);
    if (info.regular) return fail(Why::kFolderNotAFolder, 0);
  }
  platform::Handle h = platform::kNoHandle;
  platform::Error e = files_.open_folder(platform::kNoHandle, out_, false, h);
  if (e == 0) {
    // On EOPNOTSUPP the handle stays kNoHandle and the folder counts as usable; folder() and
    // Folder::name() then work by path.
    top->handle = h;
  } else if (e != EOPNOTSUPP) {
    return fail(Why::kFolderCannotUse, e);
  }
  folders_[""] = std::move(top);
  return true;
}

// Opens from the top down by calling itself for the part above: "a/b" first gets "", then "a",
// then "a/b". It ends because a successful prepare() has put "" into folders_. When a parent
// fails, nullptr is returned with the parent's problem in `w`, and nothing is recorded for the
// child.
DiskWriter::Folder* DiskWriter::folder(const std::string& relative, Written& w, bool make) {
  if (!prepare(w, make)) return nullptr;
  auto found = folders_.find(relative);
  if (found != folders_.end()) {
    Folder* f = found->second.get();
    if (!f->failed) return f;
    w = f->problem;
    return nullptr;
  }
  size_t cut = relative.rfind('/');
  std::string above = cut == std::string::npos ? "" : relative.substr(0, cut);
  std::string part = cut == std::string::npos ? relative : relative.substr(cut + 1);
  Folder* parent = folder(above, w, make);
  if (parent == nullptr) return nullptr;
  auto f = std::make_unique<Folder>();
  f->relative = relative;
  f->shown = path_in(out_, relative);
  f->path = path_in(parent->path, part);
  Folder* made = f.get();
  // Entered in the map before it is opened, so that a failure below is remembered and the next
  // output for this folder gets the same problem at once.
  folders_[relative] = std::move(f);
  auto fail = [&](Why why, platform::Error e) -> Folder* {
    made->failed = true;
    made->problem = Written();
    made->problem.outcome = Outcome::kFailed;
    made->problem.why = why;
    made->problem.error = e;
    made->problem.where = made->shown;
    made->problem.folder_failed = true;
    w = made->problem;
    return nullptr;
  };
  if (parent->missing) {
    made->missing = true;
    return made;
  }
  if (parent->handle != platform::kNoHandle) {
    platform::Handle h = platform::kNoHandle;
    platform::Error e = files_.open_folder(parent->handle, part, make, h);
    if (e == ENOENT && !make) {
      made->missing = true;
      return made;
    }
    if (e == ELOOP) return fail(Why::kFolderIsALink, e);
    if (e == ENOTDIR) return fail(Why::kFolderNotAFolder, e);
    if (e != 0) return fail(Why::kFolderCannotMake, e);
    made->handle = h;
    return made;
  }
  // Named by its path: a symbolic link is told by where its name leads.
  std::string leads;
  platform::Error e = files_.final_name(made->path, leads);
  // A failure of final_name() is not reported here, as the folder may simply not exist yet;
  // info_by_name() below settles that.
  if (e == 0 && leads != made->path) return fail(Why::kFolderIsALink, ELOOP);
  platform::FileInfo info;
  e = files_.info_by_name(made->path, info);
  if (e == ENOENT && !make) {
    made->missing = true;
    return made;
  }
  if (e == ENOENT) {
    e = files_.make_folder(made->path, 0777);
    if (e == EEXIST) e = 0;
    if (e != 0) return fail(Why::kFolderCannotMake, e);
    e = files_.info_by_name(made->path, info);
  }
  if (e == ENOTDIR) return fail(Why::kFolderPartNotAFolder, e);
  if (e != 0) return fail(Why::kFolderCannotUse, e);
  if (info.regular) return fail(Why::kFolderNotAFolder, ENOTDIR);
  return made;
}

// Runs once per folder, before the run makes its own first file there. The flag is set before the
// listing, so a folder that cannot be listed is not tried again. A file that cannot be removed is
// passed over and does not stop the output.
void DiskWriter::remove_leftovers(Folder& f, Written& w) {
  if (f.cleaned) return;
  f.cleaned = true;
  std::vector<platform::DirectoryItem> items;
  if (files_.list_directory(f.name(files_, ""), items) != 0) return;
  for (const platform::DirectoryItem& item : items) {
    if (item.folder || item.link || !platform::is_temporary_file_name(item.name)) continue;
    if (files_.remove_unheld(f.name(files_, item.name)) == 0)
      w.removed.push_back(path_in(f.shown, item.name));
  }
}

bool DiskWriter::same_bytes(const std::string& earlier, platform::Handle bytes) {
  auto it = names_.find(earlier);
  if (it == names_.end()) return false;
  // A replacement still held in the group is not at its name yet. Opening the name would compare
  // with the old file about to be replaced, so the held file is compared instead.
  platform::Handle held = group_->held_file(it->second);
  if (held != platform::kNoHandle) return same_contents(files_, held, bytes);
  platform::Handle h = platform::kNoHandle;
  if (files_.open(it->second, platform::OpenMode::kRead, h) != 0) return false;
  platform::File file(files_, h);
  return same_contents(files_, h, bytes);
}

DiskWriter::Decision DiskWriter::decide(Folder& f, const std::string& name,
                                        const std::string& mark,
                                        const std::optional<LocalTime>& when,
                                        platform::Handle bytes, Written& w) {
  using Verdict = Decision::Verdict;
  const bool preview = bytes == platform::kNoHandle && !plan_;
  // Room for the mark is set aside before the name is cut, so that the mark survives whole:
  // ".partial" leaves kLongestFileName less 8. The floor of 1 keeps the unsigned subtraction from
  // wrapping round.
  const size_t most = mark.size() < kLongestFileName ? kLongestFileName - mark.size() : 1;
  w.wanted = shown(f.relative, name + mark);
  Decision d;
  auto refuse = [&](Why why, platform::Error e, const std::string& where) {
    d.verdict = Verdict::kRefuse;
    w.why = why;
    w.error = e;
    w.where = where;
    w.path.clear();
    return d;
  };
  // Number 0 is the name as asked; each `continue` moves on to the next number. Say A.TXT was
  // taken in this run, clashes are numbered, and the first numbered form is on disk from before:
  // n=0 meets the claim, n=1 meets the file, n=2 is free and taken, with w.numbered true.
  for (int n = 0;; ++n) {
    bool cut = false;
    const std::string file = candidate_name(name, n, most, cut) + mark;
    d.file = file;
    d.shown = shown(f.relative, file);
    d.name = f.name(files_, file);
    w.numbered = n > 0;
    w.cut = cut;
    w.path = d.shown;
    // The run's own names are checked before the disk. Otherwise, with -f, a second output of the
    // same name would look like one replacing an old file and would overwrite the first.
    if (const Claims::Claim* c = claims_.claim_on(d.shown)) {
      if (policy_.identical_once && c->holds_file) {
        if (preview) return d;  // undecided until the bytes are there
        if (bytes != platform::kNoHandle && same_bytes(d.shown, bytes)) {
          d.verdict = Verdict::kIdentical;
          w.earlier = c->source;
          return d;
        }
      }
      if (policy_.clash == Clash::kRefuse) {
        w.earlier = c->source;
        return refuse(Why::kTakenInRun, 0, d.shown);
      }
      continue;
    }
    // Numbered names are looked for past anything in the way but a file
    // that -f replaces, --skip-existing keeps or -u looks at.
    const bool numbering = n > 0 || policy_.existing == Existing::kNumber;
    if (f.missing) {
      d.verdict = Verdict::kTake;
      return d;
    }
    platform::Place place = platform::look_at_place(
        files_, d.name, being_read_,
        policy_.replace_only_writable ? platform::PlaceCheck::kOpenForWriting
                                      : platform::PlaceCheck::kLook);
    using Kind = platform::Place::Kind;
    switch (place.kind) {
      case Kind::kFree:
        d.verdict = Verdict::kTake;
        return d;
      case Kind::kNotAFile:
        if (numbering) continue;
        return refuse(Why::kNotAFile, 0, d.shown);
      case Kind::kBeingRead:
        if (numbering) continue;
        return refuse(Why::kBeingRead, 0, d.shown);
      case Kind::kUnusable:
        if (numbering) continue;
        return refuse(policy_.replace_only_writable ? Why::kNotWritable : Why::kCannotUse,
                      place.error, d.shown);
      case Kind::kFile: break;
    }
    switch (policy_.existing) {
      case Existing::kNumber: continue;
      case Existing::kRefuse:
        if (numbering) continue;
        return refuse(Why::kExists, 0, d.shown);
      case Existing::kReplace:
        d.verdict = Verdict::kTake;
        d.replace = true;
        d.there = place.there;
        return d;
      case Existing::kSkip:
        d.verdict = Verdict::kSkip;
        return d;
      case Existing::kUpdate: {
        if (!when) {
          if (preview) return d;  // its date is known with its bytes
          d.verdict = Verdict::kSkip;
          return d;
        }
        int64_t seconds = platform::local_time_seconds(when->date, when->time);
        // Strictly older: a file with the same second as the output is left alone, and so is one
        // whose modification time is not known.
        if (place.there.has_modified && place.there.modified < seconds) {
          d.verdict = Verdict::kTake;
          d.replace = true;
          d.there = place.there;
        } else {
          d.verdict = Verdict::kSkip;
        }
        return d;
      }
    }
  }
}

Written DiskWriter::finished(Written w) {
  counts_.add(w);
  return w;
}

Written DiskWriter::plan(const Target& t, const std::optional<LocalTime>& when) {
  Written w;
  Folder* f = folder(t.folder, w, false);
  if (f == nullptr) return finished(w);
  plan_ = true;
  // With plan_ set, decide() does not leave the verdict open. A name taken in the run goes by the
  // clash policy, as there are no bytes to compare, and -u without a date is a skip.
  Decision d = decide(*f, t.name, t.mark, when, platform::kNoHandle, w);
  plan_ = false;
  using Verdict = Decision::Verdict;
  switch (d.verdict) {
    case Verdict::kTake:
    case Verdict::kUndecided:
      w.outcome = Outcome::kPlanned;
      w.replaced = d.replace;
      claims_.record(w.wanted, d.shown, t.source, true);
      names_[d.shown] = d.name;
      break;
    case Verdict::kSkip:
      w.outcome = Outcome::kSkipped;
      claims_.record(w.wanted, d.shown, t.source, true);
      names_[d.shown] = d.name;
      break;
    case Verdict::kIdentical: w.outcome = Outcome::kIdentical; break;
    case Verdict::kRefuse: w.outcome = Outcome::kRefused; break;
  }
  return w;
}

void DiskWriter::put_held_in_place(std::vector<Written>* failures) {
  for (const platform::ReplacementGroup::Outcome& o : group_->commit_all()) {
    auto it = held_.find(o.target);
    std::string path = it == held_.end() ? o.target : it->second;
    if (it != held_.end()) held_.erase(it);
    bool marked = held_marked_[o.target];
    held_marked_.erase(o.target);
    if (o.committed.in_place()) continue;
    Written w;
    w.outcome = Outcome::kFailed;
    w.why = o.committed.status == platform::Replacement::Committed::Status::kNameFailed
                ? Why::kCannotPutInPlace
                : Why::kWriteFailed;
    w.error = o.committed.error;
    w.path = path;
    w.where = path;
    // write_file() counted this output as written when it handed it over, so that is taken back
    // before it is counted as failed.
    --counts_.written;
    if (marked) --counts_.marked;
    ++counts_.failed;
    if (failures != nullptr) failures->push_back(w);
  }
}

void DiskWriter::hand_over(std::unique_ptr<platform::NewFile> file, const std::string& shown,
                           bool marked) {
  // The target is the key by which commit_all() reports back, so this must come after retarget()
  // and before the file is moved away. When the group is full it is committed right here, and its
  // failures wait in late_ for finish().
  held_[file->replacement.target()] = shown;
  held_marked_[file->replacement.target()] = marked;
  group_->add(std::move(file));
  if (group_->full()) put_held_in_place(&late_);
}

Written DiskWriter::write(const Target& t, const Producer& produce) {
  return write_file(t, [&produce](bytes::Sink& sink, platform::Handle) { return produce(sink); });
}

Written DiskWriter::write_file(const Target& t, const FileProducer& produce) {
  using Verdict = Decision::Verdict;
  Written w;
  Folder* f = folder(t.folder, w, true);
  if (f == nullptr) return finished(w);
  remove_leftovers(*f, w);
  w.wanted = shown(f->relative, t.name + t.mark);
  if (!t.name_chosen_after) {
    // What is settled before the bytes are: nothing is read for a file
    // that would be refused or left alone.
    Written look = w;
    // Works on a copy of `w`, so the path, number and reason found in this look do not leak into
    // the final result. Nothing is claimed when the verdict is to take the name; the second
    // decide() starts afresh.
    Decision early = decide(*f, t.name, t.mark, std::nullopt, platform::kNoHandle, look);
    if (early.verdict == Verdict::kRefuse) {
      look.outcome = Outcome::kRefused;
      return finished(look);
    }
    if (early.verdict == Verdict::kSkip) {
      look.outcome = Outcome::kSkipped;
      claims_.record(look.wanted, early.shown, t.source, true);
      names_[early.shown] = early.name;
      return finished(look);
    }
  }
  auto made = std::make_unique<platform::NewFile>(files_);
  // Only a provisional place in the right folder. The number, the mark or a name chosen by the
  // producer may still change it, which retarget() settles below.
  const std::string beside = f->name(files_, fitted_name(t.name));
  platform::Error e = made->replacement.make(
      beside, policy_.mode, platform::Replacement::Naming::kUnnamedWhereOffered, made->file);
  if (e != 0) {
    w.outcome = Outcome::kFailed;
    w.error = e;
    if (folder_wide(e)) {
      w.why = Why::kCannotWriteHere;
      w.where = platform::folder_of(w.wanted);
      w.folder_failed = true;
    } else {
      w.why = Why::kCannotCreate;
      w.where = w.wanted;
    }
    return finished(w);
  }
  NewFileSink sink(files_, made->file.handle());
  Produced p = produce(sink, made->file.handle());
  w.bytes = sink.count();
  if (p.verdict == Produced::Verdict::kStop) {
    w.outcome = Outcome::kStopped;
    return finished(w);
  }
  if (p.verdict == Produced::Verdict::kAgain) {
    w.outcome = Outcome::kAgain;
    return finished(w);
  }
  // Asked before kDrop: bytes cut short by a full disk may well look bad to the producer, and the
  // output would then count as damaged instead of failed.
  if (sink.error() != 0) {
    w.outcome = Outcome::kFailed;
    w.why = Why::kWriteFailed;
    w.error = sink.error();
    w.where = w.wanted;
    w.folder_failed = disk_full(sink.error());
    return finished(w);
  }
  if (p.verdict == Produced::Verdict::kDrop) {
    w.outcome = Outcome::kDropped;
    return finished(w);
  }
  const std::string name = p.name ? *p.name : t.name;
  const std::string mark = p.mark ? *p.mark : t.mark;
  Decision d = decide(*f, name, mark, p.when, made->file.handle(), w);
  switch (d.verdict) {
    case Verdict::kRefuse:
      w.outcome = Outcome::kRefused;
      return finished(w);
    case Verdict::kIdentical:
      w.outcome = Outcome::kIdentical;
      return finished(w);
    case Verdict::kSkip:
      w.outcome = Outcome::kSkipped;
      claims_.record(w.wanted, d.shown, t.source, true);
      names_[d.shown] = d.name;
      return finished(w);
    case Verdict::kTake:
    case Verdict::kUndecided: break;
  }
  made->replacement.retarget(d.name);
  if (d.replace) {
    // The file that was there is passed on before the commit, while its details from decide()
    // still describe what is at the name.
    if (platform::Error k = made->replacement.keep(d.there)) {
      w.outcome = Outcome::kFailed;
      w.why = Why::kCannotKeepMode;
      w.error = k;
      w.where = d.shown;
      return finished(w);
    }
  }
  // Set after the last write, since writing would change the modification time again. A failure is
  // only noted in date_error and the file still goes in place.
  if (p.when) w.date_error = files_.set_local_time(made->file.handle(), p.when->date, p.when->time);
  w.replaced = d.replace;
  w.marked = !mark.empty();
  if (d.replace && !policy_.durable && policy_.group_replacements) {
    hand_over(std::move(made), d.shown, w.marked);
  } else {
    // A name that decide() found free is committed with kNothing, so a file another process put
    // there meanwhile gives EEXIST and a refusal instead of being overwritten.
    platform::Replacement::Committed c = made->replacement.commit(
        d.replace ? platform::Over::kAnything : platform::Over::kNothing,
        policy_.durable ? platform::Durability::kDurable
                        : platform::Durability::kWhenReplacing);
    if (!c.in_place()) {
      using Status = platform::Replacement::Committed::Status;
      bool named = c.status == Status::kNameFailed;
      bool taken = named && c.error == EEXIST;
      w.outcome = taken ? Outcome::kRefused : Outcome::kFailed;
      w.why = taken ? Why::kTakenMeanwhile : named ? Why::kCannotPutInPlace : Why::kWriteFailed;
      w.error = taken ? 0 : c.error;
      w.where = d.shown;
      w.folder_failed = disk_full(c.error);
      return finished(w);
    }
  }
  f->a_file = d.name;
  // The name is claimed only now, so an output that failed above leaves it free for a later one. A
  // file still held in the group is claimed too, although it is not at its name yet.
  claims_.record(w.wanted, d.shown, t.source, true);
  names_[d.shown] = d.name;
  w.outcome = Outcome::kWritten;
  return finished(w);
}

std::vector<Written> DiskWriter::finish() {
  std::vector<Written> failures = std::move(late_);
  late_.clear();
  // Comes before the folders are flushed, so that the names these files take are covered by the
  // flush. One file per folder is enough to find the folder by, and clearing it keeps a second
  // finish() from flushing again without new files.
  put_held_in_place(&failures);
  for (auto& entry : folders_) {
    Folder& f = *entry.second;
    if (f.a_file.empty()) continue;
    if (platform::Error e = files_.sync_folder_of(f.a_file)) {
      Written w;
      w.outcome = Outcome::kFailed;
      w.why = Why::kFolderNotFlushed;
      w.error = e;
      w.where = f.shown;
      failures.push_back(w);
    }
    f.a_file.clear();
  }
  return failures;
}

}  // namespace members
