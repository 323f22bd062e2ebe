// lbr export: libraries and compressed files out into one zip or tar
// archive, or a folder tree, members expanded and dated as extract writes
// them. Workers decode the inputs side by side; one writer takes what they
// made in the order the inputs were named, so that the same input gives the
// same archive byte for byte.
#include <archive.h>
#include <archive_entry.h>

#include <CLI/CLI.hpp>
#include <locale.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/library.h"
#include "core/names.h"
#include "lbr_tool/buffer_console.h"
#include "members/member_data.h"
#include "lbr_tool/naming.h"
#include "lbr_tool/open.h"
#include "lbr_tool/output.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/select.h"
#include "members/text.h"
#include "lbr_tool/tool.h"
#include "platform/dos.h"
#include "platform/memory_file_ops.h"
#include "platform/paths.h"
#include "lbr_tool/words.h"
#include "members/facts.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct ExportOptions {
  std::string out;
  std::string format;
  bool raw = false;
  bool lower = false;
  bool recursive = false;
  bool force = false;
  bool keep_both = false;
  bool overlapping = false;
  TextOption text;
  unsigned jobs = 1;
  std::vector<std::string> inputs;
};

enum class Format { kTree, kZip, kTar, kTarGz, kTarXz, kTarZst };

struct FormatName {
  const char* name;  // as --format takes it, and the end of OUT's name
  Format format;
};
constexpr FormatName kFormats[] = {
    {"zip", Format::kZip},       {"tar", Format::kTar},       {"tar.gz", Format::kTarGz},
    {"tgz", Format::kTarGz},     {"tar.xz", Format::kTarXz},  {"tar.zst", Format::kTarZst},
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         members::lower_case(text.substr(text.size() - end.size())) == end;
}

// The format OUT's name says: the longest known ending after a ".".
std::optional<Format> format_of_name(const std::string& out) {
  std::optional<Format> found;
  size_t longest = 0;
  for (const FormatName& f : kFormats) {
    std::string end = std::string(".") + f.name;
    if (ends_with(out, end) && end.size() > longest) {
      found = f.format;
      longest = end.size();
    }
  }
  return found;
}

std::optional<Format> format_named(const std::string& name) {
  for (const FormatName& f : kFormats)
    if (name == f.name) return f.format;
  return std::nullopt;
}

// ---------------------------------------------------------------------
// The inputs, found before any work starts: every file named, and with -r
// every file below a folder named, in name order.

struct Input {
  std::string path;
  std::string place;   // the folder its output goes into ("" for the top)
  bool found = false;  // found below a folder: passed over quietly when it
                       // is neither a library nor a compressed file
  bool shared = false;  // its folder in a tree is another input's too
};

// What a folder given with -r keeps of its own name as the top of the
// paths below it: its last part; nothing for ".", ".." or "/".
std::string kept_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string last = members::last_part(path);
  if (last == "." || last == ".." || last.empty() || last == "/") return "";
  return last;
}

struct Gathered {
  std::vector<Input> inputs;
  std::vector<platform::FileInfo> folders;  // read with -r
  std::vector<platform::FileInfo> files;    // every input file
};

void walk(Tool& tool, const std::string& dir, const std::string& place, Gathered& g) {
  std::vector<platform::DirectoryItem> items;
  if (platform::Error e = tool.files.list_directory(dir, items)) {
    tool.problem(dir, "cannot read the folder: " + platform::reason(e));
    return;
  }
  std::sort(items.begin(), items.end(),
            [](const platform::DirectoryItem& a, const platform::DirectoryItem& b) {
              return a.name < b.name;
            });
  for (const platform::DirectoryItem& item : items) {
    std::string path = path_in(dir, item.name);
    if (item.folder) {
      walk(tool, path, path_in(place, item.name), g);
    } else if (item.regular) {
      platform::FileInfo info;
      if (tool.files.info_by_name(path, info) == 0) g.files.push_back(info);
      g.inputs.push_back(Input{path, place, true});
    }
  }
}

void gather(Tool& tool, const ExportOptions& options, Gathered& g) {
  for (const std::string& path : options.inputs) {
    platform::FileInfo info;
    platform::Error e = tool.files.info_by_name(path, info);
    std::vector<platform::DirectoryItem> listed;
    if (e == 0 && !info.regular && tool.files.list_directory(path, listed) == 0) {
      if (!options.recursive) {
        tool.problem(path, "is a folder (-r exports what is below it)");
        continue;
      }
      g.folders.push_back(info);
      walk(tool, path, kept_name(path), g);
      continue;
    }
    if (e == 0) g.files.push_back(info);
    g.inputs.push_back(Input{path, "", false});
  }
}

// True when the folder `place` is `folder` or lies below it.
bool lies_in(Tool& tool, std::string place, const platform::FileInfo& folder) {
  platform::FileInfo at;
  if (tool.files.info_by_name(place, at) != 0) return false;
  for (int depth = 0; depth < 256; ++depth) {
    if (platform::same_file(at, folder)) return true;
    place += "/..";
    platform::FileInfo up;
    if (tool.files.info_by_name(place, up) != 0 || platform::same_file(up, at)) return false;
    at = up;
  }
  return false;
}

