/*
 * Opens a path as a library, whether it is a plain file, a stream or a compressed file. open_input
 * runs one Opening: take_input first reads a stream into memory, then the core tries the bytes as
 * a library. When the core refuses them, the leading bytes decide between a reported problem and a
 * compressed file, which is decoded into memory within a budget and tried as a library again. The
 * OpenedInput owns each layer, and a later layer refers to earlier ones, so they are built in that
 * order and torn down in reverse. What goes wrong is told through the Report, with false returned.
 */
#include "members/open.h"

#include <algorithm>
#include <cerrno>

#include "core/layout.h"
#include "members/facts.h"
#include "members/methods.h"
#include "members/naming.h"
#include "members/open_lookalike.h"
#include "platform/file_bytes.h"
#include "platform/stream_input.h"

namespace members {

std::string input_name(const std::string& path) {
  return path == platform::kStandardInput ? "standard input" : path;
}

bytes::Error OpenedInput::pass_standalone(bytes::Sink& sink) const {
  // Without decoded bytes nothing is written and this still returns 0.
  if (decoded_ == nullptr) return 0;
  platform::File f(*decoded_);
  if (platform::Error e = platform::open_locked(*decoded_, path_, platform::OpenMode::kRead,
                                                platform::LockMode::kShared, f))
    return e;
  uint8_t buffer[8192];
  for (;;) {
    size_t got = 0;
    if (platform::Error e = decoded_->read(f.handle(), buffer, sizeof buffer, got)) return e;
    // A read of 0 bytes is the end; an error from the read or from the sink ends the copy at once
    // and is passed on.
    if (got == 0) return 0;
    if (bytes::Error e = sink.write(buffer, got)) return e;
  }
}

platform::Handle OpenedInput::file_handle() const { return input_.on_disk(input_handle()); }

platform::FileOps& OpenedInput::input_files() const { return input_.files(); }

platform::Handle OpenedInput::input_handle() const {
  // file_ has to be asked first: for a compressed input lib_ is open on the decoded bytes in
  // memory, and its handle means nothing among the input's own files. For a plain library file_ is
  // null and lib_ holds the handle.
  if (file_ != nullptr) return file_->handle();
  return lib_ != nullptr ? lib_->handle() : platform::kNoHandle;
}

void OpenedInput::reset() {
  // Each before the files it is open in.
  lib_.reset();
  decoded_.reset();
  // Released after the decoded bytes are gone, so that the budget does not offer room that is
  // still occupied.
  share_.release();
  file_.reset();
  input_.reset();
  expansion_ = decode::Result{};
  found_ = decode::Result{};
  form_ = InputForm::kLibrary;
  file_size_ = 0;
}

Problem directory_crc_problem(const std::string& where, const core::Library& lib) {
  // The CRC is computed over a copy, so the library's own directory stays as it was read. The
  // stored CRC is the one in entry 0, the directory's own entry.
  core::Directory directory = lib.directory;
  return Problem{ProblemKind::kDirectoryCrc, where, "", 0,
                 "directory CRC does not match (stored " + hex_word(lib.directory[0].crc) +
                     ", computed " +
                     hex_word(core::directory_crc(directory, lib.entry_count)) +
                     "): its entries may be damaged"};
}

namespace {

std::string bytes_text(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Why a stream is never opened to be changed.
std::string stream_not_changed(const std::string& path) {
  return path == platform::kStandardInput
             ? "cannot be changed: a library is changed only in a file"
             : "is a pipe or a device, not a file: a library is changed only in a file";
}

// What the leading bytes of the file say, read under a shared lock.
struct Leading {
  platform::Error error = 0;
  uint64_t size = 0;
  std::vector<uint8_t> head;
  decode::Method method = decode::Method::kNone;
  bool stream = false;  // read from a stream into memory
};

// On success `file` stays open on the path, since from_refusal goes on to decode through the same
// handle.
Leading look_at(platform::FileOps& files, const std::string& path, platform::File& file) {
  Leading l;
  l.error = platform::open_locked(files, path, platform::OpenMode::kRead,
                                  platform::LockMode::kShared, file);
  if (l.error != 0) return l;
  platform::FileInfo info;
  if (files.info(file.handle(), info) == 0) l.size = info.size;
  // At least 2 bytes are asked for even when the size is 0, which is also what a failed info call
  // leaves. The buffer is then cut to what was read, so an empty file gives an empty head.
  l.head.resize(size_t(std::min<uint64_t>(kLookalikeBytes, std::max<uint64_t>(l.size, 2))));
  size_t got = 0;
  l.error = platform::read_fully(files, file.handle(), l.head.data(), l.head.size(), got);
  l.head.resize(got);
  if (l.error == 0) l.method = decode::detect(l.head.data(), l.head.size());
  return l;
}

// Why the core refused a file that is no compressed file, in the user's
// words.
Problem refusal(const std::string& where, const core::OpenResult& r, const core::Library& lib,
                const Leading& l) {
  auto not_library = [&](const std::string& why) {
    return Problem{ProblemKind::kNotALibrary, where, "", 0, "not a library: " + why};
  };
  std::string looks =
      l.size < core::kEntrySize ? "" : looks_like(l.head.data(), l.head.size(), l.size);
  switch (r.status) {
    case core::OpenStatus::kMissing:  // there, but empty
      return not_library(l.stream ? "the input is empty" : "the file is empty");
    case core::OpenStatus::kDirectoryTooLong:
      if (!looks.empty()) return not_library(looks);
      return not_library("its first entry claims " + std::to_string(lib.directory[0].length) +
                         " directory sectors (at most 64)");
    case core::OpenStatus::kNotALibrary:
      // The size comes first, because a file shorter than one entry is fully explained by that;
      // only then is a likeness to another format preferred to the general words.
      if (l.size < core::kEntrySize)
        return not_library("the file holds " + bytes_text(l.size) +
                           ", less than one directory entry");
      if (!looks.empty()) return not_library(looks);
      return not_library("its first entry describes no directory");
    case core::OpenStatus::kDirectoryCutShort:
      return Problem{ProblemKind::kDirectoryDamaged, where, "", 0,
                     "damaged library: the file ends inside its directory of " +
                         std::to_string(lib.directory[0].length) + " sectors (" +
                         bytes_text(l.size) + ")"};
    default: break;
  }
  return Problem{ProblemKind::kUnreadable, where, "", r.error, "cannot be opened"};
}

// Reports why the core refused the file at the path in `files`, unless
// it is a compressed file that a reader may decode: then `l` says what it
// is and `file` is open on it, and false is returned with nothing
// reported.
bool refused(platform::FileOps& files, const std::string& path, const std::string& where,
             const core::OpenResult& r, const core::Library& lib, core::Access access,
             platform::File& file, Leading& l, Report& report, bool stream = false) {
  // kMissing has two meanings, told apart by the error: with one there is no such file; without
  // one the file is there but empty, and goes on to look_at and refusal below.
  if (r.status == core::OpenStatus::kMissing && r.error != 0) {
    report.add(ProblemKind::kNoSuchFile, where, "",
               r.error == ENOTDIR ? "no such file (a part of the path is not a folder)"
                                  : "no such file",
               r.error);
    return true;
  }
  if (r.status == core::OpenStatus::kCannotOpen) {
    // ENXIO counts as a pipe or device only when the path's kind agrees; otherwise it is reported
    // as a plain failure to open.
    if (r.error == ENXIO && platform::input_kind(path) != platform::InputKind::kOther)
      report.add(ProblemKind::kNotAFile, where, "", stream_not_changed(path));
    else if (r.error == EISDIR)
      report.add(ProblemKind::kNotAFile, where, "", "is a folder, not a library", r.error);
    else
      report.add(ProblemKind::kUnreadable, where, "", "cannot open: " + platform::reason(r.error),
                 r.error);
    return true;
  }
  l = look_at(files, path, file);
  l.stream = stream;
  if (l.error != 0) {
    report.add(ProblemKind::kUnreadable, where, "", "cannot read: " + platform::reason(l.error),
               l.error);
    return true;
  }
  if (l.method == decode::Method::kNone) {
    report.add(refusal(where, r, lib, l));
    return true;
  }
  // Asked only once the method is known, so a file that is neither a library nor compressed gets
  // its own reason above, whatever access was wanted.
  if (access != core::Access::kReadOnly) {
    report.add(ProblemKind::kNotALibrary, where, "",
               std::string("a ") + method_adjective(l.method) +
                   " file, not a library: it cannot be changed; "
                   "lbr expand writes out what it holds");
    return true;
  }
  return false;
}

// Decoded bytes collected in memory within the budget: the room they
// take grows with them, each step asked for without waiting. A step that
// does not fit now refuses the piece, and out_of_room() tells it.
class BudgetedSink : public bytes::Sink {
 public:
  // Negative, so that it cannot be mistaken for an errno value, which is positive.
  static constexpr bytes::Error kNoRoom = -1;
  BudgetedSink(MemoryBudget& budget, uint64_t first) : share_(budget), first_(first) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    uint64_t need = uint64_t(bytes_.size()) + length;
    if (need > share_.bytes()) {
      // The room at least doubles, starting from first_. With 64 KiB held and 60 KiB filled, a
      // piece of 8 KiB needs 68 KiB, so 128 KiB is wanted and 64 KiB more is asked of the budget.
      uint64_t want = std::max(need, share_.bytes() == 0 ? first_ : share_.bytes() * 2);
      // Doubling stops at kOutputCap, but the result is never less than the piece needs.
      want = std::min(want, std::max(need, decode::kOutputCap));
      // The budget is asked before the vector grows. On refusal the bytes so far stay untouched
      // and the decoder is stopped by the error.
      if (!share_.try_grow(want - share_.bytes())) {
        out_of_room_ = true;
        return kNoRoom;
      }
      bytes_.reserve(size_t(want));
    }
    bytes_.insert(bytes_.end(), data, data + length);
    return 0;
  }
  bool out_of_room() const { return out_of_room_; }
  // The bytes, in a buffer of their size, and the share that holds them.
  std::vector<uint8_t> take(BudgetShare& share) {
    // shrink_to_fit is only a request, so the share is set to the capacity the vector really has
    // and not to its size.
    bytes_.shrink_to_fit();
    share_.shrink_to(bytes_.capacity());
    share = std::move(share_);
    return std::move(bytes_);
  }

 private:
  // Declared before bytes_ and so destroyed after it: the memory is freed before its share goes.
  BudgetShare share_;
  uint64_t first_;
  std::vector<uint8_t> bytes_;
  bool out_of_room_ = false;
};

// One pass of the decoder over the whole file; false when the file could
// not be read (reported).
bool decode_pass(platform::FileOps& files, platform::Handle h, const std::string& where,
                 uint64_t size, bytes::Sink& sink, decode::Result& result, Report& report) {
  int64_t at = 0;
  // Each pass starts by going back to the beginning, because look_at has already read the head
  // through this handle and decode_whole may run up to three passes.
  if (platform::Error e = files.seek(h, 0, platform::Whence::kStart, at)) {
    report.add(ProblemKind::kUnreadable, where, "", "cannot read: " + platform::reason(e), e);
    return false;
  }
  platform::FileSource source(files, h);
  result = decode::decode(source, size, sink);
  // Only a failed read is reported here. Other outcomes, a sink's refusal among them, return true
  // and are left in `result` for the caller to judge.
  if (result.outcome != decode::Outcome::kReadFailed) return true;
  report.add(ProblemKind::kUnreadable, where, "", "cannot read: " + platform::reason(result.error),
             result.error);
  return false;
}

// Decodes the compressed file open on `h` into memory: once, or, when the
// budget had no room for it to grow into, counted first and decoded again
// into a buffer of its size taken from the budget. False when it does not
// decode well or cannot be read (reported).
bool decode_whole(platform::FileOps& files, platform::Handle h, const std::string& where,
                  uint64_t size, MemoryBudget& budget, std::vector<uint8_t>& out,
                  BudgetShare& share, decode::Result& expansion, Report& report) {
  // The first step is twice the compressed size, but at least 64 KiB and at most kOutputCap:
  // 10,000 bytes ask for 65,536, and 100,000 bytes for 200,000, if the cap allows it.
  const uint64_t first =
      std::min<uint64_t>(decode::kOutputCap, std::max<uint64_t>(64 * 1024, 2 * size));
  {
    // The sink lives in this block only, so its partial bytes and its share are gone before the
    // full size is asked for below. Otherwise this call would sit on part of the budget while
    // asking for more.
    BudgetedSink sink(budget, first);
    if (!decode_pass(files, h, where, size, sink, expansion, report)) return false;
    // Tested before decode_problem, because a pass stopped for lack of room says nothing about
    // whether the file is good.
    if (!sink.out_of_room()) {
      std::string problem = decode_problem(expansion);
      if (!problem.empty()) {
        report.add(decode_problem_kind(expansion), where, "", problem);
        return false;
      }
      out = sink.take(share);
      return true;
    }
  }
  // This pass keeps no bytes. It finds the exact decoded size, and reports a file that decodes
  // badly before any of the budget is asked for it.
  bytes::CountingSink counted;
  if (!decode_pass(files, h, where, size, counted, expansion, report)) return false;
  std::string problem = decode_problem(expansion);
  if (!problem.empty()) {
    report.add(decode_problem_kind(expansion), where, "", problem);
    return false;
  }
  const uint64_t decoded = expansion.decoded_size;
  // The share is taken before the buffer is reserved, so the memory is accounted for before it is
  // in use.
  share = BudgetShare(budget, decoded);
  bytes::MemorySink sink(decoded);
  sink.bytes.reserve(size_t(decoded));
  if (!decode_pass(files, h, where, size, sink, expansion, report)) return false;
  // The counting pass was good, so a different outcome or size now means that the file's bytes
  // changed between the two passes.
  if (expansion.outcome != decode::Outcome::kGood || expansion.decoded_size != decoded) {
    report.add(ProblemKind::kChanged, where, "", "changed while it was being read");
    return false;
  }
  out = std::move(sink.bytes);
  return true;
}

uint64_t size_of(platform::FileOps& files, platform::Handle h) {
  platform::FileInfo info;
  return files.info(h, info) == 0 ? info.size : 0;
}

}  // namespace

bool take_input(platform::FileOps& files, const std::string& path, core::Access access,
                InputSource& out, Report& report) {
  out.reset();
  out.files_ = &files;
  const std::string where = input_name(path);
  platform::InputKind kind = platform::InputKind::kOther;
  platform::FileInfo info;
  // Standard input is always asked for its kind; another path only when it exists and is not a
  // regular file.
  if (path == platform::kStandardInput ||
      (files.info_by_name(path, info) == 0 && !info.regular))
    kind = platform::input_kind(path);
  // Not a stream: the later steps open the path in `files` itself. A path that could not be looked
  // up also passes here, and the core's open then tells why.
  if (kind == platform::InputKind::kOther) return true;
  // Refused before anything is read, so a pipe's bytes are not used up for a change that cannot be
  // made.
  if (access != core::Access::kReadOnly) {
    report.add(ProblemKind::kNotAFile, where, "", stream_not_changed(path));
    return false;
  }
  if (kind == platform::InputKind::kTerminal) {
    report.add(ProblemKind::kNotAFile, where, "",
               "is a terminal: a library is read from a file or a pipe");
    return false;
  }
  // The whole stream is taken into memory, since opening and decoding need to seek.
  // kLargestLibrary bounds it, and a longer stream is refused below.
  platform::StreamRead read = platform::read_stream(path, kLargestLibrary);
  if (read.error != 0) {
    report.add(ProblemKind::kUnreadable, where, "", "cannot read: " + platform::reason(read.error),
               read.error);
    return false;
  }
  if (read.larger) {
    report.add(ProblemKind::kTooLarge, where, "",
               "holds more than " + grouped(kLargestLibrary) +
                   " bytes, more than any library: not read further");
    return false;
  }
  out.stream_ = std::make_unique<platform::MemoryFileOps>();
  // Stored under the path it was asked for by, so the later steps open the same name in memory as
  // they would on disk.
  out.stream_->add(path, std::move(read.bytes));
  return true;
}

// The steps of one open_input, on the object it fills.
class Opening {
 public:
  Opening(const OpenPlace& place, const std::string& path, core::Access access,
          Standalone standalone, OpenedInput& out, Report& report)
      : place_(place),
        path_(path),
        where_(input_name(path)),
        access_(access),
        standalone_(standalone),
        out_(out),
        report_(report) {}

