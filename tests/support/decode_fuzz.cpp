/*
 * Turns fuzz inputs into checks of the decoder, and corpus files into inputs to start from. An
 * input is split into control bytes and a stream, a fixed header is put before the stream, and the
 * member is decoded twice: from memory with all its bytes, then from its given bytes alone, in
 * short reads and into a sink that may refuse a write. Each result is checked by itself and then
 * against the other run; the first thing wrong comes back as text, "" when nothing is. The seed
 * functions work the other way, writing the control bytes that suit a stored member.
 */
#include "support/decode_fuzz.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "decode/decode.h"
#include "decode/stream.h"
#include "members/methods.h"
#include "core/library.h"
#include "core/members.h"
#include "core/names.h"
#include "core/work_buffer.h"
#include "platform/dos.h"
#include "platform/posix_file_ops.h"

namespace testing_support {
namespace {

using decode::Header;
using decode::Method;
using decode::Moment;
using decode::Outcome;
using decode::Result;
using Bytes = std::vector<uint8_t>;

// In order: how many bytes at the end are not given, the read size less one, and the write to
// refuse. member_of reads this layout and decode_seed writes it, so the two must change together.
constexpr size_t kControlBytes = 3;

// The headers the decoder targets write before the stream: name "F" and
// the level bytes of each generation.
const std::string kCrunch1Head("\x76\xFE" "F\0\x10\x10\x00\x00", 8);
// The length is spelled out because the text has zero bytes in it, at which a plain C string would
// end. The literal is split before "F" because F is a hex digit and would be taken into the escape
// \xFE.
const std::string kCrunch2Head("\x76\xFE" "F\0\x20\x20\x00\x00", 8);
const std::string kCrLzh1Head("\x76\xFD" "F\0\x11\x10\x00\x05", 8);
const std::string kCrLzh2Head("\x76\xFD" "F\0\x20\x20\x00\x05", 8);
// Just the two signature bytes: the name and the rest of a squeezed header come from the input
// itself, so for this target the header is fuzzed as well.
const std::string kSqueezeHead("\x76\xFF", 2);

// The CrLZH target has one byte more, whose low bit picks the generation.
size_t control_bytes(DecodeTarget target) {
  return target == DecodeTarget::kCrLzh ? kControlBytes + 1 : kControlBytes;
}

// One member as an input stands for it, and how the second run reads it.
struct Member {
  Bytes bytes;  // exactly as many as there are: reading past them is seen
  // How many of `bytes` the decoder is told belong to the member. Those after it stand for the
  // rest of the last sector.
  uint64_t given = 0;
  size_t chunk = 0;  // bytes a read at most, in the second run
  long refuse_at = 0;  // the second run's sink refuses this write (0: none)
  // kNone, as the header target leaves it, means that any decoder may turn out to be the right
  // one.
  Method method = Method::kNone;  // the decoder the target is for
};

// A fresh block of exactly `size` bytes, so that a memory checker sees a read even one byte past
// it. Size 0 skips memcpy, whose pointers may then be null.
Bytes exact(const uint8_t* data, size_t size) {
  Bytes b(size);
  if (size > 0) std::memcpy(b.data(), data, size);
  return b;
}

// The member of a decoder target's input; false when the control bytes
// are not all there.
bool member_of(DecodeTarget target, const uint8_t* data, size_t size,
               Member& m) {
  size_t control = control_bytes(target);
  if (size < control) return false;
  // Squeeze is the starting choice and the branches below replace it. The header target does not
  // come here: decode_fuzz_one deals with it first.
  const std::string* head = &kSqueezeHead;
  m.method = Method::kSqueeze;
  if (target == DecodeTarget::kCrunch1) {
    head = &kCrunch1Head;
    m.method = Method::kCrunch1;
  } else if (target == DecodeTarget::kCrunch2) {
    head = &kCrunch2Head;
    m.method = Method::kCrunch2;
  } else if (target == DecodeTarget::kCrLzh) {
    bool second = data[3] & 1;
    head = second ? &kCrLzh2Head : &kCrLzh1Head;
    m.method = second ? Method::kCrLzh2 : Method::kCrLzh1;
  }
  size_t body = size - control;
  m.bytes.resize(head->size() + body);
  std::memcpy(m.bytes.data(), head->data(), head->size());
  if (body > 0) std::memcpy(m.bytes.data() + head->size(), data + control, body);
  // The control byte is held to the body's length, so the fixed header is always given in full.
  // With an 8-byte header, a body of 20 and data[0] = 5, there are 28 bytes, of which 23 are
  // given.
  m.given = m.bytes.size() - std::min<size_t>(data[0], body);
  // One is added because a read of no bytes means the end: the range is 1 to 256.
  m.chunk = size_t(data[1]) + 1;
  m.refuse_at = data[2];
  return true;
}

// Hands out at most `chunk` bytes a read, and notes a read asked for
// after it has said the end.
class ChunkSource : public bytes::Source {
 public:
  // Copies just the first `length` bytes, so the bytes that are not given do not exist for this
  // source.
  ChunkSource(const Bytes& bytes, size_t length, size_t chunk)
      : bytes_(exact(bytes.data(), length)), chunk_(chunk) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    // Tested before ended_ is set below, so the read that first returns 0 bytes is not counted,
    // but each one after it is. A short read that returns something is not the end.
    if (ended_) ++reads_after_end;
    size_t n = std::min({max, chunk_, bytes_.size() - pos_});
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    if (n == 0) ended_ = true;
    got = n;
    return 0;
  }
  int reads_after_end = 0;

