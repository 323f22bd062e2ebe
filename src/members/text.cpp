#include "members/text.h"

#include <algorithm>
#include <cstring>

namespace members {
namespace {

constexpr uint8_t kEof = 0x1A;
constexpr size_t kSector = 128;

// Types that hold programs, relocatable or linked code, libraries,
// archives and the binary parts of a Z-System. Not CMD: dBASE programs
// are text of that type.
const char* const kBinaryTypes[] = {
    "ARC", "ARK", "BIN", "CHN", "COM", "CRL", "ENV", "ERL", "EXE", "FCP",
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

// A WordStar document however lightly edited: each byte with bit 7 set is
// a soft return or soft space (CR, LF, blank or tab with bit 7), or a
// character or control code that ends a word, which neither a plain
// letter or digit nor another character with bit 7 set follows (and a
// control code comes after a plain character). At least one such byte.
bool light_wordstar(const uint8_t* p, size_t n) {
  bool marked = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b < 0x80) continue;
    marked = true;
    uint8_t c = b & 0x7F;
    if (line_byte(c) || c == ' ') continue;
    if (c == 0 || c == 0x7F) return false;
    if (c < ' ' && (i == 0 || p[i - 1] <= ' ' || p[i - 1] >= 0x7F)) return false;
    if (i + 1 == n) continue;
    uint8_t next = p[i + 1];
    if (next < 0x80 ? alnum(next) : (next & 0x7F) > ' ' && (next & 0x7F) < 0x7F) return false;
  }
  return marked;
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

// The bytes of `s` from `from` on, bit 7 cleared, letters in upper case.
std::string upper_type(const std::string& s, size_t from) {
  std::string type;
  for (size_t i = from; i < s.size(); ++i) {
    char c = char(s[i] & 0x7F);
    type += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  return type;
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

std::string type_key(const std::string& type) {
  return upper_type(type, !type.empty() && type[0] == '.' ? 1 : 0);
}

std::string name_type(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : upper_type(name, dot + 1);
}

bool TextRule::judged_by_content(const std::string& name) const {
  std::string type = name_type(name);
  return std::find(text_types.begin(), text_types.end(), type) != text_types.end();
}

bool TextRule::never_converted(const std::string& name) const {
  std::string type = name_type(name);
  return std::find(binary_types.begin(), binary_types.end(), type) != binary_types.end();
}

bool binary_type(const std::string& name, const TextRule& rule) {
  if (rule.never_converted(name)) return true;
  if (name.find_last_of('.') == std::string::npos || rule.judged_by_content(name)) return false;
  std::string type = name_type(name);
  for (const char* t : kBinaryTypes)
    if (type == t) return true;
  return false;
}

bool program_header(const uint8_t* data, size_t length) {
  constexpr size_t kDescriptor = 9, kDescriptors = 8, kZerosTo = 96;
  if (length < kSector || data[0] == 0) return false;
  size_t used = 0;
  while (used < kDescriptors && data[used * kDescriptor] != 0) {
    if (data[used * kDescriptor] > 9) return false;
    ++used;
  }
  for (size_t i = used * kDescriptor; i < kZerosTo; ++i)
    if (data[i] != 0) return false;
  return true;
}

bool cr_ends_lines(const uint8_t* data, size_t length, bool wordstar) {
  if (!wordstar && length > 0) {
    // Mostly every CR has its LF: looked for at once, a block at a time.
    uint8_t lone = data[length - 1] == '\r';
    for (size_t at = 0; at + 1 < length && lone == 0;) {
      size_t stop = std::min(length - 1, at + 4096);
      for (size_t i = at; i < stop; ++i) lone |= uint8_t((data[i] == '\r') & (data[i + 1] != '\n'));
      at = stop;
    }
    if (lone == 0) return false;
  }
  size_t lfs = 0, lone_crs = 0, crs = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = data[i];
    if (wordstar) {
      c &= 0x7F;
      // What the conversion drops is not there.
      if ((c < 0x20 && !line_byte(c) && c != 0x1F && c != 0x0F) || c == 0x7F) continue;
    }
    if (c == '\r') {
      ++crs;
      continue;
    }
    if (c == '\n')
      ++lfs;
    else
      lone_crs += crs;
    crs = 0;
  }
  lone_crs += crs;
  return lone_crs > lfs;
}

TextKind text_kind(const std::string& name, const uint8_t* data, size_t length, bool whole,
                   const TextRule& rule) {
  if (binary_type(name, rule)) return TextKind::kBinaryByType;
  if (!whole || length > kTextJudgedBytes) return TextKind::kBinaryByContent;
  if (length == 0) return TextKind::kText;
  if (program_header(data, length)) return TextKind::kBinaryByContent;
  const void* eof = std::memchr(data, kEof, length);
  size_t body = eof == nullptr ? length : size_t(static_cast<const uint8_t*>(eof) - data);
  // Past the sector of the first 0x1A: filler only.
  for (size_t i = (body / kSector + 1) * kSector; i < length; ++i)
    if (data[i] != kEof && data[i] != 0) return TextKind::kBinaryByContent;
  // The NULs that end the text are filler too, but only after some text;
  // and a member of nothing but filler is text only within one sector.
  while (body > 0 && data[body - 1] == 0) --body;
  if (body == 0) return data[0] == kEof && length <= kSector ? TextKind::kText
                                                             : TextKind::kBinaryByContent;
  size_t other = count_other(data, body);
  if (other == 0) return TextKind::kText;
  bool wordstar = wordstar_marks(data, body) || light_wordstar(data, body);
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

bool TextConverter::put_run(uint8_t b, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!put(b)) return false;
  return true;
}

// The CRs held back, before more text (`text_follows`) or at the end:
// line ends in a file whose lines CR alone ends; else kept before text
// (they overprint) and one line end at the end.
bool TextConverter::end_crs(bool text_follows) {
  size_t crs = held_crs_;
  held_crs_ = 0;
  if (cr_lines_) return put_run('\n', crs);
  return text_follows ? put_run('\r', crs) : put('\n');
}

// The line ends: runs between CRs go on whole.
bool TextConverter::line_bytes(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    if (held_crs_ > 0) {
      if (*p == '\r') {
        ++held_crs_;
        ++p;
        continue;
      }
      if (*p == '\n') {
        held_crs_ = 0;
        if (!put('\n')) return false;
        ++p;
        continue;
      }
      if (!end_crs(true)) return false;
    }
    const void* cr = std::memchr(p, '\r', size_t(end - p));
    const uint8_t* stop = cr == nullptr ? end : static_cast<const uint8_t*>(cr);
    if (!put_bytes(p, size_t(stop - p))) return false;
    p = stop;
    if (cr != nullptr) {
      held_crs_ = 1;
      ++p;
    }
  }
  return true;
}

// NULs are held back until more text follows them: those that end the
// text are filler and never go on.
bool TextConverter::plain(const uint8_t* p, size_t n) {
  static const uint8_t kNuls[64] = {};
  const uint8_t* end = p + n;
  while (p < end) {
    const void* nul = std::memchr(p, 0, size_t(end - p));
    const uint8_t* stop = nul == nullptr ? end : static_cast<const uint8_t*>(nul);
    if (stop > p) {
      for (; held_nuls_ > 0; held_nuls_ -= std::min(held_nuls_, sizeof kNuls))
        if (!line_bytes(kNuls, std::min(held_nuls_, sizeof kNuls))) return false;
      if (!line_bytes(p, size_t(stop - p))) return false;
    }
    p = stop;
    while (p < end && *p == 0) {
      ++held_nuls_;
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
  uint8_t kept[4096];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = data[i] & 0x7F;
    if (c == 0x1F) {
      c = '-';
    } else if (c == 0x0F) {
      c = ' ';
    } else if ((c < 0x20 && !line_byte(c)) || c == 0x7F) {
      continue;
    }
    kept[used++] = c;
    if (used == sizeof kept) {
      if (!line_bytes(kept, used)) return error_;
      used = 0;
    }
  }
  line_bytes(kept, used);
  return error_;
}

bytes::Error TextConverter::finish() {
  held_nuls_ = 0;
  if (held_crs_ > 0 && !end_crs(false)) return error_;
  flush();
  return error_;
}

// ---- the sink ------------------------------------------------------------------

TextSink::TextSink(bytes::Sink& next, const TextSettings& settings, const std::string& name)
    : next_(next), mode_(settings.mode), rule_(settings.rule), name_(name) {
  held_.swap(spare_held);
  held_.clear();
  if (mode_ == TextMode::kOff)
    decided_ = true;
  else if (rule_.never_converted(name_) || (mode_ == TextMode::kText && binary_type(name_, rule_)))
    settle(TextKind::kBinaryByType);
}

void TextSink::settle(TextKind kind) {
  kind_ = kind;
  decided_ = true;
  bool text = kind == TextKind::kText || kind == TextKind::kWordStar;
  if (rule_.never_converted(name_) || (!text && mode_ != TextMode::kAll)) return;
  bool wordstar = kind == TextKind::kWordStar;
  size_t body = std::min(first_eof_, held_.size());
  while (body > 0 && held_[body - 1] == 0) --body;  // filler
  converter_.emplace(next_, wordstar, cr_ends_lines(held_.data(), body, wordstar));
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
  settle(text_kind(name_, held_.data(), held_.size(), whole, rule_));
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
    if (eof != nullptr) {
      first_eof_ = size_t(static_cast<const uint8_t*>(eof) - held_.data());
      filler_checked_ = (first_eof_ / kSector + 1) * kSector;
    }
  }
  // Past the sector of the first 0x1A only filler may follow: a byte that
  // is none, or more than can be judged, tells the kind without the rest.
  bool past_eof = false;
  for (; first_eof_ != SIZE_MAX && filler_checked_ < held_.size() && !past_eof; ++filler_checked_) {
    uint8_t b = held_[filler_checked_];
    past_eof = b != kEof && b != 0;
  }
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
