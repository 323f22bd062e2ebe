#include "lbr_tool/open.h"

#include <cerrno>
#include <cstdio>

#include "core/layout.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/naming.h"
#include "platform/file_bytes.h"

namespace lbr_tool {
namespace {

std::string bytes_text(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// What the leading bytes of the file say, read under a shared lock.
struct Leading {
  platform::Error error = 0;
  uint64_t size = 0;
  decode::Method method = decode::Method::kNone;
};

Leading look_at(Tool& tool, const std::string& path, platform::File& file) {
  Leading l;
  l.error = platform::open_locked(tool.files, path, platform::OpenMode::kRead,
                                  platform::LockMode::kShared, file);
  if (l.error != 0) return l;
  platform::FileInfo info;
  if (tool.files.info(file.handle(), info) == 0) l.size = info.size;
  uint8_t head[2];
  size_t got = 0;
  l.error = platform::read_fully(tool.files, file.handle(), head, sizeof head, got);
  if (l.error == 0) l.method = decode::detect(head, got);
  return l;
}

// Why the core refused the file, in the user's words.
std::string refusal(const core::OpenResult& r, const core::Library& lib,
                    uint64_t size) {
  switch (r.status) {
    case core::OpenStatus::kMissing:  // there, but empty
      return "not a library: the file is empty";
    case core::OpenStatus::kDirectoryTooLong:
      return "not a library: its first entry claims " +
             std::to_string(lib.directory[0].length) +
             " directory sectors (at most 64)";
    case core::OpenStatus::kNotALibrary:
      if (size < core::kEntrySize)
        return "not a library: the file holds " + bytes_text(size) +
               ", less than one directory entry";
      return "not a library: its first entry describes no directory";
    case core::OpenStatus::kDirectoryCutShort:
      return "damaged library: the file ends inside its directory of " +
             std::to_string(lib.directory[0].length) + " sectors (" +
             bytes_text(size) + ")";
    default: break;
  }
  return "cannot be opened";
}

std::string missing(platform::Error e) {
  if (e == ENOTDIR) return "no such file (a part of the path is not a folder)";
  return "no such file";
}

std::string cannot_open(platform::Error e) {
  if (e == EISDIR) return "is a folder, not a library";
  return "cannot open: " + platform::reason(e);
}

// One pass of the decoder over the whole file; false when the file could
// not be read (told).
bool decode_pass(Tool& tool, const std::string& path, platform::File& file,
                 uint64_t size, bytes::Sink& sink, decode::Result& result) {
  int64_t at = 0;
  if (platform::Error e = tool.files.seek(file.handle(), 0, platform::Whence::kStart, at)) {
    tool.problem(path, "cannot read: " + platform::reason(e));
    return false;
  }
  platform::FileSource source(tool.files, file.handle());
  result = decode::decode(source, size, sink);
  if (result.outcome != decode::Outcome::kReadFailed) return true;
  tool.problem(path, "cannot read: " + platform::reason(result.error));
  return false;
}

// Decodes the compressed file open on `file` into memory and opens the
// library it holds from there: a first pass counts the bytes, the second
// puts them into a buffer of that size, taken from the run's budget.
// With `standalone` set, a file that holds no library leaves what it
// decoded to in `memory` under the path and `lib` empty, and true is
// returned.
bool open_decoded(Tool& tool, const std::string& path, platform::File& file,
                  uint64_t size, members::BudgetShare& share,
                  std::unique_ptr<platform::MemoryFileOps>& memory,
                  std::unique_ptr<core::Library>& lib, decode::Result& expansion,
                  bool standalone) {
  bytes::NullSink counted;
  if (!decode_pass(tool, path, file, size, counted, expansion)) return false;
  std::string problem = decode_problem(expansion);
  if (!problem.empty()) {
    tool.problem(path, problem);
    return false;
  }
  const uint64_t decoded = expansion.decoded_size;
  share = members::BudgetShare(tool.memory != nullptr ? *tool.memory : members::MemoryBudget::process(),
                      decoded);
  bytes::MemorySink sink(decoded);
  sink.bytes.reserve(size_t(decoded));
  if (!decode_pass(tool, path, file, size, sink, expansion)) return false;
  if (expansion.outcome != decode::Outcome::kGood || expansion.decoded_size != decoded) {
    tool.problem(path, "changed while it was being read");
    return false;
  }
  memory = std::make_unique<platform::MemoryFileOps>();
  memory->add(path, std::move(sink.bytes));
  lib = std::make_unique<core::Library>(*memory, tool.clock);
  core::OpenResult r = core::open_library(*lib, path, core::Access::kReadOnly);
  if (r.opened()) return true;
  if (standalone && r.status != core::OpenStatus::kDirectoryCutShort) {
    lib.reset();
    return true;
  }
  std::string kind = method_adjective(expansion.header.method);
  if (r.status == core::OpenStatus::kDirectoryCutShort) {
    tool.problem(path, "a " + kind + " library, " +
                           refusal(r, *lib, expansion.decoded_size));
  } else {
    tool.problem(path, "not a library: a " + kind + " file holding " +
                           shown_original_name(expansion.header.name) +
                           " (lbr expand writes it out)");
  }
  return false;
}

// Tells why the core refused the file at the path, unless it is a
// compressed file that a reader may decode: then `l` says what it is and
// `file` is open on it, and false is returned with nothing told.
bool told_refusal(Tool& tool, const std::string& path, const core::OpenResult& r,
                  const core::Library& lib, core::Access access,
                  platform::File& file, Leading& l) {
  if (r.status == core::OpenStatus::kMissing && r.error != 0) {
    tool.problem(path, missing(r.error));
    return true;
  }
  if (r.status == core::OpenStatus::kCannotOpen) {
    tool.problem(path, cannot_open(r.error));
    return true;
  }
  l = look_at(tool, path, file);
  if (l.error != 0) {
    tool.problem(path, "cannot read: " + platform::reason(l.error));
    return true;
  }
  if (l.method == decode::Method::kNone) {
    tool.problem(path, refusal(r, lib, l.size));
    return true;
  }
  if (access != core::Access::kReadOnly) {
    tool.problem(path, std::string("a ") + method_adjective(l.method) +
                           " file, not a library: it cannot be changed; "
                           "lbr expand writes out what it holds");
    return true;
  }
  return false;
}

}  // namespace

std::string directory_crc_problem(const core::Library& lib) {
  core::Directory directory = lib.directory;
  return "directory CRC does not match (stored " + hex_word(lib.directory[0].crc) +
         ", computed " + hex_word(core::directory_crc(directory, lib.entry_count)) +
         "): its entries may be damaged";
}

bool tell_opened(Tool& tool, const std::string& path, const core::OpenResult& r,
                 const core::Library& lib) {
  if (r.opened()) {
    if (lib.directory_crc_mismatch) tool.problem(path, directory_crc_problem(lib));
    return true;
  }
  platform::File file(tool.files);
  Leading l;
  told_refusal(tool, path, r, lib, core::Access::kReadWrite, file, l);
  return false;
}

bool OpenedLibrary::pass_standalone(bytes::Sink& sink) const {
  platform::File f(*memory_);
  if (platform::open_locked(*memory_, path_, platform::OpenMode::kRead,
                            platform::LockMode::kShared, f) != 0)
    return true;
  uint8_t buffer[8192];
  for (;;) {
    size_t got = 0;
    if (memory_->read(f.handle(), buffer, sizeof buffer, got) != 0 || got == 0) return true;
    if (sink.write(buffer, got) != 0) return false;
  }
}

bool open_library(Tool& tool, const std::string& path, core::Access access,
                  OpenedLibrary& out, Standalone standalone) {
  out.path_ = path;
  out.standalone_ = false;
  out.lib_.reset();  // before the files it may have been opened in
  out.memory_.reset();
  out.share_.release();
  out.compressed_file_.reset();
  out.expansion_ = decode::Result{};
  out.lib_ = std::make_unique<core::Library>(tool.files, tool.clock);
  core::OpenResult r = core::open_library(*out.lib_, path, access);
  if (r.opened()) return tell_opened(tool, path, r, *out.lib_);
  platform::File file(tool.files);
  Leading l;
  if (told_refusal(tool, path, r, *out.lib_, access, file, l)) return false;
  std::unique_ptr<core::Library> decoded_lib;
  if (!open_decoded(tool, path, file, l.size, out.share_, out.memory_, decoded_lib,
                    out.expansion_, standalone == Standalone::kTaken)) {
    decoded_lib.reset();  // before the files it was opened in
    out.memory_.reset();
    out.share_.release();
    return false;
  }
  if (decoded_lib == nullptr) {
    out.lib_.reset();
    out.compressed_file_.emplace(std::move(file));
    out.standalone_ = true;
    return true;
  }
  out.lib_ = std::move(decoded_lib);  // the first one, never opened, goes
  out.compressed_file_.emplace(std::move(file));
  if (out.lib_->directory_crc_mismatch)
    tool.problem(path, directory_crc_problem(*out.lib_));
  return true;
}

}  // namespace lbr_tool
