// Makes a squeezed file for the memory rows of bench/run.sh:
//   make_squeezed OUT NAME BYTES SEED   (text)
//   make_squeezed OUT NAME FILE         (the file's bytes)
// NAME is the original name it holds; the text is lines of words picked
// by a simple generator from SEED, so that each file holds other bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/squeeze_writer.h"

int main(int argc, char** argv) {
  if (argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string file = testing_support::squeezed(argv[2], all.str());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(file.data(), std::streamsize(file.size()));
    return in && out ? 0 : 1;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_squeezed OUT NAME BYTES SEED | OUT NAME FILE\n");
    return 2;
  }
  size_t bytes = std::strtoull(argv[3], nullptr, 10);
  unsigned long long x = std::strtoull(argv[4], nullptr, 10) * 2654435761ull + 1;
  static const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                       "foxtrot", "golf", "hotel", "india", "juliet",
                                       "kilo", "lima", "mike", "november", "oscar", "papa"};
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    text += kWords[(x >> 59) & 15];
    text += (x >> 40) % 9 == 0 ? "\r\n" : " ";
  }
  text.resize(bytes);
  std::string file = testing_support::squeezed(argv[2], text);
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
