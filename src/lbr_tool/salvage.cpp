// lbr salvage: everything a damaged library still holds, written out and
// classed. The library is only read. Its directory is used when it can be
// believed (its CRC failing or not), each entry checked on its own, and the
// deleted entries whose sectors no live member took are recovered too;
// when the directory is gone the whole file is scanned (scan.h). A file
// that is not exact has a name that says so: ".unverified" or ".partial"
// after the name extract gives it. With --carve, the runs of sectors that
// nothing recovered, no directory and no sound entry covers are written
// too, as unverified pieces, when the scan ran. A file that is itself a
// compressed file (no library) is decoded as expand would: whole, its
// file is exact; damaged, what decoded before the damage is partial.
// Several libraries, and with -r every library and compressed file below
// folders, go each into a folder of its own inside DIR (below the folders
// it was found in, for -r), and the run ends with a total line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/recovery.h"
#include "lbr_tool/collect.h"
#include "lbr_tool/shown_path.h"
#include "members/member_data.h"
#include "lbr_tool/writing.h"
#include "members/claims.h"
#include "members/classing.h"
#include "members/dates.h"
#include "members/disk.h"
#include "members/scan.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/json.h"
#include "lbr_tool/words.h"
#include "members/problems.h"
#include "members/methods.h"
#include "members/open.h"
#include "members/facts.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct SalvageOptions {
  std::string dir;
  bool force = false;
  bool lower = false;
  bool raw = false;
  bool json = false;
  bool carve = false;
  bool recursive = false;
  std::vector<std::string> libraries;
};

using members::Class;
using members::class_mark;
using members::class_name;

enum class From { kDirectory, kDeleted, kScan, kCarve, kCompressedFile };

const char* from_name(From f) {
  switch (f) {
    case From::kDirectory: return "directory";
    case From::kDeleted: return "deleted";
    case From::kScan: return "scan";
    case From::kCompressedFile: return "compressed file";
    case From::kCarve: break;
  }
  return "carve";
}

using members::ProblemKind;

// A piece recovered: its class, notes, problems and bytes (members::Classed,
// `member` as the report names it), where it came from and its file.
struct Recovered : members::Classed {
  From from = From::kDirectory;
  int slot = -1;        // its entry, when it has one in the directory
  uint64_t sector = 0;  // its first sector
  uint64_t sectors = 0;  // how many its entry gives it
  std::string file;  // "" when none was written
};

// Tallies for one library or for the whole run. Each add of a class raises members and one other
// count, so the four classes sum to members.
struct Counts {
  size_t members = 0, exact = 0, unverified = 0, partial = 0, lost = 0;
  void add(Class c) {
    ++members;
    (c == Class::kExact ? exact : c == Class::kUnverified ? unverified
                                  : c == Class::kPartial  ? partial
                                                          : lost)++;
  }
  void add(const Counts& o) {
    members += o.members;
    exact += o.exact;
    unverified += o.unverified;
    partial += o.partial;
    lost += o.lost;
  }
};

std::string counts_text(const Counts& c) {
  return plural(c.members, "member") + ": " + std::to_string(c.exact) + " exact, " +
         std::to_string(c.unverified) + " unverified, " + std::to_string(c.partial) +
         " partial, " + std::to_string(c.lost) + " lost";
}

ProblemKind fault_kind(core::EntryFault fault) {
  return fault == core::EntryFault::kInDirectory || fault == core::EntryFault::kOverlaps
             ? ProblemKind::kOverlap
             : ProblemKind::kEntryInvalid;
}

struct Run {
  Tool& tool;
  const SalvageOptions& options;
  core::Library& lib;
  std::string path;    // the library
  std::string folder;  // where its files go, below DIR ("" for DIR itself)
  uint64_t size = 0;
  members::DiskWriter& writer;
  members::Dates& dates;
  std::vector<Recovered> members;
  std::vector<uint64_t> entry_sectors;  // where the scan found entries
  std::string stopped;  // why no more could be written, when that happened
  members::Report report;  // what was told of the library as a whole
};