// The folder OUT goes into (an archive), or the nearest folder of OUT
// that is there (a tree).
std::string existing_folder_of(Tool& tool, std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (int depth = 0; depth < 256; ++depth) {
    platform::FileInfo info;
    if (tool.files.info_by_name(path, info) == 0 && !info.regular) return path;
    std::string up = platform::folder_of(path);
    if (up == path) break;
    path = up;
  }
  return path;
}

// ---------------------------------------------------------------------
// What the workers hand the writer, one input after another: messages to
// tell and files to write, in the order they came about.

struct Piece {
  BufferConsole console;  // what was told before it
  std::vector<std::string> records;
  int status = kSuccess;
  int problems = 0;
  bool file = false;  // a file to write; else messages alone
  std::string name;   // its path in the archive or tree
  std::vector<uint8_t> bytes;
  std::optional<LocalTime> when;
  std::string who;  // "LIB: MEMBER", for a note about its name
  std::string why;  // why its name is not the one it holds
  uint64_t written = 0;  // bytes the worker wrote into the tree itself
};

// The folders of a file's path (NAME, below OUT), made once each (`made`
// and `failed` remember them); false when one cannot be (told once).
bool make_folders(Tool& tool, const std::string& out, const std::string& name,
                  std::set<std::string>& made, std::set<std::string>& failed) {
  for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1)) {
    std::string part = name.substr(0, cut);
    if (made.count(part) != 0) continue;
    if (failed.count(part) != 0) return false;
    std::string dir = path_in(out, part);
    platform::Error e = tool.files.make_folder(dir, 0777);
    platform::FileInfo info;
    if (e == EEXIST && tool.files.info_by_name(dir, info) == 0 && !info.regular) e = 0;
    if (e != 0) {
      tool.problem(dir, e == EEXIST ? "not a folder; nothing written there"
                                    : "cannot make the folder: " + platform::reason(e));
      failed.insert(part);
      return false;
    }
    made.insert(part);
  }
  return true;
}

// True when the path names one of the input files.
bool is_input(Tool& tool, const std::string& path, const std::vector<platform::FileInfo>& inputs) {
  platform::FileInfo there;
  if (tool.files.info_by_name(path, there) != 0) return false;
  for (const platform::FileInfo& in : inputs)
    if (platform::same_file(in, there)) return true;
  return false;
}

// A tree that workers write library members into themselves, each library
// in a folder that is its alone (Input::shared tells the others).
struct DirectTree {
  std::string out;
  bool force = false;
  bool keep_both = false;
  const std::vector<platform::FileInfo>* inputs = nullptr;
};

// The work shared between the workers and the writer. Decoded bytes held
// for the writer are bounded: a worker waits while they would pass the
// limit, except the worker on the input the writer waits for, once the
// writer has taken everything it made.
class Pipeline {
 public:
  Pipeline(size_t inputs, size_t limit) : slots_(inputs), limit_(limit) {}

  void put(size_t i, Piece piece) {
    std::lock_guard<std::mutex> hold(mutex_);
    slots_[i].pieces.push_back(std::move(piece));
    changed_.notify_all();
  }
  void finish(size_t i) {
    std::lock_guard<std::mutex> hold(mutex_);
    slots_[i].done = true;
    changed_.notify_all();
  }
  // Room for n more bytes for input i; false when the run is stopping.
  bool take_room(size_t i, size_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] {
      return stop_ || used_ + n <= limit_ || (i == head_ && slots_[i].pieces.empty());
    });
    if (stop_) return false;
    used_ += n;
    return true;
  }
  void give_back(size_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    used_ -= std::min(n, used_);
    changed_.notify_all();
  }
  // The writer: the next piece of input i; false once input i is done.
  bool next(size_t i, Piece& out) {
    std::unique_lock<std::mutex> hold(mutex_);
    head_ = i;
    changed_.notify_all();
    changed_.wait(hold, [&] { return !slots_[i].pieces.empty() || slots_[i].done; });
    if (slots_[i].pieces.empty()) return false;
    out = std::move(slots_[i].pieces.front());
    slots_[i].pieces.pop_front();
    changed_.notify_all();
    return true;
  }
  void stop() {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  bool stopping() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stop_;
  }

 private:
  struct Slot {
    std::deque<Piece> pieces;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t head_ = 0;
  size_t used_ = 0;
  size_t limit_;
  bool stop_ = false;
};

// Decoded bytes kept for the writer, room taken from the pipeline ahead
// of them in steps.
class HeldSink : public bytes::Sink {
 public:
  HeldSink(Pipeline& pipeline, size_t input) : pipeline_(pipeline), input_(input) {}
  ~HeldSink() override { pipeline_.give_back(room_); }
  bytes::Error write(const uint8_t* data, size_t length) override {
    if (bytes.size() + length > room_) {
      size_t more = std::max(length, kStep);
      if (!pipeline_.take_room(input_, more)) return ECANCELED;  // the run stops
      room_ += more;
    }
    bytes.insert(bytes.end(), data, data + length);
    return 0;
  }
  // The bytes, and the room they hold, handed on: the writer gives the
  // room back once they are written.
  std::vector<uint8_t> hand_on() {
    pipeline_.give_back(room_ - bytes.size());
    room_ = 0;
    return std::move(bytes);
  }
  std::vector<uint8_t> bytes;

 private:
  static constexpr size_t kStep = 256 * 1024;
  Pipeline& pipeline_;
  size_t input_;
  size_t room_ = 0;
};

