// What the decoders' tests share: a sink that collects, sources that fail,
// writers of hand-made bit streams, and the corpus's members read in place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "support/lbr_fixture.h"
#include "support/sha256.h"

namespace decode_testing {

using Bytes = std::string;

// The codes the failing source and sink below give, which the result
// must hand back as they were.
constexpr bytes::Error kSinkRefusal = ENOSPC;
constexpr bytes::Error kSourceFailure = EIO;

// Collects what it is given; refuses a write (kSinkRefusal) once `accept`
// writes are done (never, by default).
class CollectSink : public bytes::Sink {
 public:
  explicit CollectSink(long accept = -1) : accept_(accept) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    ++writes;
    if (accept_ >= 0 && writes > accept_) return kSinkRefusal;
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
  long writes = 0;

 private:
  long accept_;
};

// Hands out `good` bytes of `data`, then fails (kSourceFailure).
class FailingSource : public bytes::Source {
 public:
  FailingSource(const Bytes& data, size_t good) : data_(data), good_(good) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    if (pos_ >= good_) return kSourceFailure;
    got = std::min(max, good_ - pos_);
    std::memcpy(buffer, data_.data() + pos_, got);
    pos_ += got;
    return 0;
  }

 private:
  Bytes data_;
  size_t good_;
  size_t pos_ = 0;
};

inline decode::Result decode_bytes(const Bytes& stored, uint64_t given,
                                   CollectSink& sink) {
  bytes::MemorySource source(reinterpret_cast<const uint8_t*>(stored.data()),
                              stored.size());
  return decode::decode(source, given, sink);
}

inline decode::Result decode_bytes(const Bytes& stored, CollectSink& sink) {
  return decode_bytes(stored, stored.size(), sink);
}

// A hand-made stream that a decoder must refuse: how, with which detail,
// and how many bytes come out before it stops.
struct FailureCase {
  const char* label;
  Bytes bytes;
  decode::Outcome outcome;
  std::string detail;
  uint64_t decoded;
};
inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

// Decodes the case's stream; its outcome, detail and output must be the
// case's. The result, for what a format checks besides.
inline decode::Result expect_failure(const FailureCase& c) {
  CollectSink sink;
  decode::Result r = decode_bytes(c.bytes, sink);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.detail, c.detail);
  EXPECT_EQ(r.decoded_size, c.decoded);
  EXPECT_EQ(sink.bytes.size(), c.decoded);
  return r;
}

