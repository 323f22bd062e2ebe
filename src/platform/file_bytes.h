// The byte interface over an open file: the one way bytes go into or come
// out of a file on a handle, a library's or any other.
#pragma once

#include "bytes/bytes.h"
#include "platform/file_ops.h"

namespace platform {

// Writes every byte it is given or says why not.
class FileSink : public bytes::Sink {
 public:
  FileSink(FileOps& ops, Handle h) : ops_(ops), h_(h) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    size_t done = 0;
    return ops_.write(h_, data, length, done);
  }

 private:
  FileOps& ops_;
  Handle h_;
};

// The rest of the file, from where its handle stands. Given the size a
// regular file had when it was opened (FileInfo::size, above 0) and a
// handle at its start, a read that comes exactly to that size and leaves
// room in the buffer is taken for the file's end, without asking the
// system again (a regular file gives all it holds up to the room asked
// for). Without a size, or once a read has gone past it (a file that grew
// meanwhile), the end is the read that gives no byte.
class FileSource : public bytes::Source {
 public:
  FileSource(FileOps& ops, Handle h) : ops_(ops), h_(h) {}
  FileSource(FileOps& ops, Handle h, uint64_t size) : ops_(ops), h_(h), size_(size) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    got = 0;
    if (ended_) return 0;
    bytes::Error e = ops_.read(h_, buffer, max, got);
    at_ += got;
    ended_ = e == 0 && size_ > 0 && at_ == size_ && got < max;
    return e;
  }

 private:
  FileOps& ops_;
  Handle h_;
  uint64_t size_ = 0;  // 0: not known
  uint64_t at_ = 0;
  bool ended_ = false;
};

// The file's bytes, read at any offset (FileOps::read_at, as many times as
// it takes), `size` of them.
class FileRandomSource : public bytes::RandomSource {
 public:
  FileRandomSource(FileOps& ops, Handle h, uint64_t size) : ops_(ops), h_(h), size_(size) {}
  uint64_t size() const override { return size_; }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    return read_fully_at(ops_, h_, offset, buffer, max, got);
  }

 private:
  FileOps& ops_;
  Handle h_;
  uint64_t size_;
};

}  // namespace platform