// Why a read of the file failed: the system's reason, or, when the file
// gave fewer bytes than it holds, where it ended (it was cut meanwhile).
std::string read_failure_words(bytes::Error e, uint64_t ended_at) {
  if (e != 0) return "cannot read: " + platform::reason(e);
  return "cannot read: the file ended at byte " + members::grouped(ended_at);
}

// A problem of the library as a whole, told and kept for the JSON.
void library_problem(Run& run, ProblemKind kind, const std::string& words,
                     platform::Error error = 0) {
  run.tool.problem(run.path, words);
  run.report.add(kind, run.path, "", words, error);
}

// Puts one recovered piece on disk as the writer does every file: its
// class's mark after its name (and after any number the name needs), the
// name checked as it is written. Once a folder took no more files, each
// piece is still read and classed, and reported not written. False when
// the library cannot be read on (told). `produce` returns the verdict and
// fills `r` in as it goes; a verdict kAgain leaves the piece to be tried
// again another way. `counted`: the run's counts hold the piece already
// (set once they do), so that a piece tried more than once is counted once.
bool put_on_disk(Run& run, const std::string& base, Recovered& r,
                 const members::Producer& produce, bool& counted) {
  using Outcome = members::Written::Outcome;
  using Verdict = members::Produced::Verdict;
  bool produced = false;
  auto classed_only = [&] {
    bytes::NullSink nowhere;
    members::Produced p = produce(nowhere);
    if (p.verdict == Verdict::kStop) return false;
    if (p.verdict == Verdict::kAgain) return true;
    if (p.verdict == Verdict::kKeep) r.problem(ProblemKind::kWriteFailed, "not written");
    if (!counted) {
      ++(p.verdict == Verdict::kKeep ? run.writer.counts().not_reached
                                     : run.writer.counts().damaged);
      counted = true;
    }
    return true;
  };
  if (!run.stopped.empty()) return classed_only();
  members::Target t;
  t.folder = run.folder;
  t.name = base;
  t.source = r.member;
  t.name_chosen_after = true;
  members::Written w = run.writer.write(t, [&](bytes::Sink& sink) {
    produced = true;
    return produce(sink);
  });
  if (w.outcome == Outcome::kStopped) return false;
  if (w.outcome == Outcome::kAgain) return true;
  counted = true;
  if (w.outcome == Outcome::kDropped) return true;
  bool go_on = tell_written(run.tool, run.path + ": " + r.member, w, "", false);
  if (!go_on) run.stopped = w.where + ": " + why_text(w);
  if (!produced) return classed_only();
  if (w.written()) {
    r.file = w.path;
  } else if (w.outcome == Outcome::kIdentical) {
    r.file = w.path;
    r.note("the same bytes as the file from " + w.earlier + ", written once");
  } else {
    r.problem(w.kind(), "not written");
  }
  return true;
}

// The name extract gives the member's file.
std::string base_name(const members::MemberData& data, bool expand, bool lower) {
  std::string name = core::safe_file_name(data.entry().name, core::NameCase::kAsStored);
  if (expand) {
    bool made_safe = false;
    std::string original = members::file_name_from_original(data.header().name, made_safe);
    if (!original.empty()) name = original;
  }
  return lower ? members::lower_case(name) : name;
}

// Reads the member out the ways salvage reads it (members::SalvageRead),
// each into a file, and keeps the one the last way classes. False when
// the library cannot be read on (told).
bool recover(Run& run, const core::DirectoryEntry& e, Recovered r) {
  using Step = members::SalvageRead::Step;
  using Verdict = members::Produced::Verdict;
  r.sector = e.index;
  r.sectors = e.length;
  members::SalvageRead reading(run.lib, e, run.size, !run.options.raw);
  bool counted = false;
  for (;;) {
    if (!reading.start()) {
      report_read_failure(run.tool, run.path, reading.failure());
      return false;
    }
    std::string base = base_name(reading.data(), reading.expanding(), run.options.lower);
    if (r.from == From::kDeleted) base += ".deleted";
    Step step = Step::kClassed;
    bool going = put_on_disk(run, base, r, [&](bytes::Sink& sink) {
      members::Produced p;
      step = reading.pass(sink, r);
      if (step == Step::kReadFailed) {
        report_read_failure(run.tool, run.path, reading.failure());
        p.verdict = Verdict::kStop;
      } else if (step == Step::kAgain) {
        p.verdict = Verdict::kAgain;
      } else if (r.cls == Class::kLost) {
        p.verdict = Verdict::kDrop;
      } else {
        p.mark = std::string(class_mark(r.cls));
        p.when = run.dates.date_for(members::member_time(reading.data()), r.member);
      }
      return p;
    }, counted);
    if (!going || step == Step::kReadFailed) return false;
    if (step == Step::kAgain) continue;
    run.members.push_back(r);
    return true;
  }
}

