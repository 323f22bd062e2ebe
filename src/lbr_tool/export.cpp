// lbr export: libraries and compressed files out into one archive (zip,
// the tar family, 7z, cpio) or a folder tree, members expanded and dated
// as extract writes them. The inputs come from the one walk
// (members/walk.h); the one ordered worker pool (members/pool.h) decodes
// them side by side and hands what they made to one writer in the order
// of the inputs, so that the same inputs give the same archive byte for
// byte at any -j. Everything the run holds is taken from one memory
// budget, which the input being written never waits for.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/library.h"
#include "core/names.h"
#include "lbr_tool/archive_output.h"
#include "lbr_tool/buffer_console.h"
#include "lbr_tool/collect.h"
#include "lbr_tool/export_formats.h"
#include "lbr_tool/export_names.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/select.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "lbr_tool/writing.h"
#include "members/budget.h"
#include "members/dates.h"
#include "members/disk.h"
#include "members/facts.h"
#include "members/member_data.h"
#include "members/naming.h"
#include "members/open.h"
#include "members/pool.h"
#include "members/text.h"
#include "members/walk.h"
#include "platform/dos.h"
#include "platform/dos_time.h"
#include "platform/memory_file_ops.h"
#include "platform/paths.h"

namespace lbr_tool {
namespace {

struct ExportOptions {
  std::string out;
  std::string format;
  bool raw = false;
  bool lower = false;
  bool recursive = false;
  bool force = false;
  bool keep_both = false;     // -k: files on disk too
  bool no_keep_both = false;  // the second of two outputs of one name left out
  ExistingOptions existing;   // --skip-existing, -u (a tree's)
  std::string date_fallback;
  members::DateRule dates;    // the date rule of the run, from the two above
  bool overlapping = false;
  bool verbose = false;
  TextOption text;
  unsigned jobs = 0;  // 0: one per core
  std::vector<std::string> inputs;
};

// What an export may hold at once: decoded bytes waiting for the writer,
// compressed libraries being read, the encoders' threads. The input being
// written may take past it (members/pool.h): at most one compressed
// library and one member, some 25 MiB, so that a run stays under 64 MiB.
constexpr uint64_t kExportBudget = 20ull << 20;
// Of that, the encoders' threads take at most this much.
constexpr uint64_t kEncoderBudget = 8ull << 20;

// ---------------------------------------------------------------------
// Bytes held for the writer, in pieces, each piece's room taken from the
// budget before it is allocated: 16 KiB, then 64 and 256 KiB, then 1 MiB
// each (blocks the system maps and unmaps on their own).

class HeldBytes : public bytes::Sink {
 public:
  explicit HeldBytes(members::MemoryBudget* budget = nullptr) : budget_(budget) {}
  HeldBytes(HeldBytes&&) = default;
  HeldBytes& operator=(HeldBytes&&) = default;

  bytes::Error write(const uint8_t* data, size_t length) override {
    while (length > 0) {
      if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
        size_t room = std::min(kLargest, size_t(16384) << (2 * std::min<size_t>(pieces_.size(), 3)));
        if (budget_ != nullptr) shares_.emplace_back(*budget_, room);
        pieces_.emplace_back();
        pieces_.back().reserve(room);
      }
      std::vector<uint8_t>& last = pieces_.back();
      size_t n = std::min(length, last.capacity() - last.size());
      last.insert(last.end(), data, data + n);
      data += n;
      length -= n;
      size_ += n;
    }
    return 0;
  }
  uint64_t size() const { return size_; }
  Pieces pieces() const {
    Pieces out;
    for (const std::vector<uint8_t>& p : pieces_) out.emplace_back(p.data(), p.size());
    return out;
  }
  // The piece and its room given back.
  void drop(size_t i) {
    pieces_[i] = std::vector<uint8_t>();
    if (i < shares_.size()) shares_[i].release();
  }
  void clear() {
    pieces_.clear();
    shares_.clear();
    size_ = 0;
  }
  members::MemoryBudget* budget() const { return budget_; }

 private:
  static constexpr size_t kLargest = 1u << 20;
  members::MemoryBudget* budget_;
  std::vector<std::vector<uint8_t>> pieces_;
  std::vector<members::BudgetShare> shares_;
  uint64_t size_ = 0;
};

// Passes bytes on and keeps the first of them (a look at whether a
// decoded file is a library).
class LookingSink : public bytes::Sink {
 public:
  explicit LookingSink(bytes::Sink& next) : next_(next) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    if (first.size() < kKept)
      first.insert(first.end(), data, data + std::min(length, kKept - first.size()));
    return next_.write(data, length);
  }
  static constexpr size_t kKept = 65536;  // more than the longest directory
  std::vector<uint8_t> first;

 private:
  bytes::Sink& next_;
};

// Passes bytes on, their digest taken.
class DigestSink : public bytes::Sink {
 public:
  explicit DigestSink(bytes::Sink& next) : next_(next) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    digest.add(data, length);
    return next_.write(data, length);
  }
  Digest digest;

 private:
  bytes::Sink& next_;
};

// ---------------------------------------------------------------------
// The inputs, planned before any work starts: each input's place in the
// output, and the name it takes at the top of that place, given out in
// the order of the inputs so that the first keeps a name two want.

struct Input {
  std::string path;
  // The folder its members go into (a library), or the file it is
  // written as (a compressed file), in its place; "" when it is known
  // only once it is read.
  std::string top;
  uint32_t place = 0;  // the folder of the output it goes into: Plan::places
  members::InputKind kind = members::InputKind::kOther;
  bool folder = false;   // `top` is a library's folder, its alone
  bool renamed = false;  // `top` is not the name it wanted (told by the plan)
};

struct Plan {
  std::vector<Input> inputs;
  std::vector<std::string> places;  // "" for the top
};

// ---------------------------------------------------------------------
// What the workers hand the writer, one input after another: messages to
// tell and files to write, in the order they came about.

