// Compressed members: Squeeze, Crunch (two generations) and CrLZH (two
// generations). Bytes come in from a bytes::Source, decoded bytes go out
// to a bytes::Sink in pieces; nothing here knows a library or touches a file.
//
// Memory is fixed whatever the input: tables of fixed size, input pulled
// through a small buffer, output handed on in pieces and never collected.
// Output stops at kOutputCap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes/bytes.h"

namespace decode {

enum class Method : uint8_t {
  kNone,  // not compressed: ordinary data
  kSqueeze,
  kCrunch1,
  kCrunch2,
  kCrLzh1,
  kCrLzh2,
};

constexpr uint64_t kOutputCap = uint64_t(16) << 20;  // 16 MiB
// The name field's ending 00 lies within this many bytes of the field.
constexpr size_t kNameFieldMax = 1024;
// Enough leading bytes for read_header: signature, checksum word, the
// longest name field and the level bytes.
constexpr size_t kHeaderBytesMax = 4 + kNameFieldMax + 4;

// A date and time as a header records it; year 0 means none.
struct Moment {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool present() const { return year != 0; }
};

// A DOS date word and time word as a file stores them, unread: what they
// stand for is the platform's to say.
struct DosWords {
  uint16_t date = 0, time = 0;
  bool present = false;
};

// What the leading bytes say, before any data is decoded.
struct Header {
  Method method = Method::kNone;
  // The stored name bytes, unchanged and untrusted (bit 7, control bytes,
  // "/" and all): Squeeze's whole name field, Crunch's and CrLZH's name as
  // split from the field.
  std::string name;
  bool has_comment = false;
  std::string comment;  // the "[...]" text, brackets left out
  Moment created, accessed, modified;  // a date stamp in the name field
  uint16_t header_checksum = 0;        // Squeeze: the word at offset 2
  uint8_t reference_revision = 0;      // Crunch and CrLZH: the level bytes
  uint8_t significant_revision = 0;
  uint8_t check_type = 0;
  uint8_t spare = 0;
  size_t data_offset = 0;  // the first byte after the header
};

enum class Outcome {
  kGood,
  kChecksumMismatch,  // decoded to the end, but the checksum differs
  kNotCompressed,     // no signature: ordinary data
  kUnsupported,       // a significant revision above 0x20
  kDamaged,           // decoding stopped: `detail` and `damaged_at` say why
  kReadFailed,        // the source failed: `error` says how
  kSinkFailed,        // the sink refused a piece: `error` says how
};

struct Result {
  Outcome outcome = Outcome::kNotCompressed;
  Header header;
  uint64_t decoded_size = 0;  // bytes handed to the sink
  uint16_t stored_checksum = 0;
  uint16_t computed_checksum = 0;
  // CrLZH v2 written by a compressor that adds the first byte once more:
  // accepted as good.
  bool checksum_counts_first_byte_twice = false;
  // The data ran on past the `given` bytes and was decoded from the rest
  // of the source (a pad count that cut off real data).
  bool used_whole_sectors = false;
  DosWords squeeze_stamp;  // Squeeze's date extension after the end code
  uint64_t damaged_at = 0;  // offset in the input at which decoding stopped
  std::string detail;       // "undefined code 383 (next free 364)", ...
  // kReadFailed, kSinkFailed: the code the source or sink gave, as it gave
  // it; 0 for a source that claimed more bytes than it had room for.
  bytes::Error error = 0;
};

// The method the first bytes name; kNone for fewer than two bytes or any
// other signature. Never reads past `length`.
Method detect(const uint8_t* data, size_t length);

// Reads the header from the leading bytes (kHeaderBytesMax of them are
// always enough). kGood with `out` filled, kNotCompressed, kUnsupported
// (out.method and the levels filled) or kDamaged with `detail`
// ("truncated header", "name field not terminated").
Outcome read_header(const uint8_t* data, size_t length, Header& out,
                    std::string& detail);

// Decodes the stored bytes into the sink. `given` is how many of them the
// member holds by its directory (its sectors less the pad count); the
// source may deliver more (the whole sectors), which are used only when the
// data runs on past `given`, as if decoding were retried from them.
Result decode(bytes::Source& source, uint64_t given, bytes::Sink& sink);

}  // namespace decode
