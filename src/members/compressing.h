// Bytes stored compressed, for every command that writes compressed
// members or files (lbr add -z, lbr compress, lbr pack -z): the method's
// stream made with the file's own name and date in its header, a stream
// never compressed a second time, the longest input each kind of output
// takes checked before a byte is written, and the compressed form given up
// as soon as it can no longer take fewer sectors than the bytes as they
// are. Silent: what became of the bytes comes back as a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes/bytes.h"
#include "core/library.h"
#include "core/members.h"
#include "decode/decode.h"
#include "encode/encode.h"
#include "members/dates.h"

namespace members {

// The longest input of a member (what a member can hold, compressed or
// not) and of a compressed file standing on its own (what a decoder gives
// back).
constexpr uint64_t kMemberInputMax = core::kMaxMemberBytes;
constexpr uint64_t kFileInputMax = encode::kInputMax;

// The methods written, by the names the commands take ("squeeze",
// "crunch", "crlzh"): kNone for any other name.
decode::Method written_method(const std::string& name);
// "squeeze, crunch or crlzh", for a message.
std::string written_method_names();
// The words of bytes compressed with the method: "squeezed", "crunched",
// "compressed with CrLZH".
std::string compressed_with(decode::Method method);

struct Compression {
  decode::Method method = decode::Method::kCrunch2;
  // The file's own name, NAME.EXT, as the header holds it.
  std::string name;
  // The date the header holds (Crunch and CrLZH: the stamp's modify date,
  // to the minute; Squeeze: its date after the data); none: no date.
  std::optional<LocalTime> date;
  // The longest input taken: kMemberInputMax or kFileInputMax.
  uint64_t input_max = kMemberInputMax;
  // Given up (kNoGain) once the stream would not take fewer 128-byte
  // sectors than the input itself: a member is stored compressed only
  // when it saves a sector.
  bool only_when_fewer_sectors = true;
};

struct Compressed {
  enum class Outcome {
    kCompressed,         // the whole stream is in the sink: `written` bytes
    kNoGain,             // it would take no fewer sectors: the sink holds part of it
    kAlreadyCompressed,  // the input is a compressed stream (`found`): nothing written
    kTooLarge,           // longer than the input's limit: nothing written
    kBadName,            // the name cannot be stored (`detail`): nothing written
    kReadFailed,         // the input could not be read: `error`
    kSinkFailed,         // the sink refused a piece: `error`
    kInputChanged,       // the input changed while it was read (`detail`)
  };
  Outcome outcome = Outcome::kCompressed;
  uint64_t input_size = 0;
  uint64_t input_max = 0;  // the limit it was held to
  uint64_t written = 0;  // bytes of the stream handed to the sink
  decode::Method found = decode::Method::kNone;  // kAlreadyCompressed
  bool date_left_out = false;  // a date the header has no room for
  std::string detail;
  bytes::Error error = 0;
};

// Compresses the input into the sink as `how` says. On an outcome other
// than kCompressed, what the sink holds is no stream to keep.
Compressed compress(bytes::RandomSource& input, const Compression& how, bytes::Sink& out);

// A member's bytes compressed as compress() compresses a file's: the name
// its header holds is the member's, as stored, and its date the member's
// change date, else its creation date; given up once it would take no
// fewer sectors. The member's CRC is the caller's to have checked.
Compressed compress_member(core::Library& lib, const core::DirectoryEntry& member,
                           decode::Method method, bytes::Sink& out);

// The method of the compressed stream the leading bytes of the input
// begin, of any generation (kNone: none), read through the source.
// false with `error` when it cannot be read.
bool compressed_stream_method(bytes::RandomSource& input, decode::Method& method,
                              bytes::Error& error);

// The words of an outcome that is no stream ("8388481 bytes, more than a
// member holds (8388480 bytes)", "already compressed (crunched)"), for
// the front end to tell with the file's name; "" for kCompressed and
// kNoGain.
std::string compressed_problem(const Compressed& c);

// A byte range of another source as a source of its own: a member's bytes
// in its library file.
class RangeSource : public bytes::RandomSource {
 public:
  RangeSource(bytes::RandomSource& whole, uint64_t start, uint64_t size)
      : whole_(whole), start_(start), size_(size) {}
  uint64_t size() const override { return size_; }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override;

 private:
  bytes::RandomSource& whole_;
  uint64_t start_;
  uint64_t size_;
};

}  // namespace members
