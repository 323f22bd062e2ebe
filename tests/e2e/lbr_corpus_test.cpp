// lbr over every real library of the corpus (both folders, the squeezed
// library included), held against what pamu reports and writes for the
// same library: `lbr list --json` against pamu's listing, `lbr test`
// against pamu's CRC warnings and the damage the corpus's notes name, and
// `lbr extract --raw` against pamu's extract-all, byte for byte. Then every
// compressed member that the notes give a SHA-256 for, expanded by
// `lbr extract`, and the compressed files that stand on their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/sha256.h"

namespace {
using namespace testing_support;
using Json = nlohmann::ordered_json;

// The whole line pamu prints below "Extracting: NAME", bell included, since it is compared for
// equality. The 12 blanks are as wide as "Extracting: ", which puts the caret under the name's
// first letter.
const char kBadCrc[] =
    "            ^ Warning: Bad CRC value.  File is questionable.\a";

std::string tool() { return LBR_PATH; }

// Changes a to z alone, whatever the locale. pamu reports names in upper case while lbr may give
// small letters, as in tscrn.doc, so names are brought to one case before the two are compared.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The form lbr's messages use, such as 0xCA44. A 16-bit value needs at most four digits, so the
// text and its closing zero take 7 of the 8 bytes.
std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// Line ends are dropped, and a newline at the very end adds no empty line, so the size of the
// result can stand for the number of messages. Other control characters, such as pamu's bell, stay
// in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sizes are compared first because the subtraction is unsigned and would wrap for a tail
// longer than s. An empty tail matches any string.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- what the notes say of damaged compressed members ----------------------

struct Damage {
  // Matched by file name alone, without the folder, so a row applies to a library of that name in
  // either corpus folder.
  const char* library;  // file name in the corpus
  const char* member;
  const char* begins;  // the problem's text begins so
  // Empty when begins is the entire text; the line must then be equal to it, not merely start with
  // it.
  const char* ends;    // and ends so (the byte offset between is ours)
};

// Adding a row changes what several tests expect at once: the listing must say the member does not
// decode, `lbr test` must print the text, and a plain extract must leave the member unwritten.
const std::vector<Damage>& damage() {
  static const std::vector<Damage> kDamage = {
      {"AT.LBR", "@.CZM", "damaged crunched data at byte ", ": undefined code 383 (next free 364)"},
      {"IMPATCH.LBR", "IMPATCH.DQC", "damaged squeezed data at byte ", ": no end code (data cut short)"},
      {"ZPM3.LBR", "ZPM3.TZT", "damaged crunched data at byte ", ": data cut short (no end code)"},
      {"EBC-11.LBR", "KOST.AYT", "CrLZH data fails its checksum (stored 0xCA44, computed 0xCA8A)", ""},
      {"ROFF4161.LBR", "ROFF4.DQC", "squeezed data fails its checksum (stored 0xB88E, computed 0xBC53)", ""},
  };
  return kDamage;
}

// Both names must match exactly, case included, so callers pass the member's name as lbr spells
// it. Null means that the member is expected to decode. The pointer stays good, since the table is
// static.
const Damage* damage_of(const std::string& library, const std::string& member) {
  for (const Damage& d : damage())
    if (library == d.library && member == d.member) return &d;
  return nullptr;
}

// ---- the libraries -----------------------------------------------------------

struct Corpus {
  std::string folder;  // corpus_dir() or its compressed/ folder
  std::string file;
};

// Takes .LBR and .LQR in any case. The corpus folders also hold compressed files that are not
// libraries, such as 555-IC.BQS, and these are passed over.
bool is_library_name(const std::string& name) {
  std::string u = upper(name);
  return ends_with(u, ".LBR") || ends_with(u, ".LQR");
}

// Called while the parameterised tests are being registered, before any SetUp has checked that the
// corpus is there. The result becomes one set of tests per library found.
std::vector<Corpus> libraries() {
  std::vector<Corpus> all;
  for (const std::string& folder : {corpus_dir(), corpus_dir() + "/compressed"})
    for (const std::string& name : list_dir(folder))
      if (is_library_name(name)) all.push_back({folder, name});
  return all;
}

// A work folder holding a link to the library; for a squeezed library, its
// expanded bytes too, under the name pamu reads.
struct Work {
  // The work, expanded, pamu and lbr folders are all made below this one, so what the programs
  // write stays away from the corpus.
  TempDir root;
  std::string dir;
  std::string name;        // what lbr is given
  // Without a type, because pamu supplies ".LBR" itself and refuses others.
  std::string pamu_stem;   // what pamu is given
  std::string pamu_source; // the file pamu reads
  // For a squeezed library these are not the bytes of the file that name stands for, but of its
  // expansion. Sizes and sectors in the expected messages are counted in them.
  std::string bytes;       // the library's own bytes (expanded)
  ReadLibrary read;
};

// Returns nothing because the ASSERT macros need a void function. When one fails here, w is left
// partly filled, and GoogleTest does not go on to the test's body.
void prepare(const Corpus& c, Work& w) {
  w.dir = w.root / "work";
  ASSERT_EQ(::mkdir(w.dir.c_str(), 0755), 0);
  std::string source = c.folder + "/" + c.file;
  // A link spares copying the library, and lets the programs be given a short name that their
  // messages then repeat.
  ASSERT_EQ(::symlink(source.c_str(), (w.dir + "/" + c.file).c_str()), 0);
  w.name = c.file;
  w.pamu_stem = c.file.substr(0, c.file.find('.'));
  w.pamu_source = source;
  w.bytes = read_file(source);
  if (ends_with(upper(c.file), ".LQR")) {
    // pamu reads no compressed library: it is given what lbr expand makes.
    std::string expanded = w.root / "expanded";
    // The folder starts empty, so the one file found in it afterwards must be the expansion. Its
    // name is read from the folder because lbr chooses it.
    ASSERT_EQ(::mkdir(expanded.c_str(), 0755), 0);
    RunResult r = run(tool(), {"expand", "-C", expanded, source}, RunOptions{});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> made = list_dir(expanded);
    ASSERT_EQ(made.size(), 1u);
    w.bytes = read_file(expanded + "/" + made[0]);
    // Put next to the link in the work folder. From here pamu reads this expanded file while lbr
    // is still given the squeezed one, so their reports agree only if lbr expands it correctly.
    write_file(w.dir + "/" + made[0], w.bytes);
    w.pamu_stem = made[0].substr(0, made[0].find('.'));
    w.pamu_source = w.dir + "/" + made[0];
  }
  // Comes last because bytes may have been replaced by the expansion above.
  w.read = read_library(w.bytes);
}

RunResult in_work(const Work& w, const std::string& program,
                  const std::vector<std::string>& args) {
  return run(program, args, RunOptions{w.dir, std::nullopt, "", {}});
}

// ---- pamu's reports ----------------------------------------------------------

struct PamuListing {
  // Set when the table's heading is seen, which is the sign that pamu took the file for a library.
  bool opened = false;
  bool directory_warning = false;
  struct Row {
    std::string name;
    long size = 0, index = 0;
    unsigned crc = 0;
  };
  std::vector<Row> rows;  // members, the directory's own row left out
  // Taken from pamu's closing line, where active counts the directory itself as well as the
  // members.
  long active = 0, deleted = 0, empty = 0;
};

// Walks the output with one flag, in_rows, which goes up at the "Filename" heading and down at the
// next blank line. Lines outside the table are looked at only for the directory warning, and the
// totals are read in a second pass.
PamuListing pamu_list(const Work& w) {
  PamuListing l;
  RunResult r = in_work(w, pamu_path(), {"-l", w.pamu_stem});
  bool in_rows = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line.rfind("Warning: Directory CRC error.", 0) == 0) l.directory_warning = true;
    if (line.rfind("Filename", 0) == 0) {
      in_rows = l.opened = true;
      continue;
    }
    if (!in_rows) continue;
    if (line.empty()) {
      in_rows = false;
      continue;
    }
    std::istringstream fields(line);
    PamuListing::Row row;
    std::string crc;
    fields >> row.name >> row.size >> row.index >> crc;
    // The CRC is printed in hexadecimal without a prefix, so it is read as text and converted with
    // base 16. Reading it as a number directly would take 0010 for ten.
    row.crc = unsigned(std::stoul(crc, nullptr, 16));
    // pamu's row for the directory is in small letters and member names are in capitals, so no
    // member can be dropped by mistake.
    if (row.name != "directory") l.rows.push_back(row);
  }
  // A blank in the format matches any run of blanks, so the padded columns need no care. The bytes
  // used are skipped with %*d, and the counts stay 0 when there is no such line.
  for (const std::string& line : lines_of(r.out))
    if (line.find("active entries;") != std::string::npos)
      std::sscanf(line.c_str(), "%*d bytes used; %ld active entries; %ld deleted; %ld empty.",
                  &l.active, &l.deleted, &l.empty);
  return l;
}

