#include "members/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/members.h"
#include "core/recovery.h"
#include "members/scan_crc.h"

namespace members {
namespace {

using core::kSectorSize;

// Sectors of the file as large blocks, each read once as the scan walks
// on: a block holds a little more than its sectors, so that a header at
// its last sector is whole in it.
class Window {
 public:
  explicit Window(bytes::RandomSource& medium)
      : medium_(medium), size_(medium.size()), block_(kBlock + kSlack) {}
  // The bytes from the offset on, `want` of them or as many as the file
  // has (`got`); nullptr when a read failed.
  const uint8_t* at(uint64_t offset, size_t want, size_t& got) {
    uint64_t end = std::min<uint64_t>(offset + want, size_);
    if (offset < start_ || end > start_ + have_) {
      start_ = offset;
      have_ = 0;
      size_t fill = size_t(std::min<uint64_t>(block_.size(), size_ - offset));
      while (have_ < fill) {
        size_t n = 0;
        if (medium_.read_at(offset + have_, block_.data() + have_, fill - have_, n) != 0 || n == 0) {
          have_ = 0;
          return nullptr;
        }
        have_ += n;
      }
    }
    got = size_t(end - offset);
    return block_.data() + (offset - start_);
  }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kSlack = 2048;  // more than any header
  bytes::RandomSource& medium_;
  uint64_t size_;
  std::vector<uint8_t> block_;
  uint64_t start_ = 0;
  size_t have_ = 0;
};

// What one header's decoding may still spend, in bytes read and decoded.
struct Allowance {
  uint64_t left = 0;
  uint64_t spent = 0;
  bool over = false;
  bool take(uint64_t n) {
    spent += n;
    if (n > left) {
      left = 0;
      over = true;
      return false;
    }
    left -= n;
    return true;
  }
};

// The stand-in error of a reading or a writing stopped by the allowance.
constexpr bytes::Error kOverAllowance = ECANCELED;

// Reads from an offset on, a little at a time and at most `limit` bytes,
// counting what it handed out: the decoder's end lies at most its own
// buffer before that count.
class CountingSource : public bytes::Source {
 public:
  CountingSource(bytes::RandomSource& medium, uint64_t offset, uint64_t limit, Allowance& allowance)
      : medium_(medium), at_(offset), limit_(limit), allowance_(allowance) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    got = 0;
    size_t want = size_t(std::min<uint64_t>({max, kStep, limit_ - handed_}));
    if (want == 0) return 0;
    if (allowance_.left == 0) {
      allowance_.over = true;
      return kOverAllowance;
    }
    want = size_t(std::min<uint64_t>(want, allowance_.left));
    bytes::Error e = medium_.read_at(at_, buffer, want, got);
    if (e != 0) {
      failed_ = true;
      got = 0;
      return e;
    }
    allowance_.take(got);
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
  uint64_t limit_;
  Allowance& allowance_;
  uint64_t handed_ = 0;
  bool failed_ = false;
};

// Takes the decoded bytes, counting them against the allowance.
class AllowanceSink : public bytes::Sink {
 public:
  explicit AllowanceSink(Allowance& allowance) : allowance_(allowance) {}
  bytes::Error write(const uint8_t*, size_t length) override {
    return allowance_.take(length) ? 0 : kOverAllowance;
  }

