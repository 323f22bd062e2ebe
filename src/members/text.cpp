#include "members/text.h"

#include <algorithm>
#include <cstring>

namespace members {
namespace {

constexpr uint8_t kEof = 0x1A;
constexpr size_t kSector = 128;

// Types that hold programs, relocatable or linked code, libraries,
// archives and the binary parts of a Z-System.
const char* const kBinaryTypes[] = {
    "ARC", "ARK", "BIN", "CHN", "CMD", "COM", "CRL", "ENV", "ERL", "EXE", "FCP",
    "INT", "IOP", "IRL", "LBR", "LZH", "NDR", "OBJ", "OVL", "OVR", "PMA", "PRL",
    "RCP", "REL", "RSP", "RSX", "SPR", "SYS", "Z3T", "ZIP", "ZRL",
};

bool line_byte(uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool alnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What may follow the last letter of a word.
bool word_end_follower(uint8_t b) {
  uint8_t c = b & 0x7F;
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
  return b < 0x80 && std::strchr(".,;:!?)\"'-", c) != nullptr && c != 0;
}

// Marks of a WordStar document in the bytes before the first 0x1A.
bool wordstar_marks(const uint8_t* p, size_t n) {
  size_t word_ends = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    uint8_t b = p[i];
    if (b < 0x80) continue;
    if (b == 0x8D && p[i + 1] == '\n') return true;
    if (i > 0 && alnum(b & 0x7F) && p[i - 1] < 0x80 && alnum(p[i - 1]) &&
        word_end_follower(p[i + 1]))
      ++word_ends;
  }
  return word_ends > 0 && word_ends * 50 >= n;
}

// A byte that the plain rule counts as no text: a control code but tab,
// LF, FF and CR (NUL too), 0x7F, or 0x80 and above.
inline uint8_t other_byte(uint8_t b) {
  return uint8_t(((b < 0x20) & (b != '\t') & (b != '\n') & (b != '\f') & (b != '\r')) |
                 (b >= 0x7F));
}

// How many bytes are no text: 16 at a time into byte-wide sums (at most
// 255 rows before they are added up), which the compiler makes vector
// code of.
size_t count_other(const uint8_t* p, size_t n) {
  size_t total = 0;
  while (n >= 16) {
    size_t rows = std::min<size_t>(n / 16, 255);
    uint8_t sums[16] = {};
    for (size_t r = 0; r < rows; ++r, p += 16)
      for (int lane = 0; lane < 16; ++lane) sums[lane] = uint8_t(sums[lane] + other_byte(p[lane]));
    for (uint8_t s : sums) total += s;
    n -= rows * 16;
  }
  for (size_t i = 0; i < n; ++i) total += other_byte(p[i]);
  return total;
}

// The bytes that are no text in a WordStar document: with bit 7 cleared, a
// control code but tab, LF, FF and CR, or 0x7F.
size_t wordstar_other(const uint8_t* p, size_t n) {
  size_t other = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i] & 0x7F;
    if ((c < 0x20 && !line_byte(c)) || c == 0x7F) ++other;
  }
  return other;
}

// A buffer for each thread that TextSinks take in turn, so that its room
// is made once rather than for every member.
thread_local std::vector<uint8_t> spare_held;

}  // namespace

const char* text_kind_name(TextKind kind) {
  switch (kind) {
    case TextKind::kText: return "text";
    case TextKind::kWordStar: return "wordstar";
    case TextKind::kBinaryByContent: return "binary_content";
    case TextKind::kBinaryByType: break;
  }
  return "binary_type";
}

const char* text_kind_column(TextKind kind) {
  switch (kind) {
    case TextKind::kText: return "text";
    case TextKind::kWordStar: return "ws";
    case TextKind::kBinaryByContent: return "bin";
    case TextKind::kBinaryByType: break;
  }
  return "type";
}

bool binary_type(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string type;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    char c = char(name[i] & 0x7F);
    type += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  for (const char* t : kBinaryTypes)
    if (type == t) return true;
  return false;
}

TextKind text_kind(const std::string& name, const uint8_t* data, size_t length, bool whole) {
  if (binary_type(name)) return TextKind::kBinaryByType;
  if (!whole || length > kTextJudgedBytes) return TextKind::kBinaryByContent;
  if (length == 0) return TextKind::kText;
  const void* eof = std::memchr(data, kEof, length);
  size_t body = eof == nullptr ? length : size_t(static_cast<const uint8_t*>(eof) - data);
  if (eof != nullptr && length > (body / kSector + 1) * kSector) return TextKind::kBinaryByContent;
  size_t other = count_other(data, body);
  if (other == 0) return TextKind::kText;
  bool wordstar = wordstar_marks(data, body);
  if (wordstar) other = wordstar_other(data, body);
  size_t nuls = size_t(std::count(data, data + body, uint8_t(0)));
  size_t nuls_allowed = wordstar ? body / 16384 : 0;
  if (nuls > nuls_allowed || other * 10 > body) return TextKind::kBinaryByContent;
  return wordstar ? TextKind::kWordStar : TextKind::kText;
}