  bool run() {
    out_.reset();
    // reset() leaves path_ alone, so it is set here; pass_standalone later uses it to open the
    // decoded bytes.
    out_.path_ = path_;
    if (!take_input(place_.files, path_, access_, out_.input_, report_)) return false;
    platform::FileOps& files = out_.input_.files();
    core::OpenResult r;
    if (open_library(files, r)) return true;
    return from_refusal(files, r);
  }

 private:
  // Opens the path in `files` as a library; true when it opened (its
  // directory CRC reported when it does not match).
  bool open_library(platform::FileOps& files, core::OpenResult& r) {
    // lib_ is kept when the core refuses the file, because refusal() still reads the length in its
    // first directory entry.
    out_.lib_ = std::make_unique<core::Library>(files, place_.clock);
    r = core::open_library(*out_.lib_, path_, access_);
    if (!r.opened()) return false;
    out_.form_ = InputForm::kLibrary;
    out_.file_size_ = size_of(files, out_.lib_->handle());
    if (out_.lib_->directory_crc_mismatch) report_.add(directory_crc_problem(where_, *out_.lib_));
    return true;
  }

  // The core refused the file in `files`: a compressed file is decoded,
  // anything else reported.
  bool from_refusal(platform::FileOps& files, const core::OpenResult& r) {
    out_.file_ = std::make_unique<platform::File>(files);
    Leading l;
    bool told = refused(files, path_, where_, r, *out_.lib_, access_, *out_.file_, l, report_,
                        out_.input_.from_stream());
    out_.lib_.reset();  // never opened
    if (told) {
      out_.reset();
      return false;
    }
    out_.file_size_ = l.size;
    bool decoded = decode_library();
    // Copied before the reset below, which clears expansion_ and found_. A caller thus learns what
    // the compressed file was even when it could not be opened.
    decode::Result found = out_.expansion_;
    // Decoding may fail before it has filled in the header; the method detected from the leading
    // bytes then stands in.
    if (found.header.method == decode::Method::kNone) found.header.method = l.method;
    if (!decoded) out_.reset();
    out_.found_ = found;
    return decoded;
  }