 private:
  Bytes bytes_;
  size_t chunk_;
  size_t pos_ = 0;
  bool ended_ = false;
};

// Keeps what it is given and the size of every piece; refuses its
// `refuse_at`-th write (with kRefusal, which the result must hand back)
// and notes any write after that.
class PieceSink : public bytes::Sink {
 public:
  // Any code but 0 would serve, 0 being success. What matters is that check_one finds the same one
  // in the result.
  static constexpr bytes::Error kRefusal = ENOSPC;
  explicit PieceSink(long refuse_at = 0) : refuse_at_(refuse_at) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    // Comes before the refusal is set, so the refused write itself does not count as one after it.
    if (refused) ++writes_after_refusal;
    ++writes;
    // The refused piece is listed here too, though its bytes are not kept.
    pieces.push_back(length);
    if (refuse_at_ > 0 && writes == refuse_at_) {
      refused = true;
      return kRefusal;
    }
    // Bounds the memory a runaway decoder can take. One piece beyond the cap is still kept, so
    // that going slightly over shows in the output as well.
    if (bytes.size() + length <= decode::kOutputCap + decode::Output::kPieceBytes)
      bytes.insert(bytes.end(), data, data + length);
    return 0;
  }
  Bytes bytes;
  std::vector<size_t> pieces;
  long writes = 0;
  bool refused = false;
  int writes_after_refusal = 0;

 private:
  long refuse_at_;
};

// The sum is kept to 16 bits and wraps: 0xFFFF and then 2 gives 1. The decoder's computed checksum
// is held against it.
uint16_t sum_of(const Bytes& b) {
  uint16_t sum = 0;
  for (uint8_t x : b) sum = uint16_t(sum + x);
  return sum;
}

bool is_prefix(const Bytes& shorter, const Bytes& longer) {
  // The sizes are compared first because std::equal reads as many bytes of `longer` as `shorter`
  // has.
  return shorter.size() <= longer.size() &&
         std::equal(shorter.begin(), shorter.end(), longer.begin());
}

std::string number(uint64_t n) { return std::to_string(n); }

// The header was not read: nothing of the data was decoded.
bool header_failed(const Result& r) {
  // A damaged member counts as a failed header while data_offset is still 0. With an offset set,
  // the damage lies in the data after the header.
  return r.outcome == Outcome::kNotCompressed ||
         r.outcome == Outcome::kUnsupported ||
         (r.outcome == Outcome::kDamaged && r.header.data_offset == 0);
}

