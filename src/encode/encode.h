// Compressed streams written: Squeeze, Crunch (second generation) and
// CrLZH (second generation), each one that the decoders of src/decode read
// back as the bytes it was made from. The input is a bytes::RandomSource,
// because a method may read it twice (Squeeze counts its symbols before it
// writes the tree they decide, Crunch tries where to start its table
// afresh) while memory stays bounded whatever its size; the stream goes to
// a bytes::Sink in pieces. Nothing here knows a library or touches a file.
//
// Memory is fixed: tables of fixed size and the input read a piece at a
// time, whatever its length (up to kInputMax).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes/bytes.h"
#include "decode/decode.h"

namespace encode {

// One row per method written: its name as commands take it, the byte
// after 0x76 that marks it, the letter of a member name that says it (the
// second of the type: FOO.DQC, FOO.DZC, FOO.DYC), and the levels written
// after the name field (reference and significant revision, check type,
// spare; none for Squeeze).
struct Writer {
  decode::Method method;
  const char* name;  // "squeeze", "crunch", "crlzh"
  uint8_t signature;
  char letter;  // 'Q', 'Z', 'Y'
  bool has_levels;
  uint8_t levels[4];
};

extern const Writer kWriters[3];

// The row of a method written; nullptr for one that is not (either first
// generation, or none).
const Writer* writer_of(decode::Method method);
// The row named "squeeze", "crunch" or "crlzh"; nullptr for any other.
const Writer* writer_named(const std::string& name);

// The longest input: what the decoders give back at most.
constexpr uint64_t kInputMax = decode::kOutputCap;

struct Options {
  // The file's own name, "NAME.EXT", stored in the header for the decoder
  // to suggest. Crunch and CrLZH read a name up to a '[', a byte below
  // 0x20 or the third byte after its first '.': a name that would not
  // read back as given is refused. When a date stamp or a comment follows
  // it, its type is padded with blanks to three bytes, "." added to a name
  // without one (as the programs of the day wrote "READ.ME " and "NEWS.   "),
  // and the name read back is that one.
  std::string name;
  // Crunch and CrLZH: the date stamp in the name field, the "01" form,
  // each date to the minute, from 1978 to 2077 (a date of another year is
  // left out: Result::dates_left_out). None of the three present: no stamp.
  decode::Moment created, accessed, modified;
  // Crunch and CrLZH: free text after the name, written "[comment]"; no
  // ']' or 00 in it. Empty: none. Squeeze has no room for one
  // (Result::comment_left_out).
  std::string comment;
  // Squeeze: the date and time after the end code, as DOS words.
  decode::DosWords squeeze_date;
};

enum class Outcome {
  kDone,
  kNotWritable,   // a method no row here writes: nothing written
  kTooLarge,      // the input is longer than kInputMax: nothing written
  kBadName,       // the name or the comment cannot be stored: `detail`; nothing written
  kReadFailed,    // the source failed: `error`
  kSinkFailed,    // the sink refused a piece: `error`
  kInputChanged,  // a second reading of the input did not give the first one's bytes
};

struct Result {
  Outcome outcome = Outcome::kDone;
  uint64_t input_size = 0;  // the bytes read and coded
  uint64_t written = 0;     // the bytes handed to the sink
  uint16_t checksum = 0;    // the sum of the input's bytes, as stored
  bool dates_left_out = false;    // a date the stamp cannot hold was left out
  bool comment_left_out = false;  // Squeeze: the comment, for which it has no room
  std::string detail;
  bytes::Error error = 0;  // kReadFailed, kSinkFailed: the code as given
};

// Writes the input compressed with `method` (kSqueeze, kCrunch2, kCrLzh2)
// into the sink. On any outcome but kDone the sink may hold part of a
// stream, which is no stream to keep.
Result encode(decode::Method method, bytes::RandomSource& input, const Options& options,
              bytes::Sink& out);

// The member name a compressed file is stored under: the second letter of
// the type becomes the method's letter (FOO.DOC: FOO.DQC, FOO.DZC,
// FOO.DYC), a one-letter type gets it added (GREP.C: GREP.CQ), and a name
// without a type (or with an empty one) gets it three times (README:
// README.QQQ); a first generation takes its family's letter, plain data
// keeps its name. The letter is lower case where the letter it stands beside
// (the type's first, or the name's last when there is no type) is a
// lower-case one. The type is what follows the first '.'.
std::string compressed_member_name(const std::string& name, decode::Method method);

// Whether `compressed` bytes take fewer 128-byte sectors than `plain`
// bytes: only then is a compressed member worth storing.
bool takes_fewer_sectors(uint64_t compressed, uint64_t plain);

// Whether the leading bytes of a file are the header of a compressed
// stream, of any of the five methods (or of a later generation than the
// decoders read): such a file is stored as it is, never compressed again.
// kHeaderBytesMax leading bytes are always enough.
bool is_compressed_stream(const uint8_t* data, size_t length);

}  // namespace encode
