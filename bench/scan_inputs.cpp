// The inputs of the salvage scan's rows (bench/scan.sh), each a file of
// shapes that once made the scan's work grow with the square of the
// file's size:
//
//   scan_inputs directory-like FILE SECTORS
//     SECTORS sectors of directory entries, four to a sector, each naming a
//     long run of the file's sectors with a CRC that run does not give;
//   scan_inputs planted FILE SECTORS
//     a sector of zeros (no directory), then SECTORS - 1 sectors that each
//     start with a squeezed header whose data decodes on, run after run,
//     with no end code: each decoding goes on to the decoders' output cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kSector = 128;

void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}

std::string directory_like(uint32_t sectors) {
  std::string file(size_t(sectors) * kSector, '\0');
  for (uint32_t s = 0; s < sectors; ++s) {
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t n = s * 4 + k;
      size_t at = size_t(s) * kSector + k * 32;
      char name[12];
      std::snprintf(name, sizeof name, "E%07uDAT", n % 10000000);
      std::memcpy(&file[at + 1], name, 11);
      uint16_t first = uint16_t(1 + n % 64);
      put16(file, at + 12, first);                                   // index
      put16(file, at + 14, uint16_t(sectors - first - n % 7));       // length
      put16(file, at + 16, uint16_t(n * 7 + 1) == 0 ? 1 : uint16_t(n * 7 + 1));  // crc
    }
  }
  return file;
}

std::string planted(uint32_t sectors) {
  auto word = [](int v) {
    std::string w(2, '\0');
    w[0] = char(uint16_t(v) & 0xFF);
    w[1] = char(uint16_t(v) >> 8);
    return w;
  };
  // The code tree: 0 is 'A', 10 the run marker 0x90, 11 the count 255.
  std::string h = std::string("\x76\xFF\0\0P.TXT\0", 10);
  h += word(2) + word(-(0x41 + 1)) + word(1) + word(-(0x90 + 1)) + word(-(0xFF + 1));
  h += std::string(kSector - h.size(), char(0xDD));  // a run of 254, twice a byte
  std::string file(kSector, '\0');
  for (uint32_t s = 1; s < sectors; ++s) file += h;
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scan_inputs directory-like|planted FILE SECTORS\n");
    return 2;
  }
  uint32_t sectors = uint32_t(std::strtoul(argv[3], nullptr, 10));
  std::string what = argv[1];
  std::string bytes = what == "directory-like" ? directory_like(sectors)
                      : what == "planted"      ? planted(sectors)
                                               : std::string();
  if (bytes.empty()) {
    std::fprintf(stderr, "scan_inputs: no such input: %s\n", argv[1]);
    return 2;
  }
  FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
