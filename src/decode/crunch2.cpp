// Crunch, second generation: LZW with codes numbered in order, 9 to 12
// bits wide, a reset code, and once all 4096 codes exist, reassignment of
// codes never received (the table and what each code does to it:
// crunch2_table.h). The strings feed the run-length layer, whose state
// survives resets.
#include <string>

#include "decode/crunch2_table.h"
#include "decode/lzw.h"

namespace decode {
namespace {

using namespace crunch2;

static_assert(kCodes == LzwStrings::kCodes, "one number of codes");
static_assert(kSpare == LzwStrings::kSpare, "one spare entry");
static_assert(kEntries == LzwStrings::kEntries, "one number of entries");
static_assert(kNoPred == LzwStrings::kNoPred, "one mark of a one-byte string");

class Decoder {
 public:
  explicit Decoder(Decoding& d) : d_(d), bits_(d.in), rle_(d.out) {}

  bool run() {
    Between at;
    table_.init(at);
    for (;;) {
      uint32_t c;
      if (!bits_.read(table_.width(), c)) return false;
      if (c - kEndCode <= kSpareCode - kEndCode) {
        if (c == kEndCode) return read_checksum(d_, bits_);
        if (c == kResetCode) table_.reset(at);
        continue;  // no-op and spare codes
      }
      uint16_t code = uint16_t(c);
      // Only the string about to be made, prev + first(prev), can be sent
      // before it exists.
      if (!table_.takes(code, at))
        return d_.damaged("undefined code " + std::to_string(code) + " (next free " +
                          std::to_string(table_.next()) + ")");
      if (!table_.accept(code, at, [&] { return table_.strings.emit(d_, rle_, code); }))
        return false;
    }
  }

 private:
  Decoding& d_;
  MsbBits bits_;
  Rle rle_;
  Table<LzwStrings> table_;
};

}  // namespace

bool decode_crunch2(Decoding& d) {
  Decoder decoder(d);
  return decoder.run();
}

}  // namespace decode
