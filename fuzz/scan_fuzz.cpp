// libFuzzer target for the search of damaged files (lbr salvage's scan):
// the input is the whole file. Every piece the scan takes must check out
// by a reading of its own: an entry's sectors inside the file with the CRC
// it records (the independent CRC of the tests' fixture), a compressed
// member decoding again from its first sector to the same size with a good
// checksum; and the pieces come in the order of their first sectors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/decode.h"
#include "members/scan.h"
#include "support/lbr_fixture.h"

namespace {

[[noreturn]] void wrong(const std::string& what) {
  std::fprintf(stderr, "scan_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes::MemoryRandomSource medium(data, size);
  members::Scanned s = members::scan(medium);
  if (s.read_failed) wrong("a read of memory failed");
  uint32_t last = 0;
  for (const members::Found& f : s.found) {
    const core::DirectoryEntry& e = f.entry;
    uint64_t start = uint64_t(e.index) * 128;
    if (e.index < last) wrong("pieces out of order");
    last = e.index;
    if (start >= size || e.length == 0) wrong("a piece outside the file");
    if (f.kind == members::Found::Kind::kEntry) {
      uint64_t bytes = uint64_t(e.length) * 128;
      if (start + bytes > size) wrong("an entry past the end");
      std::string stored(reinterpret_cast<const char*>(data) + start, bytes);
      if (e.crc == 0 || testing_support::xmodem_crc(stored) != e.crc)
        wrong("an entry taken whose CRC does not match");
    } else {
      bytes::MemorySource source(data + start, size - start);
      bytes::NullSink sink;
      decode::Result r = decode::decode(source, size - start, sink);
      if (r.outcome != decode::Outcome::kGood || r.decoded_size != f.decoded_size ||
          r.decoded_size == 0)
        wrong("a compressed piece that does not decode as the scan said");
      if (start + (uint64_t(e.length) - 1) * 128 >= size) wrong("a piece's sectors past the end");
      if (!members::plausible_original_name(r.header.name)) wrong("a name that is no name");
    }
  }
  return 0;
}