// ---------------------------------------------------------------------
// A worker: one input at a time, told through a console of its own.

class Worker {
 public:
  Worker(Tool& tool, const ExportOptions& options, Pipeline& pipeline, const DirectTree* tree)
      : options_(options), pipeline_(pipeline), tree_(tree),
        tool_{tool.files, console_, tool.clock} {
    tool_.record = &records_;
  }

  void run(size_t i, const Input& in) {
    input_ = i;
    export_input(in);
    hand_on(Piece());
    pipeline_.finish(i);
  }

 private:
  // Whatever was told so far goes with the piece.
  void hand_on(Piece piece) {
    if (!piece.file && piece.written == 0 && console_.empty() && records_.empty() &&
        tool_.status == kSuccess)
      return;
    piece.console = std::move(console_);
    console_ = BufferConsole();
    piece.records = std::move(records_);
    records_.clear();
    piece.status = tool_.status;
    piece.problems = tool_.problems;
    tool_.status = kSuccess;
    tool_.problems = 0;
    pipeline_.put(input_, std::move(piece));
  }

  void deliver(const std::string& name, HeldSink& sink, std::optional<LocalTime> when,
            const std::string& who, const std::string& why) {
    Piece p;
    p.file = true;
    p.name = name;
    p.bytes = sink.hand_on();
    p.when = when;
    p.who = who;
    p.why = why;
    hand_on(std::move(p));
  }

  std::string member_path(const std::string& place, const std::string& name) const {
    return path_in(place, options_.lower ? members::lower_case(name) : name);
  }

  void export_input(const Input& in) {
    // An input is opened once, a compressed file decoded once; what its
    // opening finds waits until the file is known to be worth telling.
    members::Report found;
    members::OpenedInput opened;
    if (members::open_input(members::OpenPlace{tool_.files, tool_.clock, tool_.memory}, in.path,
                            core::Access::kReadOnly, members::Standalone::kTaken, opened,
                            found)) {
      tool_.tell(found);
      if (opened.standalone())
        export_standalone(in, opened);
      else
        export_library(in, opened);
      return;
    }
    // Neither a library nor a compressed file: found below a folder, it
    // is passed over unless its name says it should be a library.
    bool unknown = std::all_of(found.problems().begin(), found.problems().end(),
                               [](const members::Problem& p) {
                                 return p.kind == members::ProblemKind::kNotALibrary;
                               });
    if (in.found && unknown && !ends_with(in.path, ".lbr")) return;
    for (const members::Problem& p : found.problems()) tool_.tell(p, not_expanded(p.kind));
  }

  // What follows the words of a compressed file's data that does not
  // decode.
  static const char* not_expanded(members::ProblemKind kind) {
    switch (kind) {
      case members::ProblemKind::kDamagedData:
      case members::ProblemKind::kChecksum:
      case members::ProblemKind::kUnsupported:
      case members::ProblemKind::kBadHeader: return "; not expanded";
      default: break;
    }
    return "";
  }

  // A compressed file that holds no library: expanded, or as stored with
  // --raw.
  void export_standalone(const Input& in, members::OpenedInput& opened) {
    const decode::Result& r = opened.expansion();
    std::optional<LocalTime> when = compressed_time(r);
    if (!when) when = file_time(tool_, opened.file_handle());
    if (options_.raw) {
      HeldSink stored(pipeline_, input_);
      if (!rewind_and_copy(in.path, opened.input_files(), opened.input_handle(), stored)) return;
      deliver(member_path(in.place, core::safe_file_name(members::last_part(in.path))), stored,
              when, in.path, "");
      return;
    }
    members::OutputName name = members::expanded_file_name(r.header, in.path);
    HeldSink sink(pipeline_, input_);
    members::TextSink text(sink, options_.text.settings(), name.file);
    if (opened.pass_standalone(text) != 0 || text.finish() != 0) return;  // stopping
    deliver(member_path(in.place, name.file), sink, when, in.path, name.why);
  }

  bool rewind_and_copy(const std::string& path, platform::FileOps& files, platform::Handle h,
                       HeldSink& sink) {
    int64_t at = 0;
    platform::Error e = files.seek(h, 0, platform::Whence::kStart, at);
    uint8_t buffer[16384];
    while (e == 0) {
      size_t got = 0;
      e = files.read(h, buffer, sizeof buffer, got);
      if (e != 0 || got == 0) break;
      if (!sink.write(buffer, got)) return false;
    }
    if (e != 0) tool_.problem(path, "cannot read: " + platform::reason(e));
    return e == 0;
  }

  // A member begun: kGo when its bytes are to be passed on (expanded when
  // `expand` comes back set); kNext when it cannot be expanded (told, read
  // through); kStop when the library cannot be read (told).
  enum class Begun { kGo, kNext, kStop };
  Begun begin_member(const std::string& path, core::Library& lib, members::MemberData& data,
                     bool& expand) {
    if (!data.start()) {
      report_read_failure(tool_, path, data.read());
      return Begun::kStop;
    }
    expand = !options_.raw && data.compressed();
    if (!expand || data.expandable()) return Begun::kGo;
    bytes::NullSink nothing;
    data.pass(nothing, true);
    if (!data.read_ok()) {
      report_read_failure(tool_, path, data.read());
      return Begun::kStop;
    }
    tell_not_written(tool_, path, lib, data);
    return Begun::kNext;
  }

