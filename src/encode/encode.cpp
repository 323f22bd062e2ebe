// The one entry for the three methods written: the method's row, the
// input's length checked, the header made (and read back as the decoders
// read it, so that none is written that reads otherwise), the format's
// body run; and the names and choices a command makes around it.
#include "encode/encode.h"

#include "encode/stream.h"

namespace encode {
namespace {

constexpr uint8_t kMagic = 0x76;
constexpr uint8_t kStampMark = 0x01;
constexpr int kTypeBytes = 3;

bool bcd(int value, uint8_t& out) {
  if (value < 0 || value > 99) return false;
  out = uint8_t((value / 10) << 4 | (value % 10));
  return true;
}

// A date as the stamp holds it: YY MM DD HH MM in BCD, years 1978 to 2077
// (a YY of 78 or more reads as 19YY). false for a date it cannot hold.
bool stamp_of(const decode::Moment& m, uint8_t five[5]) {
  if (m.year < 1978 || m.year > 2077 || m.month < 1 || m.month > 12 || m.day < 1 ||
      m.day > 31 || m.hour > 23 || m.minute > 59)
    return false;
  return bcd(m.year % 100, five[0]) && bcd(m.month, five[1]) && bcd(m.day, five[2]) &&
         bcd(m.hour, five[3]) && bcd(m.minute, five[4]);
}

// The name as it is written when more follows it in the field: its type
// blank-padded to three bytes, "." added when there is none. A '.' is
// found with bit 7 cleared, as the decoders find it.
std::string padded_name(const std::string& name) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < name.size() && dot == std::string::npos; ++i)
    if ((uint8_t(name[i]) & 0x7F) == '.') dot = i;
  std::string out = name;
  if (dot == std::string::npos) {
    out += '.';
    dot = name.size();
  }
  while (out.size() - dot - 1 < size_t(kTypeBytes)) out += ' ';
  return out;
}

bool same_minute(const decode::Moment& a, const decode::Moment& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute;
}

bool refuse(Result& r, const std::string& why) {
  r.outcome = Outcome::kBadName;
  r.detail = why;
  return false;
}

// The header's leading bytes, as far as encode() writes them: for Squeeze
// the name field alone (the signature and checksum go before it once the
// input has been read), else the signature, the field and the levels.
// Read back as the decoders read it; false, with the outcome, when it
// reads otherwise.
bool make_header(const Writer& w, const Options& o, std::vector<uint8_t>& header,
                 Result& r) {
  if (o.name.empty()) return refuse(r, "no name to store");
  if (o.name.find('\0') != std::string::npos)
    return refuse(r, "the name holds a 00 byte, which ends the name field");
  std::string field = o.name;
  decode::Moment dates[3] = {o.created, o.accessed, o.modified};
  uint8_t stamp[15] = {};
  bool stamped = false;
  if (w.has_levels) {
    if (o.comment.find('\0') != std::string::npos || o.comment.find(']') != std::string::npos)
      return refuse(r, "the comment holds a ']' or a 00 byte, which would end it");
    for (int i = 0; i < 3; ++i) {
      if (!dates[i].present()) continue;
      if (stamp_of(dates[i], stamp + 5 * i))
        stamped = true;
      else
        r.dates_left_out = true;
    }
    for (uint8_t& b : stamp)
      if (b == 0x00) b = 0xFF;  // no 00 within the field
    if (stamped || !o.comment.empty()) field = padded_name(o.name);
    if (stamped) {
      field += char(kStampMark);
      field.append(reinterpret_cast<const char*>(stamp), sizeof stamp);
    }
    if (!o.comment.empty()) field += "[" + o.comment + "]";
  }
  if (field.size() >= decode::kNameFieldMax)
    return refuse(r, "the name field would be longer than " +
                         std::to_string(decode::kNameFieldMax - 1) + " bytes");

  std::vector<uint8_t> whole = {kMagic, w.signature};
  if (!w.has_levels) whole.insert(whole.end(), {0, 0});  // the checksum's place
  whole.insert(whole.end(), field.begin(), field.end());
  whole.push_back(0);
  if (w.has_levels) whole.insert(whole.end(), w.levels, w.levels + 4);

  decode::Header h;
  std::string detail;
  if (decode::read_header(whole.data(), whole.size(), h, detail) != decode::Outcome::kGood ||
      h.method != w.method || h.data_offset != whole.size())
    return refuse(r, "the header would not read back");
  std::string name = w.has_levels && (stamped || !o.comment.empty()) ? padded_name(o.name)
                                                                      : o.name;
  if (h.name != name)
    return refuse(r, "the name would read back as \"" + h.name +
                         "\" (a name stops at '[', a control byte, or the third byte of "
                         "its type)");
  if (!w.has_levels) {
    r.comment_left_out = !o.comment.empty();
  } else if (h.has_comment != !o.comment.empty() || h.comment != o.comment) {
    return refuse(r, "the comment would not read back");
  }
  if (w.has_levels) {
    decode::Moment back[3] = {h.created, h.accessed, h.modified};
    for (int i = 0; i < 3; ++i) {
      bool kept = dates[i].present() && stamp_of(dates[i], stamp + 5 * i) && stamped;
      if (kept ? !same_minute(back[i], dates[i]) : back[i].present())
        return refuse(r, "the date stamp would not read back");
    }
  }
  if (w.has_levels)
    header = whole;
  else
    header.assign(whole.begin() + 4, whole.end());
  return true;
}