struct Piece {
  BufferConsole console;  // what was told before it
  std::vector<std::string> records;
  int status = kSuccess;
  int problems = 0;
  bool file = false;   // a file to write; else messages (and counts) alone
  std::string folder;  // its folder in the archive or tree ("" for the top)
  std::string name;    // its file name, as it asks for it
  HeldBytes bytes;
  Deflated deflated;  // a zip's, the bytes dropped
  std::vector<members::BudgetShare> deflated_shares;
  Digest digest;
  std::optional<members::LocalTime> when;
  std::string who;  // "LIB: MEMBER", for a note about its name
  std::string why;  // why its name is not the one it holds
  // What the worker wrote into the tree itself, or left out.
  members::WriteCounts counts;
  bool out_of_memory = false;  // the input could not be had: the run stops
};

// A tree that workers write library members into themselves, each
// library in a folder that is its alone, each worker through a writer of
// its own.
struct DirectTree {
  std::string out;
  const std::vector<platform::FileInfo>* inputs = nullptr;  // never replaced
  members::WritePolicy policy;
};

// The writer's policy for a tree: a file that is there is refused,
// replaced (-f), left alone (--skip-existing), replaced when older (-u) or
// kept beside a numbered one (-k), as extract's; of two outputs of the
// run that want one name, the second takes the numbered name, or is
// refused with --no-keep-both; the same bytes are written once.
members::WritePolicy tree_policy(const ExportOptions& options) {
  members::WritePolicy p = write_policy(options.force, options.existing, options.keep_both);
  p.clash = options.no_keep_both ? members::Clash::kRefuse : members::Clash::kNumber;
  return p;
}

// ---------------------------------------------------------------------
// A worker: one input at a time, told through a console of its own.

class Worker {
 public:
  using Out = members::OrderedPool<Piece>::Out;

  Worker(Tool& tool, const ExportOptions& options, const Plan& plan,
         members::MemoryBudget& budget, const DirectTree* tree, bool zip)
      : options_(options), plan_(plan), budget_(budget), tree_(tree), zip_(zip),
        tool_{tool.files, console_, tool.clock} {
    tool_.record = &records_;
    tool_.memory = &budget;
  }

  void run(const Input& in, Out& out) {
    out_ = &out;
    counts_ = members::WriteCounts();
    // What the text rule looks at before it judges a member.
    std::optional<members::BudgetShare> judged;
    if (options_.text.mode() != members::TextMode::kOff)
      judged.emplace(budget_, members::kTextJudgedBytes);
    export_input(in);
    Piece last;
    last.counts = counts_;
    hand_on(std::move(last), true);
    out_ = nullptr;
  }

 private:
  bool stopping() const { return out_->stopping(); }