  void export_library(const Input& in, members::OpenedInput& opened) {
    core::Library& lib = opened.lib();
    OverlapCheck overlap(lib, options_.overlapping);
    const std::string folder = path_in(in.place, members::library_folder(in.path));
    std::optional<LocalTime> library_time = file_time(tool_, opened.file_handle());
    if (tree_ != nullptr && !in.shared) {
      write_library(in, opened, folder, library_time, overlap);
      return;
    }
    for (int slot : select_members(tool_, in.path, lib, {})) {
      if (pipeline_.stopping()) return;
      if (!overlap.may_write(tool_, in.path, slot)) continue;
      members::MemberData data(lib, slot);
      bool expand = false;
      Begun begun = begin_member(in.path, lib, data, expand);
      if (begun == Begun::kStop) return;
      if (begun == Begun::kNext) continue;
      members::OutputName name = members::member_output_name(
          data.entry(), expand ? &data.header() : nullptr, options_.lower);
      HeldSink sink(pipeline_, input_);
      members::TextSink text(sink, options_.text.settings(), name.file);
      data.pass(text, expand);
      if (data.sink_failed()) return;  // stopping
      if (!data.read_ok()) {
        report_read_failure(tool_, in.path, data.read());
        return;
      }
      if (text.finish() != 0) return;  // stopping
      if (tell_not_written(tool_, in.path, lib, data)) continue;
      std::optional<LocalTime> when = member_time(data);
      if (!when) when = library_time;
      deliver(path_in(folder, name.file), sink, when,
           in.path + ": " + members::member_name(lib.directory[slot]), name.why);
    }
  }

  // A library's members written into the tree here, as extract writes
  // them.
  void write_library(const Input& in, members::OpenedInput& opened, const std::string& folder,
                     const std::optional<LocalTime>& library_time, const OverlapCheck& overlap) {
    core::Library& lib = opened.lib();
    std::set<std::string> written;
    Claims claims;
    ReplacedFiles replaced(tool_);
    uint64_t bytes = 0;
    for (int slot : select_members(tool_, in.path, lib, {})) {
      if (pipeline_.stopping()) break;
      if (!overlap.may_write(tool_, in.path, slot)) continue;
      members::MemberData data(lib, slot);
      bool expand = false;
      Begun begun = begin_member(in.path, lib, data, expand);
      if (begun == Begun::kStop) break;
      if (begun == Begun::kNext) continue;
      members::OutputName name = members::member_output_name(
          data.entry(), expand ? &data.header() : nullptr, options_.lower);
      std::string relative = path_in(folder, name.file);
      std::string target = path_in(tree_->out, relative);
      if (!make_folders(tool_, tree_->out, relative, made_, failed_)) break;
      std::string who = in.path + ": " + members::member_name(lib.directory[slot]);
      std::string wanted = target;
      Claims::Claim claim = claims.claim(tool_, target, tree_->keep_both, tree_->force);
      if (claim == Claims::Claim::kTaken) {
        tool_.problem(who, claims.taken_text(target));
        continue;
      }
      if (tree_->force && is_input(tool_, target, *tree_->inputs)) {
        tool_.problem(target, "is the file being read; not replaced");
        continue;
      }
      SafeOutput out(tool_, opened.file_handle(), tree_->force, written, &replaced);
      SafeOutput::Begun opened_file = out.begin(target);
      if (opened_file == SafeOutput::Begun::kFolderFailed) {
        pipeline_.stop();
        break;
      }
      if (opened_file == SafeOutput::Begun::kRefused) continue;
      bytes::CountingSink counted(out.sink());
      members::TextSink text(counted, options_.text.settings(), name.file);
      data.pass(text, expand);
      if (!data.read_ok()) {
        out.abandon();
        report_read_failure(tool_, in.path, data.read());
        break;
      }
      platform::Error failed = data.sink_failed() ? data.sink_error() : text.finish();
      if (failed != 0) {
        if (out.tell_write_failure(failed)) {
          pipeline_.stop();
          break;
        }
        continue;
      }
      if (tell_not_written(tool_, in.path, lib, data)) {
        out.abandon();
        continue;
      }
      std::optional<LocalTime> when = member_time(data);
      if (!when) when = library_time;
      if (!out.commit(when)) continue;
      claims.record(target, who);
      if (claim == Claims::Claim::kNumbered)
        tool_.note(who, "written as " + target + " (" + wanted + " is taken)");
      else if (!name.why.empty())
        tool_.note(who, "written as " + target + " (" + name.why + ")");
      bytes += counted.count;
    }
    replaced.put_in_place();
    settle_folders(tool_, written);
    Piece done;  // what was told, in order, once the library is done
    done.written = bytes;
    hand_on(std::move(done));
  }

  const ExportOptions& options_;
  Pipeline& pipeline_;
  const DirectTree* tree_;
  std::set<std::string> made_, failed_;  // folders of the tree
  BufferConsole console_;
  std::vector<std::string> records_;
  Tool tool_;
  size_t input_ = 0;
};

// ---------------------------------------------------------------------
// The writers: one archive, or files in a tree.

class Writer {
 public:
  virtual ~Writer() = default;
  // false: nothing more can be written (told). A piece left out (told)
  // comes back with `file` false; one written under a numbered name (-k,
  // told) with `why` cleared.
  virtual bool add(Piece& piece) = 0;
  // Puts the whole in place; false when that failed (told).
  virtual bool finish() = 0;
  // What a note calls the place a file went to.
  virtual std::string where(const std::string& name) const = 0;
};

