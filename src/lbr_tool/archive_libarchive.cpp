// The one file that knows libarchive: loaded when export begins a stream
// archive, through a table of its functions typed from its own header.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <mutex>

#include "lbr_tool/archive_output.h"
#include "platform/shared_library.h"

namespace lbr_tool {

// One object for the whole process, made at the first call. It is handed out to be changed:
// libarchive() compares the name here with that of the table it holds, so a new name takes effect
// at the next archive begun.
ArchiveLibraries& archive_libraries() {
  static ArchiveLibraries files{LBR_LIBARCHIVE_FILE, LBR_MINIZIP_FILE, LBR_ZLIB_FILE};
  return files;
}

namespace {

// The functions export calls, each of the type archive.h declares.
struct Libarchive {
  // The pointers below lead into this library, so table and library are kept and dropped as one.
  platform::SharedLibrary library;
  // decltype takes only the type of each function and makes no reference to it, so the program
  // need not be linked with libarchive. A pointer's type thus follows the header the program is
  // built with.
  decltype(&archive_write_new) write_new = nullptr;
  decltype(&archive_write_set_format_by_name) set_format = nullptr;
  decltype(&archive_write_add_filter_by_name) add_filter = nullptr;
  decltype(&archive_write_set_options) set_options = nullptr;
  decltype(&archive_write_set_bytes_in_last_block) set_bytes_in_last_block = nullptr;
  decltype(&archive_write_open2) open = nullptr;
  decltype(&archive_write_header) write_header = nullptr;
  decltype(&archive_write_data) write_data = nullptr;
  decltype(&archive_write_finish_entry) finish_entry = nullptr;
  decltype(&archive_write_close) close = nullptr;
  decltype(&archive_write_free) free = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_entry_new) entry_new = nullptr;
  decltype(&archive_entry_free) entry_free = nullptr;
  decltype(&archive_entry_set_pathname) set_pathname = nullptr;
  decltype(&archive_entry_set_filetype) set_filetype = nullptr;
  decltype(&archive_entry_set_perm) set_perm = nullptr;
  decltype(&archive_entry_set_uid) set_uid = nullptr;
  decltype(&archive_entry_set_gid) set_gid = nullptr;
  decltype(&archive_entry_set_size) set_size = nullptr;
  decltype(&archive_entry_set_mtime) set_mtime = nullptr;

  bool load(const std::string& file, std::string& why) {
    if (!library.load(file)) {
      why = "cannot load " + file + " (" + library.error() + "; Debian: libarchive13)";
      return false;
    }
    // The chain stops at the first name not found, leaving the later pointers null. A table that
    // fails here must not be used; libarchive() drops it.
    bool all = library.find("archive_write_new", write_new) &&
               library.find("archive_write_set_format_by_name", set_format) &&
               library.find("archive_write_add_filter_by_name", add_filter) &&
               library.find("archive_write_set_options", set_options) &&
               library.find("archive_write_set_bytes_in_last_block", set_bytes_in_last_block) &&
               library.find("archive_write_open2", open) &&
               library.find("archive_write_header", write_header) &&
               library.find("archive_write_data", write_data) &&
               library.find("archive_write_finish_entry", finish_entry) &&
               library.find("archive_write_close", close) &&
               library.find("archive_write_free", free) &&
               library.find("archive_error_string", error_string) &&
               library.find("archive_entry_new", entry_new) &&
               library.find("archive_entry_free", entry_free) &&
               library.find("archive_entry_set_pathname", set_pathname) &&
               library.find("archive_entry_set_filetype", set_filetype) &&
               library.find("archive_entry_set_perm", set_perm) &&
               library.find("archive_entry_set_uid", set_uid) &&
               library.find("archive_entry_set_gid", set_gid) &&
               library.find("archive_entry_set_size", set_size) &&
               library.find("archive_entry_set_mtime", set_mtime);
    if (!all) why = file + " is not the libarchive lbr was built with (" + library.error() + ")";
    return all;
  }
};

// Loaded once for each file name asked for, kept for the process.
const Libarchive* libarchive(std::string& why) {
  static std::mutex mutex;
  static std::unique_ptr<Libarchive> loaded;
  // Held through the loading as well, so two threads beginning an archive together do not both
  // load the library.
  std::lock_guard<std::mutex> hold(mutex);
  const std::string& file = archive_libraries().libarchive;
  if (loaded && loaded->library.file() == file) return loaded.get();
  auto fresh = std::make_unique<Libarchive>();
  // A failure is not remembered: the table held before stays, and the next call tries again.
  if (!fresh->load(file, why)) return nullptr;
  // This destroys a table loaded under another name, so no StreamArchive may still be using it
  // when the name is changed.
  loaded = std::move(fresh);
  return loaded.get();
}

// Names are taken as UTF-8 by libarchive while the writer works (this
// thread's locale, for its character conversions): a tar's pax header and
// a 7z hold them as they are.
class Utf8Names {
 public:
  // If the locale cannot be made, utf8_ is null, the thread keeps the one it has and the
  // destructor does nothing.
  Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    // uselocale() acts on the calling thread alone, so the object has to be destroyed on the
    // thread that made it. The destructor puts the former locale back before freeing this one, as
    // a locale in use must not be freed.
    if (utf8_ != nullptr) before_ = ::uselocale(utf8_);
  }
  ~Utf8Names() {
    if (utf8_ == nullptr) return;
    ::uselocale(before_);
    ::freelocale(utf8_);
  }
  // A copy would free the same locale twice.
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t before_ = nullptr;
};