struct PamuExtract {
  // Set by the first "Extracting: " line, so it tells that at least one member came out.
  bool opened = false;
  bool directory_warning = false;
  std::vector<std::string> names;  // in the order written
  std::set<std::string> bad;       // names pamu warned of for their CRC
  std::set<std::string> past_end;  // names pamu warned of as incomplete
  std::map<std::string, std::string> bytes;
};

// pamu runs in a folder of its own, so the files found there are those it wrote, plus the link.
// The link is named stem.LBR whatever the source is called, to suit the name pamu is given.
PamuExtract pamu_extract(const Work& w) {
  PamuExtract x;
  std::string out = w.root / "pamu";
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(::mkdir(out.c_str(), 0755), 0);
  EXPECT_EQ(::symlink(w.pamu_source.c_str(), (out + "/" + w.pamu_stem + ".LBR").c_str()), 0);
  RunResult r = run(pamu_path(), {"-a", w.pamu_stem}, RunOptions{out, std::nullopt, "", {}});
  std::vector<std::string> lines = lines_of(r.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Warning: Directory CRC error.", 0) == 0) x.directory_warning = true;
    if (lines[i].rfind("Extracting: ", 0) != 0) continue;
    x.opened = true;
    // 12 is the length of "Extracting: ".
    std::string name = lines[i].substr(12);
    x.names.push_back(name);
    // Warnings stand directly below the member they concern, so the scan ends at the first line of
    // another kind. A member can have both. The outer loop meets these lines again and skips them,
    // as they do not begin with "Extracting: ".
    for (size_t k = i + 1; k < lines.size() && lines[k].rfind("            ^ Warning: ", 0) == 0; ++k) {
      if (lines[k] == kBadCrc) x.bad.insert(name);
      if (lines[k] == "            ^ Warning: " + name +
                         " runs past the end of the library.  File is incomplete.\a")
        x.past_end.insert(name);
    }
    // Read even when there was a warning, since pamu writes such members too.
    x.bytes[name] = read_file(out + "/" + name);
  }
  return x;
}

