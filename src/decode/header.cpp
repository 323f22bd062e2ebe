// The leading bytes of a compressed member: signature, name field, and for
// Crunch and CrLZH the level bytes and what the name field holds besides
// the name (a "[...]" comment, a date stamp).
#include <cstdio>

#include "decode/decode.h"

namespace decode {
namespace {

constexpr uint8_t kMagic = 0x76;
constexpr uint8_t kSqueezeMark = 0xFF;
constexpr uint8_t kCrunchMark = 0xFE;
constexpr uint8_t kCrLzhMark = 0xFD;
// A significant revision above this was written by a later program.
constexpr uint8_t kNewestRevision = 0x20;
constexpr size_t kStampBytes = 15;  // create, access, modify: 5 bytes each

// Where the name field starts, 0 when the signature is none of ours.
size_t field_start(const uint8_t* data, size_t length) {
  if (length < 2 || data[0] != kMagic) return 0;
  if (data[1] == kSqueezeMark) return 4;  // after the checksum word
  if (data[1] == kCrunchMark || data[1] == kCrLzhMark) return 2;
  return 0;
}

// The generation a significant revision names; kNone above the newest.
Method generation(uint8_t mark, uint8_t revision) {
  if (revision > kNewestRevision) return Method::kNone;
  bool second = revision == kNewestRevision;
  if (mark == kCrunchMark) return second ? Method::kCrunch2 : Method::kCrunch1;
  return second ? Method::kCrLzh2 : Method::kCrLzh1;
}

// The newest generation of the family a signature names.
Method newest(uint8_t mark) {
  if (mark == kSqueezeMark) return Method::kSqueeze;
  return mark == kCrunchMark ? Method::kCrunch2 : Method::kCrLzh2;
}

enum class Field { kEnded, kCutShort, kTooLong };

// Finds the 00 ending the name field at `start`: its offset in `end`.
Field find_field_end(const uint8_t* data, size_t length, size_t start,
                     size_t& end) {
  size_t limit = start + kNameFieldMax;
  for (size_t i = start; i < limit; ++i) {
    if (i >= length) return Field::kCutShort;
    if (data[i] == 0) {
      end = i;
      return Field::kEnded;
    }
  }
  return Field::kTooLong;
}

// How many bytes of the field are the name: up to a '[' or a control byte,
// or through the third byte after the first dot (bit 7 not counted).
size_t name_length(const std::string& field) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < field.size(); ++i) {
    uint8_t b = uint8_t(field[i]);
    if (b == '[' || b < 0x20) return i;
    if (dot != std::string::npos && i == dot + 3) return i + 1;
    if (dot == std::string::npos && (b & 0x7F) == '.') dot = i;
  }
  return field.size();
}

bool bcd(uint8_t b, uint8_t& value) {
  if ((b >> 4) > 9 || (b & 15) > 9) return false;
  value = uint8_t((b >> 4) * 10 + (b & 15));
  return true;
}

// One stamp, YY MM DD HH MM in BCD with 0xFF standing for 0x00; left
// absent when a byte is not two digits or the month is 0.
Moment stamp(const uint8_t* five) {
  uint8_t v[5];
  for (int i = 0; i < 5; ++i) {
    uint8_t b = five[i] == 0xFF ? 0x00 : five[i];
    if (!bcd(b, v[i])) return Moment{};
  }
  if (v[1] == 0) return Moment{};
  Moment m;
  m.year = uint16_t(v[0] >= 78 ? 1900 + v[0] : 2000 + v[0]);
  m.month = v[1];
  m.day = v[2];
  m.hour = v[3];
  m.minute = v[4];
  return m;
}

// The stamp's 15 bytes in the part of the field before any '[': after a
// 0x01, or after a leading 'D'; nullptr when there is none.
const uint8_t* find_stamp(const std::string& pre) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pre.data());
  size_t k = pre.find('\x01');
  if (k != std::string::npos && pre.size() >= k + 1 + kStampBytes)
    return p + k + 1;
  if (!pre.empty() && pre[0] == 'D' && pre.size() >= 1 + kStampBytes)
    return p + 1;
  return nullptr;
}

// Crunch's and CrLZH's field: the name, then a comment and a stamp.
void split_field(const std::string& field, Header& out) {
  size_t n = name_length(field);
  out.name = field.substr(0, n);
  std::string rest = field.substr(n);
  size_t open = rest.find('[');
  if (open != std::string::npos) {
    size_t close = rest.find(']', open + 1);
    size_t stop = close == std::string::npos ? rest.size() : close;
    out.has_comment = true;
    out.comment = rest.substr(open + 1, stop - open - 1);
  }
  std::string pre = rest.substr(0, open);
  const uint8_t* s = find_stamp(pre);
  if (s != nullptr) {
    out.created = stamp(s);
    out.accessed = stamp(s + 5);
    out.modified = stamp(s + 10);
  }
}

std::string hex_byte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

}  // namespace

Method detect(const uint8_t* data, size_t length) {
  size_t start = field_start(data, length);
  if (start == 0) return Method::kNone;
  uint8_t mark = data[1];
  if (mark == kSqueezeMark) return Method::kSqueeze;
  size_t end = 0;
  if (find_field_end(data, length, start, end) != Field::kEnded ||
      end + 2 >= length)
    return newest(mark);
  Method m = generation(mark, data[end + 2]);
  return m == Method::kNone ? newest(mark) : m;
}

Outcome read_header(const uint8_t* data, size_t length, Header& out,
                    std::string& detail) {
  out = Header{};
  size_t start = field_start(data, length);
  if (start == 0) return Outcome::kNotCompressed;
  uint8_t mark = data[1];
  // What detect says, also when the header turns out cut short: the
  // significant revision when it is there, else the family's newest.
  out.method = detect(data, length);
  size_t end = 0;
  Field f = find_field_end(data, length, start, end);
  if (f != Field::kEnded) {
    detail = f == Field::kCutShort ? "truncated header"
                                   : "name field not terminated";
    return Outcome::kDamaged;
  }
  std::string field(reinterpret_cast<const char*>(data) + start, end - start);
  if (mark == kSqueezeMark) {
    out.header_checksum = uint16_t(data[2] | data[3] << 8);
    out.name = field;
    out.data_offset = end + 1;
    return Outcome::kGood;
  }
  if (end + 4 >= length) {
    detail = "truncated header";
    return Outcome::kDamaged;
  }
  out.reference_revision = data[end + 1];
  out.significant_revision = data[end + 2];
  out.check_type = data[end + 3];
  out.spare = data[end + 4];
  out.data_offset = end + 5;
  split_field(field, out);
  Method m = generation(mark, out.significant_revision);
  if (m == Method::kNone) {
    detail = "needs a newer decoder (significant revision " +
             hex_byte(out.significant_revision) + ")";
    return Outcome::kUnsupported;
  }
  out.method = m;
  return Outcome::kGood;
}

}  // namespace decode