// What must hold of any one decoding, given the bytes the sink got.
std::string check_one(const Result& r, const PieceSink& sink, const Bytes& input,
                      const char* run) {
  std::string at = std::string(run) + ": ";
  // An empty piece is as wrong as one that is too long: a decoder with nothing to hand over should
  // not call the sink.
  for (size_t p : sink.pieces)
    if (p == 0 || p > decode::Output::kPieceBytes)
      return at + "a piece of " + number(p) + " bytes";
  if (r.decoded_size > decode::kOutputCap)
    return at + "decoded " + number(r.decoded_size) + " bytes, over the cap";
  if (sink.writes_after_refusal > 0) return at + "wrote on after the sink refused";
  if (r.outcome == Outcome::kSinkFailed) {
    if (!sink.refused) return at + "sink failure that the sink never gave";
    if (r.error != PieceSink::kRefusal)
      return at + "the sink's code " + number(PieceSink::kRefusal) +
             " came back as " + number(r.error);
    // After a refusal the decoded size may run ahead of the bytes the sink kept, by one piece at
    // most. The first comparison keeps the unsigned difference from wrapping.
    if (r.decoded_size < sink.bytes.size() ||
        r.decoded_size - sink.bytes.size() > decode::Output::kPieceBytes)
      return at + "decoded size " + number(r.decoded_size) + " against " +
             number(sink.bytes.size()) + " bytes written";
  } else {
    if (sink.refused) return at + "the sink refused, the result says " + number(int(r.outcome));
    if (r.error != 0) return at + "an error code " + number(r.error) + " with no failure";
    // Must hold before the checksum is compared, since that sum is taken over the bytes the sink
    // kept.
    if (r.decoded_size != sink.bytes.size())
      return at + "decoded size " + number(r.decoded_size) + ", the sink got " +
             number(sink.bytes.size());
    if (r.computed_checksum != sum_of(sink.bytes))
      return at + "computed checksum differs from the sum of the output";
  }
  // A second opinion on the method, from the same bytes this run had.
  Method detected = decode::detect(input.data(), input.size());
  if (r.header.method != detected)
    return at + "header says " + members::method_name(r.header.method) +
           ", detect says " + members::method_name(detected);
  // Set when the stored checksum fits only with the first byte added once more. For output 01 02
  // the sum is 3: a stored 3 is plainly good, a stored 4 is good with this flag for CrLZH 2, and
  // anything else is a mismatch.
  bool twice = r.checksum_counts_first_byte_twice;
  // The stored checksum is that of a writer adding the first byte again.
  bool twice_fits = r.header.method == Method::kCrLzh2 && !sink.bytes.empty() &&
                    r.stored_checksum == uint16_t(r.computed_checksum + sink.bytes[0]);
  switch (r.outcome) {
    case Outcome::kGood:
      if (r.stored_checksum != r.computed_checksum && !twice)
        return at + "good with checksums that differ";
      // The flag may not be set when the plain sum fits too, as it does when the first byte is 0.
      if (twice && (!twice_fits || r.stored_checksum == r.computed_checksum))
        return at + "first byte counted twice where it cannot be";
      break;
    case Outcome::kChecksumMismatch:
      // A mismatch may be reported only when neither way of summing gives the stored value.
      if (r.stored_checksum == r.computed_checksum || twice_fits)
        return at + "checksum mismatch with checksums that agree";
      break;
    case Outcome::kNotCompressed:
    case Outcome::kUnsupported:
      // Not even an empty write is allowed, hence the test of the count beside that of the size.
      if (r.decoded_size != 0 || sink.writes != 0)
        return at + "output from a member not decoded";
      // Revisions up to 0x20 are known ones, so refusing such a member is wrong, and so is
      // refusing one without saying why.
      if (r.outcome == Outcome::kUnsupported &&
          (r.header.significant_revision <= 0x20 || r.detail.empty()))
        return at + "unsupported revision " + number(r.header.significant_revision);
      break;
    case Outcome::kDamaged:
      if (r.detail.empty()) return at + "damaged without a detail";
      // An offset equal to the size is allowed: that is where data that was cut short gives out.
      if (r.damaged_at > input.size())
        return at + "damaged at " + number(r.damaged_at) + ", past the input";
      break;
    case Outcome::kReadFailed:
      return at + "read failed, from a source that never fails";
    case Outcome::kSinkFailed:
      break;
  }
  // Covers the outcomes that the switch does not test the flag for.
  if (twice && r.outcome != Outcome::kGood) return at + "first byte twice, but not good";
  if (!header_failed(r) && r.header.data_offset > input.size())
    return at + "data offset past the input";
  if (r.header.name.size() >= decode::kNameFieldMax ||
      r.header.comment.size() >= decode::kNameFieldMax)
    return at + "name or comment longer than the field";
  // The date follows the end code, so it takes a squeezed member decoded to its end. A wrong
  // checksum does not rule it out, but damage or a refused write does.
  if (r.squeeze_stamp.present &&
      (r.header.method != Method::kSqueeze ||
       (r.outcome != Outcome::kGood && r.outcome != Outcome::kChecksumMismatch)))
    return at + "a date after the end code of a member that has none";
  return "";
}

