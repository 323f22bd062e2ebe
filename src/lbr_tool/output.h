// What lbr export still writes its folder tree with, until it moves onto
// the writer every other command uses (members/disk.h): kept for it alone,
// each rule in it the writer's, the date rule's or the platform's place
// check. New code writes through members::DiskWriter.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lbr_tool/tool.h"
#include "lbr_tool/writing.h"
#include "members/dates.h"
#include "members/member_data.h"
#include "platform/file_bytes.h"
#include "platform/file_ops.h"
#include "platform/replacement.h"

namespace lbr_tool {

using members::LocalTime;
using members::compressed_time;
using members::member_time;

// A file's own modification time.
inline std::optional<LocalTime> file_time(Tool& tool, platform::Handle h) {
  return members::file_time(tool.files, h);
}

// Checks that `dir` ("" for the current folder) is a folder, making it,
// and the folders above it, when missing (as mkdir -p); false with the
// user told. With `make` false (a dry run), a missing folder is taken as
// made. The writer's check (DiskWriter::prepare).
bool check_folder(Tool& tool, const std::string& dir, bool make = true);

// Puts on disk, once each, the folders of the files a run has written.
void settle_folders(Tool& tool, const std::set<std::string>& written);

// The files of a run that take the place of files that are there (-f),
// put in place together (platform::ReplacementGroup). A file that cannot
// be put in place is told.
class ReplacedFiles {
 public:
  explicit ReplacedFiles(Tool& tool) : tool_(tool), group_(tool.files) {}
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;
  void add(std::unique_ptr<platform::NewFile> file);
  void put_in_place();

 private:
  Tool& tool_;
  platform::ReplacementGroup group_;
};

// One file written beside its place and put there when whole; the place
// checked as the writer checks it (platform::look_at_place).
class SafeOutput {
 public:
  SafeOutput(Tool& tool, platform::Handle input, bool replace,
             std::set<std::string>& written, ReplacedFiles* replaced = nullptr)
      : tool_(tool), input_(input), replace_(replace), written_(written),
        replaced_(replaced) {}
  ~SafeOutput() { abandon(); }
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  enum class Begun { kWriting, kRefused, kFolderFailed };
  Begun begin(const std::string& path);
  bytes::Sink& sink() { return *sink_; }
  // The new file, open (kNoHandle before begin()).
  platform::Handle handle() const { return new_ ? new_->file.handle() : platform::kNoHandle; }
  // True when the folder can take no more (a full disk).
  bool tell_write_failure(platform::Error e);
  void abandon();
  bool commit(const std::optional<LocalTime>& when);

 private:
  bool place_allowed(const std::string& path, platform::FileInfo& there);

  Tool& tool_;
  platform::Handle input_;
  bool replace_;
  bool replacing_ = false;
  std::set<std::string>& written_;
  ReplacedFiles* replaced_;
  std::string path_;
  std::optional<platform::FileSink> sink_;
  std::unique_ptr<platform::NewFile> new_;
};

}  // namespace lbr_tool
