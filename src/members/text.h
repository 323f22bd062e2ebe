// CP/M text made Linux text (--text): which members are text, and a sink
// that converts them on their way out. Bytes in, bytes out: nothing here
// knows a library or a file.
//
// A CP/M text file ends at its first 0x1A (the rest of its last sector is
// filler) and ends its lines with CR LF. A WordStar document also sets bit
// 7 on the last letter of each word and on soft returns (0x8D) and soft
// spaces (0xA0), and holds WordStar's own control codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/decode.h"

namespace members {

// --text off, --text (-a), --text=all (-aa).
enum class TextMode { kOff, kText, kAll };

enum class TextKind {
  kText,              // converted: cut at 0x1A, CR LF made LF
  kWordStar,          // converted so, with WordStar's marks undone
  kBinaryByContent,   // written untouched (but with --text=all)
  kBinaryByType,      // written untouched (but with --text=all)
};

// "text", "wordstar", "binary_content", "binary_type": for JSON.
const char* text_kind_name(TextKind kind);
// "text", "ws", "bin", "type": list -l's column, four characters at most.
const char* text_kind_column(TextKind kind);

// Only a member this long at most is judged by its content; a longer one is
// binary by content.
constexpr size_t kTextJudgedBytes = size_t(1) << 20;  // 1 MiB

// The type (what follows the last '.', bit 7 of each byte cleared) is one
// that holds programs or other binary data: COM, REL, LBR, ...
bool binary_type(const std::string& name);

// The kind of a member written under `name` whose first `length` bytes are
// `data`; `whole` when they are all of it (only a whole member of at most
// kTextJudgedBytes can be text). The rule, as the manual states it:
//  - binary by type: binary_type(name);
//  - binary by content: bytes lie past the 128-byte sector that holds the
//    first 0x1A; or, before the first 0x1A, more than one byte in ten is a
//    control code other than tab, line feed, form feed and carriage return
//    (in a WordStar document: judged with bit 7 cleared), or 0x7F, or (but
//    in a WordStar document) at or above 0x80; or there is a NUL (a
//    WordStar document may hold one in every 16 KiB);
//  - WordStar: a text that holds a soft return (0x8D 0x0A), or in which
//    at least one byte in fifty ends a word with bit 7 set (a letter or
//    digit with bit 7 set, after a plain letter or digit, before a blank,
//    a line end or punctuation);
//  - text: the rest, an empty member included.
TextKind text_kind(const std::string& name, const uint8_t* data, size_t length, bool whole);

// The conversion of one member, a piece at a time, into `next`: cut at the
// first 0x1A, each CR LF made LF (also across pieces), every other byte
// kept. With `wordstar` each byte first has bit 7 cleared; then 0x1F (a
// soft hyphen at a line end) becomes '-', 0x0F (a binding space) a blank,
// and every other control code but tab, line feed, form feed and carriage
// return is dropped, as is 0x7F.
class TextConverter {
 public:
  TextConverter(bytes::Sink& next, bool wordstar) : next_(next), wordstar_(wordstar) {}
  // `next`'s failure, when it refused a piece (this one or one before).
  bytes::Error write(const uint8_t* data, size_t length);
  // The end of the member: a CR held back goes on.
  bytes::Error finish();

 private:
  bool plain(const uint8_t* data, size_t length);
  bool put(uint8_t b);
  bool put_bytes(const uint8_t* data, size_t length);
  bool flush();

  bytes::Sink& next_;
  bool wordstar_;
  bool cut_ = false;      // the 0x1A was seen: the rest is dropped
  bool held_cr_ = false;  // a CR that an LF may follow
  bytes::Error error_ = 0;
  size_t used_ = 0;
  uint8_t out_[16384];
};

// A sink in front of `next` that writes a member as --text would: it holds
// the member's bytes (at most kTextJudgedBytes) until its kind is known,
// then hands them on, converted or not, and every later piece after them.
// finish() must be called once the member is through: only then has all
// of it gone on. With kOff every piece goes on untouched at once.
class TextSink : public bytes::Sink {
 public:
  // `name`: the name the member is written under (its type counts).
  TextSink(bytes::Sink& next, TextMode mode, const std::string& name);
  ~TextSink() override;
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  bytes::Error write(const uint8_t* data, size_t length) override;
  // `next`'s failure, when it refused a piece (also one refused before).
  bytes::Error finish();
  // After finish(): what the member was judged (kText for kOff).
  TextKind kind() const { return kind_; }
  bool converted() const { return converter_.has_value(); }

 private:
  void settle(TextKind kind);
  // Judges what is held (`whole`: all of the member), then hands it on.
  bytes::Error decide(bool whole);
  bytes::Error pass(const uint8_t* data, size_t length);

  bytes::Sink& next_;
  TextMode mode_;
  std::string name_;
  bool decided_ = false;
  bytes::Error error_ = 0;
  TextKind kind_ = TextKind::kText;
  std::vector<uint8_t> held_;
  size_t first_eof_ = SIZE_MAX;  // where the first 0x1A lies in held_
  std::optional<TextConverter> converter_;
};

// Only judges: keeps what text_kind needs and drops the bytes (list).
class TextJudge : public bytes::Sink {
 public:
  explicit TextJudge(const std::string& name) : sink_(nothing_, TextMode::kText, name) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    return sink_.write(data, length);
  }
  TextKind finish() {
    sink_.finish();
    return sink_.kind();
  }

 private:
  class Nothing : public bytes::Sink {
   public:
    bytes::Error write(const uint8_t*, size_t) override { return 0; }
  };
  Nothing nothing_;
  TextSink sink_;
};

}  // namespace members