// ---- lbr against pamu ------------------------------------------------------

uint16_t directory_crc_of(const std::string& bytes, const FixtureEntry& head) {
  // The directory's CRC is stored inside the directory, in bytes 16 and 17, and is computed with
  // those two bytes as zero. They are cleared in a copy; a length of 1 means that 128 bytes are
  // summed.
  std::string dir = bytes.substr(0, size_t(head.length) * 128);
  dir[16] = dir[17] = 0;
  return xmodem_crc(dir);
}

// The member's sectors reach past the end of the file.
bool past_end(const Work& w, const FixtureEntry& e) {
  // Widened to 64 bits before the arithmetic. A member that ends exactly where the file does is
  // whole: index 1 and length 1 need 256 bytes, and a file of 256 has them.
  return (uint64_t(e.index) + e.length) * 128 > w.bytes.size();
}

// The bytes of the file past the directory and every live or deleted
// member's sectors.
uint64_t trailing_bytes(const Work& w) {
  // Starts at the directory's end, so a library without members is measured from there. With a
  // directory of 2 sectors and a member at index 2 of 3 sectors, the end is byte 640, and a file
  // of 704 bytes has 64 left over.
  uint64_t end = uint64_t(w.read.head.length) * 128;
  for (size_t i = 1; i < w.read.entries.size(); ++i) {
    const FixtureEntry& e = w.read.entries[i];
    // Deleted entries (0xFE) still lay claim to their sectors; unused ones do not. The largest end
    // is kept, since entries need not be in the order of their sectors.
    if (e.status == 0x00 || e.status == 0xFE)
      end = std::max<uint64_t>(end, (uint64_t(e.index) + e.length) * 128);
  }
  // Zero when the last member is cut short; the unsigned subtraction would otherwise wrap to a
  // huge count.
  return w.bytes.size() > end ? w.bytes.size() - end : 0;
}