 private:
  Allowance& allowance_;
};

// The decoder holds at most this much that it has not used.
constexpr uint64_t kReadAhead = 4096 + CountingSource::kStep;

// The last sector an entry's member can end before: the latest start and
// the longest length.
constexpr uint64_t kEntrySectorsEnd = uint64_t(core::kMaxSector) + core::kMaxSector;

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

// The fields that make two entries one member.
std::string member_key(const core::DirectoryEntry& e) {
  std::string key(reinterpret_cast<const char*>(e.name), core::kNameBytes);
  key.append(reinterpret_cast<const char*>(&e.index), 6);  // index, length, crc
  return key;
}

using Sectors = std::vector<std::pair<uint64_t, uint64_t>>;  // first, end

// The entries whose sectors lie in the file and give the CRC they record;
// the sectors they and their members take go into `taken`.
void find_entries(bytes::RandomSource& medium, Window& window, Scanned& out, Sectors& taken) {
  uint64_t size = medium.size();
  uint64_t sectors = size / kSectorSize;
  SectorRunCrc runs;
  bool loaded = false;
  std::unordered_set<std::string> seen;
  core::DirectoryEntry entries[core::kEntriesPerSector];
  for (uint64_t s = 0; s < sectors; ++s) {
    size_t got = 0;
    const uint8_t* bytes = window.at(s * kSectorSize, kSectorSize, got);
    if (bytes == nullptr) {
      out.read_failed = true;
      return;
    }
    std::memcpy(entries, bytes, kSectorSize);
    if (!directory_like(entries)) continue;
    for (const core::DirectoryEntry& e : entries) {
      if (e.status == core::kStatusEmpty || e.length == 0 || !core::is_member_name(e.name))
        continue;
      if (e.crc == 0 || e.index == 0 || !core::sectors_in_file(e, size)) continue;
      std::string key = member_key(e);
      if (seen.count(key) != 0) continue;
      if (!loaded) {
        if (!runs.load(medium, kEntrySectorsEnd)) {
          out.read_failed = true;
          return;
        }
        loaded = true;
      }
      if (runs.crc(e.index, e.length) != e.crc) continue;
      seen.insert(key);
      Found f;
      f.kind = Found::Kind::kEntry;
      f.entry = e;
      f.entry_sector = s;
      out.found.push_back(f);
      taken.push_back({s, s + 1});
      taken.push_back({e.index, uint64_t(e.index) + e.length});
    }
  }
}

// Sorted, and those that meet or overlap made one.
Sectors merged(Sectors runs) {
  std::sort(runs.begin(), runs.end());
  Sectors out;
  for (const auto& r : runs) {
    if (!out.empty() && r.first <= out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

void find_compressed(bytes::RandomSource& medium, Window& window, Scanned& out,
                     const Sectors& taken) {
  uint64_t size = medium.size();
  uint64_t sectors = (size + kSectorSize - 1) / kSectorSize;
  uint64_t bound = failed_work_bound(size);
  size_t next = 0;  // the first run of `taken` that does not end before s
  for (uint64_t s = 0; s < sectors; ++s) {
    while (next < taken.size() && taken[next].second <= s) ++next;
    if (next < taken.size() && taken[next].first <= s) {
      s = taken[next].second - 1;
      continue;
    }
    uint64_t offset = s * kSectorSize;
    size_t got = 0;
    const uint8_t* head =
        window.at(offset, size_t(std::min<uint64_t>(decode::kHeaderBytesMax, size - offset)), got);
    if (head == nullptr) {
      out.read_failed = true;
      return;
    }
    if (decode::detect(head, got) == decode::Method::kNone) continue;
    decode::Header header;
    std::string detail;
    if (decode::read_header(head, got, header, detail) != decode::Outcome::kGood ||
        !plausible_original_name(header.name))
      continue;
    if (bound == 0) {
      if (out.untried++ == 0) out.first_untried = s;
      continue;
    }
    // No member holds more sectors than an entry can count.
    uint64_t limit = std::min<uint64_t>(size - offset, core::kMaxMemberBytes);
    Allowance allowance;
    allowance.left = bound;
    CountingSource source(medium, offset, limit, allowance);
    AllowanceSink sink(allowance);
    decode::Result r = decode::decode(source, limit, sink);
    if (source.failed()) {
      out.read_failed = true;
      return;
    }
    if (allowance.over) {
      bound = 0;
      if (out.untried++ == 0) out.first_untried = s;
      continue;
    }
    if (r.outcome != decode::Outcome::kGood || r.decoded_size == 0) {
      bound -= std::min(bound, allowance.spent);
      continue;
    }
    uint64_t count = (source.handed() + kSectorSize - 1) / kSectorSize;
    if (s > core::kMaxSector) {
      out.beyond.push_back({s, count, r.header, r.decoded_size});
    } else {
      Found f;
      f.kind = Found::Kind::kCompressed;
      f.entry.status = core::kStatusActive;
      std::memset(f.entry.name, ' ', core::kNameBytes);
      f.entry.index = uint16_t(s);
      f.entry.length = uint16_t(count);
      f.header = r.header;
      f.decoded_size = r.decoded_size;
      out.found.push_back(f);
    }
    // The sectors surely inside it are not looked at again.
    uint64_t surely = source.handed() > kReadAhead ? (source.handed() - kReadAhead) / kSectorSize : 0;
    s += surely > 0 ? surely - 1 : 0;
  }
}

}  // namespace

uint64_t failed_work_bound(uint64_t file_size) {
  return (uint64_t(32) << 20) + 2 * file_size;
}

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
  Window window(medium);
  Sectors taken;
  find_entries(medium, window, out, taken);
  if (!out.read_failed) find_compressed(medium, window, out, merged(std::move(taken)));
  std::stable_sort(out.found.begin(), out.found.end(), [](const Found& a, const Found& b) {
    return a.entry.index < b.entry.index;
  });
  return out;
}

}  // namespace members