// Bits least significant first, as Squeeze stores them.
class LsbWriter {
 public:
  void bits(const char* zeros_and_ones) {
    for (const char* p = zeros_and_ones; *p; ++p) bit(*p == '1');
  }
  void bit(bool b) {
    if (count_ % 8 == 0) out_.push_back('\0');
    if (b) out_.back() = char(uint8_t(out_.back()) | 1 << (count_ % 8));
    ++count_;
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  size_t count_ = 0;
};

// Values most significant bit first, as Crunch stores them.
class MsbWriter {
 public:
  void value(uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void bit(bool b) {
    if (count_ % 8 == 0) out_.push_back('\0');
    if (b) out_.back() = char(uint8_t(out_.back()) | 0x80 >> (count_ % 8));
    ++count_;
  }
  // Zero bits to the byte boundary, then raw bytes.
  void align_and_append(const Bytes& raw) {
    count_ = out_.size() * 8;
    out_ += raw;
    count_ = out_.size() * 8;
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  size_t count_ = 0;
};

// A header's date as the tests write it: "none" when there is none, else
// to the minute ("1986-03-04 12:30") or, asked, to the second.
inline std::string moment_text(const decode::Moment& m, bool seconds = false) {
  if (!m.present()) return "none";
  char text[40];
  if (seconds)
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(m.year),
                  unsigned(m.month), unsigned(m.day), unsigned(m.hour), unsigned(m.minute),
                  unsigned(m.second));
  else
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned(m.year),
                  unsigned(m.month), unsigned(m.day), unsigned(m.hour), unsigned(m.minute));
  return text;
}

inline Bytes word(uint16_t w) { return Bytes{char(w & 0xFF), char(w >> 8)}; }

inline uint16_t byte_sum(const Bytes& b) {
  uint16_t sum = 0;
  for (char c : b) sum = uint16_t(sum + uint8_t(c));
  return sum;
}

// ---- the corpus, read in place ----

inline std::string corpus_path(const std::string& relative) {
  return std::string(CORPUS_DIR) + "/" + relative;
}

inline bool read_file(const std::string& path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

// "FILTX2  IQF" as "FILTX2.IQF".
inline std::string display_name(const std::string& dir_name) {
  std::string base = dir_name.substr(0, 8), ext = dir_name.substr(8);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

// One member as the decoder is handed it: its whole sectors (as the
// library reader gives them: a file cut short reads as 0x1A past its end)
// and how many of those bytes the directory gives it.
struct CorpusMember {
  std::string library;  // relative to the corpus folder
  std::string name;     // "FILTX2.IQF"
  Bytes stored;
  uint64_t given = 0;
};

inline CorpusMember member_of(const std::string& library,
                              const testing_support::ReadMember& m) {
  CorpusMember c;
  c.library = library;
  c.name = display_name(m.entry.name);
  c.stored = m.stored;
  c.given = m.data.size();
  return c;
}

// Every member of a library file; false (with `why`) when it cannot be read.
inline bool library_members(const std::string& library,
                            std::vector<CorpusMember>& out, std::string& why) {
  Bytes file;
  if (!read_file(corpus_path(library), file)) {
    why = "corpus library missing: " + corpus_path(library);
    return false;
  }
  testing_support::ReadLibrary lib = testing_support::read_library(file);
  if (!lib.valid) {
    why = "not a library: " + corpus_path(library);
    return false;
  }
  for (const auto& m : lib.active) out.push_back(member_of(library, m));
  return true;
}

inline bool find_member(const std::string& library, const std::string& name,
                        CorpusMember& out, std::string& why) {
  std::vector<CorpusMember> all;
  if (!library_members(library, all, why)) return false;
  for (auto& m : all)
    if (m.name == name) {
      out = m;
      return true;
    }
  why = name + " not found in " + library;
  return false;
}

// The libraries of both corpus folders, less the two files that only look
// like libraries.
inline bool corpus_libraries(std::vector<std::string>& out, std::string& why) {
  for (std::string folder : {"", "compressed/"}) {
    DIR* dir = opendir(corpus_path(folder).c_str());
    if (dir == nullptr) {
      why = "corpus folder missing: " + corpus_path(folder);
      return false;
    }
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name, upper = name;
      for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
      if (upper.size() < 4 || upper.substr(upper.size() - 4) != ".LBR") continue;
      if (upper == "CHESS.LBR" || upper == "COM2X.LBR") continue;
      out.push_back(folder + name);
    }
    closedir(dir);
  }
  std::sort(out.begin(), out.end());
  return true;
}

inline decode::Method method_of(const CorpusMember& m) {
  return decode::detect(reinterpret_cast<const uint8_t*>(m.stored.data()),
                        m.stored.size());
}

inline decode::Result decode_member(const CorpusMember& m, CollectSink& sink) {
  return decode_bytes(m.stored, m.given, sink);
}

// Decodes every member of `method` in the corpus: each one good, except
// those named in `damaged` (by "library:member"), which must not be good.
inline void expect_corpus_decodes(decode::Method method,
                                  const std::vector<std::string>& damaged,
                                  size_t at_least) {
  std::vector<std::string> libraries;
  std::string why;
  ASSERT_TRUE(corpus_libraries(libraries, why)) << why;
  size_t seen = 0, damaged_seen = 0;
  for (const std::string& library : libraries) {
    std::vector<CorpusMember> members;
    ASSERT_TRUE(library_members(library, members, why)) << why;
    for (const CorpusMember& m : members) {
      if (method_of(m) != method) continue;
      ++seen;
      CollectSink sink;
      decode::Result r = decode_member(m, sink);
      std::string id = library + ":" + m.name;
      bool expect_damage =
          std::find(damaged.begin(), damaged.end(), id) != damaged.end();
      if (expect_damage) {
        ++damaged_seen;
        EXPECT_NE(r.outcome, decode::Outcome::kGood) << id;
      } else {
        EXPECT_EQ(r.outcome, decode::Outcome::kGood) << id << ": " << r.detail;
        EXPECT_EQ(r.decoded_size, sink.bytes.size()) << id;
      }
    }
  }
  EXPECT_EQ(damaged_seen, damaged.size());
  EXPECT_GE(seen, at_least);
}

}  // namespace decode_testing
