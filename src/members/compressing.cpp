/*
 * Compresses a file or a library member into a sink and puts what went wrong into words.
 * compress() first refuses what can be told without encoding (too large, unreadable, already
 * compressed, nothing to save), then fills in the header's name and date and runs the encoder
 * through FewerSectorsSink, which refuses more once no sector can be saved. compress_member()
 * takes the same path with a RangeSource over the member's bytes and its directory dates. The
 * outcome comes back in Compressed, which compressed_problem() words for messages.
 */
#include "members/compressing.h"

#include <cerrno>
#include <vector>

#include "core/dates.h"
#include "core/layout.h"
#include "core/names.h"
#include "members/methods.h"
#include "platform/dos_time.h"
#include "platform/file_bytes.h"

namespace members {
namespace {

// The stream's bytes passed on while they could still take fewer sectors
// than the input: a piece past `most` bytes in all is refused (ENOSPC,
// never told: `full()` says why).
class FewerSectorsSink : public bytes::Sink {
 public:
  FewerSectorsSink(bytes::Sink& out, uint64_t most) : out_(out), most_(most) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    // A piece that would pass the limit is refused whole and not passed on, so out_ is given at
    // most most_ bytes; landing exactly on the limit is allowed.
    if (written_ + length > most_) {
      full_ = true;
      return ENOSPC;
    }
    written_ += length;
    return out_.write(data, length);
  }
  bool full() const { return full_; }

 private:
  bytes::Sink& out_;
  uint64_t most_;
  uint64_t written_ = 0;
  bool full_ = false;
};

// Rounds up: with 128-byte sectors 128 bytes take 1 and 129 take 2, while 0 bytes take none.
uint64_t sectors(uint64_t bytes) { return (bytes + core::kSectorSize - 1) / core::kSectorSize; }

decode::Moment moment_of(const LocalTime& t) {
  decode::Moment m;
  m.year = uint16_t(t.date.year);
  m.month = uint8_t(t.date.month);
  m.day = uint8_t(t.date.day);
  m.hour = uint8_t(t.time.hour);
  m.minute = uint8_t(t.time.minute);
  m.second = uint8_t(t.time.second);
  return m;
}

// The header's fields of the date: the stamp's modify date (a file's
// modification time is what the date stands for), or Squeeze's DOS words
// when the DOS years hold it.
void put_date(const Compression& how, encode::Options& o, bool& left_out) {
  if (!how.date) return;
  if (how.method == decode::Method::kSqueeze) {
    if (!platform::dos_can_hold(how.date->date)) {
      // Not a failure: encoding goes on with no Squeeze date set, and the caller learns of it from
      // date_left_out.
      left_out = true;
      return;
    }
    o.squeeze_date.date = platform::pack_dos_date(how.date->date);
    o.squeeze_date.time = platform::pack_dos_time(how.date->time);
    o.squeeze_date.present = true;
    return;
  }
  o.modified = moment_of(*how.date);
}

Compressed::Outcome outcome_of(encode::Outcome o) {
  using E = encode::Outcome;
  using C = Compressed::Outcome;
  switch (o) {
    case E::kDone: return C::kCompressed;
    case E::kTooLarge: return C::kTooLarge;
    case E::kBadName:
    case E::kNotWritable: return C::kBadName;
    case E::kReadFailed: return C::kReadFailed;
    case E::kSinkFailed: return C::kSinkFailed;
    case E::kInputChanged: return C::kInputChanged;
  }
  return C::kBadName;
}

}  // namespace

decode::Method written_method(const std::string& name) {
  const encode::Writer* w = encode::writer_named(name);
  return w != nullptr ? w->method : decode::Method::kNone;
}

std::string written_method_names() {
  std::string out;
  const size_t n = sizeof encode::kWriters / sizeof encode::kWriters[0];
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += encode::kWriters[i].name;
  }
  return out;
}

std::string compressed_with(decode::Method method) {
  const std::string adjective = method_adjective(method);
  bool participle = adjective.size() > 2 && adjective.compare(adjective.size() - 2, 2, "ed") == 0;
  return participle ? adjective : "compressed with " + adjective;
}

