/*
 * Turns a member into a fuzzing input, and runs an input through each encoder and back to see that
 * nothing changed on the way. encode_fuzz_one splits off the control byte and hands the rest to
 * check once per entry of encode::kWriters, stopping at the first complaint. check sets the
 * options from the control bits, encodes into a StringSink, decodes what was collected there, and
 * compares the bytes first, then method, name, comment and dates.
 */
#include "support/encode_fuzz.h"

#include <vector>

#include "decode/decode.h"
#include "encode/encode.h"

namespace testing_support {
namespace {

class StringSink : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

decode::Moment moment(int y, int mo, int d, int h, int mi) {
  decode::Moment m;
  m.year = uint16_t(y);
  m.month = uint8_t(mo);
  m.day = uint8_t(d);
  m.hour = uint8_t(h);
  m.minute = uint8_t(mi);
  return m;
}

std::string check(decode::Method method, uint8_t control, const std::vector<uint8_t>& data) {
  const encode::Writer* w = encode::writer_of(method);
  std::string at = std::string(w->name) + ": ";
  encode::Options o;
  o.name = control & 4 ? "README" : "FOO.DOC";
  bool dated = control & 1;
  if (dated) {
    o.created = moment(1985, 10, 25, 13, 49);
    o.modified = moment(2021, 2, 28, 0, 0);
    // These two words are only compared with what the decoder returns, so they need not agree with
    // the moments above.
    o.squeeze_date = decode::DosWords{0x1234, 0x5678, true};
  }
  if (control & 2) o.comment = "a comment";
  bytes::MemoryRandomSource in(data.data(), data.size());
  StringSink stream;
  encode::Result r = encode::encode(method, in, o, stream);
  if (r.outcome != encode::Outcome::kDone) return at + "not written: " + r.detail;
  if (r.written != stream.bytes.size()) return at + "written bytes miscounted";
  // The sum wraps at 16 bits, as the expected checksum must: 257 bytes of 0xFF give 65535, and 258
  // give 254.
  uint16_t sum = 0;
  for (uint8_t b : data) sum = uint16_t(sum + b);
  if (r.checksum != sum || r.input_size != data.size()) return at + "checksum or size miscounted";
  const uint8_t* s = reinterpret_cast<const uint8_t*>(stream.bytes.data());
  if (!encode::is_compressed_stream(s, stream.bytes.size()))
    return at + "the stream is not recognised as one";

  // Read back from exactly the stream's bytes.
  std::vector<uint8_t> exact(s, s + stream.bytes.size());
  // The copy drops the terminating zero that the string keeps after its last byte, so a memory
  // checker can notice a decoder reading past the end.
  bytes::MemorySource back_in(exact.data(), exact.size());
  StringSink back;
  decode::Result d = decode::decode(back_in, exact.size(), back);
  if (d.outcome != decode::Outcome::kGood) return at + "decoded as damaged: " + d.detail;
  if (back.bytes.size() != data.size() ||
      !std::equal(data.begin(), data.end(), back.bytes.begin(),
                  [](uint8_t a, char b) { return a == uint8_t(b); }))
    return at + "decoded to other bytes";
  if (d.header.method != method) return at + "decoded as another method";
  bool extras = w->has_levels && (dated || !o.comment.empty());
  std::string name = o.name;
  // With a date or comment in such a stream, a name without a type comes back with a dot and three
  // blanks. Control 5 (date, no type) expects "README.   ", while control 4 expects plain
  // "README".
  if (extras) name = control & 4 ? "README.   " : "FOO.DOC";
  if (d.header.name != name) return at + "name read back as \"" + d.header.name + "\"";
  if (w->has_levels) {
    if (d.header.comment != o.comment) return at + "comment read back otherwise";
    if (d.header.created.present() != dated || d.header.modified.present() != dated ||
        d.header.accessed.present())
      return at + "stamp read back otherwise";
    // One field from each stamp is enough to catch the two being swapped, since their years and
    // days differ.
    if (dated && (d.header.created.year != 1985 || d.header.modified.day != 28))
      return at + "stamp's dates read back otherwise";
  } else if (d.squeeze_stamp.present != dated ||
             (dated && (d.squeeze_stamp.date != 0x1234 || d.squeeze_stamp.time != 0x5678))) {
    return at + "date read back otherwise";
  }
  return "";
}

}  // namespace

bool encode_seed(const std::string& member, std::string& seed) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(member.data());
  // Taking the control byte from the size spreads the seeds over the eight option combinations: 13
  // bytes give 5, a date and a name without a type.
  seed.assign(1, char(member.size() % 8));
  if (decode::detect(b, member.size()) == decode::Method::kNone) {
    seed += member;
    return true;
  }
  bytes::MemorySource in(b, member.size());
  StringSink out;
  decode::Result r = decode::decode(in, member.size(), out);
  // The seed already holds its control byte here, so a caller may use it only when the result is
  // true.
  if (r.outcome != decode::Outcome::kGood) return false;
  seed += out.bytes;
  return true;
}

std::string encode_fuzz_one(const uint8_t* data, size_t size) {
  // Without a control byte there is nothing to run. A single byte is a full input, though: it
  // encodes an empty file.
  if (size == 0) return "";
  std::vector<uint8_t> bytes(data + 1, data + size);
  for (const encode::Writer& w : encode::kWriters) {
    std::string wrong = check(w.method, data[0], bytes);
    if (!wrong.empty()) return wrong;
  }
  return "";
}

}  // namespace testing_support