// The file an archive is written to: made under a temporary name and put
// in place only when whole. (The one place that says how.)
class ArchiveFile {
 public:
  ArchiveFile(Tool& tool, bool replace) : out_(tool, platform::kNoHandle, replace, written_) {}
  bool begin(const std::string& path) { return out_.begin(path) == SafeOutput::Begun::kWriting; }
  bool write(const void* data, size_t length) {
    error_ = out_.sink().write(static_cast<const uint8_t*>(data), length);
    return error_ == 0;
  }
  void tell_write_failure() { out_.tell_write_failure(error_); }
  bool commit(Tool& tool) {
    if (!out_.commit(std::nullopt)) return false;
    settle_folders(tool, written_);
    return true;
  }
  void abandon() { out_.abandon(); }

 private:
  std::set<std::string> written_;
  SafeOutput out_;
  platform::Error error_ = 0;
};

// The last moment a zip's extended timestamp (32 bits, unsigned) holds.
constexpr int64_t kLastZipTime = 0xFFFFFFFFll;

// Names are taken as UTF-8 by libarchive while the writer works (this
// thread's locale, for its character conversions): a zip marks them so, a
// tar's pax header holds them as they are.
class Utf8Names {
 public:
  Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (utf8_ != nullptr) before_ = ::uselocale(utf8_);
  }
  ~Utf8Names() {
    if (utf8_ == nullptr) return;
    ::uselocale(before_);
    ::freelocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t before_ = nullptr;
};

class ArchiveWriter : public Writer {
 public:
  ArchiveWriter(Tool& tool, const std::string& out, Format format, bool force, bool keep_both)
      : tool_(tool), out_(out), to_standard_output_(out == "-"), file_(tool, force),
        format_(format), keep_both_(keep_both) {}
  ~ArchiveWriter() override {
    if (archive_ != nullptr) {
      failed_ = true;  // a run cut short: nothing more goes out
      archive_write_free(archive_);
    }
    if (!to_standard_output_) file_.abandon();
  }

  bool start() {
    if (!to_standard_output_ && !file_.begin(out_)) return false;
    archive_ = archive_write_new();
    int r = ARCHIVE_OK;
    switch (format_) {
      case Format::kZip:
        r = archive_write_set_format_zip(archive_);
        if (r == ARCHIVE_OK)
          r = archive_write_set_options(
              archive_, "zip:compression=deflate,zip:compression-level=6,zip:hdrcharset=UTF-8");
        break;
      case Format::kTree: break;
      default:
        r = archive_write_set_format_pax_restricted(archive_);
        if (r == ARCHIVE_OK && format_ == Format::kTarGz) {
          r = archive_write_add_filter_gzip(archive_);
          if (r == ARCHIVE_OK) r = archive_write_set_options(archive_, "gzip:!timestamp");
        }
        if (r == ARCHIVE_OK && format_ == Format::kTarXz) {
          // xz's first preset: its encoder holds about 9 MiB, where the
          // default's 94 MiB alone would pass the run's bound of 64.
          r = archive_write_add_filter_xz(archive_);
          if (r == ARCHIVE_OK) r = archive_write_set_options(archive_, "xz:compression-level=1");
        }
        if (r == ARCHIVE_OK && format_ == Format::kTarZst)
          r = archive_write_add_filter_zstd(archive_);
        break;
    }
    // A plain tar ends on a whole block of 10240 bytes, as tar writes it;
    // compressed data ends where it ends (a zstd reader takes no padding).
    if (r == ARCHIVE_OK && format_ != Format::kTar)
      r = archive_write_set_bytes_in_last_block(archive_, 1);
    if (r == ARCHIVE_OK)
      r = archive_write_open(archive_, this, nullptr, &ArchiveWriter::put, nullptr);
    if (r != ARCHIVE_OK || write_failed_) return told_failure();
    return true;
  }

  bool add(Piece& piece) override {
    std::string name = format_ == Format::kZip ? utf8_name(piece.name) : piece.name;
    const std::string wanted = name;
    Claims::Claim taken = claims_.claim(tool_, name, keep_both_, false);
    if (taken == Claims::Claim::kTaken) {
      tool_.problem(piece.who, claims_.taken_text(name));
      piece.file = false;
      return true;
    }
    if (!claim(name)) {
      piece.file = false;
      return true;
    }
    if (wanted != piece.name)
      tool_.note(where(members::escaped(piece.name)),
                 "stored as " + wanted + " (a zip's names are UTF-8, and this one's is not)");
    archive_entry* e = archive_entry_new();
    // Names are UTF-8 to libarchive (see Utf8Names); a tar keeps a name
    // that is no UTF-8 as its bytes (pax: "hdrcharset=BINARY").
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    archive_entry_set_size(e, la_int64_t(piece.bytes.size()));
    int64_t seconds = 0;
    if (piece.when) seconds = platform::local_time_seconds(piece.when->date, piece.when->time);
    if (seconds < 0) seconds = 0;
    if (format_ == Format::kZip && seconds > kLastZipTime) {
      tool_.note(piece.who.empty() ? where(piece.name) : piece.who,
                 "its date lies past 2106-02-07, the last a zip holds; stored as that");
      seconds = kLastZipTime;
    }
    archive_entry_set_mtime(e, time_t(seconds), 0);
    int r = archive_write_header(archive_, e);
    archive_entry_free(e);
    if (r < ARCHIVE_WARN || write_failed_) return told_failure();
    if (!piece.bytes.empty() &&
        (archive_write_data(archive_, piece.bytes.data(), piece.bytes.size()) < 0 ||
         write_failed_))
      return told_failure();
    if (archive_write_finish_entry(archive_) < ARCHIVE_WARN || write_failed_)
      return told_failure();
    claims_.record(name, piece.who);
    if (taken == Claims::Claim::kNumbered) {
      tool_.note(piece.who, "written as " + where(name) + " (" + wanted + " is taken)");
      piece.why.clear();
    }
    return true;
  }

