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

// The rest of the file, from where its handle stands.
class FileSource : public bytes::Source {
 public:
  FileSource(FileOps& ops, Handle h) : ops_(ops), h_(h) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    return ops_.read(h_, buffer, max, got);
  }

 private:
  FileOps& ops_;
  Handle h_;
};

// The file's bytes, read at any offset (a seek, then as many reads as it
// takes), `size` of them.
class FileRandomSource : public bytes::RandomSource {
 public:
  FileRandomSource(FileOps& ops, Handle h, uint64_t size) : ops_(ops), h_(h), size_(size) {}
  uint64_t size() const override { return size_; }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    int64_t at = 0;
    got = 0;
    if (Error e = ops_.seek(h_, int64_t(offset), Whence::kStart, at)) return e;
    return read_fully(ops_, h_, buffer, max, got);
  }

 private:
  FileOps& ops_;
  Handle h_;
  uint64_t size_;
};

}  // namespace platform