class LbrCorpus : public ::testing::TestWithParam<Corpus> {
 protected:
  // Both steps can fail fatally, and the test's body is then skipped, so the tests may rely on w_
  // being complete.
  void SetUp() override {
    ASSERT_TRUE(require_corpus());
    prepare(GetParam(), w_);
  }
  Work w_;
};

TEST_P(LbrCorpus, ListJsonReportsWhatPamuLists) {
  PamuListing pamu = pamu_list(w_);
  RunResult r = in_work(w_, tool(), {"list", "--json", w_.name});
  Json doc = Json::parse(r.out);
  ASSERT_TRUE(doc.is_array());
  // A file pamu does not open must also be refused by read_library. lbr still prints valid JSON
  // for it, an empty array, with one line on the error stream and status 1.
  if (!pamu.opened) {
    EXPECT_FALSE(w_.read.valid);
    EXPECT_EQ(doc.size(), 0u);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    return;
  }
  ASSERT_EQ(doc.size(), 1u);
  const Json& lib = doc[0];
  const Json& dir = lib["directory"];
  EXPECT_EQ(dir["crc"] == "bad", pamu.directory_warning);
  // pamu counts the directory as an active entry and lbr does not: one member is 1 here and 2 in
  // pamu's total.
  EXPECT_EQ(dir["active"].get<long>() + 1, pamu.active);
  EXPECT_EQ(dir["deleted"].get<long>(), pamu.deleted);
  EXPECT_EQ(dir["free"].get<long>(), pamu.empty);
  EXPECT_EQ(dir["entries"].get<size_t>(), w_.read.entries.size());
  const Json& members = lib["members"];
  // Fatal, as are the sizes below, because the loop reads three lists at the same index: lbr's
  // members, pamu's rows and the members read by the fixture.
  ASSERT_EQ(members.size(), pamu.rows.size());
  ASSERT_EQ(members.size(), w_.read.active.size());
  bool damage_seen = pamu.directory_warning;
  for (size_t i = 0; i < members.size(); ++i) {
    const Json& m = members[i];
    const ReadMember& read = w_.read.active[i];
    SCOPED_TRACE(m["name"].get<std::string>());
    EXPECT_EQ(upper(m["name"].get<std::string>()), pamu.rows[i].name);
    EXPECT_EQ(m["size"].get<long>(), pamu.rows[i].size);
    EXPECT_EQ(m["index"].get<long>(), pamu.rows[i].index);
    EXPECT_EQ(m["stored_crc"].get<unsigned>(), pamu.rows[i].crc);
    EXPECT_EQ(m["size"].get<size_t>(), read.data.size());
    // A stored CRC of 0 means that none was recorded, so it is neither good nor bad and does not
    // count as damage.
    std::string crc = read.entry.crc == 0 ? "not recorded" : read.crc_ok ? "ok" : "bad";
    EXPECT_EQ(m["crc"], crc);
    EXPECT_EQ(m["cut_short"].get<bool>(), past_end(w_, read.entry));
    const Damage* d = damage_of(GetParam().file, m["name"].get<std::string>());
    // Null for a member that is not compressed. For the others, decodes must be false exactly when
    // the damage table has the member.
    if (!m["compressed"].is_null()) {
      EXPECT_EQ(m["compressed"]["decodes"].get<bool>(), d == nullptr);
    }
    damage_seen = damage_seen || crc == "bad" || past_end(w_, read.entry) || d != nullptr;
  }
  // One damaged thing anywhere is enough for status 1: the directory's CRC, a member's CRC, a
  // member cut short or one that does not decode.
  EXPECT_EQ(r.status, damage_seen ? 1 : 0) << r.err;
}

