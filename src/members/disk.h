// Files put on disk: the one operation by which every command that writes
// members or expanded files out (extract, expand, export to a tree,
// salvage, repair, the mount) makes a file, silently. In: the folder
// written into and the name, the bytes (a producer writing into a sink, its
// verdict on them known only once they are all written), a policy (what
// becomes of a file that is there, of a name another output of the run
// took, the mode, the flushes). Out: what became of the file (written,
// written under another name, skipped, the same as one written in this
// run, refused and why, failed and the error); the front end words it.
//
// Every file is made beside its place (platform::Replacement: unnamed where
// the file system offers it) and takes its name only when whole and found
// good; one that replaces a file that is there goes in place with the
// others of the run that do (platform::ReplacementGroup). Only a regular
// file is ever replaced, never a file being read (platform/place.h). The
// folder written into is made when missing, the symbolic links in its path
// followed (the user named it); the folders below it are opened one by one
// without following a symbolic link (FileOps::open_folder) and made when
// missing, so that a link planted inside it is never written through. A
// temporary file left in a folder by a run that was killed is removed when
// a run first writes there (told in the result). The names taken in a run
// are its Claims (members/claims.h: one numbering scheme for every
// command).
//
// One thread at a time. A tree export with workers of its own gives each
// worker a writer for the folders that are its alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "members/claims.h"
#include "members/dates.h"
#include "members/problems.h"
#include "platform/file_ops.h"
#include "platform/place.h"
#include "platform/replacement.h"