// One libarchive write handle whose bytes come back through put() to the output. The order is
// start(), add() for each file, then close(); nothing may be added after that. As put() hides
// failed writes from libarchive, each step checks failed_ besides the library's own result.
class StreamArchive : public ArchiveWriter {
 public:
  StreamArchive(const Libarchive& la, ArchiveOutput& output) : la_(la), output_(output) {}
  ~StreamArchive() override {
    if (archive_ != nullptr) {
      // Set before the free, because archive_write_free() closes an archive still open, and
      // closing sends its last bytes to put().
      failed_ = true;  // a run cut short: nothing more goes out
      la_.free(archive_);
    }
  }

  bool start(const ExportFormat& format, unsigned threads, std::string& why) {
    archive_ = la_.write_new();
    if (archive_ == nullptr) {
      why = "out of memory";
      return false;
    }
    // Each step runs only if all before it gave ARCHIVE_OK, so even a warning ends the setup.
    // Format, filter and options have to be in place before the archive is opened.
    int r = la_.set_format(archive_, format.archive_format);
    if (r == ARCHIVE_OK && *format.filter != '\0') r = la_.add_filter(archive_, format.filter);
    if (r == ARCHIVE_OK && *format.options != '\0') r = la_.set_options(archive_, format.options);
    // With 4 threads the option reads "<threads_option>=4"; with 0 or 1 none is set and the
    // encoder keeps its default.
    if (r == ARCHIVE_OK && *format.threads_option != '\0' && threads >= 2) {
      std::string option = std::string(format.threads_option) + "=" + std::to_string(threads);
      r = la_.set_options(archive_, option.c_str());
    }
    // A last block size of 1 lets the archive end at its last byte, without padding.
    if (r == ARCHIVE_OK && !format.whole_last_block) r = la_.set_bytes_in_last_block(archive_, 1);
    if (r == ARCHIVE_OK)
      r = la_.open(archive_, this, nullptr, &StreamArchive::put, nullptr, nullptr);
    // The message is copied while archive_ still exists; the destructor frees the handle when the
    // caller drops the writer.
    if (r != ARCHIVE_OK) {
      why = error();
      return false;
    }
    // Opening may already send bytes through put(), and a failed write there shows only in
    // failed_.
    return !failed_;
  }

  bool add(const ArchiveEntry& in) override {
    archive_entry* e = la_.entry_new();
    if (e == nullptr) return false;
    la_.set_pathname(e, in.name.c_str());
    la_.set_filetype(e, AE_IFREG);
    // Mode and owner are fixed, so the archive does not depend on who runs the export or on the
    // source file's rights.
    la_.set_perm(e, 0644);
    la_.set_uid(e, 0);
    la_.set_gid(e, 0);
    // Has to equal the sum of the pieces, since a tar header carries the size ahead of the data.
    la_.set_size(e, la_int64_t(in.size));
    la_.set_mtime(e, time_t(in.mtime), 0);
    int r = la_.write_header(archive_, e);
    // Freed before the result is looked at, so no return below leaks it.
    la_.entry_free(e);
    // libarchive's results fall as they worsen: OK 0, WARN -20, FAILED -25, FATAL -30. A warning
    // still leaves an entry that can be written, so only results below it stop the add.
    if (r < ARCHIVE_WARN || failed_) return false;
    for (const auto& piece : in.data)
      if (piece.second != 0 && (la_.write_data(archive_, piece.first, piece.second) < 0 || failed_))
        return false;
    return la_.finish_entry(archive_) >= ARCHIVE_WARN && !failed_;
  }

  bool close() override {
    int r = la_.close(archive_);
    // Stricter than add(): a warning fails here too. archive_ is kept on failure, so error() can
    // still read the message and the destructor frees the handle.
    if (r != ARCHIVE_OK || failed_) return false;
    la_.free(archive_);
    // Keeps the destructor from freeing the handle again.
    archive_ = nullptr;
    return true;
  }

  std::string error() const override {
    // The text belongs to the archive, so it is copied into the string returned. It is null when
    // libarchive has recorded no message, as when only the output failed.
    const char* why = archive_ != nullptr ? la_.error_string(archive_) : nullptr;
    return why != nullptr ? why : "unknown failure";
  }

 private:
  static la_ssize_t put(struct archive*, void* self, const void* data, size_t length) {
    // A failed write is kept and told by the output's owner, and libarchive
    // is let go on into nothing: an archive it takes for failed it never
    // frees whole.
    auto* w = static_cast<StreamArchive*>(self);
    // The first failure sticks: from then on the output is offered nothing more, so no later bytes
    // can follow a gap.
    if (!w->failed_ && !w->output_.put(data, length)) w->failed_ = true;
    return la_ssize_t(length);
  }

  // Members are destroyed after the destructor's body, so the UTF-8 locale is still in force while
  // archive_ is freed.
  Utf8Names utf8_names_;
  const Libarchive& la_;
  ArchiveOutput& output_;
  struct archive* archive_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ArchiveWriter> open_stream_archive(const ExportFormat& format, unsigned threads,
                                                   ArchiveOutput& output, std::string& why) {
  const Libarchive* la = libarchive(why);
  if (la == nullptr) return nullptr;
  // The writer keeps references to the table and the output, so the output must outlive it.
  auto writer = std::make_unique<StreamArchive>(*la, output);
  // On failure the writer goes out of scope here, and its destructor frees a half set up archive
  // without writing to the output.
  if (!writer->start(format, threads, why)) return nullptr;
  return writer;
}

}  // namespace lbr_tool