void lost(Run& run, const core::DirectoryEntry& e, int slot, core::EntryFault fault,
          const std::string& why) {
  run.writer.count_damaged();
  Recovered r;
  r.member = members::member_name(e);
  r.slot = slot;
  r.sector = e.index;
  r.problem(fault_kind(fault), why);
  run.members.push_back(r);
}

void from_directory(Run& run) {
  core::Library& lib = run.lib;
  for (int i = 1; i < lib.entry_count; ++i) {
    const core::DirectoryEntry& e = lib.directory[i];
    Recovered r;
    r.member = members::member_name(e);
    r.slot = i;
    if (e.status == core::kStatusActive) {
      core::EntryCheck c = core::check_entry(lib, i, run.size);
      if (!c.sane() && c.fault != core::EntryFault::kOverlaps) {
        lost(run, e, i, c.fault, members::entry_fault(lib, c));
        continue;
      }
      if (!c.sane()) r.problem(fault_kind(c.fault), members::entry_fault(lib, c));
      if (!recover(run, e, r)) return;
    } else if (e.status == core::kStatusDeleted && e.length != 0 &&
               core::check_deleted(lib, i, run.size).sane()) {
      r.from = From::kDeleted;
      r.why = "a deleted entry";
      if (!recover(run, e, r)) return;
    }
  }
}

// With `around_directory`, only what lies outside the directory and the
// sectors of the members recovered from it.
void from_scan(Run& run, bool around_directory) {
  platform::FileRandomSource medium(run.lib.files, run.lib.handle(), run.size);
  members::Scanned s = members::scan(medium);
  if (s.read_failed) {
    library_problem(run, ProblemKind::kUnreadable, "cannot read: the scan stopped");
    return;
  }
  for (const members::Found& f : s.found)
    if (f.kind == members::Found::Kind::kEntry) run.entry_sectors.push_back(f.entry_sector);
  std::vector<std::pair<uint32_t, uint32_t>> taken;  // first sector, end
  if (around_directory) {
    taken.push_back({0, uint32_t(run.lib.entry_count) / core::kEntriesPerSector});
    for (const Recovered& r : run.members)
      if (r.slot > 0 && r.cls != Class::kLost)
        taken.push_back({r.sector, r.sector + run.lib.directory[r.slot].length});
  }
  for (const members::Found& f : s.found) {
    bool inside = std::any_of(taken.begin(), taken.end(), [&](const auto& t) {
      return f.entry.index >= t.first && f.entry.index < t.second;
    });
    for (int i = 1; around_directory && i < run.lib.entry_count && !inside; ++i) {
      const core::DirectoryEntry& e = run.lib.directory[i];
      inside = e.index == f.entry.index && e.length == f.entry.length;
    }
    if (inside) continue;
    Recovered r;
    r.from = From::kScan;
    if (f.kind == members::Found::Kind::kEntry) {
      r.member = members::member_name(f.entry);
      r.why = "an entry found by the scan in sector " + std::to_string(f.entry_sector);
      if (f.entry.status == core::kStatusDeleted) r.why += " (deleted)";
    } else {
      r.member = "sector " + std::to_string(f.entry.index);
      r.why = std::string(members::method_adjective(f.header.method)) + " " +
              members::escaped(f.header.name) + ", found by the scan without a directory entry";
    }
    if (!recover(run, f.entry, r)) return;
  }
  for (const members::Beyond& b : s.beyond) {
    Recovered r;
    r.from = From::kScan;
    r.member = "sector " + std::to_string(b.sector);
    r.sector = b.sector;
    r.sectors = b.sectors;
    r.note(std::string(members::method_adjective(b.header.method)) + " " +
           members::escaped(b.header.name) + ", " + plural(b.decoded_size, "byte") +
           " when decoded, found by the scan");
    r.problem(ProblemKind::kRefused,
              "it starts past sector " + std::to_string(core::kMaxSector) +
                  ", the last a member can start at: not written (--carve writes its "
                  "sectors as they are)");
    run.members.push_back(r);
  }
  if (s.untried != 0)
    library_problem(
        run, ProblemKind::kTooLarge,
        plural(s.untried, "compressed header") + " from sector " +
            std::to_string(s.first_untried) + " on not decoded: the scan's bound on decoding " +
            "data that does not decode whole (" +
            std::to_string(members::failed_work_bound(run.size) >> 20) +
            " MiB for a file of this size) was spent");
}