  // Whatever was told so far goes with the piece.
  void hand_on(Piece piece, bool last = false) {
    if (!piece.file && !last && console_.empty() && records_.empty() &&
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
    out_->put(std::move(piece));
  }

  // A file for the writer: its bytes (deflated here for a zip), digest
  // and date, its name as it asks for it (a writer numbers it, or cuts it
  // to what a file name holds).
  void deliver(const std::string& folder, const std::string& name, HeldBytes bytes,
               const Digest& digest, std::optional<members::LocalTime> when, const std::string& who,
               const std::string& why) {
    Piece p;
    p.file = true;
    p.folder = folder;
    p.name = name;
    p.digest = digest;
    p.when = when;
    p.who = who;
    p.why = why;
    if (zip_) {
      members::BudgetShare state(budget_, kDeflateBytes);  // zlib's own
      Pieces data = bytes.pieces();
      bool ok = deflate_for_zip(
          data, p.deflated, [&](size_t i) { bytes.drop(i); },
          [&](size_t more) { p.deflated_shares.emplace_back(budget_, more); });
      if (!ok) throw std::bad_alloc();
      bytes.clear();
    } else {
      p.bytes = std::move(bytes);
    }
    hand_on(std::move(p));
  }

  // A file name as -L has it.
  std::string cased(std::string name) const {
    return options_.lower ? members::lower_case(name) : name;
  }

  void export_input(const Input& in) {
    if (in.kind == members::InputKind::kCompressedFile) {
      platform::File file(tool_.files);
      if (platform::Error e = platform::open_locked(tool_.files, in.path, platform::OpenMode::kRead,
                                                    platform::LockMode::kShared, file)) {
        tool_.problem(in.path, "cannot open: " + platform::reason(e));
        ++counts_.failed;
        return;
      }
      if (export_compressed(in, file)) return;
      // It holds a library after all: opened as one below.
    }
    // Anything else is opened once (a compressed library decoded in
    // memory, standard input and other streams read whole); what its
    // opening finds is told once it is done.
    members::Report found;
    members::OpenedInput opened;
    if (!members::open_input(members::OpenPlace{tool_.files, tool_.clock, &budget_}, in.path,
                             core::Access::kReadOnly, members::Standalone::kTaken, opened,
                             found)) {
      // One output left out: a compressed file that does not decode is
      // damaged, any other input one that could not be used.
      bool damaged = false;
      for (const members::Problem& p : found.problems()) {
        const char* suffix = not_expanded(p.kind);
        damaged = damaged || *suffix != '\0';
        tool_.tell(p, suffix);
      }
      ++(damaged ? counts_.damaged : counts_.failed);
      return;
    }
    tool_.tell(found);
    if (opened.standalone()) {
      export_standalone(in, opened);
      return;
    }
    std::string folder = in.folder ? in.top : members::library_folder(in.path);
    export_library(in, opened, path_in(place_of(in), folder), in.folder);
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

  // Where a compressed file's expanded bytes go: held for the writer,
  // their digest taken, through the text rule unless --raw.
  struct Expanded {
    HeldBytes held;
    DigestSink digest;
    std::optional<members::TextSink> text;
    Expanded(members::MemoryBudget& budget, const ExportOptions& options,
             const std::string& name)
        : held(&budget), digest(held) {
      if (!options.raw && options.text.mode() != members::TextMode::kOff)
        text.emplace(digest, options.text.settings(), name);
    }
    bytes::Sink& sink() { return text ? static_cast<bytes::Sink&>(*text) : digest; }
    bytes::Error finish() { return text ? text->finish() : 0; }
  };

  // A compressed file expanded (as it is with --raw), decoded once; false
  // when it holds a library (nothing told).
  bool export_compressed(const Input& in, platform::File& file) {
    int64_t at = 0;
    if (platform::Error e = tool_.files.seek(file.handle(), 0, platform::Whence::kStart, at)) {
      tool_.problem(in.path, "cannot read: " + platform::reason(e));
      ++counts_.failed;
      return true;
    }
    platform::FileInfo info;
    uint64_t size = tool_.files.info(file.handle(), info) == 0 ? info.size : 0;
    platform::FileSource source(tool_.files, file.handle());
    // The name (for the text rule) is the header's: read it first.
    uint8_t head[decode::kHeaderBytesMax];
    size_t got = 0;
    decode::Header header;
    std::string detail;
    if (platform::read_fully(tool_.files, file.handle(), head, sizeof head, got) != 0 ||
        decode::read_header(head, got, header, detail) == decode::Outcome::kNotCompressed)
      header = decode::Header();
    members::OutputName name = members::expanded_file_name(header, in.path);
    tool_.files.seek(file.handle(), 0, platform::Whence::kStart, at);
    Expanded out(budget_, options_, name.file);
    LookingSink look(out.sink());
    decode::Result r = decode::decode(source, size, look);
    if (r.outcome == decode::Outcome::kReadFailed) {
      tool_.problem(in.path, "cannot read: " + platform::reason(r.error));
      ++counts_.failed;
      return true;
    }
    std::string problem = members::decode_problem(r);
    if (!problem.empty()) {
      tool_.problem(in.path, problem + "; not expanded");
      ++counts_.damaged;
      return true;
    }
    {
      platform::MemoryFileOps memory;
      memory.add(in.path, look.first);
      core::Library lib(memory, tool_.clock);
      core::OpenResult opened = core::open_library(lib, in.path, core::Access::kReadOnly);
      if (opened.opened() || (opened.status == core::OpenStatus::kDirectoryCutShort &&
                              look.first.size() == LookingSink::kKept))
        return false;
    }
    deliver_compressed(in, r, out, name, file.handle(), tool_.files, file.handle());
    return true;
  }

  // A compressed file that holds no library, opened and decoded already
  // (one read from standard input or another stream).
  void export_standalone(const Input& in, members::OpenedInput& opened) {
    const decode::Result& r = opened.expansion();
    members::OutputName name = members::expanded_file_name(r.header, in.path);
    Expanded out(budget_, options_, name.file);
    if (!options_.raw && opened.pass_standalone(out.sink()) != 0) return;  // stopping
    deliver_compressed(in, r, out, name, opened.file_handle(), opened.input_files(),
                       opened.input_handle());
  }

  // A compressed file's bytes to the writer: as `out` holds them
  // expanded, or with --raw as stored (read again from `stored` in
  // `files`). `dated`: the file as it is open in the tool's files, whose
  // date an undated one takes.
  void deliver_compressed(const Input& in, const decode::Result& r, Expanded& out,
                          const members::OutputName& name, platform::Handle dated,
                          platform::FileOps& files, platform::Handle stored) {
    if (out.finish() != 0) return;  // stopping
    members::Dates dates(options_.dates, tool_.files, dated, tool_.clock);
    std::optional<members::LocalTime> when = dates.date_for(members::compressed_time(r), in.path);
    tell_dates(tool_, in.path, dates);
    // The name the plan gave it when another input's folder holds the one
    // it asks for; else that one, uncut (the writer cuts it, and says so).
    std::string file_name = options_.raw ? core::safe_file_name(members::last_part(in.path))
                                         : name.file;
    if (in.renamed && !in.folder) file_name = in.top;
    if (options_.raw) {
      out.held.clear();
      DigestSink copied(out.held);
      if (!rewind_and_copy(in.path, files, stored, copied)) return;
      deliver(place_of(in), cased(file_name), std::move(out.held), copied.digest, when, in.path,
              "");
      return;
    }
    std::string why = name.why;
    if (in.renamed) why.clear();  // its note is the plan's
    deliver(place_of(in), cased(file_name), std::move(out.held), out.digest.digest, when,
            in.path, why);
  }

  bool rewind_and_copy(const std::string& path, platform::FileOps& files, platform::Handle h,
                       bytes::Sink& sink) {
    int64_t at = 0;
    platform::Error e = files.seek(h, 0, platform::Whence::kStart, at);
    uint8_t buffer[16384];
    while (e == 0) {
      size_t got = 0;
      e = files.read(h, buffer, sizeof buffer, got);
      if (e != 0 || got == 0) break;
      if (sink.write(buffer, got) != 0) return false;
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

  // A library's members: written into the tree here when the library has
  // a folder of its own there, through a writer of this library's own,
  // as extract writes them; else handed to the run's writer, one piece
  // each.
  void export_library(const Input& in, members::OpenedInput& opened, const std::string& folder,
                      bool own_folder) {
    core::Library& lib = opened.lib();
    OverlapCheck overlap(lib, options_.overlapping);
    members::Dates dates(options_.dates, tool_.files, opened.file_handle(), tool_.clock);
    std::optional<members::DiskWriter> writer;
    if (tree_ != nullptr && own_folder) {
      writer.emplace(tool_.files, tree_->out, tree_->policy);
      writer->reading(opened.file_handle());
      writer->reading_all(*tree_->inputs);
    }
    members::WriteCounts& counts = writer ? writer->counts() : counts_;
    std::vector<int> slots = select_members(tool_, in.path, lib, {});
    for (size_t k = 0; k < slots.size(); ++k) {
      const int slot = slots[k];
      const size_t rest = slots.size() - k - 1;
      if (stopping()) break;
      if (!overlap.may_write(tool_, in.path, slot)) {
        ++counts.refused;
        continue;
      }
      members::MemberData data(lib, slot);
      bool expand = false;
      Begun begun = begin_member(in.path, lib, data, expand);
      if (begun == Begun::kStop) {
        counts.not_reached += rest;
        break;
      }
      if (begun == Begun::kNext) {
        ++counts.damaged;
        continue;
      }
      const members::OutputName name = members::member_output_name(
          data.entry(), expand ? &data.header() : nullptr, options_.lower);
      const std::string member = members::member_name(lib.directory[slot]);
      const std::string who = in.path + ": " + member;
      auto produce = [&](bytes::Sink& sink) {
        return pass_member(in, lib, data, expand, name.file, member, dates, sink);
      };
      using Verdict = members::Produced::Verdict;
      if (writer) {
        members::Target target;
        target.folder = folder;
        target.name = name.file;
        target.source = who;
        members::Written w = writer->write(target, produce);
        if (w.outcome == members::Written::Outcome::kStopped) {
          counts.not_reached += rest;
          break;
        }
        if (!tell_written(tool_, who, w, name.why, false)) {
          // Its folder takes no more: the rest of the library is not written.
          counts.failed += rest;
          break;
        }
        continue;
      }
      HeldBytes held(&budget_);
      DigestSink digest(held);
      members::Produced p = produce(digest);
      if (p.verdict == Verdict::kStop) {
        counts.not_reached += rest;
        break;
      }
      if (data.sink_failed()) break;  // stopping
      if (p.verdict == Verdict::kDrop) {
        ++counts.damaged;
        continue;
      }
      deliver(folder, cased(name.file), std::move(held), digest.digest, p.when, who, name.why);
    }
    if (writer) {
      finish_writing(tool_, *writer);
      counts_.add(writer->counts());
    }
    tell_dates(tool_, in.path, dates);
  }

  // A member's bytes through the text rule into `sink`, and what they came
  // to: kKeep with the date they get, kDrop for a damaged member (told),
  // kStop when the library cannot be read on (told). A sink that failed is
  // its owner's to tell.
  members::Produced pass_member(const Input& in, core::Library& lib, members::MemberData& data,
                                bool expand, const std::string& file, const std::string& member,
                                members::Dates& dates, bytes::Sink& sink) {
    members::Produced p;
    members::TextSink text(sink, options_.text.settings(), file);
    data.pass(text, expand);
    if (!data.read_ok()) {
      report_read_failure(tool_, in.path, data.read());
      p.verdict = members::Produced::Verdict::kStop;
      return p;
    }
    if (data.sink_failed() || text.finish() != 0) return p;
    if (tell_not_written(tool_, in.path, lib, data)) {
      p.verdict = members::Produced::Verdict::kDrop;
      return p;
    }
    p.when = dates.date_for(members::member_time(data), member);
    return p;
  }

  const std::string& place_of(const Input& in) const { return plan_.places[in.place]; }

  const ExportOptions& options_;
  const Plan& plan_;
  members::MemoryBudget& budget_;
  const DirectTree* tree_;
  bool zip_;
  BufferConsole console_;
  std::vector<std::string> records_;
  Tool tool_;
  Out* out_ = nullptr;
  members::WriteCounts counts_;
};

// ---------------------------------------------------------------------
// The writers: one archive, or files in a tree.

class Writer {
 public:
  virtual ~Writer() = default;
  // false: nothing more can be written (told). A piece left out is told
  // and counted.
  virtual bool add(Piece& piece) = 0;
  // What became of the pieces.
  virtual const members::WriteCounts& counts() const = 0;
};

// The last moment a zip's extended timestamp (32 bits, unsigned) holds.
constexpr int64_t kLastZipTime = 0xFFFFFFFFll;

// The names an archive holds, kept small (a digest of each name, and of a
// file the digest of its bytes and its source's name): about 60 bytes an
// entry besides the source's name. An entry takes its name by the scheme
// of the files on disk (members/claims.h): the name it asks for, else the
// first of its numbered forms that is free, each cut to what a file name
// holds; one whose bytes are those of an entry of the name is not stored
// again.
class ArchiveNames {
 public:
  explicit ArchiveNames(bool keep_both) : keep_both_(keep_both) {}

  // What becomes of an entry asking for FOLDER/FILE with bytes of
  // `digest`: kWritten, `path` the name it takes (`numbered`, `cut`);
  // kIdentical, `path` the entry that holds those bytes; kRefused,
  // kTakenInRun (--no-keep-both), `where` the name taken. `refusal` says
  // why else it cannot be stored ("" when it can): a folder of that name,
  // or a file of the name of its folder, `where` the name.
  members::Written claim(const std::string& folder, const std::string& file,
                         const Digest& digest, std::string& refusal) const {
    using Outcome = members::Written::Outcome;
    members::Written w;
    w.wanted = path_in(folder, file);
    refusal.clear();
    for (size_t cut = w.wanted.find('/'); cut != std::string::npos;
         cut = w.wanted.find('/', cut + 1)) {
      auto up = names_.find(name_digest(w.wanted.substr(0, cut)));
      if (up != names_.end() && !up->second.folder) {
        refusal = "a file of the name of its folder is in the archive; not written";
        w.outcome = Outcome::kRefused;
        w.where = w.wanted;
        return w;
      }
    }
    for (int n = 0;; ++n) {
      bool cut = false;
      const std::string name =
          path_in(folder, members::candidate_name(file, n, members::kLongestFileName, cut));
      auto it = names_.find(name_digest(name));
      if (it == names_.end()) {
        w.outcome = Outcome::kWritten;
        w.path = name;
        w.numbered = n > 0;
        w.cut = cut;
        return w;
      }
      if (it->second.folder) {
        if (n > 0) continue;
        refusal = "a folder of that name is in the archive; not written";
        w.outcome = Outcome::kRefused;
        w.where = name;
        return w;
      }
      if (it->second.digest == digest) {
        w.outcome = Outcome::kIdentical;
        w.path = name;
        w.earlier = source_of(it->second);
        return w;
      }
      if (!keep_both_) {
        w.outcome = Outcome::kRefused;
        w.why = members::Written::Why::kTakenInRun;
        w.where = name;
        w.earlier = source_of(it->second);
        return w;
      }
    }
  }
  void record(const std::string& name, const std::string& source, const Digest& digest) {
    names_[name_digest(name)] = Held{digest, uint32_t(sources_.size()), false};
    sources_ += source;
    sources_ += '\0';
    for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
      names_.emplace(name_digest(name.substr(0, cut)), Held{Digest(), 0, true});
  }

 private:
  struct Held {
    Digest digest;
    uint32_t source;
    bool folder;
  };
  std::string source_of(const Held& held) const {
    return std::string(sources_.c_str() + held.source);
  }
  bool keep_both_;
  std::unordered_map<uint64_t, Held> names_;
  std::string sources_;  // every source's name, each ended by a 0 byte
};

// The file an archive goes into, as the writer makes it
// (DiskWriter::write_file): the sink into it, and its handle for the
// bytes a zip writes again.
struct ArchiveFile {
  platform::FileOps& files;
  platform::Handle handle;
  bytes::Sink& sink;
};

class ArchiveSide : public Writer, private ArchiveOutput {
 public:
  // Into `file`, or standard output for nullptr; `out` as messages name it.
  ArchiveSide(Tool& tool, const std::string& out, const ExportFormat& format, bool keep_both,
              const ArchiveFile* file)
      : tool_(tool), out_(out), file_(file), format_(format), names_(keep_both) {}
  ~ArchiveSide() override { writer_.reset(); }  // a run cut short: nothing more goes out

  // `threads`: what the encoder may have.
  bool start(unsigned threads) {
    std::string why;
    writer_ = format_.container == Container::kZip
                  ? open_zip_archive(*this, why)
                  : open_stream_archive(format_, threads, *this, why);
    if (!writer_) {
      if (!why.empty() && !write_failed_) {
        tool_.problem(file_ == nullptr ? "standard output" : out_,
                      "cannot write a " + std::string(format_.name) + " archive: " + why);
        told_ = true;
      }
      return told_failure();
    }
    return !write_failed_ || told_failure();
  }

  bool add(Piece& piece) override {
    using Outcome = members::Written::Outcome;
    const bool zip = format_.container == Container::kZip;
    const std::string folder = zip ? utf8_name(piece.folder) : piece.folder;
    const std::string file = zip ? utf8_name(piece.name) : piece.name;
    std::string refusal;
    members::Written w = names_.claim(folder, file, piece.digest, refusal);
    if (!refusal.empty()) {
      tool_.problem(file_ == nullptr ? w.where : out_ + ": " + w.where, refusal);
      ++counts_.refused;
      return true;
    }
    if (w.outcome != Outcome::kWritten) {
      if (w.outcome == Outcome::kIdentical) w.path = where(w.path);
      counts_.add(w);
      tell_written(tool_, piece.who, w, "", false);
      return true;
    }
    const std::string asked = path_in(piece.folder, piece.name);
    if (w.wanted != asked)
      tool_.note(where(members::escaped(asked)),
                 "stored as " + w.wanted + " (a zip's names are UTF-8, and this one's is not)");
    ArchiveEntry e;
    e.name = w.path;
    int64_t seconds = 0;
    platform::DosStamp stamp = platform::kDosFirstMoment;
    if (piece.when) {
      seconds = platform::local_time_seconds(piece.when->date, piece.when->time);
      stamp = platform::held_dos_stamp(piece.when->date, piece.when->time);
    }
    if (seconds < 0) seconds = 0;
    if (zip && seconds > kLastZipTime) {
      tool_.note(piece.who.empty() ? where(w.path) : piece.who,
                 "its date lies past 2106-02-07, the last a zip holds; stored as that");
      seconds = kLastZipTime;
    }
    e.mtime = seconds;
    e.dos_stamp = (uint32_t(stamp.date) << 16) | stamp.time;
    e.data = piece.bytes.pieces();
    e.size = piece.bytes.size();
    e.deflated = &piece.deflated;
    if (!writer_->add(e) || write_failed_) return told_failure();
    names_.record(w.path, piece.who, piece.digest);
    w.bytes = piece.digest.size();
    counts_.add(w);
    w.path = where(w.path);
    tell_written(tool_, piece.who, w, piece.why, false);
    return true;
  }

  // The archive's closing bytes; false when it is not whole (told, but
  // for a failed write of the file, which its writer tells).
  bool finish() {
    if (!writer_->close() || write_failed_) return told_failure();
    writer_.reset();
    if (file_ == nullptr) {
      tool_.console.flush();
      return tool_.console.output_error() == 0;
    }
    return true;
  }

  const members::WriteCounts& counts() const override { return counts_; }

  std::string where(const std::string& name) const {
    return name + " in " + (file_ == nullptr ? "the archive" : out_);
  }

 private:
  bool put(const void* data, size_t length) override {
    if (write_failed_) return false;
    bool ok;
    if (file_ == nullptr) {
      tool_.console.write_out(static_cast<const char*>(data), length);
      ok = tool_.console.output_error() == 0;
    } else {
      ok = file_->sink.write(static_cast<const uint8_t*>(data), length) == 0;
      told_ = told_ || !ok;  // the file's writer tells it
    }
    if (!ok) write_failed_ = true;
    return ok;
  }
  bool can_patch() const override { return file_ != nullptr; }
  // Writes bytes again at `offset`, and goes back to the end.
  bool patch(uint64_t offset, const void* data, size_t length) override {
    if (write_failed_ || file_ == nullptr) return false;
    int64_t at = 0;
    platform::Error e = file_->files.seek(file_->handle, int64_t(offset), platform::Whence::kStart, at);
    if (e == 0 && file_->sink.write(static_cast<const uint8_t*>(data), length) != 0) {
      told_ = true;  // the file's writer tells it
      write_failed_ = true;
      return false;
    }
    if (e == 0) e = file_->files.seek(file_->handle, 0, platform::Whence::kEnd, at);
    if (e != 0) {
      tool_.problem(out_, "cannot write: " + platform::reason(e));
      told_ = true;
      write_failed_ = true;
    }
    return !write_failed_;
  }

  // Tells why the archive could not be written (a failed write of
  // standard output is told once, at the end of the run, and one of the
  // file by its writer); false.
  bool told_failure() {
    if (!write_failed_ && !told_)
      tool_.problem(file_ == nullptr ? "standard output" : out_,
                    "cannot write the archive: " + (writer_ ? writer_->error() : "unknown failure"));
    told_ = true;
    return false;
  }

  // The name with every byte that is no part of a UTF-8 character made
  // "_".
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

  Tool& tool_;
  std::string out_;
  const ArchiveFile* file_;
  const ExportFormat& format_;
  std::unique_ptr<ArchiveWriter> writer_;
  bool write_failed_ = false;
  bool told_ = false;
  ArchiveNames names_;
  members::WriteCounts counts_;
};

// The files of a tree that the writer of the run writes (the files of
// compressed files standing alone, and the members of a library that is
// not in a folder of its own), in the order of the inputs.
class TreeSide : public Writer {
 public:
  TreeSide(Tool& tool, std::string out, const members::WritePolicy& policy,
           const std::vector<platform::FileInfo>& inputs)
      : tool_(tool), writer_(tool.files, without_trailing_slashes(std::move(out)), policy) {
    writer_.reading_all(inputs);
  }

  // Makes OUT when it is not there.
  bool start() {
    members::Written failed;
    if (writer_.prepare(failed)) return true;
    tell_folder_problem(tool_, failed);
    return false;
  }

  bool add(Piece& piece) override {
    members::Target target;
    target.folder = piece.folder;
    target.name = piece.name;
    target.source = piece.who;
    members::Written w = writer_.write(target, [&piece](bytes::Sink& sink) {
      for (const auto& p : piece.bytes.pieces())
        if (sink.write(p.first, p.second) != 0) break;  // the writer tells it
      members::Produced made;
      made.when = piece.when;
      return made;
    });
    // A folder that takes nothing is told once, and the run goes on into
    // the others; a full disk, or OUT itself taking nothing, stops it.
    if (w.folder_failed && !failed_folders_.insert(w.where).second) return true;
    if (tell_written(tool_, piece.who, w, piece.why, false)) return true;
    return !(w.error == ENOSPC || w.error == EDQUOT || w.where == writer_.out());
  }

  // The files that replace others put in place, and the folders on disk.
  void finish() { finish_writing(tool_, writer_); }

  const members::WriteCounts& counts() const override { return writer_.counts(); }
  const std::string& out() const { return writer_.out(); }

 private:
  static std::string without_trailing_slashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }

  Tool& tool_;
  members::DiskWriter writer_;
  std::set<std::string> failed_folders_;  // told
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

  void show(size_t done, uint64_t bytes, bool now = false) {
    auto at = std::chrono::steady_clock::now();
    if (!now && at - last_ < std::chrono::milliseconds(100)) return;
    last_ = at;
    double s = seconds();
    line_.show(done, ", " + megabytes(double(bytes)) + ", " +
                         megabytes(s > 0 ? double(bytes) / s : 0) + "/s");
  }
  void clear() { line_.clear(); }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  static std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
  }

 private:
  platform::Console& console_;
  Progress line_;
  std::chrono::steady_clock::time_point start_, last_;
};

void tell(Tool& tool, Piece& piece) {
  if (!piece.console.empty()) piece.console.play_back(tool.console);
  if (tool.record != nullptr)
    for (std::string& r : piece.records) tool.record->push_back(std::move(r));
  if (piece.status != kSuccess) tool.status = piece.status;
  tool.problems += piece.problems;
}

// Runs the inputs through the pool into the writer, what the workers
// counted added to `counts` (the writer counts its own); false when the
// run stopped short of the end.
bool write_all(Tool& tool, const ExportOptions& options, const Plan& plan, Writer& writer,
               ProgressConsole& progress, members::MemoryBudget& budget, unsigned jobs,
               const DirectTree* tree, bool zip, members::WriteCounts& counts) {
  members::OrderedPool<Piece> pool(jobs, members::system_threads(), &budget);
  auto work = [&](size_t i, members::OrderedPool<Piece>::Out& out) {
    try {
      Worker worker(tool, options, plan, budget, tree, zip);
      worker.run(plan.inputs[i], out);
    } catch (const std::bad_alloc&) {
      Piece failed;  // what the worker held is given back on the way here
      failed.out_of_memory = true;
      out.put(std::move(failed));
    }
  };
  bool out_of_memory = false;
  bool going = true;
  uint64_t bytes = 0;
  size_t done = 0;
  auto consume = [&](size_t i, Piece& piece) {
    if (piece.out_of_memory) {
      out_of_memory = true;
      return going = false;
    }
    tell(tool, piece);
    counts.add(piece.counts);
    bytes += piece.counts.bytes;
    if (piece.file && going) {
      going = writer.add(piece);
      bytes += piece.digest.size();
    }
    if (i + 1 > done) done = i;
    progress.show(done, bytes);
    return going;
  };
  pool.run(plan.inputs.size(), work, consume);
  progress.clear();
  if (out_of_memory) tool.status = tell_out_of_memory(tool);
  return going;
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

bool choose_format(Tool& tool, const ExportOptions& options, const ExportFormat*& format) {
  const ExportFormat* asked = nullptr;
  if (!options.format.empty()) asked = export_format_named(options.format);
  const std::string& out = options.out.empty() ? std::string(".") : options.out;
  if (out == "-") {
    if (asked == nullptr) {
      tool.problem("-o -: standard output takes an archive; say which with --format (" +
                   export_format_names() + ")");
      return false;
    }
    if (tool.output_terminal) {
      tool.problem("standard output is a terminal: no archive is written there "
                   "(redirect it, or give -o FILE)");
      return false;
    }
    format = asked;
    return true;
  }
  platform::FileInfo info;
  bool folder = out.back() == '/' ||
                (tool.files.info_by_name(out, info) == 0 && !info.regular);
  if (folder) {
    if (asked != nullptr) {
      tool.problem(out, "is a folder: --format is for archives");
      return false;
    }
    format = nullptr;
    return true;
  }
  const ExportFormat* named = export_format_of_path(out);
  if (asked != nullptr && named != nullptr && asked != named) {
    tool.problem(out, "its name says another format than --format " + options.format);
    return false;
  }
  if (asked == nullptr && named == nullptr) {
    tool.problem(out, "not a name of an archive lbr writes (" + export_format_endings() +
                          "; a folder ends in /)");
    return false;
  }
  format = asked != nullptr ? asked : named;
  return true;
}

// The folder `up` steps above the folder of the file at `path`.
std::string host_path(std::string path, size_t up) {
  path = platform::folder_of(path);
  for (size_t i = 0; i < up; ++i) path = platform::folder_of(path);
  return path;
}

// The plan: each input's place and top name, given out in order; every
// host folder whose name had to be made safe told once. The walk's items
// are taken over (moved) as they are planned.
Plan plan(Tool& tool, const ExportOptions& options, members::Walk& walk) {
  Plan out;
  out.places.push_back("");
  out.inputs.reserve(walk.items.size());
  TopNames names;
  std::map<std::string, uint32_t> places;  // host folders -> place, made once each
  for (members::WalkItem& item : walk.items) {
    Input in;
    in.kind = item.kind;
    std::string host;
    for (size_t k = 0; k < item.folders.size(); ++k) {
      const std::string& part = item.folders[k];
      if (k == 0 && part.empty()) continue;
      host = path_in(host, part);
      auto it = places.find(host);
      if (it == places.end()) {
        bool changed = false;
        std::string safe = members::host_name_part(part, changed);
        std::string place = path_in(out.places[in.place], safe);
        if (changed)
          tool.note(host_path(item.path, item.folders.size() - 1 - k),
                    "a folder whose name is written as " + place +
                        " (a name in a path is UTF-8, with no control byte, \"\\\", \".\" "
                        "or \"..\")");
        out.places.push_back(place);
        it = places.emplace(host, uint32_t(out.places.size() - 1)).first;
      }
      in.place = it->second;
    }
    item.folders = std::vector<std::string>();
    in.path = std::move(item.path);
    const std::string& place = out.places[in.place];
    uint32_t self = uint32_t(out.inputs.size());
    bool library = in.kind == members::InputKind::kLibrary ||
                   in.kind == members::InputKind::kCompressedLibrary ||
                   in.kind == members::InputKind::kOther ||
                   in.kind == members::InputKind::kStream;
    if (library) {
      std::string folder = members::library_folder(in.path);
      in.folder = true;
      int64_t holder = -1;
      in.top = names.take(place, folder, self, holder);
      if (holder >= 0) {
        in.renamed = true;
        tool.note(in.path, "its members go into " + path_in(place, in.top) + "/ (" +
                               path_in(place, folder) + "/ is " +
                               out.inputs[size_t(holder)].path + "'s)");
      }
    } else if (in.kind == members::InputKind::kCompressedFile) {
      std::string name;
      if (options.raw) {
        name = core::safe_file_name(members::last_part(in.path));
      } else {
        platform::File file(tool.files);
        uint8_t head[decode::kHeaderBytesMax];
        size_t got = 0;
        decode::Header header;
        std::string detail;
        if (platform::open_locked(tool.files, in.path, platform::OpenMode::kRead,
                                  platform::LockMode::kShared, file) == 0 &&
            platform::read_fully(tool.files, file.handle(), head, sizeof head, got) == 0 &&
            decode::read_header(head, got, header, detail) != decode::Outcome::kNotCompressed)
          name = members::original_output_name(header).file;
        if (name.empty()) name = core::safe_file_name(members::last_part(in.path)) + ".out";
      }
      if (options.lower) name = members::lower_case(name);
      name = members::fitted_name(name);
      int64_t holder = -1;
      std::string top = names.take(place, name, self, holder);
      // Two files of one name: the second is the writer's to number (or
      // to write once, when it holds the same bytes); a file whose name is
      // a library's folder takes the numbered name here.
      in.top = name;
      if (holder >= 0 && out.inputs[size_t(holder)].folder) {
        in.top = top;
        in.renamed = true;
        tool.note(in.path, "written as " + path_in(place, top) + " (" + path_in(place, name) +
                               "/ is " + out.inputs[size_t(holder)].path + "'s folder)");
      }
    }
    out.inputs.push_back(std::move(in));
  }
  walk.items = std::vector<members::WalkItem>();
  return out;
}

// The closing line on standard error: always on a terminal or with -v
// (then with the bytes and the time), else when anything was left out,
// renamed or written once, in the words of every writing command's total.
void tell_totals(Tool& tool, const ExportOptions& options, const std::vector<Input>& inputs,
                 const members::Walk& walk, const members::WriteCounts& counts,
                 double seconds) {
  bool always = options.verbose || tool.terminal;
  if (!always && !counts.anything_to_tell() && walk.links == 0) return;
  size_t libraries = 0, files = 0;
  for (const Input& in : inputs) (in.folder ? libraries : files) += 1;
  auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string line = "lbr: export: ";
  if (libraries != 0 || files == 0) line += count(libraries, "library", "libraries");
  if (libraries != 0 && files != 0) line += " and ";
  if (files != 0) line += count(files, "compressed file", "compressed files");
  line += ": " + total_text(counts);
  if (walk.links != 0)
    line += ", " + count(walk.links, "symbolic link", "symbolic links") + " not followed";
  if (always) {
    char time[32];
    std::snprintf(time, sizeof time, " in %.1f s", seconds);
    line += "; " + (counts.bytes < 1000000 ? count(size_t(counts.bytes), "byte", "bytes")
                                           : ProgressConsole::megabytes(double(counts.bytes))) +
            time;
  }
  line += "\n";
  tool.console.write_error(line.data(), line.size());
}

// What an archive that did not come out whole counts: none of its entries
// written.
members::WriteCounts none_written(members::WriteCounts c) {
  c.failed += c.written + c.identical;
  c.written = c.renamed = c.identical = 0;
  c.bytes = 0;
  return c;
}

// The archive into OUT, a file made beside it by the writer every command
// writes with and put in place only when whole: refused when it is there
// (unless -f), when it is no file, or when it is one of the inputs.
void write_archive_file(Tool& shown, const ExportOptions& options, const Plan& planned,
                        const members::Walk& walk, const ExportFormat& format, unsigned threads,
                        ProgressConsole& progress, members::MemoryBudget& budget, unsigned jobs,
                        members::WriteCounts& counts) {
  members::WritePolicy policy;
  policy.existing = options.force ? members::Existing::kReplace : members::Existing::kRefuse;
  policy.identical_once = false;
  const std::string& out = options.out;
  // The folder as the user gave it, so that OUT is named as given; it must
  // be there, as tar's and zip's must.
  members::DiskWriter writer(shown.files,
                             out.find('/') == std::string::npos ? "" : platform::folder_of(out),
                             policy);
  writer.reading_all(walk.files);
  members::Written failed;
  if (!writer.prepare(failed, false)) {
    tell_folder_problem(shown, failed);
    return;
  }
  members::Target target;
  target.name = members::last_part(out);
  target.source = out;
  members::WriteCounts entries;
  members::Written w = writer.write_file(target, [&](bytes::Sink& sink, platform::Handle h) {
    ArchiveFile file{shown.files, h, sink};
    ArchiveSide archive(shown, out, format, !options.no_keep_both, &file);
    bool whole = archive.start(threads) &&
                 write_all(shown, options, planned, archive, progress, budget, jobs, nullptr,
                           format.container == Container::kZip, counts) &&
                 archive.finish();
    entries = archive.counts();
    members::Produced p;
    if (!whole) p.verdict = members::Produced::Verdict::kDrop;
    return p;
  });
  tell_written(shown, out, w, "", false);
  const bool in_place = finish_writing(shown, writer) && w.written();
  counts.add(in_place ? entries : none_written(entries));
}

void export_all(Tool& tool, ExportOptions options) {
  const ExportFormat* format = nullptr;
  if (!choose_format(tool, options, format) ||
      !date_rule(tool, options.date_fallback, options.dates)) {
    tool.status = kUsage;
    return;
  }
  if (format != nullptr && (options.existing.skip || options.existing.update)) {
    tool.problem(options.out == "-" ? "-o -" : options.out,
                 "is an archive, made whole: --skip-existing and -u are for a tree");
    tool.status = kUsage;
    return;
  }
  if (options.out.empty()) options.out = ".";
  members::Walk walk = members::walk_inputs(tool.files, tool.clock, options.inputs,
                                            options.recursive);
  for (const members::WalkItem& item : walk.items)
    if (item.kind == members::InputKind::kFolder)
      tool.problem(item.path, "is a folder (-r exports what is below it)");
  if (tool.problems != 0) return;  // an input named wrong: nothing is begun
  tool.tell(walk.problems);  // folders that cannot be read: the rest goes on
  if (options.out != "-" && !walk.folders_read.empty()) {
    // Where the output lands: OUT itself, and each folder named below it.
    std::vector<std::string> places;
    places.push_back(format == nullptr ? existing_folder_of(tool, options.out)
                                       : platform::folder_of(options.out));
    if (format == nullptr)
      for (const std::string& argument : options.inputs) {
        std::string kept = members::kept_folder_name(argument);
        if (!kept.empty()) places.push_back(existing_folder_of(tool, path_in(options.out, kept)));
      }
    for (const std::string& place : places)
      for (const platform::FileInfo& folder : walk.folders_read)
        if (lies_in(tool, place, folder)) {
          tool.problem(format == nullptr && place != places[0] ? place : options.out,
                       "would be written inside a folder that -r reads; write it elsewhere");
          return;
        }
  }
  Plan planned = plan(tool, options, walk);
  ProgressConsole progress(tool, planned.inputs.size());
  Tool shown{tool.files, progress, tool.clock};
  shown.record = tool.record;
  shown.terminal = tool.terminal;
  members::MemoryBudget budget(kExportBudget);
  unsigned jobs = members::pool_jobs(options.jobs, planned.inputs.size());
  members::WriteCounts counts;
  if (format == nullptr) {
    const members::WritePolicy policy = tree_policy(options);
    TreeSide writer(shown, options.out, policy, walk.files);
    if (writer.start()) {
      DirectTree tree{writer.out(), &walk.files, policy};
      write_all(shown, options, planned, writer, progress, budget, jobs, &tree, false, counts);
      writer.finish();  // those of a run cut short too
      counts.add(writer.counts());
    }
  } else {
    // The encoder's threads: those its part of the budget holds, when
    // that is two or more (else its single encoder, whose memory is the
    // process's own), never more than -j.
    unsigned threads = 1;
    if (format->bytes_per_thread != 0)
      threads = unsigned(std::min<uint64_t>(jobs, kEncoderBudget / format->bytes_per_thread));
    if (threads < 2) threads = 1;
    members::BudgetShare encoder(
        budget, threads >= 2 ? threads * format->bytes_per_thread : format->encoder_bytes);
    if (options.out == "-") {
      ArchiveSide writer(shown, options.out, *format, !options.no_keep_both, nullptr);
      bool whole = writer.start(threads) &&
                   write_all(shown, options, planned, writer, progress, budget, jobs, nullptr,
                             format->container == Container::kZip, counts) &&
                   writer.finish();
      counts.add(whole ? writer.counts() : none_written(writer.counts()));
    } else {
      write_archive_file(shown, options, planned, walk, *format, threads, progress, budget, jobs,
                         counts);
    }
  }
  if (shown.status != kSuccess) tool.status = shown.status;
  tool.problems += shown.problems;
  tell_totals(tool, options, planned.inputs, walk, counts, progress.seconds());
}

}  // namespace

void add_export_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd = &command;
  std::string endings;
  for (const std::string& n : export_format_choices()) endings += (endings.empty() ? "." : ", .") + n;
  cmd->add_option("-o", options->out,
                  "The archive (" + endings + "), a folder (an existing one, or a name ending "
                  "in /), or - for standard output (default: the current folder)")
      ->type_name("OUT");
  cmd->add_option("--format", options->format, "The archive's format, for -o -")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(export_format_choices()));
  CLI::Option* raw = cmd->add_flag(
      "--raw", options->raw, "The stored bytes under the stored names, nothing expanded");
  cmd->add_flag("-L", options->lower, "Write the names from the libraries in lower case");
  add_text_option(*cmd, options->text);
  raw->excludes("-a")->excludes("--text");
  cmd->add_flag("-r", options->recursive,
                "Folders: every library and compressed file below them, the folders "
                "kept in the paths (symbolic links below them not followed)");
  cmd->add_flag("-f", options->force, "Replace OUT, or files in the tree, that are there");
  add_existing_options(*cmd, options->existing);
  add_date_fallback_option(*cmd, options->date_fallback);
  CLI::Option* keep = cmd->add_flag(
      "-k,--keep-both", options->keep_both,
      "A file in the tree whose name is taken by a file there is written under a numbered "
      "name: NAME~1.EXT (two outputs of one run that want one name are both kept by default)");
  cmd->add_flag("--no-keep-both", options->no_keep_both,
                "Of two outputs of this run that want one name, the second is left out")
      ->excludes(keep);
  add_overlapping_option(*cmd, options->overlapping);
  cmd->add_flag("-v", options->verbose, "The closing line of totals even when nothing is missing");
  cmd->add_option("-j", options->jobs,
                  "Decode N inputs at once (default: one per core; at most " +
                      std::to_string(members::kJobsMax) + ")")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  cmd->add_option("LIBRARY_OR_FILE", options->inputs,
                  "Libraries, compressed files, and with -r folders")
      ->required()
      ->check(standard_input_check(*cmd));
  cmd->callback([&tool, options] { export_all(tool, *options); });
}

}  // namespace lbr_tool