  bool decode_library() {
    MemoryBudget& budget =
        place_.budget != nullptr ? *place_.budget : MemoryBudget::process();
    std::vector<uint8_t> bytes;
    if (!decode_whole(out_.input_files(), out_.file_->handle(), where_, out_.file_size_, budget,
                      bytes, out_.share_, out_.expansion_, report_))
      return false;
    // The decoded bytes become a file in memory under the same path, so the core opens them just
    // as it opens a file on disk.
    out_.decoded_ = std::make_unique<platform::MemoryFileOps>();
    out_.decoded_->add(path_, std::move(bytes));
    out_.lib_ = std::make_unique<core::Library>(*out_.decoded_, place_.clock);
    core::OpenResult r = core::open_library(*out_.lib_, path_, core::Access::kReadOnly);
    if (r.opened()) {
      out_.form_ = InputForm::kCompressedLibrary;
      if (out_.lib_->directory_crc_mismatch)
        report_.add(directory_crc_problem(where_, *out_.lib_));
      return true;
    }
    const std::string kind = method_adjective(out_.expansion_.header.method);
    // The decoded bytes do begin like a library, so this is damage and not a compressed file of
    // another kind. The words for it need only the decoded size, which is why the head is left
    // empty.
    if (r.status == core::OpenStatus::kDirectoryCutShort) {
      Leading decoded;
      decoded.size = out_.expansion_.decoded_size;
      Problem p = refusal(where_, r, *out_.lib_, decoded);
      p.words = "a " + kind + " library, " + p.words;
      report_.add(p);
      return false;
    }
    // Only the library goes. decoded_ stays, as pass_standalone reads from it when a compressed
    // file is accepted by itself.
    out_.lib_.reset();
    if (standalone_ == Standalone::kTaken) {
      out_.form_ = InputForm::kCompressedFile;
      return true;
    }
    // Where a compressed file by itself is not wanted, the decoded bytes are dropped as well:
    // from_refusal resets everything on false.
    report_.add(ProblemKind::kNotALibrary, where_, "",
                "not a library: a " + kind + " file holding " +
                    shown_original_name(out_.expansion_.header.name) +
                    " (lbr expand writes it out)");
    return false;
  }