// ---- --carve ---------------------------------------------------------------

enum class SectorKind : uint8_t { kCovered, kFiller, kData };

// Wholly 0x1A or 0x00 filler.
bool filler(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0x1A && b[i] != 0) return false;
  return true;
}

// Every one of its entries is an unused one as libraries are made (its
// name all blanks, zeros or 0xFF, every field after it zero): the rest of
// a directory.
bool unused_entries(const uint8_t* b, size_t n) {
  if (n != core::kSectorSize) return false;
  for (size_t i = 0; i < n; i += sizeof(core::DirectoryEntry)) {
    const uint8_t* e = b + i;
    if (e[0] != core::kStatusEmpty) return false;
    if (e[1] != ' ' && e[1] != 0 && e[1] != 0xFF) return false;
    for (size_t k = 2; k <= core::kNameBytes; ++k)
      if (e[k] != e[1]) return false;
    for (size_t k = core::kNameBytes + 1; k < sizeof(core::DirectoryEntry); ++k)
      if (e[k] != 0) return false;
  }
  return true;
}

// Writes sectors first to last (the last one may be the file's part
// sector) as an unverified piece, the 0x1A filler at the end of its last
// sector left out. false when the run must stop.
bool carve_piece(Run& run, uint32_t first, uint32_t last) {
  platform::FileRandomSource medium(run.lib.files, run.lib.handle(), run.size);
  Recovered r;
  r.member = "sector " + std::to_string(first);
  r.from = From::kCarve;
  r.sector = first;
  r.sectors = last - first + 1;
  r.cls = Class::kUnverified;
  r.note("carved: sectors " + std::to_string(first) + " to " + std::to_string(last) +
         ", no entry");
  uint64_t start = uint64_t(first) * core::kSectorSize;
  uint64_t end = std::min<uint64_t>(uint64_t(last + 1) * core::kSectorSize, run.size);
  // The length without the filler that closes its last sector.
  uint8_t tail[core::kSectorSize];
  uint64_t tail_at = uint64_t(last) * core::kSectorSize;
  size_t got = 0;
  bytes::Error e = medium.read_at(tail_at, tail, size_t(end - tail_at), got);
  if (e != 0 || got != end - tail_at) {
    library_problem(run, ProblemKind::kUnreadable, read_failure_words(e, tail_at + got), e);
    return false;
  }
  while (got > 0 && tail[got - 1] == 0x1A) --got;
  end = tail_at + got;
  std::string base = "SECTOR-" + std::to_string(first);
  if (run.options.lower) base = members::lower_case(base);
  bool read_failed = false;
  bool counted = false;
  bool going = put_on_disk(run, base, r, [&](bytes::Sink& sink) {
    members::Produced p;
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t at = start; at < end;) {
      size_t want = size_t(std::min<uint64_t>(buffer.size(), end - at));
      bytes::Error re = medium.read_at(at, buffer.data(), want, got);
      if (re != 0 || got == 0) {
        library_problem(run, ProblemKind::kUnreadable, read_failure_words(re, at), re);
        read_failed = true;
        p.verdict = members::Produced::Verdict::kStop;
        return p;
      }
      if (sink.write(buffer.data(), got) != 0) return p;  // the writer tells it
      at += got;
      r.bytes += got;
    }
    p.mark = std::string(class_mark(r.cls));
    p.when = run.dates.date_for(std::nullopt, r.member);
    return p;
  }, counted);
  if (read_failed) return false;
  run.members.push_back(r);
  return going;
}