TEST_P(LbrCorpus, TestFindsTheDamagePamuAndTheNotesFind) {
  PamuExtract pamu = pamu_extract(w_);
  RunResult r = in_work(w_, tool(), {"test", w_.name});
  std::vector<std::string> got = lines_of(r.err);
  std::string prefix = "lbr: " + w_.name + ": ";
  if (!pamu.opened) {
    EXPECT_FALSE(w_.read.valid);
    ASSERT_EQ(got.size(), 1u) << r.err;
    EXPECT_EQ(got[0].rfind(prefix + "not a library", 0), 0u) << got[0];
    EXPECT_EQ(r.out, w_.name + ": 1 problem (not opened)\n");
    EXPECT_EQ(r.status, 1);
    return;
  }
  // Every problem, in order, as it must read; a decoding problem by its
  // beginning and end.
  struct Expected {
    std::string begins, ends;
  };
  std::vector<Expected> expected;
  // Comes first because lbr reports the directory before its members, and the lines are compared
  // in order.
  if (pamu.directory_warning)
    expected.push_back({prefix + "directory CRC does not match (stored " +
                            hex4(w_.read.head.crc) + ", computed " +
                            hex4(directory_crc_of(w_.bytes, w_.read.head)) +
                            "): its entries may be damaged", ""});
  ASSERT_EQ(pamu.names.size(), w_.read.active.size());
  // lbr's messages use its own spelling of a name, which can differ in case from pamu's, so the
  // names are taken from its listing. The members keep the same order in both.
  RunResult listing = in_work(w_, tool(), {"list", "--json", w_.name});
  const Json members = Json::parse(listing.out)[0]["members"];
  for (size_t i = 0; i < w_.read.active.size(); ++i) {
    const ReadMember& read = w_.read.active[i];
    std::string name = members[i]["name"];
    std::string who = prefix + name + ": ";
    EXPECT_EQ(pamu.past_end.count(pamu.names[i]) == 1, past_end(w_, read.entry)) << name;
    EXPECT_EQ(pamu.bad.count(pamu.names[i]) == 1, read.entry.crc != 0 && !read.crc_ok);
    // Before any line is expected of lbr, pamu's two kinds of warning have been held against what
    // the fixture worked out from the bytes, so the expectations below do not rest on one source.
    if (past_end(w_, read.entry)) {
      // One line for a member cut short: its CRC and its compressed data
      // fail for want of the bytes it tells of.
      uint64_t start = uint64_t(read.entry.index) * 128;
      // With index 10 and length 4 the member starts at byte 1280. A file of 1500 bytes ends 220
      // bytes into it. A file of 1024 bytes ends before it, in sector 7; the 1 taken off keeps a
      // file that fills its last sector from being counted in the next.
      std::string end = w_.bytes.size() > start
                            ? "the file ends " + std::to_string(w_.bytes.size() - start) +
                                  " bytes into it"
                            : "the file ends in sector " +
                                  std::to_string((w_.bytes.size() - 1) / 128);
      expected.push_back({who + "runs past the end of the file (sectors " +
                              std::to_string(read.entry.index) + " to " +
                              std::to_string(read.entry.index + read.entry.length - 1) +
                              "; " + end + ")", ""});
      continue;
    }
    // Computed over the member's stored bytes, not over the size it lists. A member may fail both
    // its CRC and its decoding, and then has two lines, this one first.
    if (pamu.bad.count(pamu.names[i]) == 1)
      expected.push_back({who + "CRC does not match (stored " + hex4(read.entry.crc) +
                              ", computed " + hex4(xmodem_crc(read.stored)) + ")", ""});
    if (const Damage* d = damage_of(GetParam().file, name))
      expected.push_back({who + d->begins, d->ends});
  }
  // The count is checked before the lines, and all of them are printed when it differs, since a
  // missing line would shift those after it.
  ASSERT_EQ(got.size(), expected.size()) << r.err;
  for (size_t i = 0; i < got.size(); ++i) {
    if (expected[i].ends.empty()) {
      EXPECT_EQ(got[i], expected[i].begins);
    } else {
      EXPECT_EQ(got[i].rfind(expected[i].begins, 0), 0u) << got[i];
      EXPECT_TRUE(ends_with(got[i], expected[i].ends)) << got[i];
    }
  }
  std::string summary = expected.empty() ? "ok" : std::to_string(expected.size()) +
                                                      (expected.size() == 1 ? " problem" : " problems");
  uint64_t trailing = trailing_bytes(w_);
  std::string after_last = trailing == 0 ? ""
                           : ", " + std::to_string(trailing) +
                                 (trailing == 1 ? " byte" : " bytes") + " after the last member";
  // Put together, a line reads like "X.LBR: 2 problems (1 member, 64 bytes after the last
  // member)". Bytes after the last member are told but are not a problem, so they do not change
  // the status.
  EXPECT_EQ(r.out, w_.name + ": " + summary + " (" + std::to_string(w_.read.active.size()) +
                       (w_.read.active.size() == 1 ? " member" : " members") + after_last +
                       ")\n");
  EXPECT_EQ(r.status, expected.empty() ? 0 : 1);
}