  // References, not copies: the place, path, output and report must outlive this object, which
  // open_input ensures by using it within one expression.
  const OpenPlace& place_;
  const std::string& path_;
  const std::string where_;
  const core::Access access_;
  const Standalone standalone_;
  OpenedInput& out_;
  Report& report_;
};

// After false `out` holds no open library, but its found_ may still describe a compressed file.
bool open_input(const OpenPlace& place, const std::string& path, core::Access access,
                Standalone standalone, OpenedInput& out, Report& report) {
  return Opening(place, path, access, standalone, out, report).run();
}

// For a caller that has already tried to open the library itself: it reports in the same words as
// open_input but decodes nothing.
bool opened_problems(platform::FileOps& files, const std::string& path, core::Access access,
                     const core::OpenResult& r, const core::Library& lib, Report& report) {
  const std::string where = input_name(path);
  if (r.opened()) {
    if (lib.directory_crc_mismatch) report.add(directory_crc_problem(where, lib));
    return true;
  }
  platform::File file(files);
  Leading l;
  // refused() returns false only for a compressed file under read-only access, and reports nothing
  // then, so the reason is added here.
  if (!refused(files, path, where, r, lib, access, file, l, report))
    report.add(ProblemKind::kNotALibrary, where, "", "a compressed file, not a library");
  return false;
}

}  // namespace members
