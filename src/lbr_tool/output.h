// Files that extract and expand write: each a new file beside its place
// (platform::Replacement), put there only when whole and found good, never
// over a file that is there unless the user asked for it, never over the
// file being read, and never twice in one run. A file that replaces
// another keeps its permissions, and its owner and group where the system
// lets this process give them.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "members/member_data.h"
#include "platform/file_bytes.h"
#include "lbr_tool/tool.h"
#include "platform/dos_types.h"
#include "platform/file_ops.h"
#include "platform/replacement.h"

namespace lbr_tool {

// A modification time as a local date and time.
struct LocalTime {
  platform::DateRecord date;
  platform::TimeRecord time;
};

// A directory date (day number, time word; a time word that holds no time
// of day counts as midnight); none for a day that records none.
std::optional<LocalTime> entry_time(uint16_t day_number, uint16_t time_word);
// What a compressed file says of its date: its stamp's modify date, else
// its create date, else Squeeze's date after the data.
std::optional<LocalTime> compressed_time(const decode::Result& r);

// The time a file written from the member gets: the member's change
// date, else its creation date, else what its compressed header says.
std::optional<LocalTime> member_time(const members::MemberData& data);
// A file's own modification time (to the two seconds a DOS stamp holds):
// for an output whose header has none.
std::optional<LocalTime> file_time(Tool& tool, platform::Handle h);

// Tells what keeps a member read through from being written; false when
// nothing does. Only a member whose stored bytes are sound but do not
// decode can be had with --raw.
bool tell_not_written(Tool& tool, const std::string& path, core::Library& lib,
                      const members::MemberData& data);

// "DIR/NAME"; NAME alone for no DIR.
std::string path_in(const std::string& dir, const std::string& name);

// Checks that `dir` ("" for the current folder) is a folder, making it,
// and the folders above it, when missing (as mkdir -p); false with the
// user told. With `make` false (a dry run), a missing folder is taken as
// made.
bool check_folder(Tool& tool, const std::string& dir, bool make = true);

// Puts on disk, once each, the folders of the files a run has written.
void settle_folders(Tool& tool, const std::set<std::string>& written);

// The files of a run that take the place of files that are there (-f),
// put in place together (platform::ReplacementGroup): all written first,
// flushed at once, then renamed, so that a run ended before that leaves
// every old file as it was. A file that cannot be put in place is told.
class ReplacedFiles {
 public:
  explicit ReplacedFiles(Tool& tool) : tool_(tool), group_(tool.files) {}
  // Files handed over and not put in place are abandoned.
  ~ReplacedFiles() = default;
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;

  // A file written whole, to be put in place; when as many are held as
  // the group holds at once, they are put in place now.
  void add(std::unique_ptr<platform::NewFile> file);
  // Puts every file held in place.
  void put_in_place();

 private:
  Tool& tool_;
  platform::ReplacementGroup group_;
};

class SafeOutput {
 public:
  // `input` is the file being read (it is never replaced); `written`
  // holds the paths this run has written. With `replaced`, a file that
  // takes the place of another is handed to it at commit(), to be put in
  // place with the others of the run; without, it is put in place at once.
  SafeOutput(Tool& tool, platform::Handle input, bool replace,
             std::set<std::string>& written, ReplacedFiles* replaced = nullptr)
      : tool_(tool), input_(input), replace_(replace), written_(written),
        replaced_(replaced) {}
  ~SafeOutput() { abandon(); }
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  enum class Begun { kWriting, kRefused, kFolderFailed };
  // Checks the place and makes the new file beside it. kRefused: this
  // file is not written (told); kFolderFailed: nothing can be written in
  // that folder (told), the caller writes no more there.
  Begun begin(const std::string& path);

  // Where the bytes go, while writing.
  bytes::Sink& sink() { return *sink_; }
  // The sink failed for reason `e`, while writing: tells the user why;
  // true when the folder can take no more (a full disk).
  bool tell_write_failure(platform::Error e);

  // Removes the new file; nothing is put in place.
  void abandon();
  // Gives it the time (when there is one), puts it on disk and in place;
  // false when that failed (told).
  bool commit(const std::optional<LocalTime>& when);
  // The same under another name in the same folder, chosen once the
  // bytes are written (checked as begin() checks its path).
  bool commit_as(const std::string& path, const std::optional<LocalTime>& when);
  // The temporary file, while writing.
  platform::Handle handle() const { return new_ ? new_->file.handle() : platform::kNoHandle; }

 private:
  // The checks of a place; `there` tells what stands at it (replacing_).
  bool place_allowed(const std::string& path, platform::FileInfo& there);

  Tool& tool_;
  platform::Handle input_;
  bool replace_;
  bool replacing_ = false;  // a file of that name was there at begin()
  std::set<std::string>& written_;
  ReplacedFiles* replaced_;
  std::string path_;
  std::optional<platform::FileSink> sink_;
  std::unique_ptr<platform::NewFile> new_;
};

}  // namespace lbr_tool
