// What --text (-a) makes of real files: every member of every library
// below a folder (the corpus), every compressed file and every library
// held in a member, as lbr extract -a writes it, expanded and converted
// by the members layer's text sink. It prints the figures of the
// converted files (clean 7-bit text with LF line ends, or still holding
// CR, bit-7 bytes, NUL or 0x1A) and, judged here apart from the rule,
// the cases the rule must convert (dBASE programs, filler sectors, NUL
// filler, lines ended by CR alone or by CR CR LF, lightly edited
// WordStar) and the binaries it must leave alone (the program types,
// .CMD files with a CP/M-86 header, and the members labelled by hand in
// text_binaries.tsv), each against its target. Ends with status 1 when a
// target is missed.
//
//   text_report CORPUS_DIR BINARIES_TABLE [--list] [--write DIR]
//
// --list prints a line for every member (what it was judged, what this
// report sees in it); --write puts each member's bytes as written by -a
// under DIR/converted/ or DIR/unconverted/, for reading by hand.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/names.h"
#include "decode/decode.h"
#include "members/member_data.h"
#include "members/text.h"
#include "platform/dos.h"
#include "platform/memory_file_ops.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "text_report: %s\n", why.c_str());
  std::exit(2);
}

using Bytes = std::vector<uint8_t>;

// ---- what this report sees in a member, apart from the rule -------------------

// The types of programs, object code, libraries and archives.
const std::set<std::string> kProgramTypes = {
    "ARC", "ARK", "BIN", "CHN", "COM", "CRL", "ENV", "ERL", "EXE", "FCP", "INT",
    "IOP", "IRL", "LBR", "LZH", "NDR", "OBJ", "OVL", "OVR", "PRL", "RCP", "REL",
    "RSP", "RSX", "SPR", "SYS", "Z3T", "ZIP", "ZRL"};