// ---- the conversion ----------------------------------------------------------

bool TextConverter::flush() {
  if (used_ > 0 && error_ == 0) error_ = next_.write(out_, used_);
  used_ = 0;
  return error_ == 0;
}

bool TextConverter::put(uint8_t b) {
  if (used_ == sizeof out_ && !flush()) return false;
  out_[used_++] = b;
  return true;
}

bool TextConverter::put_bytes(const uint8_t* data, size_t length) {
  while (length > 0) {
    if (used_ == sizeof out_ && !flush()) return false;
    size_t k = std::min(length, sizeof out_ - used_);
    std::memcpy(out_ + used_, data, k);
    used_ += k;
    data += k;
    length -= k;
  }
  return true;
}

// Runs between CRs go on whole.
bool TextConverter::plain(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    if (held_cr_) {
      held_cr_ = false;
      if (*p == '\n') {
        if (!put('\n')) return false;
        ++p;
        continue;
      }
      if (!put('\r')) return false;
    }
    const void* cr = std::memchr(p, '\r', size_t(end - p));
    const uint8_t* stop = cr == nullptr ? end : static_cast<const uint8_t*>(cr);
    if (!put_bytes(p, size_t(stop - p))) return false;
    p = stop;
    if (cr != nullptr) {
      held_cr_ = true;
      ++p;
    }
  }
  return true;
}

bytes::Error TextConverter::write(const uint8_t* data, size_t length) {
  if (error_ != 0 || cut_) return error_;
  const void* eof = std::memchr(data, kEof, length);
  if (eof != nullptr) {
    length = size_t(static_cast<const uint8_t*>(eof) - data);
    cut_ = true;
  }
  if (!wordstar_) {
    plain(data, length);
    return error_;
  }
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = data[i] & 0x7F;
    if (c == 0x1F) {
      c = '-';
    } else if (c == 0x0F) {
      c = ' ';
    } else if ((c < 0x20 && !line_byte(c)) || c == 0x7F) {
      continue;
    }
    if (!plain(&c, 1)) break;
  }
  return error_;
}

bytes::Error TextConverter::finish() {
  if (held_cr_) {
    held_cr_ = false;
    if (!put('\r')) return error_;
  }
  flush();
  return error_;
}

// ---- the sink ------------------------------------------------------------------

TextSink::TextSink(bytes::Sink& next, TextMode mode, const std::string& name)
    : next_(next), mode_(mode), name_(name) {
  held_.swap(spare_held);
  held_.clear();
  if (mode_ == TextMode::kOff)
    decided_ = true;
  else if (binary_type(name_))
    settle(TextKind::kBinaryByType);
}

void TextSink::settle(TextKind kind) {
  kind_ = kind;
  decided_ = true;
  bool text = kind == TextKind::kText || kind == TextKind::kWordStar;
  if (text || mode_ == TextMode::kAll) converter_.emplace(next_, kind == TextKind::kWordStar);
}

bytes::Error TextSink::pass(const uint8_t* data, size_t length) {
  if (length == 0) return 0;
  error_ = converter_ ? converter_->write(data, length) : next_.write(data, length);
  return error_;
}

TextSink::~TextSink() {
  if (held_.capacity() > spare_held.capacity()) held_.swap(spare_held);
}

bytes::Error TextSink::decide(bool whole) {
  settle(text_kind(name_, held_.data(), held_.size(), whole));
  bytes::Error e = pass(held_.data(), held_.size());
  held_.clear();
  return e;
}

bytes::Error TextSink::write(const uint8_t* data, size_t length) {
  if (error_ != 0) return error_;
  if (decided_ || length == 0) return pass(data, length);
  size_t before = held_.size();
  held_.insert(held_.end(), data, data + length);
  if (first_eof_ == SIZE_MAX) {
    const void* eof = std::memchr(held_.data() + before, kEof, length);
    if (eof != nullptr) first_eof_ = size_t(static_cast<const uint8_t*>(eof) - held_.data());
  }
  // Bytes past the sector of the first 0x1A, or more than can be judged:
  // the kind is known without the rest.
  bool past_eof = first_eof_ != SIZE_MAX && held_.size() > (first_eof_ / kSector + 1) * kSector;
  if (past_eof || held_.size() > kTextJudgedBytes) return decide(false);
  return 0;
}

bytes::Error TextSink::finish() {
  if (error_ != 0) return error_;
  if (!decided_ && decide(true) != 0) return error_;
  if (converter_) error_ = converter_->finish();
  return error_;
}

}  // namespace members