// Serves comparison alone: the separators keep the fields apart, so two texts are equal exactly
// when all six numbers are.
std::string moment_text(const Moment& m) {
  return number(m.year) + "-" + number(m.month) + "-" + number(m.day) + " " +
         number(m.hour) + ":" + number(m.minute) + ":" + number(m.second);
}

// The first field in which two headers differ, "" when none does.
std::string header_difference(const Header& a, const Header& b) {
  if (a.method != b.method) return "method";
  if (a.name != b.name) return "name";
  if (a.has_comment != b.has_comment || a.comment != b.comment) return "comment";
  if (moment_text(a.created) != moment_text(b.created) ||
      moment_text(a.accessed) != moment_text(b.accessed) ||
      moment_text(a.modified) != moment_text(b.modified))
    return "date stamp";
  if (a.header_checksum != b.header_checksum) return "header checksum";
  if (a.reference_revision != b.reference_revision ||
      a.significant_revision != b.significant_revision ||
      a.check_type != b.check_type || a.spare != b.spare)
    return "level bytes";
  if (a.data_offset != b.data_offset) return "data offset";
  return "";
}

// The first field in which two results differ, "" when none does.
std::string result_difference(const Result& a, const Result& b) {
  // The outcome comes first because it explains most other differences. The error code is not
  // compared: check_one has already required it to be 0 for every outcome but a refusal, and
  // check_second settles refusals before it calls this.
  if (a.outcome != b.outcome)
    return "outcome " + number(int(a.outcome)) + " against " + number(int(b.outcome));
  std::string h = header_difference(a.header, b.header);
  if (!h.empty()) return "header " + h;
  if (a.decoded_size != b.decoded_size) return "decoded size";
  if (a.stored_checksum != b.stored_checksum) return "stored checksum";
  if (a.computed_checksum != b.computed_checksum) return "computed checksum";
  if (a.checksum_counts_first_byte_twice != b.checksum_counts_first_byte_twice)
    return "first byte twice";
  if (a.used_whole_sectors != b.used_whole_sectors) return "whole sectors";
  if (a.squeeze_stamp.present != b.squeeze_stamp.present ||
      a.squeeze_stamp.date != b.squeeze_stamp.date ||
      a.squeeze_stamp.time != b.squeeze_stamp.time)
    return "date";
  if (a.damaged_at != b.damaged_at) return "damaged at";
  if (a.detail != b.detail) return "detail '" + a.detail + "' against '" + b.detail + "'";
  return "";
}

// Matches the decoder's messages word for word. If one is reworded there, or a new one is added
// for data that ends early, this list has to follow, or check_second reports a finding where there
// is none.
bool cut_short(const std::string& detail) {
  static const char* const kCutShort[] = {
      "data cut short (no end code)", "no end code (data cut short)",
      "checksum missing (data cut short)", "truncated before tree",
      "truncated tree", "truncated header"};
  for (const char* d : kCutShort)
    if (detail == d) return true;
  return false;
}