  bool finish() override {
    int r = archive_write_close(archive_);
    if (r != ARCHIVE_OK || write_failed_) return told_failure();
    archive_write_free(archive_);
    archive_ = nullptr;
    if (to_standard_output_) {
      tool_.console.flush();
      return tool_.console.output_error() == 0;
    }
    return file_.commit(tool_);
  }

  std::string where(const std::string& name) const override {
    return name + " in " + (to_standard_output_ ? "the archive" : out_);
  }

 private:
  // A file where a folder of that name is (or the other way round) is
  // told and left out (a name taken twice is claims_' to tell).
  bool claim(const std::string& name) {
    std::string shown = to_standard_output_ ? name : out_ + ": " + name;
    if (folders_.count(name) != 0) {
      tool_.problem(shown, "a folder of that name is in the archive; not written");
      return false;
    }
    for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
      if (files_.count(name.substr(0, cut)) != 0) {
        tool_.problem(shown, "a file of the name of its folder is in the archive; not written");
        return false;
      }
    files_.insert(name);
    for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
      folders_.insert(name.substr(0, cut));
    return true;
  }

  // The name with every byte that is no part of a UTF-8 character made
  // "_" (only a name from a host folder can hold one).
  static std::string utf8_name(const std::string& name) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4 : 0;
      bool whole = length != 0 && i + length <= name.size() && !(length == 2 && c < 0xC2);
      for (size_t k = 1; whole && k < length; ++k)
        whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
      if (whole) {
        out.append(name, i, length);
        i += length;
      } else {
        out += '_';
        ++i;
      }
    }
    return out;
  }

  static la_ssize_t put(struct archive*, void* self, const void* data, size_t length) {
    // A failed write is kept and told by the writer, and libarchive is let
    // go on into nothing: an archive it takes for failed it never frees
    // whole.
    auto* w = static_cast<ArchiveWriter*>(self);
    if (w->failed_) return la_ssize_t(length);
    bool ok;
    if (w->to_standard_output_) {
      w->tool_.console.write_out(static_cast<const char*>(data), length);
      ok = w->tool_.console.output_error() == 0;
    } else {
      ok = w->file_.write(data, length);
    }
    if (!ok) {
      w->failed_ = true;
      w->write_failed_ = true;
    }
    return la_ssize_t(length);
  }

  // Tells why the archive could not be written (a failed write of
  // standard output is told once, at the end of the run); false.
  bool told_failure() {
    if (write_failed_) {
      if (!to_standard_output_ && !told_) file_.tell_write_failure();
    } else if (!told_) {
      const char* why = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
      tool_.problem(to_standard_output_ ? "standard output" : out_,
                    std::string("cannot write the archive: ") + (why ? why : "unknown failure"));
    }
    told_ = true;
    failed_ = true;
    return false;
  }

  Utf8Names utf8_names_;
  Tool& tool_;
  std::string out_;
  bool to_standard_output_;
  ArchiveFile file_;
  Format format_;
  struct archive* archive_ = nullptr;
  bool failed_ = false;
  bool write_failed_ = false;
  bool told_ = false;
  bool keep_both_;
  Claims claims_{false};  // names in the archive, not on disk
  std::set<std::string> files_, folders_;
};

class TreeWriter : public Writer {
 public:
  TreeWriter(Tool& tool, const std::string& out, bool force, bool keep_both,
             const std::vector<platform::FileInfo>& inputs)
      : tool_(tool), out_(out), force_(force), keep_both_(keep_both), inputs_(inputs),
        replaced_(tool) {}

  // Makes OUT when it is not there.
  bool start() {
    std::string dir = out_;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    out_ = dir;
    platform::FileInfo info;
    bool there = tool_.files.info_by_name(dir, info) == 0;
    if (!check_folder(tool_, dir, true)) return false;
    if (!there) made_.insert("");
    return true;
  }

  bool add(Piece& piece) override {
    std::string target = path_in(out_, piece.name);
    const std::string wanted = target;
    bool going = write(piece, target);
    if (!piece.file) return going;
    claims_.record(target, piece.who);
    if (target != wanted) {
      tool_.note(piece.who, "written as " + target + " (" + wanted + " is taken)");
      piece.why.clear();
    }
    return true;
  }

  bool finish() override {
    put_in_place();
    settle_folders(tool_, written_);
    return true;
  }

  // The files that replace others (-f), put in place (by finish(), or
  // after a run cut short).
  void put_in_place() { replaced_.put_in_place(); }

  std::string where(const std::string& name) const override { return path_in(out_, name); }