// The runs of sectors that no recovered member, no directory sector and
// no sound entry covers, each without the filler sectors at its ends; a
// run of filler alone is no piece.
void carve(Run& run, bool believed) {
  uint64_t count = (run.size + core::kSectorSize - 1) / core::kSectorSize;
  std::vector<SectorKind> kind(count, SectorKind::kData);
  auto cover = [&](uint64_t first, uint64_t n) {
    for (uint64_t s = first; s < first + n && s < count; ++s) kind[s] = SectorKind::kCovered;
  };
  if (believed) cover(0, uint32_t(run.lib.entry_count) / core::kEntriesPerSector);
  for (int i = 1; i < run.lib.entry_count; ++i) {
    const core::DirectoryEntry& e = run.lib.directory[i];
    if (e.status == core::kStatusActive && core::check_entry(run.lib, i, run.size).sane())
      cover(e.index, e.length);
  }
  for (const Recovered& r : run.members)
    if (r.cls != Class::kLost) cover(r.sector, r.sectors);
  for (uint64_t s : run.entry_sectors) cover(s, 1);
  platform::FileRandomSource medium(run.lib.files, run.lib.handle(), run.size);
  std::vector<uint8_t> buffer(512 * core::kSectorSize);
  for (uint64_t s = 0; s < count;) {
    uint64_t at = s * core::kSectorSize;
    size_t want = size_t(std::min<uint64_t>(buffer.size(), run.size - at));
    size_t got = 0;
    bytes::Error e = medium.read_at(at, buffer.data(), want, got);
    if (e != 0 || got != want) {
      library_problem(run, ProblemKind::kUnreadable, read_failure_words(e, at + got), e);
      return;
    }
    for (size_t off = 0; off < got; off += core::kSectorSize, ++s) {
      size_t n = std::min<size_t>(core::kSectorSize, got - off);
      if (kind[s] == SectorKind::kCovered) continue;
      if (filler(buffer.data() + off, n)) kind[s] = SectorKind::kFiller;
      if (unused_entries(buffer.data() + off, n)) kind[s] = SectorKind::kCovered;
    }
  }
  for (uint64_t s = 0; s < count;) {
    if (kind[s] == SectorKind::kCovered) {
      ++s;
      continue;
    }
    uint64_t end = s;
    while (end < count && kind[end] != SectorKind::kCovered) ++end;
    uint64_t first = s, last = end;
    while (first < last && kind[first] == SectorKind::kFiller) ++first;
    while (last > first && kind[last - 1] == SectorKind::kFiller) --last;
    if (first < last && !carve_piece(run, uint32_t(first), uint32_t(last - 1))) return;
    s = end;
  }
}

// ---- a compressed file -----------------------------------------------------