// Run `second` had only the given bytes, in pieces, and a sink that may
// refuse: what it must have done, knowing the first run.
std::string check_second(const Result& first, const PieceSink& first_sink,
                         const Result& second, const PieceSink& second_sink,
                         long refuse_at) {
  // Holds whatever the outcome: fewer bytes, shorter reads or a refusal may end the output sooner,
  // but may not change it.
  if (!is_prefix(second_sink.bytes, first_sink.bytes))
    return "second run: output is not the first run's";
  // With no more bytes than the first run had, the second cannot read a header that the first
  // could not. Which failure it reports is left open, since the shorter input may fail in another
  // way.
  if (header_failed(first)) {
    if (!header_failed(second)) return "second run: read a header the first did not";
    return "";
  }
  size_t pieces_before_refusal = 0;
  // A refusal is due only if the first run made that many writes. With fewer, the second sink
  // never gets to refuse and the runs must agree.
  bool refused = refuse_at > 0 && first_sink.writes >= refuse_at;
  // Adds up the pieces before the refused one. To refuse write 3 of pieces 9, 9 and 4, the loop
  // takes the first two, and 18 bytes must have arrived.
  for (long i = 0; refused && i + 1 < refuse_at; ++i)
    pieces_before_refusal += first_sink.pieces[size_t(i)];
  // The first run needed bytes beyond the given ones, which the second does not have. It must
  // therefore end as cut short, unless the sink refused before the data ran out.
  if (first.used_whole_sectors) {
    if (second.used_whole_sectors) return "second run: bytes past the given ones";
    if (second.outcome == Outcome::kSinkFailed) return "";
    if (second.outcome != Outcome::kDamaged || !cut_short(second.detail))
      return "second run: the given bytes alone were enough (" + second.detail + ")";
    return "";
  }
  if (refused) {
    if (second.outcome != Outcome::kSinkFailed)
      return "second run: the sink's refusal not reported";
    if (second_sink.bytes.size() != pieces_before_refusal)
      return "second run: " + number(second_sink.bytes.size()) +
             " bytes written before the refusal, not " + number(pieces_before_refusal);
    return "";
  }
  // Same bytes and no refusal: the size of the reads is all that is left to differ, and it must
  // not show in any field or in the output.
  std::string d = result_difference(first, second);
  if (!d.empty()) return "second run differs: " + d;
  if (second_sink.bytes != first_sink.bytes) return "second run: other output";
  return "";
}

// Decodes the member twice: whole from memory, and from only its given
// bytes handed over in pieces into a sink that may refuse.
std::string check_member(const Member& m) {
  bytes::MemorySource whole(m.bytes.data(), m.bytes.size());
  PieceSink first_sink;
  Result first = decode::decode(whole, m.given, first_sink);
  std::string wrong = check_one(first, first_sink, m.bytes, "first run");
  if (!wrong.empty()) return wrong;
  // With every byte given there is nothing past them to use.
  if (m.given >= m.bytes.size() && first.used_whole_sectors)
    return "whole sectors used with every byte given";
  // The fixed header settles the method, so another one means that the header was misread. The
  // header target has no such expectation and skips this.
  if (m.method != Method::kNone && first.header.method != m.method)
    return std::string("decoded as ") + members::method_name(first.header.method) +
           ", not " + members::method_name(m.method);

  ChunkSource pieces(m.bytes, size_t(m.given), m.chunk);
  PieceSink second_sink(m.refuse_at);
  Result second = decode::decode(pieces, m.given, second_sink);
  // The second run is checked against its given bytes alone, so a damage or data offset beyond
  // them is caught even where the whole member is longer.
  Bytes given_bytes = exact(m.bytes.data(), size_t(m.given));
  wrong = check_one(second, second_sink, given_bytes, "second run");
  if (!wrong.empty()) return wrong;
  if (pieces.reads_after_end > 0) return "second run: read on after the end";
  return check_second(first, first_sink, second, second_sink, m.refuse_at);
}

// detect and read_header on their own, on copies of exactly the bytes
// they are given.
std::string check_header(const uint8_t* data, size_t size) {
  // The answers are dropped: the loop is there to show a read past the end for every length from 0
  // to 48, the empty input included.
  for (size_t n = 0; n <= std::min<size_t>(size, 48); ++n) {
    Bytes prefix = exact(data, n);
    decode::detect(prefix.data(), n);
  }
  Bytes all = exact(data, size);
  Header h;
  std::string detail;
  Outcome o = decode::read_header(all.data(), size, h, detail);
  Method detected = decode::detect(all.data(), size);
  // Both must agree that there is no member here. The opposite case, a header read but no method
  // detected, is caught by the comparison that follows.
  if (o == Outcome::kNotCompressed) {
    if (detected != Method::kNone) return "detect names a method read_header does not";
    return "";
  }
  if (h.method != detected) return "read_header and detect disagree";
  if (o == Outcome::kUnsupported) {
    if (h.significant_revision <= 0x20) return "unsupported at a known revision";
    // A revision too new to decode is filed under the newest generation of its family, so no older
    // method may appear with this outcome.
    if (h.method != Method::kCrunch2 && h.method != Method::kCrLzh2)
      return "unsupported, not as the newest of its family";
    return "";
  }
  if (o == Outcome::kDamaged) {
    if (detail != "truncated header" && detail != "name field not terminated")
      return "header damaged: " + detail;
    return "";
  }
  if (o != Outcome::kGood) return "read_header gave outcome " + number(int(o));
  // The copies below rely on this range: the offset may not exceed the input, and one less than it
  // may not wrap below zero.
  if (h.data_offset > size || h.data_offset < 3) return "data offset out of place";
  // The header ends where it says: all of it reads the same, one byte
  // less is cut short.
  Bytes just = exact(data, h.data_offset);
  Header again;
  std::string detail_again;
  if (decode::read_header(just.data(), just.size(), again, detail_again) != Outcome::kGood ||
      !header_difference(h, again).empty())
    return "the header's own bytes read otherwise";
  // If the header is 10 bytes long, 10 must read as good and 9 as cut short. Any other answer
  // means data_offset does not mark the true end.
  Bytes less = exact(data, h.data_offset - 1);
  if (decode::read_header(less.data(), less.size(), again, detail_again) !=
          Outcome::kDamaged ||
      detail_again != "truncated header")
    return "the header less a byte is not cut short";
  return "";
}

