// The one file that knows minizip and zlib: a zip whose entries the
// workers deflated, written by minizip from those raw deflate streams.
// Both libraries are loaded when export begins a zip, through tables of
// their functions typed from their own headers.
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lbr_tool/archive_output.h"
#include "platform/shared_library.h"

namespace lbr_tool {
namespace {

struct Zlib {
  platform::SharedLibrary library;
  decltype(&deflateInit2_) init = nullptr;
  decltype(&deflate) deflate_some = nullptr;
  decltype(&deflateEnd) end = nullptr;
  decltype(&deflateBound) bound = nullptr;
  decltype(&crc32) crc = nullptr;

  bool load(const std::string& file, std::string& why) {
    if (!library.load(file)) {
      why = "cannot load " + file + " (" + library.error() + "; Debian: zlib1g)";
      return false;
    }
    bool all = library.find("deflateInit2_", init) && library.find("deflate", deflate_some) &&
               library.find("deflateEnd", end) && library.find("deflateBound", bound) &&
               library.find("crc32", crc);
    if (!all) why = file + " is not the zlib lbr was built with (" + library.error() + ")";
    return all;
  }
};

struct Minizip {
  platform::SharedLibrary library;
  decltype(&zipOpen2_64) open = nullptr;
  decltype(&zipOpenNewFileInZip4_64) open_entry = nullptr;
  decltype(&zipWriteInFileInZip) write = nullptr;
  decltype(&zipCloseFileInZipRaw64) close_entry = nullptr;
  decltype(&zipClose) close = nullptr;

  bool load(const std::string& file, std::string& why) {
    if (!library.load(file)) {
      why = "cannot load " + file + " (" + library.error() + "; Debian: libminizip1)";
      return false;
    }
    bool all = library.find("zipOpen2_64", open) &&
               library.find("zipOpenNewFileInZip4_64", open_entry) &&
               library.find("zipWriteInFileInZip", write) &&
               library.find("zipCloseFileInZipRaw64", close_entry) &&
               library.find("zipClose", close);
    if (!all) why = file + " is not the minizip lbr was built with (" + library.error() + ")";
    return all;
  }
};

// Each loaded once for each file name asked for, kept for the process.
template <typename Table>
const Table* loaded(const std::string& file, std::string& why) {
  static std::mutex mutex;
  static std::unique_ptr<Table> table;
  std::lock_guard<std::mutex> hold(mutex);
  if (table && table->library.file() == file) return table.get();
  auto fresh = std::make_unique<Table>();
  if (!fresh->load(file, why)) return nullptr;
  table = std::move(fresh);
  return table.get();
}

const Zlib* zlib_loaded = nullptr;

// Where minizip writes. It goes back only to the local header of the
// entry being written, to set its sizes: into a file those bytes are
// written again where they are; for standard output the entry is held
// until it is closed (its deflated bytes once more in memory).
class Window {
 public:
  explicit Window(ArchiveOutput& output) : output_(output), patching_(output.can_patch()) {}
  uint64_t tell() const { return at_; }
  bool seek(uint64_t to) {
    if ((!patching_ && to < settled_) || to > end()) return false;
    at_ = to;
    return true;
  }
  uint64_t end() const { return settled_ + held_.size(); }
  // A failed output is kept and told by its owner, and minizip is let go
  // on into nothing: on a write it takes for failed it leaves what it
  // allocated for the entry.
  size_t write(const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (patching_) {
      size_t over = size_t(std::min<uint64_t>(length, settled_ - at_));
      if (!failed_ && over != 0 && !output_.patch(at_, bytes, over)) failed_ = true;
      if (!failed_ && over < length && !output_.put(bytes + over, length - over)) failed_ = true;
      at_ += length;
      settled_ = std::max(settled_, at_);
      return length;
    }
    size_t offset = size_t(at_ - settled_);
    size_t over = std::min(length, held_.size() - offset);
    if (over != 0) std::memcpy(held_.data() + offset, bytes, over);
    held_.insert(held_.end(), bytes + over, bytes + length);
    at_ += length;
    return length;
  }
  // What is held goes out: nothing before the end is sought again.
  bool settle() {
    if (!failed_ && !held_.empty() && !output_.put(held_.data(), held_.size())) failed_ = true;
    settled_ += held_.size();
    held_.clear();
    held_.shrink_to_fit();
    at_ = settled_;
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  ArchiveOutput& output_;
  bool patching_;
  std::vector<uint8_t> held_;
  uint64_t settled_ = 0;  // put out (with patching: the end)
  uint64_t at_ = 0;
  bool failed_ = false;
};

voidpf ZCALLBACK window_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK window_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK window_write(voidpf, voidpf stream, const void* buf, uLong size) {
  return uLong(static_cast<Window*>(stream)->write(buf, size));
}
ZPOS64_T ZCALLBACK window_tell(voidpf, voidpf stream) {
  return static_cast<Window*>(stream)->tell();
}
long ZCALLBACK window_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Window* w = static_cast<Window*>(stream);
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? w->tell()
                  : origin == ZLIB_FILEFUNC_SEEK_END ? w->end() : 0;
  return w->seek(base + offset) ? 0 : -1;
}
int ZCALLBACK window_close(voidpf, voidpf) { return 0; }
int ZCALLBACK window_error(voidpf, voidpf stream) {
  return static_cast<Window*>(stream)->failed() ? 1 : 0;
}

class ZipArchive : public ArchiveWriter {
 public:
  ZipArchive(const Minizip& mz, ArchiveOutput& output) : mz_(mz), window_(output) {}
  ~ZipArchive() override {
    if (zip_ != nullptr) mz_.close(zip_, nullptr);  // a run cut short: its bytes go nowhere
  }