bool compressed_stream_method(bytes::RandomSource& input, decode::Method& method,
                              bytes::Error& error) {
  std::vector<uint8_t> head(decode::kHeaderBytesMax);
  size_t have = 0;
  // read_at may give fewer bytes than asked, so reading goes on until the buffer is full or 0
  // bytes mark the end; a short input is judged by the `have` bytes it has.
  while (have < head.size()) {
    size_t got = 0;
    if (bytes::Error e = input.read_at(have, head.data() + have, head.size() - have, got)) {
      error = e;
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  method = decode::Method::kNone;
  // detect() is asked only about a head that is_compressed_stream() accepts; otherwise method
  // stays kNone, which compress() takes as input still to be compressed.
  if (encode::is_compressed_stream(head.data(), have)) method = decode::detect(head.data(), have);
  return true;
}

Compressed compress(bytes::RandomSource& input, const Compression& how, bytes::Sink& out) {
  Compressed c;
  c.input_size = input.size();
  c.input_max = how.input_max;
  if (c.input_size > how.input_max) {
    c.outcome = Compressed::Outcome::kTooLarge;
    return c;
  }
  decode::Method found = decode::Method::kNone;
  if (!compressed_stream_method(input, found, c.error)) {
    c.outcome = Compressed::Outcome::kReadFailed;
    return c;
  }
  if (found != decode::Method::kNone) {
    c.outcome = Compressed::Outcome::kAlreadyCompressed;
    c.found = found;
    return c;
  }
  // Fewer sectors than none there cannot be.
  if (how.only_when_fewer_sectors && c.input_size == 0) {
    c.outcome = Compressed::Outcome::kNoGain;
    return c;
  }
  encode::Options o;
  o.name = how.name;
  put_date(how, o, c.date_left_out);
  // One sector below what the input takes: with 128-byte sectors 1000 bytes fill 8, so the stream
  // may have 7 * 128 = 896. The return for an empty input above keeps the subtraction from
  // wrapping.
  uint64_t most = how.only_when_fewer_sectors
                      ? (sectors(c.input_size) - 1) * core::kSectorSize
                      : UINT64_MAX;
  FewerSectorsSink limited(out, most);
  encode::Result r = encode::encode(how.method, input, o, limited);
  c.written = r.written;
  c.detail = r.detail;
  c.error = r.error;
  // Joined, not assigned: put_date() may already have left the date out.
  c.date_left_out = c.date_left_out || r.dates_left_out;
  // full() is asked first because the limit's refusal reaches the encoder as ENOSPC, which could
  // otherwise be told as a failed write.
  c.outcome = limited.full() ? Compressed::Outcome::kNoGain : outcome_of(r.outcome);
  return c;
}

Compressed compress_member(core::Library& lib, const core::DirectoryEntry& member,
                           decode::Method method, bytes::Sink& out) {
  platform::FileInfo info;
  uint64_t file_size = lib.files.info(lib.handle(), info) == 0 ? info.size : 0;
  platform::FileRandomSource file(lib.files, lib.handle(), file_size);
  RangeSource bytes(file, core::member_start(member), core::member_size(member));
  Compression how;
  how.method = method;
  how.name = core::display_name(member.name, core::NameCase::kAsStored);
  // Date and time are taken as a pair from the same event, the creation only when no change day is
  // recorded.
  how.date = core::recorded_day(member.changed_date)
                 ? entry_time(member.changed_date, member.changed_time)
                 : entry_time(member.created_date, member.created_time);
  how.input_max = kMemberInputMax;
  // A member takes up whole sectors in a library, so a saving smaller than one would gain nothing.
  how.only_when_fewer_sectors = true;
  return compress(bytes, how, out);
}

std::string compressed_problem(const Compressed& c) {
  using O = Compressed::Outcome;
  switch (c.outcome) {
    case O::kCompressed:
    case O::kNoGain: return "";
    case O::kAlreadyCompressed:
      return std::string("already compressed (") + method_adjective(c.found) + ")";
    case O::kTooLarge:
      return std::to_string(c.input_size) + " bytes, more than " +
             (c.input_max == kMemberInputMax ? "a member holds (" : "a decoder gives back (") +
             std::to_string(c.input_max) + " bytes)";
    case O::kBadName: return "its name cannot be stored in the header: " + c.detail;
    case O::kReadFailed: return "cannot read: " + platform::reason(c.error);
    case O::kSinkFailed: return "cannot write: " + platform::reason(c.error);
    case O::kInputChanged: return "changed while it was read (" + c.detail + ")";
  }
  return "";
}

bytes::Error RangeSource::read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) {
  got = 0;
  // Past the range is 0 bytes without an error, the end mark that compressed_stream_method() stops
  // at.
  if (offset >= size_) return 0;
  // Compared by subtraction, so a large max cannot overflow: offset 900 of 1000 with max 512 asks
  // for 100.
  if (max > size_ - offset) max = size_t(size_ - offset);
  return whole_.read_at(start_ + offset, buffer, max, got);
}

}  // namespace members
