// Writes the decoder fuzzers' seeds, made from the real libraries and
// compressed files in the folders given, into OUT/<target>/, one file per
// member (the folders are read in place; nothing is copied into the
// project):
//   decode_seeds OUT FOLDER...
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/decode_fuzz.h"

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
  }
  return 0;
}