  bool start() {
    zlib_filefunc64_def io = {};
    io.zopen64_file = window_open;
    io.zread_file = window_read;
    io.zwrite_file = window_write;
    io.ztell64_file = window_tell;
    io.zseek64_file = window_seek;
    io.zclose_file = window_close;
    io.zerror_file = window_error;
    io.opaque = &window_;
    zip_ = mz_.open("", APPEND_STATUS_CREATE, nullptr, &io);
    if (zip_ == nullptr) error_ = "cannot begin the zip";
    return zip_ != nullptr;
  }

  bool add(const ArchiveEntry& in) override {
    if (!window_.settle()) return false;
    // The extended timestamp (the modification time as Unix seconds),
    // in the local header and the central one alike.
    uint8_t stamp[9] = {0x55, 0x54, 5, 0, 1};
    uint32_t seconds = uint32_t(in.mtime);
    for (int i = 0; i < 4; ++i) stamp[5 + i] = uint8_t(seconds >> (8 * i));
    zip_fileinfo info = {};
    info.dosDate = in.dos_stamp;
    info.external_fa = uLong(0100644) << 16;
    bool utf8 = std::any_of(in.name.begin(), in.name.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const uLong kMadeOnUnix = (3u << 8) | 20u;
    int r = mz_.open_entry(zip_, in.name.c_str(), &info, stamp, sizeof stamp, stamp,
                           sizeof stamp, nullptr, Z_DEFLATED, 6, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                           Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, utf8 ? 0x800 : 0,
                           in.deflated->size >= 0xFFFFFFFFull ? 1 : 0);
    for (const std::vector<uint8_t>& piece : in.deflated->pieces) {
      if (r != ZIP_OK) break;
      if (!piece.empty()) r = mz_.write(zip_, piece.data(), unsigned(piece.size()));
    }
    if (r == ZIP_OK) r = mz_.close_entry(zip_, in.deflated->size, in.deflated->crc);
    if (r != ZIP_OK && error_.empty()) error_ = "minizip failed (" + std::to_string(r) + ")";
    return r == ZIP_OK && !window_.failed();
  }

  bool close() override {
    int r = mz_.close(zip_, nullptr);
    zip_ = nullptr;
    if (r != ZIP_OK && error_.empty()) error_ = "minizip failed (" + std::to_string(r) + ")";
    return r == ZIP_OK && window_.settle();
  }

  std::string error() const override { return error_; }

 private:
  const Minizip& mz_;
  Window window_;
  zipFile zip_ = nullptr;
  std::string error_;
};

}  // namespace

bool load_zip_deflate(std::string& why) {
  const Zlib* z = loaded<Zlib>(archive_libraries().zlib, why);
  if (z == nullptr) return false;
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  zlib_loaded = z;
  return true;
}

bool deflate_for_zip(const Pieces& data, Deflated& out,
                     const std::function<void(size_t)>& done,
                     const std::function<void(size_t)>& more) {
  const Zlib& z = *zlib_loaded;
  z_stream s = {};
  if (z.init(&s, 6, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
             int(sizeof s)) != Z_OK)
    return false;
  out = Deflated();
  out.crc = uint32_t(z.crc(0, nullptr, 0));
  int r = Z_OK;
  // Pieces of 16 KiB, then 64, 256 and 1 MiB each: a small file holds
  // little.
  auto room = [&] {
    if (!out.pieces.empty() && s.avail_out != 0) return;
    size_t size = std::min(kDeflatedPiece, size_t(16384) << (2 * std::min<size_t>(out.pieces.size(), 3)));
    more(size);
    out.pieces.emplace_back(size);
    s.next_out = out.pieces.back().data();
    s.avail_out = uInt(size);
  };
  for (size_t i = 0; i < data.size() && r == Z_OK; ++i) {
    const uint8_t* at = data[i].first;
    size_t left = data[i].second;
    out.size += left;
    while (left > 0 && r == Z_OK) {
      uInt piece = uInt(std::min<size_t>(left, 1u << 30));
      out.crc = uint32_t(z.crc(out.crc, at, piece));
      s.next_in = const_cast<Bytef*>(at);
      s.avail_in = piece;
      while (s.avail_in != 0 && r == Z_OK) {
        room();
        r = z.deflate_some(&s, Z_NO_FLUSH);
      }
      at += piece;
      left -= piece;
    }
    done(i);
  }
  while (r == Z_OK) {
    room();
    r = z.deflate_some(&s, Z_FINISH);
    if (r == Z_BUF_ERROR) r = Z_OK;
  }
  if (!out.pieces.empty()) out.pieces.back().resize(out.pieces.back().size() - s.avail_out);
  z.end(&s);
  return r == Z_STREAM_END;
}

std::unique_ptr<ArchiveWriter> open_zip_archive(ArchiveOutput& output, std::string& why) {
  if (!load_zip_deflate(why)) return nullptr;
  const Minizip* mz = loaded<Minizip>(archive_libraries().minizip, why);
  if (mz == nullptr) return nullptr;
  auto writer = std::make_unique<ZipArchive>(*mz, output);
  if (!writer->start()) {
    why = writer->error();
    return nullptr;
  }
  return writer;
}

}  // namespace lbr_tool