bool run_body(decode::Method method, Encoding& e, const Options& o) {
  switch (method) {
    case decode::Method::kSqueeze: return encode_squeeze(e, o);
    case decode::Method::kCrunch2: return encode_crunch2(e);
    case decode::Method::kCrLzh2: return encode_crlzh2(e);
    default: break;
  }
  return false;
}

char letter_beside(char letter, char beside) {
  bool lower = beside >= 'a' && beside <= 'z';
  return lower ? char(letter - 'A' + 'a') : letter;
}

}  // namespace

// Revision 0x20 of both: the second generation for today's decoders and
// for those of the day; check type 0, the additive checksum.
const Writer kWriters[3] = {
    {decode::Method::kSqueeze, "squeeze", 0xFF, 'Q', false, {0, 0, 0, 0}},
    {decode::Method::kCrunch2, "crunch", 0xFE, 'Z', true, {0x20, 0x20, 0x00, 0x00}},
    {decode::Method::kCrLzh2, "crlzh", 0xFD, 'Y', true, {0x20, 0x20, 0x00, 0x00}},
};

const Writer* writer_of(decode::Method method) {
  for (const Writer& w : kWriters)
    if (w.method == method) return &w;
  return nullptr;
}

const Writer* writer_named(const std::string& name) {
  for (const Writer& w : kWriters)
    if (name == w.name) return &w;
  return nullptr;
}

Result encode(decode::Method method, bytes::RandomSource& input, const Options& options,
              bytes::Sink& out) {
  Result r;
  const Writer* w = writer_of(method);
  if (w == nullptr) {
    r.outcome = Outcome::kNotWritable;
    return r;
  }
  uint64_t size = input.size();
  if (size > kInputMax) {
    r.outcome = Outcome::kTooLarge;
    r.detail = std::to_string(size) + " bytes, more than the " + std::to_string(kInputMax) +
               " a decoder gives back";
    return r;
  }
  Encoding e(input, out, r);
  if (!make_header(*w, options, e.header, r)) return r;
  bool done = run_body(method, e, options);
  bool flushed = e.out.flush();
  r.written = e.out.written();
  if (e.out.failed()) {
    r.outcome = Outcome::kSinkFailed;
    r.error = e.out.error();
  } else if (done && flushed) {
    r.outcome = Outcome::kDone;
  }
  return r;
}

std::string compressed_member_name(const std::string& name, decode::Method method) {
  // A first generation's member takes its family's letter.
  decode::Method family = method == decode::Method::kCrunch1  ? decode::Method::kCrunch2
                          : method == decode::Method::kCrLzh1 ? decode::Method::kCrLzh2
                                                              : method;
  const Writer* w = writer_of(family);
  if (w == nullptr) return name;
  char letter = w->letter;
  size_t dot = name.find('.');
  if (dot == std::string::npos || dot + 1 == name.size()) {
    std::string base = name.substr(0, dot);
    char l = letter_beside(letter, base.empty() ? 'A' : base.back());
    return base + "." + std::string(3, l);
  }
  char l = letter_beside(letter, name[dot + 1]);
  if (name.size() == dot + 2) return name + l;
  std::string out = name;
  out[dot + 2] = l;
  return out;
}

bool takes_fewer_sectors(uint64_t compressed, uint64_t plain) {
  return (compressed + 127) / 128 < (plain + 127) / 128;
}

bool is_compressed_stream(const uint8_t* data, size_t length) {
  decode::Header h;
  std::string detail;
  decode::Outcome o = decode::read_header(data, length, h, detail);
  return o == decode::Outcome::kGood || o == decode::Outcome::kUnsupported;
}

}  // namespace encode
