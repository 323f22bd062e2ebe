// What lbr export keeps of the names of its output: the record of the
// names an export's top level has given out, so that two inputs never
// share a folder and the first keeps a name two give (the names
// themselves are the members layer's: members/naming.h), and digests of
// names and bytes, small for 100,000 outputs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace lbr_tool {

// A digest of an output's bytes: two outputs of one name whose digests
// and sizes agree are taken as one file written twice.
class Digest {
 public:
  void add(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) hash_ = (hash_ ^ data[i]) * 0x100000001b3ull;
    size_ += length;
  }
  bool operator==(const Digest& other) const {
    return hash_ == other.hash_ && size_ == other.size_;
  }
  uint64_t size() const { return size_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
  uint64_t size_ = 0;
};

// A 64-bit digest of a name (FNV-1a): the records below keep these, not
// the names, so that what they hold stays small for 100,000 names.
inline uint64_t name_digest(const std::string& a, const std::string& b = "") {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : a) h = (h ^ c) * 0x100000001b3ull;
  h = (h ^ 0xFF) * 0x100000001b3ull;
  for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The names the top of an export's output (each folder of the inputs)
// has given out, in the order of the inputs: library folders, and the
// files of compressed files.
class TopNames {
 public:
  // The first free form of `name` in `place` (the name itself, else its
  // numbered forms as -k numbers files), taken for the input `source`.
  // `holder` comes back as the input that holds `name` (-1 when free).
  std::string take(const std::string& place, const std::string& name, uint32_t source,
                   int64_t& holder);

 private:
  std::unordered_map<uint64_t, uint32_t> taken_;  // name_digest(place, name) -> input
};

}  // namespace lbr_tool