namespace members {

// What becomes of a file that is there, from before this run.
enum class Existing {
  kRefuse,   // left alone, refused (-f replaces it)
  kReplace,  // replaced (-f)
  kSkip,     // left alone, quietly (--skip-existing)
  kUpdate,   // replaced when older than the output's date, else left
             // alone quietly (-u)
  kNumber,   // the output takes the first numbered name that is free (-k)
};

// What becomes of an output whose name an earlier output of this run took.
enum class Clash {
  kRefuse,  // refused
  kNumber,  // the first numbered name that this run has not taken: free,
            // or there and dealt with as Existing says
};

struct WritePolicy {
  Existing existing = Existing::kRefuse;
  Clash clash = Clash::kRefuse;
  // An output whose bytes are those of a file this run wrote or kept for
  // the same name is not written again (Outcome::kIdentical).
  bool identical_once = true;
  // A file that is there is replaced only when it opens for writing (a
  // library that repair replaces: as the writers in place need).
  bool replace_only_writable = false;
  // Permission bits of a new file, less the umask.
  uint32_t mode = 0666;
  // Flushed, and its folder, before write() returns (a library).
  bool durable = false;
  // Files that replace others wait to go in place all together at
  // finish() (one flush of their file system); else each goes at once,
  // flushed on its own first (one file replaced, as repair replaces it).
  bool group_replacements = true;
};

// One output: where it goes and what it came from.
struct Target {
  // Below the folder written into, "/" between its parts ("" for that
  // folder itself); each part a name made safe (members/naming).
  std::string folder;
  std::string name;    // the file name, made safe
  std::string mark;    // after the name and any number: ".partial"
  std::string source;  // what it came from, as messages name it
  // The producer chooses the name (or mark) once the bytes are known:
  // nothing is refused before they are produced.
  bool name_chosen_after = false;
};

// What the producer says of the bytes it wrote, once they are all written.
struct Produced {
  enum class Verdict {
    kKeep,  // the file is good: put it in place
    kDrop,  // the bytes are no good (told by the producer): nothing written
    kStop,  // the input cannot be read on (told by the producer)
    kAgain, // set aside: the producer tries the output again another way
  };
  Verdict verdict = Verdict::kKeep;
  std::optional<LocalTime> when;  // the file's date; none leaves it
  // Chosen now, with Target::name_chosen_after; else as the target said.
  std::optional<std::string> name, mark;
};
using Producer = std::function<Produced(bytes::Sink&)>;
// A producer that also moves about in the new file (an archive whose
// writer goes back to fill in what it learns later): the sink writes at
// the file's position, which a seek through `file` moves.
using FileProducer = std::function<Produced(bytes::Sink& sink, platform::Handle file)>;

struct Written {
  enum class Outcome {
    kWritten,    // at `path`
    kIdentical,  // its bytes are those of `path`, this run's: not again
    kSkipped,    // a file is there at `path`, left alone as asked
    kRefused,    // nothing written: `why`
    kDropped,    // the producer found its bytes bad: nothing written
    kStopped,    // the producer stopped: nothing written
    kAgain,      // the producer set it aside to try again: nothing written
    kFailed,     // it could not be written: `why`, `error`
    kPlanned,    // (plan()) it would be written at `path`
  };
  enum class Why {
    kNone,
    kExists,           // a file is there (kRefuse)
    kNotAFile,         // something that is not a regular file is there
    kBeingRead,        // the file there is one the run reads
    kTakenInRun,       // an earlier output of the run took it: `earlier`
    kNotWritable,      // replace_only_writable: it does not open so
    kTakenMeanwhile,   // another process took the name meanwhile
    kCannotUse,        // the name could not be looked at
    kCannotKeepMode,   // the replaced file's permissions could not be given
    kCannotCreate,     // the new file could not be made beside it
    kCannotWriteHere,  // the folder takes no new file (full, read-only,
                       // not permitted): nothing more is written there
    kWriteFailed,      // a write failed (a full disk: `folder_failed`)
    kCannotPutInPlace, // flushing, closing or renaming it failed
    kFolderNotAFolder,     // the folder is a file
    kFolderPartNotAFolder, // a part of the folder's path is a file
    kFolderIsALink,        // a folder below OUT is a symbolic link
    kFolderCannotMake,     // a folder could not be made
    kFolderCannotUse,      // a folder could not be looked at or opened
    kFolderNotFlushed,     // (finish()) files written there, the folder's
                           // list of names not put on disk
  };
  Outcome outcome = Outcome::kWritten;
  Why why = Why::kNone;
  platform::Error error = 0;
  std::string path;    // where it went, as shown: OUT/FOLDER/NAME
  std::string wanted;  // the path asked for
  std::string where;   // what `why` is about: the path, or a folder
  std::string earlier; // kTakenInRun: what the earlier output came from
  bool numbered = false;  // `path` is a numbered form of `wanted`
  bool cut = false;       // the name was cut to what a file system takes
  bool replaced = false;  // a file that was there is replaced
  // Its name carries a mark that says it is not whole or not proved
  // (".partial", ".unverified": members/classing.h).
  bool marked = false;
  // Nothing more can be written into that folder (for kCannotWriteHere, a
  // full disk, a folder that cannot be made).
  bool folder_failed = false;
  uint64_t bytes = 0;  // written
  // Its date could not be set (the file is written all the same).
  platform::Error date_error = 0;
  // Temporary files a killed run left in its folder, removed now (paths
  // as shown).
  std::vector<std::string> removed;

