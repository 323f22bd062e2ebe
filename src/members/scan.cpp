#include "members/scan.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/crc.h"
#include "core/recovery.h"

namespace members {
namespace {

using core::kSectorSize;

// Reads from an offset on, a little at a time, counting what it handed
// out: the decoder's end lies at most its own buffer before that count.
class CountingSource : public bytes::Source {
 public:
  CountingSource(bytes::RandomSource& medium, uint64_t offset) : medium_(medium), at_(offset) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    bytes::Error e = medium_.read_at(at_, buffer, std::min<size_t>(max, kStep), got);
    if (e != 0) {
      failed_ = true;
      got = 0;
      return e;
    }
    at_ += uint64_t(got);
    handed_ += uint64_t(got);
    return 0;
  }
  uint64_t handed() const { return handed_; }
  bool failed() const { return failed_; }
  static constexpr size_t kStep = 512;

 private:
  bytes::RandomSource& medium_;
  uint64_t at_;
  uint64_t handed_ = 0;
  bool failed_ = false;
};

// The decoder holds at most this much that it has not used.
constexpr uint64_t kReadAhead = 4096 + CountingSource::kStep;

bool read_exactly(bytes::RandomSource& medium, uint64_t offset, uint8_t* buffer, size_t count,
                  bool& failed) {
  size_t done = 0;
  while (done < count) {
    size_t n = 0;
    if (medium.read_at(offset + done, buffer + done, count - done, n) != 0) failed = true;
    if (failed || n == 0) return false;
    done += n;
  }
  return true;
}

bool blank_name(const uint8_t name[core::kNameBytes]) {
  for (int i = 0; i < core::kNameBytes; ++i)
    if (name[i] != ' ') return false;
  return true;
}

// Every entry of the sector looks like one of a directory, and at least
// one describes a member.
bool directory_like(const core::DirectoryEntry* entries) {
  bool member = false;
  for (uint32_t i = 0; i < core::kEntriesPerSector; ++i) {
    const core::DirectoryEntry& e = entries[i];
    if (e.status == core::kStatusEmpty) continue;
    if (e.status != core::kStatusActive && e.status != core::kStatusDeleted) return false;
    if (e.status == core::kStatusActive && blank_name(e.name) && e.index == 0) continue;
    if (!core::is_member_name(e.name)) return false;
    member = member || e.length != 0;
  }
  return member;
}

// The entry's sectors lie in the file and give the CRC it records.
bool entry_checks_out(bytes::RandomSource& medium, const core::DirectoryEntry& e, bool& failed) {
  if (e.crc == 0 || e.length == 0 || e.index == 0) return false;
  uint64_t start = core::member_start(e), bytes = core::stored_bytes(e);
  if (start + bytes > medium.size()) return false;
  uint8_t buffer[8192];
  uint16_t crc = 0;
  for (uint64_t done = 0; done < bytes;) {
    size_t n = size_t(std::min<uint64_t>(sizeof buffer, bytes - done));
    if (!read_exactly(medium, start + done, buffer, n, failed)) return false;
    crc = core::crc_block(buffer, n, crc);
    done += n;
  }
  return core::crc_finish(crc) == e.crc;
}

bool same_member(const core::DirectoryEntry& a, const core::DirectoryEntry& b) {
  return a.index == b.index && a.length == b.length && a.crc == b.crc &&
         std::memcmp(a.name, b.name, core::kNameBytes) == 0;
}

void mark(std::vector<bool>& covered, uint64_t first, uint64_t count) {
  for (uint64_t s = first; s < first + count && s < covered.size(); ++s) covered[s] = true;
}

void find_entries(bytes::RandomSource& medium, Scanned& out, std::vector<bool>& covered) {
  uint64_t sectors = medium.size() / kSectorSize;
  core::DirectoryEntry entries[core::kEntriesPerSector];
  for (uint64_t s = 0; s < sectors; ++s) {
    if (!read_exactly(medium, s * kSectorSize, reinterpret_cast<uint8_t*>(entries),
                      kSectorSize, out.read_failed))
      return;
    if (!directory_like(entries)) continue;
    for (const core::DirectoryEntry& e : entries) {
      if (e.status == core::kStatusEmpty || e.length == 0 || !core::is_member_name(e.name))
        continue;
      bool seen = std::any_of(out.found.begin(), out.found.end(), [&](const Found& f) {
        return same_member(f.entry, e);
      });
      if (seen || !entry_checks_out(medium, e, out.read_failed)) continue;
      Found f;
      f.kind = Found::Kind::kEntry;
      f.entry = e;
      f.entry_sector = uint32_t(s);
      out.found.push_back(f);
      mark(covered, s, 1);
    }
  }
  for (const Found& f : out.found) mark(covered, f.entry.index, f.entry.length);
}

void find_compressed(bytes::RandomSource& medium, Scanned& out, std::vector<bool>& covered) {
  uint64_t size = medium.size();
  uint64_t sectors = (size + kSectorSize - 1) / kSectorSize;
  uint8_t head[decode::kHeaderBytesMax];
  for (uint64_t s = 0; s < sectors; ++s) {
    if (covered[s]) continue;
    uint64_t offset = s * kSectorSize;
    size_t want = size_t(std::min<uint64_t>(sizeof head, size - offset));
    size_t got = 0;
    if (medium.read_at(offset, head, want, got) != 0) {
      out.read_failed = true;
      return;
    }
    if (decode::detect(head, size_t(got)) == decode::Method::kNone) continue;
    decode::Header header;
    std::string detail;
    if (decode::read_header(head, size_t(got), header, detail) != decode::Outcome::kGood ||
        !plausible_original_name(header.name))
      continue;
    CountingSource source(medium, offset);
    bytes::NullSink sink;
    decode::Result r = decode::decode(source, size - offset, sink);
    if (source.failed()) {
      out.read_failed = true;
      return;
    }
    if (r.outcome != decode::Outcome::kGood || r.decoded_size == 0) continue;
    uint64_t count = std::min<uint64_t>((source.handed() + kSectorSize - 1) / kSectorSize,
                                        core::kMaxSector);
    Found f;
    f.kind = Found::Kind::kCompressed;
    f.entry.status = core::kStatusActive;
    std::memset(f.entry.name, ' ', core::kNameBytes);
    f.entry.index = uint16_t(std::min<uint64_t>(s, core::kMaxSector));
    f.entry.length = uint16_t(count);
    f.header = r.header;
    f.decoded_size = r.decoded_size;
    out.found.push_back(f);
    // The sectors surely inside it are not looked at again.
    uint64_t surely = source.handed() > kReadAhead ? (source.handed() - kReadAhead) / kSectorSize : 0;
    s += surely > 0 ? surely - 1 : 0;
    if (s > core::kMaxSector) return;  // nothing past it can be a member
  }
}

}  // namespace

bool plausible_original_name(const std::string& stored) {
  std::string name;
  for (char c : stored) name += char(uint8_t(c) & 0x7F);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || type.size() > 3) return false;
  if (type.find('.') != std::string::npos) return false;
  for (char c : base + type)
    if (c <= ' ' || c > '~') return false;
  return true;
}

Scanned scan(bytes::RandomSource& medium) {
  Scanned out;
  uint64_t sectors = (medium.size() + kSectorSize - 1) / kSectorSize;
  std::vector<bool> covered(sectors, false);
  find_entries(medium, out, covered);
  if (!out.read_failed) find_compressed(medium, out, covered);
  std::stable_sort(out.found.begin(), out.found.end(), [](const Found& a, const Found& b) {
    return a.entry.index < b.entry.index;
  });
  return out;
}

}  // namespace members