// A member's bytes as read_member hands them on.
class StringSink : public bytes::Sink {
 public:
  platform::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

// Adds the target's seed for one member; false when the core could not
// read it.
bool add_member_seed(DecodeTarget target, core::Library& lib, core::WorkBuffer& buffer,
                     const core::DirectoryEntry& e, const std::string& library,
                     std::vector<DecodeSeed>& out) {
  StringSink stored, member;
  // The member is read twice: in whole sectors for the seed's bytes, and at its own length to
  // learn how many of them are given. What the sectors hold beyond that length becomes the bytes
  // past the given ones.
  if (!core::read_member(lib, e, buffer, stored, core::Extent::kStoredSectors).ok() ||
      !core::read_member(lib, e, buffer, member, core::Extent::kMember).ok())
    return false;
  DecodeSeed seed;
  seed.name = library + "-" + core::safe_file_name(e.name);
  // A member this target does not take is passed over and is no failure: false is kept for one
  // that could not be read.
  if (decode_seed(target, stored.bytes, member.bytes.size(), seed.bytes))
    out.push_back(seed);
  return true;
}

// Takes seeds from each regular file of the folder, first trying it as a library and then as a
// single compressed file. On false, `why` says what failed, and `out` keeps the seeds added
// before.
bool add_folder_seeds(DecodeTarget target, platform::FileOps& files,
                      const std::string& folder, std::vector<DecodeSeed>& out,
                      std::string& why) {
  std::vector<platform::DirectoryItem> items;
  if (files.list_directory(folder, items) != 0) {
    why = "cannot list " + folder;
    return false;
  }
  // Sorted by name so that the seeds come in the same order whatever order the file system lists
  // them in.
  std::sort(items.begin(), items.end(),
            [](const platform::DirectoryItem& a, const platform::DirectoryItem& b) {
              return a.name < b.name;
            });
  platform::SystemClock clock;
  core::WorkBuffer buffer;
  buffer.assign(core::kWorkBufferFirstTry);
  for (const platform::DirectoryItem& item : items) {
    if (!item.regular) continue;
    std::string path = folder + "/" + item.name;
    core::Library lib(files, clock);
    if (core::open_library(lib, path, core::Access::kReadOnly).opened()) {
      // Entry 0 is the directory's own and holds no member to take.
      for (int i = 1; i < lib.entry_count; ++i) {
        const core::DirectoryEntry& e = lib.directory[i];
        if (e.status != core::kStatusActive) continue;
        if (!add_member_seed(target, lib, buffer, e, item.name, out)) {
          why = "cannot read a member of " + path;
          return false;
        }
      }
      continue;
    }
    // Not a library: a compressed file of its own, or nothing to take.
    platform::Handle h = platform::kNoHandle;
    // A file that cannot be opened is skipped, whereas an unreadable member of an opened library
    // ends the search.
    if (files.open(path, platform::OpenMode::kRead, h) != 0) continue;
    platform::File file(files, h);
    std::string bytes;
    uint8_t chunk[4096];
    size_t got = 0;
    while (files.read(h, chunk, sizeof chunk, got) == 0 && got > 0)
      bytes.append(reinterpret_cast<const char*>(chunk), got);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (decode::detect(b, bytes.size()) == Method::kNone) continue;
    DecodeSeed seed;
    seed.name = item.name;
    // All the bytes of a file of its own are given, so its seed has none past them.
    if (decode_seed(target, bytes, bytes.size(), seed.bytes)) out.push_back(seed);
  }
  return true;
}

}  // namespace