TEST_P(LbrCorpus, ExtractRawWritesWhatPamuWrites) {
  PamuExtract pamu = pamu_extract(w_);
  std::string out = w_.root / "lbr";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  // --raw writes compressed members as they are stored, under their stored names. pamu does no
  // expanding, so without this the files could not be compared.
  RunResult r = in_work(w_, tool(), {"extract", "--raw", "-C", out, w_.name});
  if (!pamu.opened) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(out).size(), 0u);
    return;
  }
  std::vector<std::string> written = list_dir(out);
  std::set<std::string> written_upper;
  for (const std::string& name : written) {
    std::string u = upper(name);
    // Fatal, so that the lookup below cannot add an empty entry to the map for a name pamu did not
    // write.
    ASSERT_EQ(pamu.bytes.count(u), 1u) << name << " is not a file pamu writes";
    // The comparison is made inside EXPECT_TRUE so that a difference prints the file's name and
    // not two whole binary files.
    EXPECT_TRUE(read_file(out + "/" + name) == pamu.bytes[u]) << name << ": bytes differ";
    written_upper.insert(u);
  }
  // What lbr leaves unwritten is what pamu warns of, or what runs past the
  // end of the file (pamu fills it with pad bytes).
  ASSERT_EQ(pamu.names.size(), w_.read.active.size());
  size_t refused = 0;
  for (size_t i = 0; i < pamu.names.size(); ++i) {
    bool whole = !past_end(w_, w_.read.active[i].entry);
    // lbr leaves out a member whose CRC is bad or whose sectors run past the end, though pamu
    // writes both. The check goes both ways: a sound member must be there and a damaged one must
    // not.
    bool sound = pamu.bad.count(pamu.names[i]) == 0 && whole;
    EXPECT_EQ(written_upper.count(pamu.names[i]) == 1, sound) << pamu.names[i];
    if (!sound) ++refused;
  }
  // A bad directory CRC gives status 1 even when every member was written.
  EXPECT_EQ(r.status, refused > 0 || pamu.directory_warning ? 1 : 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Corpus, LbrCorpus, ::testing::ValuesIn(libraries()),
                         [](const ::testing::TestParamInfo<Corpus>& info) {
                           std::string name = info.param.file;
                           // The same file name may occur in both folders, and GoogleTest needs
                           // test names to be unique.
                           if (info.param.folder != corpus_dir()) name = "compressed_" + name;
                           // Test names may hold only letters, digits and underscores, so AT.LBR
                           // becomes AT_LBR. The cast matters because isalnum is undefined for a
                           // negative char.
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// ---- expanded members against the notes' SHA-256 ------------------------------

struct Decoded {
  const char* library;  // path below the corpus folder
  const char* member;
  // The type is the one the file had before it was compressed, and a slash in a stored name
  // becomes an underscore, so WS0/WS15.IZF is written as WS0_WS15.INF.
  const char* file;     // the name lbr writes it under
  size_t size;
  const char* sha256;
  bool directory_crc_bad = false;  // the library's own directory CRC fails
};

// GoogleTest finds this by the argument's type and uses it when it shows a parameter, in place of
// a dump of the object's bytes.
void PrintTo(const Corpus& c, std::ostream* os) { *os << c.folder << "/" << c.file; }

void PrintTo(const Decoded& d, std::ostream* os) { *os << d.library << " " << d.member; }

const std::vector<Decoded>& decoded() {
  static const std::vector<Decoded> kDecoded = {
      {"compressed/FILTX2.LBR", "FILTX2.IQF", "FILTX2.INF", 1920, "b04ce5b784b0fce812e5fbacd3e5b4ed7c70ee97d16e82e7e62e3c9f49aa87b1"},
      {"compressed/TSCREEN.LBR", "TSCRN.DQC", "tscrn.doc", 8576, "5aaa82f229c86cb63a17c794db5b046b650222af3bbc355efba584881aec250a"},
      {"compressed/HIPPO11C.LBR", "STOCKS.PQR", "STOCKS.PUR", 256, "79d096edbd1781221ef84cde1998b70e97baa26cebff9115e38cddb13fa75283"},
      {"compressed/LIST-LOG.LBR", "HAMLOG.BQS", "HAMLOG.BAS", 11776, "8ab419066d70bb90e7505bb3adc7d6f8c598670687be1a4fd315c7b82e7ae22f"},
      {"compressed/YAM.LBR", "YAM.DQC", "YAM.DOC", 44544, "90d81afe3f05059b023ff35c9c029d8e6300ace57741b69225467ea084cb4df3"},
      {"compressed/VOL-2.LBR", "VOL-2.DZC", "VOL-2.DOC", 3200, "b6f777b09afd96ed80b828dec6f83245641f5e77fc28c9660178c11503c3900f"},
      {"compressed/LDSK20.LBR", "LDSK11.DZC", "LDSK11.DOC", 3840, "04b4dc6a411bdc542f0d0456417231909a58c9f150b547dd00ac07eac2593903"},
      {"compressed/FINDF26.LBR", "FINDF26.ZZ0", "FINDF26.Z80", 28800, "4ce687d76b7a118d9a3c1c27617ed1d6fe13dc967008fbb9ee94238baa1beb5d"},
      {"ACPOZ8D1.LBR", "ACPOZ8D1.ZZ0", "ACPOZ8D1.Z80", 1152, "d02764bed69b2a2646326199dfe5f7df2cab508f7a878863c66aeda3410d41aa"},
      {"compressed/ZDE16.LBR", "ZDKCOM13.CZM", "ZDKCOM13.COM", 1792, "e94ec62f8dc08edcb6dd2711eb78ca09b256c0e1c01f1ed70e32e02fd9387bf3"},
      {"compressed/ZDE16.LBR", "ZDE16.CZM", "ZDE16.COM", 16896, "973de121dc278c62f1c68779bed67911b09277746b9a5f9a9526678bf93101f0"},
      {"compressed/OCP145C.LBR", "OCP.LZB", "OCP.LIB", 5376, "c02550e8f24ece93fc1bf714eb281438a0087d48e7ecc4d9b7932faf15d903e6"},
      {"WSSETDRU.LBR", "WS0/WS15.IZF", "WS0_WS15.INF", 1024, "8627ef2beb0fdcc403a9bd111ea1b4b6202dbfc50583094fc5b1985d95a0b8e2"},
      {"compressed/BOOTROMS.LBR", "56KB.RYM", "56KB.ROM", 4096, "1a5cf3981a7f24485a08dbc6d79e9c6b07789655d1f6480e4bc48fae3203ec5e"},
      {"compressed/MBGAMES5.LBR", "PICTURE.BYS", "PICTURE.BAS", 8704, "f73de9e01579e49dfefdfdd61dba5ad69d6e833efe917f61649968081cf1031b"},
      {"compressed/PBBSUP50.LBR", "PBBS50.WY", "PBBS50.WS", 185856, "c230d51d743495a3e1b4e8a783bce221e7198e9cf89b2e19aedf63c2fc5e39a6", true},
      {"compressed/K10FMT.LBR", "READ.MY", "READ.ME", 2048, "ec3eaa2b4b0fa4d1ebc772f50cf79eb2347387894d458d520f9abf0bae519525"},
      {"compressed/CHOP-APP.LBR", "CHOP/APP.DYC", "CHOP_APP.DOC", 1792, "487b210d18efb5f83b59abde753024708e72b84eb4f3f5cd180d9473c9bc2839"},
      {"compressed/SKYSHOW.LBR", "SKYSHOW.DYC", "SKYSHOW.DOC", 4096, "d8438820c69a12605a84070e641ec323863babb943d82f1de926953570fcaae6"},
      {"compressed/AMP8ZU11.LBR", "AMP11COM.LYR", "AMP11COM.LBR", 22784, "09f4d19b250a73c04d8418817d7fc43cd65a3765093c123147ef1b124d14e90c"},
      {"compressed/AMP8ZU11.LBR", "AMP11SRC.LYR", "AMP11SRC.LBR", 190208, "f78b0e0823116c28d650d727d31ddc3c07010134049fd846273ebf2246bddcf5"},
      {"compressed/DF11R.LBR", "DF11R.DZC", "DF11R.DOC", 5760, "e259f0af6bf551e2ec233bebfee4cdca8d1bb8435b1ea848c1338f2d4c030fba", true},
  };
  return kDecoded;
}

class LbrExpanded : public ::testing::TestWithParam<Decoded> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(require_corpus());
  }
};