std::string last_part(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file's header, when it is a compressed file whose header can be
// decoded; false for any other file, or one that cannot be read.
bool compressed_header(Run& run, decode::Header& header) {
  platform::FileRandomSource medium(run.lib.files, run.lib.handle(), run.size);
  uint8_t head[decode::kHeaderBytesMax];
  size_t got = 0;
  if (medium.read_at(0, head, size_t(std::min<uint64_t>(sizeof head, run.size)), got) != 0)
    return false;
  std::string detail;
  return decode::detect(head, got) != decode::Method::kNone &&
         decode::read_header(head, got, header, detail) == decode::Outcome::kGood;
}

// The file decoded from its start under its original name (as expand
// names it): exact when it decodes whole, partial with the bytes decoded
// before the damage, lost when none were.
void from_compressed_file(Run& run, const decode::Header& header) {
  bool made_safe = false;
  std::string base = members::file_name_from_original(header.name, made_safe);
  if (base.empty()) base = core::safe_file_name(last_part(run.path)) + ".out";
  if (run.options.lower) base = members::lower_case(base);
  Recovered r;
  r.member = base;
  r.from = From::kCompressedFile;
  r.sectors = (run.size + core::kSectorSize - 1) / core::kSectorSize;
  r.note(std::string(members::method_adjective(header.method)) + " " +
         members::escaped(header.name) + ", a compressed file");
  bool unreadable = false;
  bool counted = false;
  put_on_disk(run, base, r, [&](bytes::Sink& sink) {
    using Verdict = members::Produced::Verdict;
    members::Produced p;
    int64_t at = 0;
    if (platform::Error e =
            run.lib.files.seek(run.lib.handle(), 0, platform::Whence::kStart, at)) {
      library_problem(run, ProblemKind::kUnreadable, "cannot read: " + platform::reason(e), e);
      unreadable = true;
      p.verdict = Verdict::kStop;
      return p;
    }
    platform::FileSource source(run.lib.files, run.lib.handle());
    bytes::CountingSink decoded(sink);
    decode::Result d = decode::decode(source, run.size, decoded);
    if (d.outcome == decode::Outcome::kReadFailed) {
      library_problem(run, ProblemKind::kUnreadable, "cannot read: " + platform::reason(d.error),
                      d.error);
      unreadable = true;
      p.verdict = Verdict::kStop;
      return p;
    }
    // A sink that failed is the writer's to tell.
    if (d.outcome == decode::Outcome::kSinkFailed) return p;
    r.bytes = decoded.count;
    members::classify_decoded(d, r);
    if (r.cls == Class::kLost) {
      p.verdict = Verdict::kDrop;
      return p;
    }
    p.mark = std::string(class_mark(r.cls));
    p.when = run.dates.date_for(members::compressed_time(d), r.member);
    return p;
  }, counted);
  if (unreadable) return;
  run.members.push_back(r);
}

std::string directory_state(const core::Library& lib, const core::OpenResult& r,
                            bool believed) {
  if (!r.opened()) {
    switch (r.status) {
      case core::OpenStatus::kDirectoryTooLong:
        return "no directory: its first entry claims more than 64 sectors";
      case core::OpenStatus::kDirectoryCutShort: return "no directory: the file ends inside it";
      case core::OpenStatus::kMissing: return "no directory: the file is empty";
      default: break;
    }
    return "no directory: its first entry describes none";
  }
  if (!believed) return "no directory: none of its entries can be believed";
  if (lib.directory_crc_mismatch) return "directory CRC does not match";
  return lib.directory_crc_present ? "directory sound" : "directory CRC not recorded";
}

nlohmann::ordered_json problems_json(const std::vector<members::Problem>& problems) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const members::Problem& p : problems)
    list.push_back({{"kind", members::problem_kind_name(p.kind)}, {"problem", p.words}});
  return list;
}

nlohmann::ordered_json member_json(const Recovered& r) {
  nlohmann::ordered_json j;
  j["member"] = r.member;
  j["from"] = from_name(r.from);
  j["slot"] = r.slot >= 0 ? nlohmann::ordered_json(r.slot) : nlohmann::ordered_json(nullptr);
  j["sector"] = r.sector;
  j["class"] = class_name(r.cls);
  j["why"] = r.why.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.why);
  j["problems"] = problems_json(r.problems);
  j["bytes"] = r.bytes;
  j["file"] = r.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.file);
  return j;
}

nlohmann::ordered_json counts_json(const Counts& c) {
  return {{"members", c.members}, {"exact", c.exact}, {"unverified", c.unverified},
          {"partial", c.partial}, {"lost", c.lost}};
}

void report_line(Tool& tool, const std::string& path, const Recovered& r) {
  std::string line = path + ": " + r.member + ": " + class_name(r.cls);
  if (r.cls != Class::kLost) line += ", " + plural(r.bytes, "byte");
  if (!r.file.empty()) line += " -> " + r.file;
  if (!r.why.empty()) line += " (" + r.why + ")";
  tool.out(shown_path(line) + "\n");
}

