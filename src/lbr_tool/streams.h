// Sources and sinks the subcommands move bytes through: a file open on a
// handle as the decoders' source, decoded bytes collected in memory, into
// a file, or counted and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/members.h"
#include "decode/decode.h"
#include "platform/file_ops.h"

namespace lbr_tool {

// The rest of a file, from where its handle stands.
class HandleSource : public decode::Source {
 public:
  HandleSource(platform::FileOps& ops, platform::Handle h) : ops_(ops), h_(h) {}
  long read(uint8_t* buffer, size_t max) override {
    size_t got = 0;
    error_ = ops_.read(h_, buffer, max, got);
    return error_ != 0 ? -1 : long(got);
  }
  platform::Error error() const { return error_; }

 private:
  platform::FileOps& ops_;
  platform::Handle h_;
  platform::Error error_ = 0;
};

// Bytes collected in memory, in a buffer sized once for as many as were
// counted before: more than that is refused.
class SizedSink : public decode::Sink {
 public:
  explicit SizedSink(uint64_t size) { bytes.reserve(size_t(size)); }
  bool write(const uint8_t* data, size_t length) override {
    if (length > bytes.capacity() - bytes.size()) return false;
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// Into a file open on a handle, through the core's sink over a file; the
// first failure is kept.
class HandleSink : public decode::Sink {
 public:
  HandleSink(platform::FileOps& ops, platform::Handle h) : file_(ops, h) {}
  bool write(const uint8_t* data, size_t length) override {
    error_ = file_.write(data, length);
    return error_ == 0;
  }
  platform::Error error() const { return error_; }

 private:
  lbr::FileSink file_;
  platform::Error error_ = 0;
};

// Keeps nothing: a member read through to its verdict.
class NullSink : public decode::Sink {
 public:
  bool write(const uint8_t*, size_t) override { return true; }
};

}  // namespace lbr_tool