TEST_P(LbrExpanded, ExtractWritesTheDecodedBytes) {
  const Decoded& d = GetParam();
  TempDir dir;
  // No folder is given, so the member lands in the working directory, which is new and empty.
  // Exactly one file there shows that no other member was extracted.
  RunResult r = run(tool(), {"extract", corpus_dir() + "/" + d.library, d.member},
                    RunOptions{dir.path(), std::nullopt, "", {}});
  // A failing directory CRC is reported through the status, but the member is still written and
  // its bytes must be right.
  EXPECT_EQ(r.status, d.directory_crc_bad ? 1 : 0) << r.err;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{d.file});
  std::string bytes = read_file(dir / d.file);
  // A wrong size is reported on its own because it says more than two hashes that differ.
  EXPECT_EQ(bytes.size(), d.size);
  EXPECT_EQ(sha256_hex(bytes), d.sha256);
}

TEST_P(LbrExpanded, CatWritesTheSameBytes) {
  const Decoded& d = GetParam();
  // The bytes come on standard output and messages on the error stream, so the hash of r.out
  // covers the member alone, even when there is a warning.
  RunResult r = run(tool(), {"cat", corpus_dir() + "/" + d.library, d.member}, RunOptions{});
  EXPECT_EQ(r.status, d.directory_crc_bad ? 1 : 0) << r.err;
  EXPECT_EQ(sha256_hex(r.out), d.sha256);
}

