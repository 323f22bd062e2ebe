// CP/M text made Linux text (--text): which members are text, and a sink
// that converts them on their way out. Bytes in, bytes out: nothing here
// knows a library or a file.
//
// A CP/M text file ends at its first 0x1A (the rest of its last sector is
// filler, and whole sectors of 0x1A may follow it), or pads its last
// sector with NULs instead; it ends its lines with CR LF (some with CR CR
// LF, some with CR alone). A WordStar document also sets bit 7 on the
// last letter of each word and on soft returns (0x8D) and soft spaces
// (0xA0), and holds WordStar's own control codes.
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
  kText,              // converted: cut at the filler, line ends made LF
  kWordStar,          // converted so, with WordStar's marks undone
  kBinaryByContent,   // written untouched (but with --text=all)
  kBinaryByType,      // written untouched (but with --text=all)
};

// "text", "wordstar", "binary_content", "binary_type": for JSON.
const char* text_kind_name(TextKind kind);
// "text", "ws", "bin", "type": list -l's column, four characters at most.
const char* text_kind_column(TextKind kind);

// A type as the rule compares types: bit 7 of each byte cleared, letters
// in upper case, one leading '.' dropped ("cmd", ".CMD" and "CM\xc4" are
// all "CMD").
std::string type_key(const std::string& type);
// The type of a name as the rule compares it: what follows its last '.'
// ("" for a name without one).
std::string name_type(const std::string& name);

// What one run says of types, beside the built-in list (--text-types,
// --binary-types). Each holds type_key()s.
struct TextRule {
  // Judged by content, though the built-in list calls them binary.
  std::vector<std::string> text_types;
  // Binary by type, and never converted, not even with --text=all.
  std::vector<std::string> binary_types;

  bool judged_by_content(const std::string& name) const;
  bool never_converted(const std::string& name) const;
};

// All a front end hands the members layer for writing members as text.
struct TextSettings {
  TextMode mode = TextMode::kOff;
  TextRule rule;
};

// Only a member this long at most is judged by its content; a longer one is
// binary by content.
constexpr size_t kTextJudgedBytes = size_t(1) << 20;  // 1 MiB

// The type (as name_type() gives it) holds programs or other binary data
// (COM, REL, LBR, ...), or the rule names it binary, and the rule does not
// name it a text type. CMD is not on the built-in list: dBASE programs
// (text) use it as CP/M-86 programs do, and the program's header tells
// the two apart.
bool binary_type(const std::string& name, const TextRule& rule = TextRule());

// The first 128 bytes are a CP/M-86 program's header: group descriptors
// of nine bytes (a form from 1 to 9, then four words), the first of them
// in use, and zeros from the last in use to byte 96. Text never starts so.
bool program_header(const uint8_t* data, size_t length);

// The kind of a member written under `name` whose first `length` bytes are
// `data`; `whole` when they are all of it (only a whole member of at most
// kTextJudgedBytes can be text). The rule, as the manual states it:
//  - binary by type: binary_type(name, rule);
//  - binary by content: a CP/M-86 program's header; bytes other than 0x1A
//    and NUL past the 128-byte sector that holds the first 0x1A; nothing
//    but filler (0x1A and NUL) over more than one sector, or a NUL at the
//    start; or, in the text (the bytes before the first 0x1A, less the
//    NULs that end them: filler too), more than one byte in ten is a
//    control code other than tab, line feed, form feed and carriage
//    return (in a WordStar document: judged with bit 7 cleared), or 0x7F,
//    or (but in a WordStar document) at or above 0x80; or there is a NUL
//    in the text (a WordStar document may hold one in every 16 KiB);
//  - WordStar: a text that holds a soft return (0x8D 0x0A); or in which
//    at least one byte in fifty ends a word with bit 7 set (a letter or
//    digit with bit 7 set, after a plain letter or digit, before a blank,
//    a line end or punctuation); or whose every byte with bit 7 set is a
//    soft return, a soft space, or a character or control code that ends
//    a word (what follows is neither a plain letter or digit nor another
//    character with bit 7 set; a control code follows a plain character),
//    whatever their share;
//  - text: the rest, an empty member included.
TextKind text_kind(const std::string& name, const uint8_t* data, size_t length, bool whole,
                   const TextRule& rule = TextRule());

// How a text ends its lines, from its bytes as the conversion sees them
// (for a WordStar document: bit 7 cleared, the codes it drops left out):
// true when CR alone (each CR of a run that no LF follows) ends more
// lines than LF does, as in a file that uses no LF at all. Then each CR
// alone is a line end; else it overprints and is kept.
bool cr_ends_lines(const uint8_t* data, size_t length, bool wordstar);

// The conversion of one member, a piece at a time, into `next`: cut at the
// first 0x1A, the NULs that end the text dropped (a NUL that more text
// follows is kept), every run of CRs that an LF follows made one LF, and
// each other CR made LF when `cr_lines` (a file whose lines CR alone
// ends), else kept (it overprints; one that ends the text is made LF);
// every other byte kept. With `wordstar` each byte first has bit 7
// cleared; then 0x1F (a soft hyphen at a line end) becomes '-', 0x0F (a
// binding space) a blank, and every other control code but tab, line
// feed, form feed and carriage return is dropped, as is 0x7F.
class TextConverter {
 public:
  TextConverter(bytes::Sink& next, bool wordstar, bool cr_lines = false)
      : next_(next), wordstar_(wordstar), cr_lines_(cr_lines) {}
  // `next`'s failure, when it refused a piece (this one or one before).
  bytes::Error write(const uint8_t* data, size_t length);
  // The end of the member: CRs held back go on as a line end.
  bytes::Error finish();

 private:
  bool plain(const uint8_t* data, size_t length);
  bool line_bytes(const uint8_t* data, size_t length);
  bool end_crs(bool text_follows);
  bool put(uint8_t b);
  bool put_run(uint8_t b, size_t count);
  bool put_bytes(const uint8_t* data, size_t length);
  bool flush();

  bytes::Sink& next_;
  bool wordstar_;
  bool cr_lines_;
  bool cut_ = false;      // the 0x1A was seen: the rest is dropped
  size_t held_crs_ = 0;   // CRs that an LF may follow
  size_t held_nuls_ = 0;  // NULs that may be filler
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
  TextSink(bytes::Sink& next, const TextSettings& settings, const std::string& name);
  // The built-in rule alone.
  TextSink(bytes::Sink& next, TextMode mode, const std::string& name)
      : TextSink(next, TextSettings{mode, TextRule()}, name) {}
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
  TextRule rule_;
  std::string name_;
  bool decided_ = false;
  bytes::Error error_ = 0;
  TextKind kind_ = TextKind::kText;
  std::vector<uint8_t> held_;
  size_t first_eof_ = SIZE_MAX;  // where the first 0x1A lies in held_
  size_t filler_checked_ = 0;    // held_ is filler from the end of its sector to here
  std::optional<TextConverter> converter_;
};

// Only judges: keeps what text_kind needs and drops the bytes (list).
class TextJudge : public bytes::Sink {
 public:
  explicit TextJudge(const std::string& name, const TextRule& rule = TextRule())
      : sink_(nothing_, TextSettings{TextMode::kText, rule}, name) {}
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