// Salvages one file; true when it was a compressed file, not a library.
bool salvage_library(Tool& tool, const SalvageOptions& options, const std::string& path,
                     const std::string& folder, members::DiskWriter& writer,
                     const members::DateRule& rule, Counts& total,
                     nlohmann::ordered_json& document) {
  members::InputSource input;  // standard input and pipes read into memory
  members::Report taken;
  if (!members::take_input(tool.files, path, core::Access::kReadOnly, input, taken)) {
    tool.tell(taken);
    document.push_back({{"library", path}, {"opened", false}});
    return false;
  }
  core::Library lib(input.files(), tool.clock);
  core::OpenResult opened = core::open_for_recovery(lib, path);
  if (opened.status == core::OpenStatus::kCannotOpen ||
      (opened.status == core::OpenStatus::kMissing && opened.error != 0)) {
    bool missing = opened.error == ENOENT || opened.error == ENOTDIR;
    std::string why = missing ? "no such file"
                      : opened.error == EISDIR ? "is a folder, not a library"
                                               : "cannot open: " + platform::reason(opened.error);
    tool.problem(path, why);
    members::Problem p{missing ? ProblemKind::kNoSuchFile
                       : opened.error == EISDIR ? ProblemKind::kNotAFile
                                                : ProblemKind::kUnreadable,
                       path, "", opened.error, why};
    document.push_back({{"library", path}, {"opened", false}, {"problems", problems_json({p})}});
    return false;
  }
  members::Dates dates(rule, lib.files, lib.handle(), tool.clock);
  // The check that no output replaces the library's file: none for one
  // read from a stream.
  writer.reading(input.on_disk(lib.handle()));
  Run run{tool, options, lib, path, folder, 0, writer, dates, {}, {}, {}, {}};
  core::library_length(lib, run.size);
  bool believed = opened.opened() && core::directory_believable(lib, run.size);
  bool scanned = !believed;
  decode::Header header;
  bool compressed_file = !opened.opened() && !options.raw && compressed_header(run, header);
  if (compressed_file) {
    scanned = false;
    from_compressed_file(run, header);
  } else if (believed) {
    from_directory(run);
    // Entries it could not believe may have lost members that the scan
    // can still find.
    bool doubtful = lib.directory_crc_mismatch ||
                    std::any_of(run.members.begin(), run.members.end(),
                                [](const Recovered& r) { return r.cls == Class::kLost; });
    if (doubtful) from_scan(run, true);
    scanned = doubtful;
  } else {
    from_scan(run, false);
  }
  if (options.carve && scanned) carve(run, believed);
  writer.reading(platform::kNoHandle);  // closed when this returns
  Counts counts;
  for (const Recovered& r : run.members) counts.add(r.cls);
  total.add(counts);
  std::string state = compressed_file ? "a compressed file, not a library"
                                      : directory_state(lib, opened, believed);
  if (!run.stopped.empty()) state += "; stopped: " + run.stopped;
  // The directory's own fault first, then what was told of the file.
  std::vector<members::Problem> problems;
  if (!compressed_file && (!believed || lib.directory_crc_mismatch))
    problems.push_back({believed ? ProblemKind::kDirectoryCrc : ProblemKind::kDirectoryDamaged,
                        path, "", 0, state});
  tell_dates(tool, path, dates);
  if (counts.members != counts.exact && tool.status == kSuccess) tool.status = kProblem;
  // Nothing came out of a file whose directory failed: no success.
  if (counts.exact + counts.unverified + counts.partial == 0 &&
      (compressed_file || !believed || lib.directory_crc_mismatch)) {
    std::string why = compressed_file         ? "nothing decoded"
                      : counts.members == 0 ? "the scan found no member"
                                            : "every member lost";
    library_problem(run,
                    compressed_file ? ProblemKind::kDamagedData
                    : believed      ? ProblemKind::kDirectoryCrc
                                    : ProblemKind::kDirectoryDamaged,
                    "nothing to recover (" + state + "; " + why + ")");
  }
  problems.insert(problems.end(), run.report.problems().begin(), run.report.problems().end());
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const Recovered& r : run.members) members.push_back(member_json(r));
  document.push_back({{"library", path},
                      {"opened", true},
                      {"directory", state},
                      {"scanned", scanned},
                      {"problems", problems_json(problems)},
                      {"members", members},
                      {"counts", counts_json(counts)}});
  if (options.json) return compressed_file;
  // -q: only the members that did not come out exact.
  for (const Recovered& r : run.members)
    if (!tool.quiet() || r.cls != Class::kExact) report_line(tool, path, r);
  if (!tool.quiet())
    tool.out(shown_path(path + ": " + counts_text(counts) + " (" + state + ")") + "\n");
  return compressed_file;
}

