// Writes the decoder fuzzers' seeds, made from the real libraries and
// compressed files in the folders given, into OUT/<target>/, one file per
// member (the folders are read in place; nothing is copied into the
// project); and the encoder fuzzer's, each member's bytes as a file has
// them (decoded, when compressed), into OUT/encode/:
//   decode_seeds OUT FOLDER...
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/decode_fuzz.h"
#include "support/encode_fuzz.h"

using namespace testing_support;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decode_seeds OUT FOLDER...\n");
    return 2;
  }
  std::string out = argv[1];
  std::vector<std::string> folders(argv + 2, argv + argc);
  ::mkdir(out.c_str(), 0755);
  for (DecodeTarget target : kDecodeTargets) {
    std::vector<DecodeSeed> seeds;
    std::string why;
    if (!corpus_decode_seeds(target, folders, seeds, why)) {
      std::fprintf(stderr, "decode_seeds: %s\n", why.c_str());
      return 1;
    }
    std::string dir = out + "/" + decode_target_name(target);
    ::mkdir(dir.c_str(), 0755);
    for (const DecodeSeed& seed : seeds) {
      std::ofstream f(dir + "/" + seed.name, std::ios::binary | std::ios::trunc);
      f.write(seed.bytes.data(), std::streamsize(seed.bytes.size()));
      if (!f) {
        std::fprintf(stderr, "decode_seeds: cannot write %s/%s\n", dir.c_str(),
                     seed.name.c_str());
        return 1;
      }
    }
    if (seeds.empty()) {
      std::fprintf(stderr, "decode_seeds: no seeds for %s in the folders\n",
                   decode_target_name(target));
      return 1;
    }
    std::printf("%s: %zu seeds\n", decode_target_name(target), seeds.size());
    if (target != DecodeTarget::kHeader) continue;
    // The header target's seeds are the members' bytes as they are.
    std::string encode_dir = out + "/encode";
    ::mkdir(encode_dir.c_str(), 0755);
    size_t made = 0;
    for (const DecodeSeed& seed : seeds) {
      std::string bytes;
      if (!encode_seed(seed.bytes, bytes)) continue;
      std::ofstream f(encode_dir + "/" + seed.name, std::ios::binary | std::ios::trunc);
      f.write(bytes.data(), std::streamsize(bytes.size()));
      if (!f) {
        std::fprintf(stderr, "decode_seeds: cannot write %s/%s\n", encode_dir.c_str(),
                     seed.name.c_str());
        return 1;
      }
      ++made;
    }
    std::printf("encode: %zu seeds\n", made);
  }
  return 0;
}