INSTANTIATE_TEST_SUITE_P(Notes, LbrExpanded, ::testing::ValuesIn(decoded()),
                         [](const ::testing::TestParamInfo<Decoded>& info) {
                           // The member is part of the name because a library can have several
                           // rows, as ZDE16.LBR does.
                           std::string name = std::string(info.param.library) + "_" + info.param.member;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Every compressed member of every library, expanded: each one the notes
// call damaged is told and left unwritten, and every other one is written
// (its checksum was good) along with every plain member.
TEST(LbrCorpusExpand, EveryCompressedMemberExpandsButTheDamagedOnes) {
  ASSERT_TRUE(require_corpus());
  for (const Corpus& c : libraries()) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    // The listing is taken first because it tells which members to expect, including those that
    // the extraction will leave out.
    RunResult listing = run(tool(), {"list", "--json", c.folder + "/" + c.file}, RunOptions{});
    Json doc = Json::parse(listing.out);
    if (doc.empty()) continue;  // not a library: the tests above cover it
    RunResult r = run(tool(), {"extract", "-C", dir.path(), c.folder + "/" + c.file}, RunOptions{});
    size_t unwritten = 0;
    for (const Json& m : doc[0]["members"]) {
      bool damaged = damage_of(c.file, m["name"]) != nullptr;
      bool whole = m["crc"] != "bad" && !m["cut_short"].get<bool>();
      if (!m["compressed"].is_null()) {
        EXPECT_EQ(m["compressed"]["decodes"].get<bool>(), !damaged) << m["name"];
      }
      // A member that is both damaged and cut short counts once, since it leaves out one file.
      if (damaged || !whole) ++unwritten;
    }
    size_t members = doc[0]["members"].size();
    // Files written and members left out must add up to the members listed: 10 members with 1
    // damaged leave 9 files. A member dropped silently, or a damaged one written, upsets the sum.
    EXPECT_EQ(list_dir(dir.path()).size() + unwritten, members) << r.err;
  }
}

TEST(LbrCorpusExpand, StandaloneFilesExpandUnderTheirOriginalNames) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  std::string folder = corpus_dir() + "/compressed/";
  // Three files in one run, the last a squeezed library, which comes out as one .LBR file and not
  // as its members.
  RunResult r = run(tool(),
                    {"expand", "-C", dir.path(), folder + "555-IC.BQS", folder + "QTO-ZB12.AYM",
                     folder + "LPAK10-F.LQR"},
                    RunOptions{});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"555-IC.BAS", "LPAK10-F.LBR", "QTO-ZB12.ASM"}));
  // Reading the result as a library shows that the expansion is usable and not just correctly
  // named.
  ReadLibrary expanded = read_library(read_file(dir / "LPAK10-F.LBR"));
  EXPECT_TRUE(expanded.valid);
  EXPECT_EQ(expanded.active.size(), 10u);
}

}  // namespace