 private:
  // Writes the piece at `target` (changed to a numbered name with -k);
  // `file` cleared when it is left out.
  bool write(Piece& piece, std::string& target) {
    piece.file = false;
    if (!make_folders(tool_, out_, piece.name, made_, failed_)) return true;
    if (claims_.claim(tool_, target, keep_both_, force_) == Claims::Claim::kTaken) {
      tool_.problem(piece.who, claims_.taken_text(target));
      return true;
    }
    if (force_ && is_input(tool_, target, inputs_)) {
      tool_.problem(target, "is the file being read; not replaced");
      return true;
    }
    SafeOutput out(tool_, platform::kNoHandle, force_, written_, &replaced_);
    switch (out.begin(target)) {
      case SafeOutput::Begun::kWriting: break;
      case SafeOutput::Begun::kRefused: return true;
      case SafeOutput::Begun::kFolderFailed: return false;
    }
    if (!piece.bytes.empty())
      if (platform::Error e = out.sink().write(piece.bytes.data(), piece.bytes.size()))
        return !out.tell_write_failure(e);
    piece.file = out.commit(piece.when);
    return true;
  }

  Tool& tool_;
  std::string out_;
  bool force_;
  bool keep_both_;
  const std::vector<platform::FileInfo>& inputs_;
  std::set<std::string> written_, made_, failed_;
  Claims claims_;
  ReplacedFiles replaced_;
};

// ---------------------------------------------------------------------

// The progress line on a terminal's standard error (progress.h): inputs
// done of all, megabytes written, the rate, redrawn at most ten times a
// second. As the run's console it takes the line away before anything
// else is told there.
class ProgressConsole : public platform::Console {
 public:
  ProgressConsole(Tool& tool, size_t total)
      : console_(tool.console), line_(tool.console, tool.terminal, "lbr export", total, "files"),
        start_(std::chrono::steady_clock::now()) {}
  void write_out(const char* text, size_t length) override { console_.write_out(text, length); }
  void write_error(const char* text, size_t length) override {
    line_.clear();
    console_.write_error(text, length);
  }
  int read_line(char*, int) override { return -1; }
  void flush() override { console_.flush(); }
  int output_error() const override { return console_.output_error(); }

  void add(uint64_t bytes) { bytes_ += bytes; }
  void show(size_t done, bool now = false) {
    auto at = std::chrono::steady_clock::now();
    if (!now && at - last_ < std::chrono::milliseconds(100)) return;
    last_ = at;
    double seconds = std::chrono::duration<double>(at - start_).count();
    line_.show(done, ", " + megabytes(double(bytes_)) + ", " +
                         megabytes(seconds > 0 ? double(bytes_) / seconds : 0) + "/s");
  }
  void clear() { line_.clear(); }

 private:
  static std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
  }
  platform::Console& console_;
  Progress line_;
  std::chrono::steady_clock::time_point start_, last_;
  uint64_t bytes_ = 0;
};

// Workers at most, whatever -j asks.
constexpr unsigned kJobsMax = 64;

// Decoded bytes held for the writer at most (beyond the member it waits
// for).
constexpr size_t kHeldBytes = 32u << 20;

void tell(Tool& tool, Piece& piece) {
  if (!piece.console.empty()) piece.console.play_back(tool.console);
  if (tool.record != nullptr)
    for (std::string& r : piece.records) tool.record->push_back(std::move(r));
  if (piece.status != kSuccess) tool.status = piece.status;
  tool.problems += piece.problems;
}

void write_all(Tool& tool, const ExportOptions& options, const std::vector<Input>& inputs,
               Writer& writer, ProgressConsole& progress, const DirectTree* tree = nullptr) {
  Pipeline pipeline(inputs.size(), kHeldBytes);
  std::atomic<size_t> next{0};
  auto work = [&] {
    Worker worker(tool, options, pipeline, tree);
    for (;;) {
      size_t i = next++;
      if (i >= inputs.size()) return;
      if (pipeline.stopping()) {
        pipeline.finish(i);
        continue;
      }
      worker.run(i, inputs[i]);
    }
  };
  unsigned jobs = std::min(options.jobs, kJobsMax);
  jobs = unsigned(std::min<size_t>(jobs, std::max<size_t>(inputs.size(), 1)));
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);

  bool going = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Piece piece;
    while (pipeline.next(i, piece)) {
      tell(tool, piece);
      if (piece.file && going) {
        going = writer.add(piece);
        if (going && piece.file && !piece.why.empty())
          tool.note(piece.who, "written as " + writer.where(piece.name) + " (" + piece.why + ")");
        progress.add(piece.bytes.size());
        if (!going) pipeline.stop();
      }
      progress.add(piece.written);
      pipeline.give_back(piece.bytes.size());
      piece = Piece();
    }
    progress.show(i + 1, i + 1 == inputs.size());
  }
  for (std::thread& t : workers) t.join();
  progress.clear();
  if (going) writer.finish();
}

// Inputs whose folder in a tree another input may write too (FOO.LBR
// beside FOO.LQR, or beside a compressed file of that name) are written
// by the one writer, in order, so that the first keeps a name both give.
void mark_shared_folders(std::vector<Input>& inputs) {
  std::map<std::string, size_t> uses;
  auto key = [](const Input& in) {
    std::string name = members::last_part(in.path);
    size_t dot = name.rfind('.');
    return path_in(in.place, dot == std::string::npos ? name : name.substr(0, dot));
  };
  for (const Input& in : inputs) ++uses[key(in)];
  for (Input& in : inputs) in.shared = uses[key(in)] > 1;
}

