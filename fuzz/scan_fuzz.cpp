// libFuzzer target for the search of damaged files (lbr salvage's scan):
// the input is the whole file, or, when it starts with "GAP:" and three
// bytes (a count of sectors, low byte first, at most 140,000), that many
// sectors of zeros and then the rest of the input, so that a short input
// reaches past the last sector a member can start at. Every piece the
// scan takes must check out by a reading of its own: an entry's sectors
// inside the file with the CRC it records (the independent CRC of the
// tests' fixture), a compressed member decoding again from its first
// sector to the same size with a good checksum, starting where a member
// can start; one told past that point decodes again from there; and the
// pieces come in the order of their first sectors.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/members.h"
#include "decode/decode.h"
#include "members/scan.h"
#include "support/lbr_fixture.h"

namespace {

[[noreturn]] void wrong(const std::string& what) {
  std::fprintf(stderr, "scan_fuzz: %s\n", what.c_str());
  std::abort();
}

constexpr uint64_t kSector = 128;
constexpr uint32_t kLongestGap = 140000;

// Zero sectors, then the bytes.
class GapMedium : public bytes::RandomSource {
 public:
  GapMedium(uint64_t gap, const uint8_t* data, size_t size) : gap_(gap), data_(data), size_(size) {}
  uint64_t size() const override { return gap_ + size_; }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    got = 0;
    while (got < max && offset < size()) {
      if (offset < gap_) {
        size_t n = size_t(std::min<uint64_t>(max - got, gap_ - offset));
        std::memset(buffer + got, 0, n);
        got += n;
        offset += n;
      } else {
        size_t n = size_t(std::min<uint64_t>(max - got, size() - offset));
        std::memcpy(buffer + got, data_ + (offset - gap_), n);
        got += n;
        offset += n;
      }
    }
    return 0;
  }

 private:
  uint64_t gap_;
  const uint8_t* data_;
  size_t size_;
};

// The medium from an offset on, as the decoder reads it.
class FromOffset : public bytes::Source {
 public:
  FromOffset(bytes::RandomSource& medium, uint64_t offset) : medium_(medium), at_(offset) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    bytes::Error e = medium_.read_at(at_, buffer, max, got);
    at_ += got;
    return e;
  }

 private:
  bytes::RandomSource& medium_;
  uint64_t at_;
};

std::string bytes_of(bytes::RandomSource& medium, uint64_t offset, uint64_t count) {
  std::string s(size_t(count), '\0');
  size_t got = 0;
  medium.read_at(offset, reinterpret_cast<uint8_t*>(&s[0]), s.size(), got);
  if (got != count) wrong("the medium gave fewer bytes than it holds");
  return s;
}

// Decodes from the offset as if nothing bounded the member, as a reader
// that knows nothing of the scan would.
decode::Result decoded_from(bytes::RandomSource& medium, uint64_t offset) {
  FromOffset source(medium, offset);
  bytes::NullSink sink;
  return decode::decode(source, medium.size() - offset, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t gap = 0;
  if (size >= 7 && std::memcmp(data, "GAP:", 4) == 0) {
    gap = std::min<uint32_t>(data[4] | data[5] << 8 | data[6] << 16, kLongestGap) * kSector;
    data += 7;
    size -= 7;
  }
  GapMedium medium(gap, data, size);
  uint64_t total = medium.size();
  members::Scanned s = members::scan(medium);
  if (s.read_failed) wrong("a read of memory failed");
  uint32_t last = 0;
  for (const members::Found& f : s.found) {
    const core::DirectoryEntry& e = f.entry;
    uint64_t start = uint64_t(e.index) * kSector;
    if (e.index < last) wrong("pieces out of order");
    last = e.index;
    if (start >= total || e.length == 0) wrong("a piece outside the file");
    if (f.kind == members::Found::Kind::kEntry) {
      uint64_t bytes = uint64_t(e.length) * kSector;
      if (start + bytes > total) wrong("an entry past the end");
      if (f.entry_sector >= total / kSector) wrong("an entry found outside the file");
      if (e.crc == 0 || testing_support::xmodem_crc(bytes_of(medium, start, bytes)) != e.crc)
        wrong("an entry taken whose CRC does not match");
    } else {
      decode::Result r = decoded_from(medium, start);
      if (r.outcome != decode::Outcome::kGood || r.decoded_size != f.decoded_size ||
          r.decoded_size == 0)
        wrong("a compressed piece that does not decode as the scan said");
      if (start + (uint64_t(e.length) - 1) * kSector >= total) wrong("a piece's sectors past the end");
      if (!members::plausible_original_name(r.header.name)) wrong("a name that is no name");
    }
  }
  uint64_t after = 0;
  for (const members::Beyond& b : s.beyond) {
    if (b.sector <= core::kMaxSector) wrong("a piece told apart where a member can start");
    if (b.sector < after) wrong("pieces past the last start out of order");
    after = b.sector + 1;
    if (b.sector * kSector >= total || b.sectors == 0 || b.sectors > core::kMaxSector)
      wrong("a piece past the last start outside the file");
    decode::Result r = decoded_from(medium, b.sector * kSector);
    if (r.outcome != decode::Outcome::kGood || r.decoded_size != b.decoded_size)
      wrong("a piece past the last start that does not decode as the scan said");
    if (!members::plausible_original_name(r.header.name)) wrong("a name that is no name");
  }
  if (s.untried != 0 && s.first_untried * kSector >= total) wrong("a header left outside the file");
  return 0;
}
