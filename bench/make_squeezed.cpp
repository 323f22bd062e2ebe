// Makes a squeezed file of text for the memory rows of bench/run.sh:
//   make_squeezed OUT NAME BYTES SEED
// NAME is the original name it holds; the text is lines of words picked
// by a simple generator from SEED, so that each file holds other bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/squeeze_writer.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_squeezed OUT NAME BYTES SEED\n");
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