bool choose_format(Tool& tool, const ExportOptions& options, Format& format) {
  std::optional<Format> asked;
  if (!options.format.empty()) asked = format_named(options.format);
  const std::string& out = options.out.empty() ? std::string(".") : options.out;
  if (out == "-") {
    if (!asked) {
      tool.problem("-o -: standard output takes an archive; say which with --format "
                   "(zip, tar, tar.gz, tar.xz or tar.zst)");
      return false;
    }
    if (tool.output_terminal) {
      tool.problem("standard output is a terminal: no archive is written there "
                   "(redirect it, or give -o FILE)");
      return false;
    }
    format = *asked;
    return true;
  }
  platform::FileInfo info;
  bool folder = out.back() == '/' ||
                (tool.files.info_by_name(out, info) == 0 && !info.regular);
  if (folder) {
    if (asked) {
      tool.problem(out, "is a folder: --format is for archives");
      return false;
    }
    format = Format::kTree;
    return true;
  }
  std::optional<Format> named = format_of_name(out);
  if (asked && named && *asked != *named) {
    tool.problem(out, "its name says another format than --format " + options.format);
    return false;
  }
  if (!asked && !named) {
    tool.problem(out, "not a name of an archive lbr writes (.zip, .tar, .tar.gz, .tgz, "
                      ".tar.xz, .tar.zst; a folder ends in /)");
    return false;
  }
  format = asked ? *asked : *named;
  return true;
}

void export_to(Tool& tool, const ExportOptions& options, Format format, Gathered& g,
               ProgressConsole& progress);

void export_all(Tool& tool, ExportOptions options) {
  Format format;
  if (!choose_format(tool, options, format)) {
    tool.status = kUsage;
    return;
  }
  if (options.out.empty()) options.out = ".";
  Gathered g;
  gather(tool, options, g);
  if (tool.problems != 0) return;  // an input named wrong: nothing is begun
  if (options.out != "-" && !g.folders.empty()) {
    std::string place = format == Format::kTree ? existing_folder_of(tool, options.out)
                                                : platform::folder_of(options.out);
    for (const platform::FileInfo& folder : g.folders)
      if (lies_in(tool, place, folder)) {
        tool.problem(options.out, "would be written inside a folder that -r reads; "
                                  "write it elsewhere");
        return;
      }
  }
  ProgressConsole progress(tool, g.inputs.size());
  Tool shown{tool.files, progress, tool.clock};
  shown.record = tool.record;
  shown.terminal = tool.terminal;
  export_to(shown, options, format, g, progress);
  if (shown.status != kSuccess) tool.status = shown.status;
  tool.problems += shown.problems;
}

void export_to(Tool& tool, const ExportOptions& options, Format format, Gathered& g,
               ProgressConsole& progress) {
  if (format == Format::kTree) {
    TreeWriter writer(tool, options.out, options.force, options.keep_both, g.files);
    if (!writer.start()) return;
    mark_shared_folders(g.inputs);
    DirectTree tree{writer.where(""), options.force, options.keep_both, &g.files};
    write_all(tool, options, g.inputs, writer, progress, &tree);
    writer.put_in_place();  // those of a run cut short too
    return;
  }
  if (options.out != "-") {
    platform::FileInfo there;
    if (tool.files.info_by_name(options.out, there) == 0)
      for (const platform::FileInfo& in : g.files)
        if (platform::same_file(in, there)) {
          tool.problem(options.out, "is a file being read; not replaced");
          return;
        }
  }
  ArchiveWriter writer(tool, options.out, format, options.force, options.keep_both);
  if (!writer.start()) return;
  write_all(tool, options, g.inputs, writer, progress);
}

}  // namespace

void add_export_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd = &command;
  cmd->add_option("-o", options->out,
                  "The archive (.zip, .tar, .tar.gz, .tgz, .tar.xz, .tar.zst), a folder "
                  "(an existing one, or a name ending in /), or - for standard output "
                  "(default: the current folder)")
      ->type_name("OUT");
  cmd->add_option("--format", options->format, "The archive's format, for -o -")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"zip", "tar", "tar.gz", "tgz", "tar.xz", "tar.zst"}));
  CLI::Option* raw = cmd->add_flag(
      "--raw", options->raw, "The stored bytes under the stored names, nothing expanded");
  cmd->add_flag("-L", options->lower, "Write the names from the libraries in lower case");
  add_text_option(*cmd, options->text);
  raw->excludes("-a")->excludes("--text");
  cmd->add_flag("-r", options->recursive,
                "Folders: every library and compressed file below them, the folders "
                "kept in the paths");
  cmd->add_flag("-f", options->force, "Replace OUT, or files in the tree, that are there");
  add_keep_both_option(*cmd, options->keep_both);
  add_overlapping_option(*cmd, options->overlapping);
  cmd->add_option("-j", options->jobs, "Decode N inputs at once (default: 1; at most 64)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  cmd->add_option("LIBRARY_OR_FILE", options->inputs,
                  "Libraries, compressed files, and with -r folders")
      ->required()
      ->check(standard_input_check(*cmd));
  cmd->callback([&tool, options] { export_all(tool, *options); });
}

}  // namespace lbr_tool