bool corpus_decode_seeds(DecodeTarget target, const std::vector<std::string>& folders,
                         std::vector<DecodeSeed>& out, std::string& why) {
  platform::PosixFileOps files("", platform::NameRule::kExact);
  // Stops at the first folder that fails, leaving in `out` what the earlier ones gave.
  for (const std::string& folder : folders)
    if (!add_folder_seeds(target, files, folder, out, why)) return false;
  return true;
}

const char* decode_target_name(DecodeTarget target) {
  // There is no default, so a compiler that warns about switches can point out a target added
  // without a name. The "" below is for a value outside the list.
  switch (target) {
    case DecodeTarget::kSqueeze: return "squeeze";
    case DecodeTarget::kCrunch1: return "crunch1";
    case DecodeTarget::kCrunch2: return "crunch2";
    case DecodeTarget::kCrLzh: return "crlzh";
    case DecodeTarget::kHeader: return "header";
  }
  return "";
}

// Builds the input from which member_of makes this member again, with the target's fixed header in
// place of its own. False when the header does not read as good or its method belongs to another
// target.
bool decode_seed(DecodeTarget target, const std::string& stored,
                 uint64_t given, std::string& seed) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stored.data());
  if (target == DecodeTarget::kHeader) {
    // The header target has no control bytes: its input is the member itself, cut to the given
    // length.
    seed = stored.substr(0, size_t(std::min<uint64_t>(given, stored.size())));
    return true;
  }
  Header h;
  std::string detail;
  if (decode::read_header(bytes, stored.size(), h, detail) != Outcome::kGood)
    return false;
  bool takes = (target == DecodeTarget::kSqueeze && h.method == Method::kSqueeze) ||
               (target == DecodeTarget::kCrunch1 && h.method == Method::kCrunch1) ||
               (target == DecodeTarget::kCrunch2 && h.method == Method::kCrunch2) ||
               (target == DecodeTarget::kCrLzh &&
                (h.method == Method::kCrLzh1 || h.method == Method::kCrLzh2));
  if (!takes) return false;
  // What is dropped here is what member_of puts back. For squeeze that is the two signature bytes,
  // so the name stays in the body; for the others it is the whole header.
  size_t skip = h.method == Method::kSqueeze ? 2 : h.data_offset;
  std::string body = stored.substr(skip);
  // With 256 bytes stored and 200 given, 56 lie past the member, and member_of takes 56 off the
  // total again. The test keeps the subtraction from wrapping when more are given than stored.
  uint64_t past = stored.size() > given ? stored.size() - given : 0;
  seed.clear();
  // Held to 255 to fit one byte, and to the body's length, as member_of does on its side.
  seed += char(std::min<uint64_t>({past, body.size(), 255}));
  seed += char(31);  // 32 bytes a read
  seed += char(0);   // a sink that never refuses
  // Goes fourth, where member_of looks for the generation bit, and so has to be written before the
  // body.
  if (target == DecodeTarget::kCrLzh) seed += char(h.method == Method::kCrLzh2 ? 1 : 0);
  seed += body;
  return true;
}

// Returns "" when nothing is wrong, otherwise a text naming the first check that failed.
std::string decode_fuzz_one(DecodeTarget target, const uint8_t* data,
                            size_t size) {
  if (target == DecodeTarget::kHeader) {
    std::string wrong = check_header(data, size);
    if (!wrong.empty()) return wrong;
    Member m;
    m.bytes = exact(data, size);
    m.given = size;
    // With no control bytes to say it, the read size comes from the last byte and lies between 1
    // and 97: a last byte of 200 leaves 6, so 7 bytes a read. An empty input has no last byte and
    // takes 1.
    m.chunk = size > 0 ? 1 + data[size - 1] % 97 : 1;
    return check_member(m);
  }
  Member m;
  // An input too short for its control bytes stands for no member, so there is nothing to find
  // wrong.
  if (!member_of(target, data, size, m)) return "";
  return check_member(m);
}

}  // namespace testing_support