std::string type_of(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string t;
  if (dot == std::string::npos) return t;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    char c = char(name[i] & 0x7F);
    t += char(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return t;
}

// A CP/M-86 program: group descriptors of nine bytes whose form is 1 to 4
// or 9, then zeros to the end of the first 128 bytes.
bool cpm86_header(const Bytes& b) {
  if (b.size() < 128) return false;
  size_t at = 0;
  auto form = [](uint8_t f) { return (f >= 1 && f <= 4) || f == 9; };
  if (!form(b[0])) return false;
  while (at + 9 <= 72 && form(b[at])) at += 9;
  for (size_t i = at; i < 128; ++i)
    if (b[i] != 0) return false;
  return true;
}

bool printable_line_byte(uint8_t c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The bytes before the first 0x1A, and whether they are all printable
// 7-bit text and line bytes.
struct Body {
  size_t end = 0;  // the first 0x1A, or the size
  bool plain = true;
};

Body body_of(const Bytes& b) {
  Body body;
  body.end = size_t(std::find(b.begin(), b.end(), uint8_t(0x1A)) - b.begin());
  for (size_t i = 0; i < body.end && body.plain; ++i) body.plain = printable_line_byte(b[i]);
  return body;
}

// Whole sectors of 0x1A after the sector that holds the first 0x1A.
bool filler_sectors(const Bytes& b, const Body& body) {
  if (body.end == b.size() || !body.plain || body.end == 0) return false;
  size_t from = (body.end / 128 + 1) * 128;
  if (from + 128 > b.size()) return false;
  return std::all_of(b.begin() + long(from), b.end(), [](uint8_t c) { return c == 0x1A; });
}

// Text, then NULs to the end (or to a 0x1A and its filler).
bool nul_filler(const Bytes& b) {
  size_t end = size_t(std::find(b.begin(), b.end(), uint8_t(0x1A)) - b.begin());
  size_t text = end;
  while (text > 0 && b[text - 1] == 0) --text;
  if (text == end || text == 0) return false;
  for (size_t i = 0; i < text; ++i)
    if (!printable_line_byte(b[i])) return false;
  return true;
}

bool holds(const Bytes& b, size_t end, const char* what) {
  size_t n = std::strlen(what);
  return std::search(b.begin(), b.begin() + long(end), what, what + n) != b.begin() + long(end);
}

// Lines ended by CR alone: printable text with CRs and no LF.
bool cr_only(const Bytes& b, const Body& body) {
  return body.plain && holds(b, body.end, "\r") && !holds(b, body.end, "\n");
}

bool cr_cr_lf(const Bytes& b, const Body& body) {
  return body.plain && holds(b, body.end, "\r\r\n");
}

// Lightly edited WordStar: every byte at or above 0x80 a letter, digit or
// punctuation, a blank, CR or LF, or a WordStar control code, with bit 7
// set; the others printable text; and fewer than one in fifty of them.
bool light_wordstar(const Bytes& b, const Body& body) {
  size_t high = 0;
  for (size_t i = 0; i < body.end; ++i) {
    uint8_t c = b[i];
    if (c < 0x80) {
      if (!printable_line_byte(c) && !(c >= 1 && c <= 0x1F && c != 0x1A && c != 0x1B)) return false;
      continue;
    }
    ++high;
    uint8_t low = c & 0x7F;
    if (low == 0 || low == 0x7F || low == 0x1A || low == 0x1B) return false;
  }
  return high > 0 && high * 50 < body.end;
}

// ---- what the output holds ------------------------------------------------------

struct Output {
  bool cr = false, cr_overprint_only = true;
  bool high = false, high_in_escape_only = true;
  bool nul_or_eof = false;
  bool controls = false;  // other control codes, kept
  bool clean() const { return !cr && !high && !nul_or_eof; }
  bool clean_as_counted() const {
    return !nul_or_eof && (!cr || cr_overprint_only) && (!high || high_in_escape_only);
  }
};

Output look_at(const Bytes& o) {
  Output out;
  bool lf = std::find(o.begin(), o.end(), uint8_t('\n')) != o.end();
  size_t escape = 0;  // bytes since an ESC, within its sequence
  for (size_t i = 0; i < o.size(); ++i) {
    uint8_t c = o[i];
    if (c == '\r') {
      out.cr = true;
      bool text_follows = i + 1 < o.size() && o[i + 1] != '\r' && o[i + 1] != '\n';
      out.cr_overprint_only = out.cr_overprint_only && lf && text_follows;
    } else if (c >= 0x80) {
      out.high = true;
      out.high_in_escape_only = out.high_in_escape_only && escape > 0;
    } else if (c == 0 || c == 0x1A) {
      out.nul_or_eof = true;
    } else if (c < 0x20 && c != '\n' && c != '\t' && c != '\f') {
      out.controls = true;
    }
    escape = c == 0x1B ? 3 : escape > 0 ? escape - 1 : 0;
  }
  return out;
}

// ---- the walk ---------------------------------------------------------------------

struct Member {
  std::string key;   // "LIBRARY: MEMBER", a library held in a member before it
  std::string name;  // as written
  members::TextKind kind = members::TextKind::kText;
  bool converted = false;
  Bytes raw, written;
};

struct Walk {
  platform::SystemClock clock;
  std::vector<Member> members;
  size_t libraries = 0, held_libraries = 0, compressed_files = 0, no_library = 0;
  std::vector<std::string> damaged;
};

void judge(Walk& walk, const std::string& key, const std::string& name, Bytes bytes);

bool open_bytes(Walk& walk, const std::string& key, const Bytes& bytes, bool held);

void judge(Walk& walk, const std::string& key, const std::string& name, Bytes bytes) {
  Member m;
  m.key = key;
  m.name = name;
  bytes::MemorySink out;
  members::TextSink sink(out, members::TextMode::kText, name);
  if (sink.write(bytes.data(), bytes.size()) != 0 || sink.finish() != 0)
    fail(key + ": the text sink failed");
  m.kind = sink.kind();
  m.converted = sink.converted();
  m.written = std::move(out.bytes);
  m.raw = std::move(bytes);
  walk.members.push_back(std::move(m));
  Bytes held = walk.members.back().raw;  // the walk's members move as it grows
  open_bytes(walk, key, held, true);
}

// Opens the bytes as a library (or a compressed file) and judges what it
// holds; false when they are neither.
bool open_bytes(Walk& walk, const std::string& key, const Bytes& bytes, bool held) {
  platform::MemoryFileOps files;
  files.add("/library", bytes);
  core::Library lib(files, walk.clock);
  if (core::open_library(lib, "/library", core::Access::kReadOnly).opened()) {
    ++(held ? walk.held_libraries : walk.libraries);
    for (int slot : core::member_slots(lib)) {
      members::MemberData data(lib, slot);
      std::string stored = core::display_name(lib.directory[slot].name, core::NameCase::kAsStored);
      bytes::MemorySink out;
      if (data.start()) data.pass(out, true);
      bool whole = data.read_ok() && !data.read().sectors_missing &&
                   data.crc_state() != members::CrcState::kBad &&
                   (!data.compressed() ||
                    (data.expanded() && data.decoded().outcome == decode::Outcome::kGood));
      if (!whole) {
        walk.damaged.push_back(key + ": " + stored);
        continue;
      }
      std::string name = data.compressed() ? data.header().name : stored;
      judge(walk, key + ": " + name, name, std::move(out.bytes));
    }
    return true;
  }
  if (held) return false;
  decode::Header header;
  std::string detail;
  if (decode::read_header(bytes.data(), bytes.size(), header, detail) != decode::Outcome::kGood)
    return false;
  bytes::MemorySource source(bytes.data(), bytes.size());
  bytes::MemorySink out;
  decode::Result r = decode::decode(source, bytes.size(), out);
  if (r.outcome != decode::Outcome::kGood) {
    walk.damaged.push_back(key);
    return true;
  }
  ++walk.compressed_files;
  if (!open_bytes(walk, key, out.bytes, false)) judge(walk, key + ": " + header.name, header.name, std::move(out.bytes));
  return true;
}

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path + ": cannot read");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void walk_folder(Walk& walk, const std::string& root, const std::string& below) {
  std::string folder = below.empty() ? root : root + "/" + below;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) fail(folder + ": cannot read the folder");
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string rel = below.empty() ? name : below + "/" + name;
    struct stat st;
    if (stat((root + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk_folder(walk, root, rel);
    } else if (S_ISREG(st.st_mode) && !open_bytes(walk, rel, read_all(root + "/" + rel), false)) {
      ++walk.no_library;
    }
  }
}

// The table of members labelled by hand as binary: "KEY<TAB>why" lines,
// '#' comments.
std::map<std::string, std::string> read_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path + ": cannot read");
  std::map<std::string, std::string> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) fail(path + ": a line without a tab: " + line);
    table[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return table;
}