// One file to salvage, and the folders below DIR it was found in ("" for
// one named).
struct Input {
  std::string path;
  std::string place;
};

std::vector<Input> inputs_of(Tool& tool, const SalvageOptions& options) {
  std::vector<Input> inputs;
  for (const std::string& argument : options.libraries) {
    for (const std::string& path : collect_paths(tool, {argument}, options.recursive)) {
      Input in{path, ""};
      // Below a folder named: the folders between it and the file.
      std::string folder = argument;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (path != argument && path.compare(0, folder.size() + 1, folder + "/") == 0) {
        std::string inside = path.substr(folder.size() + 1);
        size_t cut = inside.rfind('/');
        if (cut != std::string::npos) in.place = inside.substr(0, cut);
      }
      inputs.push_back(in);
    }
  }
  return inputs;
}

void salvage(Tool& tool, const SalvageOptions& options) {
  members::DateRule rule;
  if (!date_rule(tool, "", rule)) return;
  Counts total;
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  const std::vector<Input> inputs = inputs_of(tool, options);
  bool several = inputs.size() > 1 || options.recursive;
  // Every file of the run through one writer: a member salvaged never
  // replaces a file this run wrote, a name taken is numbered, -f replaces
  // files that were there before.
  members::WritePolicy policy;
  policy.existing = options.force ? members::Existing::kReplace : members::Existing::kRefuse;
  policy.clash = members::Clash::kNumber;
  members::DiskWriter writer(tool.files, options.dir, policy);
  std::set<std::string> folders;
  size_t files = 0;  // compressed files, not libraries
  for (const Input& in : inputs) {
    std::string folder;
    if (several) {
      // Two libraries never share a folder: the second one's is numbered.
      const std::string stem = members::library_folder(in.path);
      std::string own = path_in(in.place, stem);
      for (int n = 1; !folders.insert(own).second; ++n)
        own = path_in(in.place, members::numbered_name(stem, n));
      folder = own;
    }
    if (salvage_library(tool, options, in.path, folder, writer, rule, total, document)) ++files;
  }
  finish_writing(tool, writer);
  tell_total(tool, "", writer.counts());
  if (options.json) {
    tool.out(json_text({{"libraries", document}, {"counts", counts_json(total)}}));
  } else if (several && !tool.quiet()) {
    const size_t libraries = inputs.size() - files;
    std::string what = std::to_string(libraries) + (libraries == 1 ? " library" : " libraries");
    if (files != 0) what += " and " + plural(files, "compressed file");
    tool.out("total: " + what + ", " + counts_text(total) + "\n");
  }
}

}  // namespace

void add_salvage_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<SalvageOptions>();
  CLI::App* cmd = &command;
  cmd->add_option("-C", options->dir, "Write into DIR, made when missing (default: the current folder)")
      ->type_name("DIR");
  cmd->add_flag("-f", options->force, "Replace files that are there");
  cmd->add_flag("--json", options->json, "The report as one JSON document");
  cmd->add_flag("-L", options->lower, "Write names in lower case");
  cmd->add_flag("--raw", options->raw, "The stored bytes, nothing expanded");
  cmd->add_flag("--carve", options->carve,
                "When the scan ran, also write what lies between the pieces found, "
                "as unverified pieces");
  add_verbosity_options(*cmd, tool,
                        "The report's line for every member (as without -v; -q: only "
                        "those that did not come out exact)");
  add_recursive_option(*cmd, options->recursive);
  add_library_argument(*cmd, options->libraries,
                       "Libraries (with several or -r, a folder for each inside DIR; folders "
                       "with -r)");
  cmd->callback([&tool, options] { salvage(tool, *options); });
}

}  // namespace lbr_tool