  // The kind of the problem, for kRefused and kFailed (members/problems.h).
  ProblemKind kind() const;
  bool written() const { return outcome == Outcome::kWritten; }
};

// What the results of a run came to.
struct WriteCounts {
  size_t written = 0;    // in place (numbered, cut ones too)
  size_t renamed = 0;    // of them, under another name than asked for
  size_t marked = 0;     // of them, damaged ones whose names carry a mark
  size_t identical = 0;  // the same bytes as a file of the run: once
  size_t skipped = 0;    // left alone as asked
  size_t refused = 0;
  size_t failed = 0;
  size_t damaged = 0;    // dropped by their producers, and those the
                         // command left out before (count_damaged())
  size_t not_reached = 0;  // left when the run stopped (the command's count)
  uint64_t bytes = 0;      // in the files written
  void add(const Written& w);
  // Another part of the run's counts (a writer of its own) added in.
  void add(const WriteCounts& other);
  // Anything left out or written under another name than asked for (a
  // mark alone is told with the file, not counted here).
  bool anything_to_tell() const {
    return renamed + identical + skipped + refused + failed + damaged + not_reached > 0;
  }
};

class DiskWriter {
 public:
  // `out`: the folder written into ("" for the current one), as the user
  // gave it, as the file operations take it and as the messages show it.
  DiskWriter(platform::FileOps& files, std::string out, WritePolicy policy);
  // What is held and not put in place is abandoned.
  ~DiskWriter();
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // A file being read: never replaced, whatever the policy. The open one
  // (a library being read) or a file given by what it is.
  void reading(platform::Handle file) { being_read_.handle = file; }
  void reading(const platform::FileInfo& file) { being_read_.files.push_back(file); }
  // Files given by what they are, kept by the caller while the writer is
  // used (the inputs of a whole run, shared by the writers of its parts).
  void reading_all(const std::vector<platform::FileInfo>& files) { being_read_.shared = &files; }

  // Makes the folder written into (and those above it) when missing; with
  // `make` false (a dry run), a missing one is taken as made. false, with
  // the problem in `failed` (kind, `why`, `where`, `error`), when it
  // cannot be used. write() does this first when it was not done.
  bool prepare(Written& failed, bool make = true);

  // Writes one output: checks its place, makes the new file, hands the
  // producer a sink into it, and with its verdict puts the file in place
  // (with -f, the files that replace others at finish(), all together).
  Written write(const Target& target, const Producer& produce);
  // The same, for a producer that seeks in the file it writes.
  Written write_file(const Target& target, const FileProducer& produce);
  // What write() would do with the output, nothing written and no folder
  // made (a dry run); its date decides -u. The name is taken in the run's
  // claims as write() would take it.
  Written plan(const Target& target, const std::optional<LocalTime>& when = std::nullopt);

  // Puts in place every file held that replaces one, and puts the folders
  // written into on disk. What failed then: files (kFailed), and folders
  // that could not be flushed (kFailed, kCannotPutInPlace, `where` the
  // folder, `path` empty).
  std::vector<Written> finish();

  // A member the command left out as damaged without handing it here.
  void count_damaged() { ++counts_.damaged; }
  // The counts, which the command adds to for what it left out itself.
  WriteCounts& counts() { return counts_; }
  const WriteCounts& counts() const { return counts_; }
  const std::string& out() const { return out_; }

 private:
  struct Folder;
  struct Decision;

  Folder* folder(const std::string& relative, Written& w, bool make);
  std::string shown(const std::string& relative, const std::string& name) const;
  Decision decide(Folder& f, const std::string& name,
                  const std::string& mark, const std::optional<LocalTime>& when,
                  platform::Handle bytes, Written& w);
  bool same_bytes(const std::string& earlier, platform::Handle bytes);
  void remove_leftovers(Folder& f, Written& w);
  Written finished(Written w);
  void hand_over(std::unique_ptr<platform::NewFile> file, const std::string& shown, bool marked);
  void put_held_in_place(std::vector<Written>* failures);

  platform::FileOps& files_;
  std::string out_;
  WritePolicy policy_;
  platform::BeingRead being_read_;
  bool prepared_ = false;
  bool out_failed_ = false;
  Written out_problem_;
  std::map<std::string, std::unique_ptr<Folder>> folders_;
  Claims claims_;
  // Each path taken (as shown) as the file operations name it.
  std::map<std::string, std::string> names_;
  std::unique_ptr<platform::ReplacementGroup> group_;
  std::map<std::string, std::string> held_;  // target as the ops take it -> shown
  std::map<std::string, bool> held_marked_;  // target as the ops take it -> marked
  bool plan_ = false;  // plan() is deciding
  std::vector<Written> late_;  // failures of files put in place early
  WriteCounts counts_;
};

}  // namespace members