std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string percent(size_t part, size_t whole) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f%%", whole == 0 ? 100.0 : 100.0 * double(part) / double(whole));
  return s;
}

void write_out(const std::string& dir, const Member& m) {
  std::string file;
  for (char c : shown(m.key)) file += c == '/' || c == ' ' ? '_' : c;
  std::string path = dir + (m.converted ? "/converted/" : "/unconverted/") + file;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(m.written.data()), std::streamsize(m.written.size()));
  if (!out) fail(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: text_report CORPUS_DIR BINARIES_TABLE [--list] [--write DIR]");
  std::string corpus = argv[1];
  std::map<std::string, std::string> by_hand = read_table(argv[2]);
  bool list = false;
  std::string write_dir;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--write" && i + 1 < argc) {
      write_dir = argv[++i];
      for (const char* sub : {"", "/converted", "/unconverted"})
        mkdir((write_dir + sub).c_str(), 0777);
    } else {
      fail("unknown argument " + a);
    }
  }
  Walk walk;
  walk_folder(walk, corpus, "");

  size_t kinds[4] = {};
  size_t converted = 0, clean = 0, with_cr = 0, cr_overprint = 0, with_high = 0,
         high_escape = 0, with_nul = 0, with_controls = 0, counted_clean = 0;
  std::vector<std::string> unclean;
  struct Case {
    explicit Case(const char* w) : what(w) {}
    const char* what;
    size_t found = 0, met = 0;
    std::vector<std::string> missed;
  };
  Case cases[6] = {Case("dBASE programs (.CMD without a CP/M-86 header)"),
                   Case("filler sectors of 0x1A after the sector of the first 0x1A"),
                   Case("NUL filler"),
                   Case("lines ended by CR alone"),
                   Case("lines ended by CR CR LF"),
                   Case("lightly edited WordStar (bit-7 bytes under one in fifty)")};
  Case binaries[3] = {Case("of a program type (.COM, .REL, .OBJ, ...)"),
                      Case(".CMD with a CP/M-86 header"), Case("labelled by hand")};
  std::set<std::string> table_seen;
  for (const Member& m : walk.members) {
    ++kinds[int(m.kind)];
    std::string type = type_of(m.name);
    Body body = body_of(m.raw);
    Output o = look_at(m.written);
    if (m.converted) {
      ++converted;
      clean += o.clean();
      with_cr += o.cr;
      cr_overprint += o.cr && o.cr_overprint_only;
      with_high += o.high;
      high_escape += o.high && o.high_in_escape_only;
      with_nul += o.nul_or_eof;
      with_controls += o.controls;
      counted_clean += o.clean_as_counted();
      if (!o.clean_as_counted()) unclean.push_back(m.key);
    }
    // Each case met when converted, with what made it a case gone.
    auto against = [&](Case& c, bool is, bool done) {
      if (!is) return;
      ++c.found;
      if (done) {
        ++c.met;
      } else {
        c.missed.push_back(m.key);
      }
    };
    bool header = cpm86_header(m.raw);
    against(cases[0], type == "CMD" && !header && body.plain, m.converted && o.clean_as_counted());
    against(cases[1], filler_sectors(m.raw, body), m.converted && !o.nul_or_eof);
    against(cases[2], nul_filler(m.raw), m.converted && !o.nul_or_eof);
    against(cases[3], cr_only(m.raw, body), m.converted && !o.cr);
    against(cases[4], cr_cr_lf(m.raw, body), m.converted && (!o.cr || o.cr_overprint_only));
    against(cases[5], light_wordstar(m.raw, body), m.converted && !o.high);
    bool labelled = by_hand.count(m.key) != 0;
    if (labelled) table_seen.insert(m.key);
    against(binaries[0], kProgramTypes.count(type) != 0, !m.converted);
    against(binaries[1], type == "CMD" && header, !m.converted);
    against(binaries[2], labelled, !m.converted);
    if (list)
      std::printf("%-4s %-11s %s%s%s%s\n", members::text_kind_column(m.kind),
                  m.converted ? (o.clean() ? "clean" : o.clean_as_counted() ? "kept" : "UNCLEAN")
                              : "untouched",
                  shown(m.key).c_str(), labelled ? "  [binary by hand]" : "",
                  o.cr && m.converted ? "  [CR]" : "", o.high && m.converted ? "  [bit 7]" : "");
    if (!write_dir.empty()) write_out(write_dir, m);
  }

  if (list)
    for (const std::string& k : walk.damaged) std::printf("-    left out    %s\n", shown(k).c_str());
  bool met = true;
  std::printf("What -a makes of %s\n", corpus.c_str());
  std::printf("  %zu members judged: of %zu libraries, %zu compressed files and %zu libraries held in members\n",
              walk.members.size(), walk.libraries, walk.compressed_files, walk.held_libraries);
  std::printf("  left out: %zu damaged members, %zu files that are no library\n", walk.damaged.size(),
              walk.no_library);
  std::printf("  judged text %zu, wordstar %zu, binary by content %zu, binary by type %zu\n",
              kinds[0], kinds[1], kinds[2], kinds[3]);
  std::printf("  converted                                %6zu\n", converted);
  std::printf("    clean 7-bit text with LF line ends     %6zu  %s\n", clean,
              percent(clean, converted).c_str());
  std::printf("    still holding CR                       %6zu  (%zu of them only CRs that overprint)\n",
              with_cr, cr_overprint);
  std::printf("    still holding bit-7 bytes              %6zu  (%zu of them only in ESC sequences)\n",
              with_high, high_escape);
  std::printf("    holding NUL or 0x1A                    %6zu\n", with_nul);
  std::printf("    holding other control codes (kept)     %6zu\n", with_controls);
  bool clean_met = counted_clean * 100 >= converted * 98;
  met = met && clean_met;
  std::printf("  clean but for the CRs and bit-7 bytes the rule keeps: %zu, %s (target at least 98%%): %s\n",
              counted_clean, percent(counted_clean, converted).c_str(), clean_met ? "met" : "MISSED");
  for (const std::string& k : unclean) std::printf("    not clean: %s\n", shown(k).c_str());
  std::printf("  cases judged apart from the rule                                found  converted  (target: all)\n");
  for (Case& c : cases) {
    bool ok = c.met == c.found;
    met = met && ok;
    std::printf("    %-62s %5zu  %5zu  %s\n", c.what, c.found, c.met, ok ? "met" : "MISSED");
    for (const std::string& k : c.missed) std::printf("      missed: %s\n", shown(k).c_str());
  }
  std::printf("  binaries judged apart from the rule                             found  untouched  (target: all)\n");
  for (Case& c : binaries) {
    bool ok = c.met == c.found;
    met = met && ok;
    std::printf("    %-62s %5zu  %5zu  %s\n", c.what, c.found, c.met, ok ? "met" : "MISSED");
    for (const std::string& k : c.missed) std::printf("      converted: %s\n", shown(k).c_str());
  }
  for (const auto& kv : by_hand)
    if (table_seen.count(kv.first) == 0) {
      std::printf("  labelled by hand but not found: %s\n", shown(kv.first).c_str());
      met = false;
    }
  std::printf("  targets: %s\n", met ? "all met" : "MISSED");
  return met ? 0 : 1;
}
