// Sources and sinks the subcommands move bytes through: a file open on a
// handle as the decoders' source, decoded bytes collected in memory, into
// a file, or counted and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/members.h"
#include "decode/decode.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace lbr_tool {

// The decoders hand a source's or sink's failure back as it was given:
// the file operations' codes pass through them unchanged.
static_assert(std::is_same<decode::Error, platform::Error>::value,
              "one error code from the file operations through the decoders");

// The rest of a file, from where its handle stands.
class HandleSource : public decode::Source {
 public:
  HandleSource(platform::FileOps& ops, platform::Handle h) : ops_(ops), h_(h) {}
  decode::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    return ops_.read(h_, buffer, max, got);
  }

 private:
  platform::FileOps& ops_;
  platform::Handle h_;
};

// Bytes collected in memory, in a buffer sized once for as many as were
// counted before: more than that is refused.
class SizedSink : public decode::Sink {
 public:
  // Its own code for bytes past those counted, never an errno: the
  // caller tells the file changed while it was read.
  static constexpr decode::Error kMoreThanCounted = -1;
  explicit SizedSink(uint64_t size) { bytes.reserve(size_t(size)); }
  decode::Error write(const uint8_t* data, size_t length) override {
    if (length > bytes.capacity() - bytes.size()) return kMoreThanCounted;
    bytes.insert(bytes.end(), data, data + length);
    return 0;
  }
  std::vector<uint8_t> bytes;
};

// Into a file open on a handle, through the core's sink over a file.
class HandleSink : public decode::Sink {
 public:
  HandleSink(platform::FileOps& ops, platform::Handle h) : file_(ops, h) {}
  decode::Error write(const uint8_t* data, size_t length) override {
    return file_.write(data, length);
  }

 private:
  lbr::FileSink file_;
};

// Keeps nothing: a member read through to its verdict.
class NullSink : public decode::Sink {
 public:
  decode::Error write(const uint8_t*, size_t) override { return 0; }
};

// To standard output.
class ConsoleSink : public decode::Sink {
 public:
  explicit ConsoleSink(platform::Console& console) : console_(console) {}
  // The console keeps its own failure for the end of the run.
  decode::Error write(const uint8_t* data, size_t length) override {
    console_.write_out(reinterpret_cast<const char*>(data), length);
    return 0;
  }

 private:
  platform::Console& console_;
};

}  // namespace lbr_tool
