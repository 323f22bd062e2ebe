// lbr salvage, repair, undelete and rename, end to end: libraries built by
// the fixture (or copied from the corpus into the test's folder) and
// damaged there, each run's output, status and the files it left compared
// with what the damage makes them hold, the libraries read back by the
// fixture's own reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

std::string tool() { return LBR_PATH; }

// Runs the tool with the test's folder as its working directory, so names such as L.LBR or out in
// the arguments, and the relative paths in the expected output, all refer to files inside that
// folder.
RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(tool(), args, RunOptions{dir.path(), std::nullopt, "", {}});
}

// Byte i is 'A' + (i * 7 + seed) % 26, so seed 1 starts B, I, P. As 7 and 26 share no factor, the
// pattern repeats after 26 bytes and seeds 1 to 7 differ at every position, which shows up bytes
// taken from the wrong member. The result holds capital letters alone, no 0x1A or zero, so
// trimming filler from a carved piece has to stop exactly where the text ends.
std::string text(size_t size, int seed) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = char('A' + (i * 7 + size_t(seed)) % 26);
  return s;
}

// ONE.TXT (300 bytes: sectors 1-3), TWO.DAT (128: sector 4), THREE.TXT (200:
// sectors 5-6), behind a directory of one sector.
const std::string kOne = text(300, 1), kTwo = text(128, 2), kThree = text(200, 3);

// With one directory sector the library is 1 + 3 + 1 + 2 = 7 sectors, 896 bytes, and slots 0 to 3
// fill the directory. Slot 0 describes the directory itself, so ONE.TXT is slot 1, TWO.DAT slot 2
// and THREE.TXT slot 3. A second directory sector adds free slots from 4 on and moves every member
// up one sector, TWO.DAT from 4 to 5; offsets written for the default layout do not hold there.
std::string three_members(int directory_sectors = 1) {
  FixtureLibrary layout;
  layout.directory_sectors = directory_sectors;
  layout.members = {{dir_form("ONE.TXT"), kOne}, {dir_form("TWO.DAT"), kTwo},
                    {dir_form("THREE.TXT"), kThree}};
  return build_library(layout);
}

// Stores v low byte first, the order of an entry's 16-bit fields: 0x1234 becomes 34 12. A change
// inside the directory makes its CRC stale, so callers follow it with fix_directory_crc unless a
// failing directory CRC is what they want.
void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}

// The entry of slot i, in the library's bytes.
size_t entry_at(int slot) { return size_t(slot) * 32; }

std::string corpus(const std::string& name) { return corpus_dir() + "/" + name; }

// One damaged library and everything a salvage run on it must produce. The status is 1 as soon as
// a member is unverified, partial or lost, or when nothing is found at all, and 0 when what was
// found is exact.
struct Case {
  std::string name;
  std::string library;  // the bytes of L.LBR
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  // Name and full contents of each file expected. The list is complete: a further file in out/
  // fails the test, and an empty list means nothing may be written.
  std::vector<std::pair<std::string, std::string>> files;  // under out/
};

// googletest finds this by argument lookup and uses it to print the parameter; without it a
// failure would dump the bytes of the object instead of the case's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs while googletest registers the suite, before a test body starts, so it works on strings
// alone and touches no files. Expected contents come from the same text() values the libraries are
// built from, not from the tool.
std::vector<Case> salvage_cases() {
  std::vector<Case> cases;
  const std::string exact_all =
      "L.LBR: ONE.TXT: exact, 300 bytes -> out/ONE.TXT\n"
      "L.LBR: TWO.DAT: exact, 128 bytes -> out/TWO.DAT\n"
      "L.LBR: THREE.TXT: exact, 200 bytes -> out/THREE.TXT\n";
  {
    std::string b = three_members();
    // Byte 16 is the low byte of the directory CRC in slot 0. XOR with a nonzero value is sure to
    // change it, while the entries and the member CRCs stay right, so all members still come out
    // exact with status 0.
    b[16] = char(b[16] ^ 0x5A);
    cases.push_back({"DirectoryCrcFlipped", b, {},
                     exact_all + "L.LBR: 3 members: 3 exact, 0 unverified, 0 partial, 0 lost "
                                 "(directory CRC does not match)\n",
                     "", 0,
                     {{"ONE.TXT", kOne}, {"TWO.DAT", kTwo}, {"THREE.TXT", kThree}}});
  }
  {
    std::string b = three_members();
    // TWO.DAT fills sector 4 completely, so offset 522 is its byte 10 and no filler is involved.
    // XOR 0x20 turns the 'U' there into 'u'; the expected file gets the same change, since salvage
    // must write the damaged bytes as they are.
    b[4 * 128 + 10] = char(b[4 * 128 + 10] ^ 0x20);  // a byte of TWO.DAT
    std::string two = kTwo;
    two[10] = char(two[10] ^ 0x20);
    // The entry still holds the CRC of the undamaged data, which gives the "stored" figure; the
    // "computed" one is taken here over the damaged sector. Both come from the fixture's code, so
    // the tool's arithmetic is checked against a second implementation.
    FixtureEntry e = parse_entry(b, entry_at(2));
    std::string stored = b.substr(4 * 128, 128);
    char crcs[64];
    std::snprintf(crcs, sizeof crcs, "stored 0x%04X, computed 0x%04X", e.crc,
                  xmodem_crc(stored));
    cases.push_back({"MemberBytesFlipped", b, {},
                     "L.LBR: ONE.TXT: exact, 300 bytes -> out/ONE.TXT\n"
                     "L.LBR: TWO.DAT: partial, 128 bytes -> out/TWO.DAT.partial (CRC does not "
                     "match (" + std::string(crcs) + "))\n"
                     "L.LBR: THREE.TXT: exact, 200 bytes -> out/THREE.TXT\n"
                     "L.LBR: 3 members: 2 exact, 0 unverified, 1 partial, 0 lost (directory "
                     "sound)\n",
                     "", 1,
                     {{"ONE.TXT", kOne}, {"TWO.DAT.partial", two}, {"THREE.TXT", kThree}}});
  }
  {
    // Cut after sector 2: ONE.TXT keeps its first 256 bytes, the others
    // start past the end.
    std::string b = three_members().substr(0, 3 * 128);
    // The 384 bytes left are sectors 0 to 2, so ONE.TXT, sectors 1 to 3, has two of its three. The
    // lost members get a report line but no file, hence the single entry in the list, and leaving
    // them out is what brings the total line on stderr.
    cases.push_back({"CutAtASectorBoundary", b, {},
                     "L.LBR: ONE.TXT: partial, 256 bytes -> out/ONE.TXT.partial (the file ends "
                     "inside it: sectors 1 to 3, the file ends in sector 2)\n"
                     "L.LBR: TWO.DAT: lost (it starts past the end of the file)\n"
                     "L.LBR: THREE.TXT: lost (it starts past the end of the file)\n"
                     "L.LBR: 3 members: 0 exact, 0 unverified, 1 partial, 2 lost (directory "
                     "sound)\n",
                     "lbr: total: 1 written (1 damaged, marked .partial or .unverified), 2 "
                     "damaged left out\n", 1,
                     {{"ONE.TXT.partial", kOne.substr(0, 256)}}});
  }
  {
    // Trimmed of its last pad bytes: THREE.TXT's CRC still matches with
    // them read as 0x1A.
    std::string b = three_members();
    // THREE.TXT starts at byte 640 and its 200 bytes end at 840, while the file now ends at 856.
    // The 40 missing bytes all come from its 56 bytes of padding, so no data is gone.
    b.resize(b.size() - 40);
    cases.push_back({"TrimmedInsideTheLastSector", b, {},
                     exact_all + "L.LBR: 3 members: 3 exact, 0 unverified, 0 partial, 0 lost "
                                 "(directory sound)\n",
                     "", 0,
                     {{"ONE.TXT", kOne}, {"TWO.DAT", kTwo}, {"THREE.TXT", kThree}}});
  }
  {
    // TWO.DAT deleted: its sectors are free and come back; a deleted entry
    // over THREE.TXT's sectors does not.
    std::string b = three_members(2);
    // The first byte of an entry is its status, and 0xFE marks it deleted. Two directory sectors
    // are needed here because slot 4, used below for OLD.TXT, does not exist in a directory of
    // one.
    b[entry_at(2)] = char(0xFE);
    FixtureEntry over = parse_entry(b, entry_at(3));
    over.status = 0xFE;
    over.name = dir_form("OLD.TXT");
    // OLD.TXT keeps THREE.TXT's sectors, length and CRC, so its data would pass the check; what
    // keeps it out is that a live member owns those sectors. It is not even counted: the summary
    // speaks of 3 members.
    b.replace(entry_at(4), 32, entry_bytes(over));
    // Has to come after both entry changes, or the report would end in "directory CRC does not
    // match" instead of "directory sound".
    fix_directory_crc(b);
    cases.push_back({"DeletedEntries", b, {},
                     "L.LBR: ONE.TXT: exact, 300 bytes -> out/ONE.TXT\n"
                     "L.LBR: TWO.DAT: exact, 128 bytes -> out/TWO.DAT.deleted (a deleted entry)\n"
                     "L.LBR: THREE.TXT: exact, 200 bytes -> out/THREE.TXT\n"
                     "L.LBR: 3 members: 3 exact, 0 unverified, 0 partial, 0 lost (directory "
                     "sound)\n",
                     "", 0,
                     {{"ONE.TXT", kOne}, {"TWO.DAT.deleted", kTwo}, {"THREE.TXT", kThree}}});
  }
  {
    std::string b = three_members();
    // A CRC field of 0 counts as no CRC recorded, so intact data can be no better than unverified
    // and the status is 1. With -L the member's name in out/ is lower case while the report still
    // shows ONE.TXT.
    put16(b, entry_at(1) + 16, 0);  // ONE.TXT records no CRC
    fix_directory_crc(b);
    cases.push_back({"CrcNotRecorded", b, {"-L"},
                     "L.LBR: ONE.TXT: unverified, 300 bytes -> out/one.txt.unverified (no CRC "
                     "to check it by)\n"
                     "L.LBR: TWO.DAT: exact, 128 bytes -> out/two.dat\n"
                     "L.LBR: THREE.TXT: exact, 200 bytes -> out/three.txt\n"
                     "L.LBR: 3 members: 2 exact, 1 unverified, 0 partial, 0 lost (directory "
                     "sound)\n",
                     "", 1,
                     {{"one.txt.unverified", kOne}, {"two.dat", kTwo}, {"three.txt", kThree}}});
  }
  {
    // A directory of two sectors whose first is zeroed: the entries of the
    // second are found by the scan, and only those whose CRC matches.
    FixtureLibrary layout;
    // Four entries fit a sector, so slots 0 to 3 (the directory, M1 to M3) lie in sector 0 and
    // slots 4 and 5 (M4, M5) in sector 1. Each member of 101 to 105 bytes takes one sector: M1
    // sector 2, up to M5 in sector 6.
    layout.directory_sectors = 2;
    for (int i = 1; i <= 5; ++i)
      layout.members.push_back({dir_form("M" + std::to_string(i) + ".TXT"), text(100 + i, i)});
    std::string b = build_library(layout);
    b.replace(0, 128, std::string(128, '\0'));
    // Breaks M5's CRC. Its entry in sector 1 is intact, but with no directory to vouch for it the
    // scan takes an entry only if the data matches, so M4 alone is found. The status is 0 even so,
    // because it judges the members found.
    b[6 * 128 + 3] = char(b[6 * 128 + 3] ^ 1);  // M5.TXT's data (sector 6)
    cases.push_back({"FirstDirectorySectorZeroed", b, {},
                     "L.LBR: M4.TXT: exact, 104 bytes -> out/M4.TXT (an entry found by the scan "
                     "in sector 1)\n"
                     "L.LBR: 1 member: 1 exact, 0 unverified, 0 partial, 0 lost (no directory: "
                     "its first entry describes none)\n",
                     "", 0, {{"M4.TXT", text(104, 4)}}});
    // Carved: M1 to M3 (sectors 2-4, their entries in the zeroed sector)
    // come out as one piece with the filler between them, M5 (its byte
    // flipped, so its entry is not taken) as another; sector 0 is filler
    // and sector 1 the entries the scan found.
    std::string m5 = text(105, 5);
    m5[3] = char(m5[3] ^ 1);
    // The filler between the members stays in the piece: 27 bytes after M1 (128 - 101) and 26
    // after M2 (128 - 102). Only the 25 that follow M3 are dropped, which gives 128 + 128 + 103 =
    // 359 bytes, the size in the report.
    const std::string first = text(101, 1) + std::string(27, '\x1A') + text(102, 2) +
                              std::string(26, '\x1A') + text(103, 3);
    cases.push_back({"FirstDirectorySectorZeroedCarved", b, {"--carve", "-L"},
                     "L.LBR: M4.TXT: exact, 104 bytes -> out/m4.txt (an entry found by the scan "
                     "in sector 1)\n"
                     "L.LBR: sector 2: unverified, 359 bytes -> out/sector-2.unverified (carved: "
                     "sectors 2 to 4, no entry)\n"
                     "L.LBR: sector 6: unverified, 105 bytes -> out/sector-6.unverified (carved: "
                     "sectors 6 to 6, no entry)\n"
                     "L.LBR: 3 members: 1 exact, 2 unverified, 0 partial, 0 lost (no directory: "
                     "its first entry describes none)\n",
                     "", 1,
                     {{"m4.txt", text(104, 4)}, {"sector-2.unverified", first},
                      {"sector-6.unverified", m5}}});
  }
  {
    // The only entry is lost with the first sector: a plain member the scan
    // cannot find. Only --carve writes its sectors, as an unverified piece
    // without the 0x1A filler that closes its last sector.
    const std::string plain = text(300, 7);
    FixtureLibrary layout;
    layout.members = {{dir_form("PLAIN.TXT"), plain}};
    std::string b = build_library(layout);
    // Slot 0 goes with the sector, so there is no directory length to go by, and the zeros leave
    // no entry for the scan. The 300 bytes in sectors 1 to 3 are followed by 84 of filler, which
    // carving drops.
    b.replace(0, 128, std::string(128, '\0'));
    const std::string none =
        "L.LBR: 0 members: 0 exact, 0 unverified, 0 partial, 0 lost (no directory: its first "
        "entry describes none)\n";
    cases.push_back({"PlainMemberEntryLost", b, {}, none,
                     "lbr: L.LBR: nothing to recover (no directory: its first entry describes "
                     "none; the scan found no member)\n",
                     1, {}});
    cases.push_back({"PlainMemberEntryLostCarved", b, {"--carve"},
                     "L.LBR: sector 1: unverified, 300 bytes -> out/SECTOR-1.unverified "
                     "(carved: sectors 1 to 3, no entry)\n"
                     "L.LBR: 1 member: 0 exact, 1 unverified, 0 partial, 0 lost (no directory: "
                     "its first entry describes none)\n",
                     "", 1, {{"SECTOR-1.unverified", plain}}});
  }
  {
    // Nothing lies outside the directory and the members: no piece, whether
    // the directory is sound (no scan) or its CRC fails (a scan around it).
    std::string b = three_members();
    cases.push_back({"SoundLibraryCarved", b, {"--carve"},
                     exact_all + "L.LBR: 3 members: 3 exact, 0 unverified, 0 partial, 0 lost "
                                 "(directory sound)\n",
                     "", 0,
                     {{"ONE.TXT", kOne}, {"TWO.DAT", kTwo}, {"THREE.TXT", kThree}}});
    // The case above already holds its own copy of b, so it keeps the sound library.
    b[16] = char(b[16] ^ 0x5A);
    cases.push_back({"DirectoryCrcFlippedCarved", b, {"--carve"},
                     exact_all + "L.LBR: 3 members: 3 exact, 0 unverified, 0 partial, 0 lost "
                                 "(directory CRC does not match)\n",
                     "", 0,
                     {{"ONE.TXT", kOne}, {"TWO.DAT", kTwo}, {"THREE.TXT", kThree}}});
  }
  // Bytes 14 and 15, "te", claim 0x6574 directory sectors.
  cases.push_back({"NotALibrary", "This is plain text and no library at all.\n", {},
                   "L.LBR: 0 members: 0 exact, 0 unverified, 0 partial, 0 lost (no directory: "
                   "its first entry claims more than 64 sectors)\n",
                   "lbr: L.LBR: nothing to recover (no directory: its first entry claims more "
                   "than 64 sectors; the scan found no member)\n",
                   1, {}});
  return cases;
}

// The parameterized tests run as suite Damage/Salvage, while the plain TEST(Salvage, ...) below
// uses the name only as text and runs as suite Salvage. The two therefore do not break
// googletest's rule of one fixture class for a suite; SalvageCorpus, Repair and Edit share their
// names in the same way.
class Salvage : public ::testing::TestWithParam<Case> {};

TEST_P(Salvage, WritesAndTellsEachMember) {
  const Case& c = GetParam();
  TempDir dir;
  write_file(dir / "L.LBR", c.library);
  // The case's own options go between the output folder and the library, so a case can add --carve
  // or -L but does not change where the files go.
  std::vector<std::string> args = {"salvage", "-C", "out"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("L.LBR");
  RunResult r = lbr(dir, args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> names;
  for (const auto& f : c.files) {
    names.push_back(f.first);
    EXPECT_EQ(read_file(dir / ("out/" + f.first)), f.second) << f.first;
  }
  // The cases list files in directory order; sorting puts them in the order the listing is
  // compared in.
  std::sort(names.begin(), names.end());
  // A run that writes nothing may leave no out folder, so a missing folder counts as an empty one.
  EXPECT_EQ(file_exists(dir / "out") ? list_dir(dir / "out") : std::vector<std::string>{},
            names);
  EXPECT_EQ(read_file(dir / "L.LBR"), c.library);  // only read
}

// The case's name becomes part of the test's name, so it has to be unique in its suite and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Damage, Salvage, ::testing::ValuesIn(salvage_cases()),
                         [](const auto& info) { return info.param.name; });

// Three runs into one output folder, in an order that matters: the first creates the files, the
// second finds them there and must leave them, and the third replaces them with -f.
TEST(Salvage, SeveralLibrariesAFolderEachAndJson) {
  TempDir dir;
  write_file(dir / "A.LBR", three_members());
  // 640 bytes are sectors 0 to 4: ONE.TXT and TWO.DAT are whole, and THREE.TXT would start in
  // sector 5, right at the end of the file. Hence 3 + 2 = 5 written and 1 left out.
  std::string cut = three_members().substr(0, 5 * 128);
  write_file(dir / "B.lbr", cut);
  RunResult r = lbr(dir, {"salvage", "--json", "-C", "deep/out", "A.LBR", "B.lbr"});
  EXPECT_EQ(r.err, "lbr: total: 5 written, 1 damaged left out\n");
  EXPECT_EQ(r.status, 1);
  Json j = Json::parse(r.out);
  ASSERT_EQ(j["libraries"].size(), 2u);
  EXPECT_EQ(j["libraries"][0]["directory"], "directory sound");
  // A sound directory is enough by itself, so no scan is made without --carve.
  EXPECT_EQ(j["libraries"][0]["scanned"], false);
  // Json is ordered_json, whose objects compare as sequences, so the order of the keys is checked
  // as well as their values. A reordered report fails here.
  EXPECT_EQ(j["libraries"][1]["members"][2],
            Json::parse(R"({"member": "THREE.TXT", "from": "directory", "slot": 3,
                "sector": 5, "class": "lost", "why": "it starts past the end of the file",
                "problems": [{"kind": "entry_invalid",
                              "problem": "it starts past the end of the file"}],
                "bytes": 0, "file": null})"));
  EXPECT_EQ(j["counts"], Json::parse(R"({"members": 6, "exact": 5, "unverified": 0,
                "partial": 0, "lost": 1})"));
  EXPECT_EQ(list_tree(dir / "deep"),
            (std::vector<std::string>{"out/A/ONE.TXT", "out/A/THREE.TXT", "out/A/TWO.DAT",
                                      "out/B/ONE.TXT", "out/B/TWO.DAT"}));
  EXPECT_EQ(read_file(dir / "deep/out/B/TWO.DAT"), kTwo);

  // The status would be 1 anyway because of B's lost THREE.TXT, so the messages are what show the
  // refusal. A member that is not written keeps its class: it is still counted as exact.
  RunResult again = lbr(dir, {"salvage", "-C", "deep/out", "A.LBR", "B.lbr"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("lbr: deep/out/A/ONE.TXT: exists; not replaced (-f replaces it)\n"),
            std::string::npos);
  EXPECT_NE(again.out.find("A.LBR: ONE.TXT: exact, 300 bytes (not written)\n"),
            std::string::npos);
  EXPECT_NE(again.out.find("total: 2 libraries, 6 members: 5 exact, 0 unverified, 0 partial, "
                           "1 lost\n"),
            std::string::npos);
  RunResult forced = lbr(dir, {"salvage", "-f", "-C", "deep/out", "A.LBR", "B.lbr"});
  EXPECT_EQ(forced.status, 1);  // THREE.TXT of B is lost
  EXPECT_EQ(forced.err, "lbr: total: 5 written, 1 damaged left out\n");
}

// ---- the damaged libraries of the corpus ---------------------------------

struct CorpusCase {
  std::string library;
  std::string out;  // the report, the library's path as "L"
  int status;
};
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.library; }

// The sizes follow from the sectors present. APZCPR.INS has 24 sectors (3 to 26), 24 * 128 = 3072
// bytes; crunch23.com keeps sectors 2 to 22 of 2 to 37, 21 * 128 = 2688. A deleted member without
// a CRC carries both suffixes, .deleted first.
std::vector<CorpusCase> corpus_cases() {
  return {
      // Its deleted entry APZCPR.INS (sectors 3-26) is free, records no
      // CRC; the file ends in sector 41, where APZCPR2.INS starts.
      {"APZCPR2.LBR",
       "L: APZCPR.INS: unverified, 3072 bytes -> out/APZCPR.INS.deleted.unverified (a deleted "
       "entry; no CRC to check it by)\n"
       "L: ZCPRBT.ASM: unverified, 1792 bytes -> out/ZCPRBT.ASM.unverified (no CRC to check it "
       "by)\n"
       "L: APZCPR2.INS: partial, 128 bytes -> out/APZCPR2.INS.partial (the file ends inside it: "
       "sectors 41 to 65, the file ends in sector 41)\n"
       "L: 3 members: 0 exact, 2 unverified, 1 partial, 0 lost (directory CRC does not "
       "match)\n",
       1},
      {"CRNCH23.LBR",
       "L: crunch23.com: partial, 2688 bytes -> out/crunch23.com.partial (the file ends inside "
       "it: sectors 2 to 37, the file ends in sector 22)\n"
       "L: uncr23.com: lost (it starts past the end of the file)\n"
       "L: usage23.doc: lost (it starts past the end of the file)\n"
       "L: 3 members: 0 exact, 0 unverified, 1 partial, 2 lost (directory CRC does not "
       "match)\n",
       1},
      {"CHESS.LBR",
       "L: 0 members: 0 exact, 0 unverified, 0 partial, 0 lost (no directory: its first entry "
       "claims more than 64 sectors)\n",
       1},
      {"COM2X.LBR",
       "L: 0 members: 0 exact, 0 unverified, 0 partial, 0 lost (no directory: its first entry "
       "describes none)\n",
       1},
  };
}

class SalvageCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(SalvageCorpus, Report) {
  ASSERT_TRUE(require_corpus());
  const CorpusCase& c = GetParam();
  TempDir dir;
  // Copied under the bare name L, so the expected report does not depend on where the corpus lies
  // and the corpus itself is not worked on.
  write_file(dir / "L", read_file(corpus(c.library)));
  RunResult r = lbr(dir, {"salvage", "-C", "out", "L"});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Damaged, SalvageCorpus, ::testing::ValuesIn(corpus_cases()),
                         [](const auto& info) {
                           // A test name may not contain a dot, so the extension is cut:
                           // CRNCH23.LBR gives CRNCH23.
                           std::string n = info.param.library;
                           return n.substr(0, n.find('.'));
                         });

// --carve on files that are no library: what the user asked for is the raw
// data, one piece from sector 0 to the last sector that is not filler
// (CHESS.LBR: 81 sectors, the last closed by 24 bytes of 0x1A; COM2X.LBR:
// 186 sectors, 171 to 185 zero).
TEST(SalvageCorpus, CarveNoLibrary) {
  ASSERT_TRUE(require_corpus());
  // last is the final sector of the piece and bytes its size after trimming. For CHESS.LBR 81 *
  // 128 = 10368, less 24 filler bytes, is 10344; COM2X.LBR keeps sectors 0 to 170 whole, as the
  // zero sectors after them count as filler too.
  struct Want { std::string library; uint32_t last; size_t bytes; };
  for (const Want& w : {Want{"CHESS.LBR", 80, 10344}, Want{"COM2X.LBR", 170, 171 * 128}}) {
    TempDir dir;
    std::string whole = read_file(corpus(w.library));
    RunResult r = lbr(dir, {"salvage", "--carve", "--json", "-C", "out", corpus(w.library)});
    EXPECT_EQ(r.status, 1) << w.library;
    EXPECT_EQ(r.err, "") << w.library;
    // Copies the element out of the parsed document, which is a temporary and is gone after this
    // statement.
    Json j = Json::parse(r.out)["libraries"][0];
    ASSERT_EQ(j["members"].size(), 1u) << w.library;
    // The pairs must stand in the order the tool writes its keys, because ordered_json compares
    // them in sequence. Json::array() is spelled out since an empty pair of braces would make a
    // null.
    EXPECT_EQ(j["members"][0],
              Json({{"member", "sector 0"}, {"from", "carve"}, {"slot", nullptr}, {"sector", 0},
                    {"class", "unverified"},
                    {"why", "carved: sectors 0 to " + std::to_string(w.last) + ", no entry"},
                    {"problems", Json::array()}, {"bytes", w.bytes}, {"file", "out/SECTOR-0.unverified"}}))
        << w.library;
    EXPECT_EQ(read_file(dir / "out/SECTOR-0.unverified"), whole.substr(0, w.bytes)) << w.library;
    // The explicit length 2 is needed to get the NUL into the set; from the literal alone the
    // string would end before it. Finding nothing else from w.bytes on proves that what carving
    // left out was filler.
    EXPECT_EQ(whole.find_first_not_of(std::string("\x1A\0", 2), w.bytes), std::string::npos)
        << w.library;
  }
}

// FILTX2.LBR with its directory sector zeroed: the scan finds the squeezed
// FILTX2.IQF (sectors 1-12); --carve gives the plain FILTX2.OBJ (sectors
// 13-23, 1408 bytes, no filler) byte for byte.
TEST(SalvageCorpus, CarveBetweenScannedMembers) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  std::string b = read_file(corpus("compressed/FILTX2.LBR"));
  b.replace(0, 128, std::string(128, '\0'));
  write_file(dir / "F.LBR", b);
  RunResult r = lbr(dir, {"salvage", "--carve", "-C", "out", "F.LBR"});
  // With no entry left, the name FILTX2.INF comes from the squeezed data itself, and the member is
  // labelled by its sector. The carved piece has nothing to be checked by, so the status is 1
  // although one member is exact.
  EXPECT_EQ(r.out,
            "F.LBR: sector 1: exact, 1920 bytes -> out/FILTX2.INF (squeezed FILTX2.INF, found by "
            "the scan without a directory entry)\n"
            "F.LBR: sector 13: unverified, 1408 bytes -> out/SECTOR-13.unverified (carved: "
            "sectors 13 to 23, no entry)\n"
            "F.LBR: 2 members: 1 exact, 1 unverified, 0 partial, 0 lost (no directory: its "
            "first entry describes none)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "out/SECTOR-13.unverified"), b.substr(13 * 128, 11 * 128));
}

// AT.LBR: both members fail their CRC, the crunched one does not decode.
TEST(SalvageCorpus, DamagedMembersArePartial) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  RunResult r = lbr(dir, {"salvage", "--json", "-C", "out", corpus("AT.LBR")});
  EXPECT_EQ(r.status, 1);
  Json j = Json::parse(r.out)["libraries"][0];
  ASSERT_EQ(j["members"].size(), 2u);
  EXPECT_EQ(j["members"][0]["member"], "@.CZM");
  EXPECT_EQ(j["members"][0]["class"], "partial");
  // The report names the member as the directory does, @.CZM, while the file gets the original
  // name with .partial added.
  EXPECT_EQ(j["members"][0]["file"], "out/@.COM.partial");
  EXPECT_EQ(j["members"][1]["class"], "partial");
  // A member that is not compressed is written as stored even when its CRC fails: sectors 25 to
  // 27, 384 bytes from offset 3200.
  EXPECT_EQ(read_file(dir / "out/@.DOC.partial"),
            read_file(corpus("AT.LBR")).substr(25 * 128, 3 * 128));
}

// The damaged compressed libraries: every member whole by its CRC or its
// checksum exact, the damaged one partial under its original name.
TEST(SalvageCorpus, DamagedCompressedMembers) {
  ASSERT_TRUE(require_corpus());
  // An empty partial_file means that no member may be partial. That is DF11R.LBR: all 3 members
  // are exact, so its status is 0.
  struct Want { std::string library, partial_file; size_t exact; int status; };
  const std::vector<Want> wants = {
      {"IMPATCH.LBR", "IMPATCH.DOC.partial", 1, 1}, {"ROFF4161.LBR", "ROFF4.DOC.partial", 1, 1},
      {"ZPM3.LBR", "ZPM3.TXT.partial", 8, 1},       {"EBC-11.LBR", "KOST.ART.partial", 8, 1},
      {"DF11R.LBR", "", 3, 0}};
  for (const Want& w : wants) {
    TempDir dir;
    RunResult r = lbr(dir, {"salvage", "--json", "-C", "out", corpus("compressed/" + w.library)});
    EXPECT_EQ(r.status, w.status) << w.library;
    Json counts = Json::parse(r.out)["counts"];
    EXPECT_EQ(counts["exact"], w.exact) << w.library;
    EXPECT_EQ(counts["partial"], w.partial_file.empty() ? 0 : 1) << w.library;
    if (!w.partial_file.empty()) {
      EXPECT_TRUE(file_exists(dir / ("out/" + w.partial_file))) << w.library;
    }
  }
}

// With the first sector zeroed, every compressed member of a sound
// library comes back exact from the scan, its bytes those extract writes
// from the library whole.
TEST(SalvageCorpus, ScanFindsCompressedMembers) {
  ASSERT_TRUE(require_corpus());
  for (const char* name : {"FILTX2.LBR", "TSCREEN.LBR", "VOL-2.LBR", "K10FMT.LBR",
                           "CHOP-APP.LBR", "SKYSHOW.LBR", "LDSK20.LBR"}) {
    TempDir dir;
    std::string b = read_file(corpus(std::string("compressed/") + name));
    // Read before the sector is zeroed, because the sectors and stored bytes of the members are
    // what the scan's finds are matched against below.
    ReadLibrary whole = read_library(b);
    ASSERT_TRUE(whole.valid);
    b.replace(0, 128, std::string(128, '\0'));
    write_file(dir / "L.LBR", b);
    RunResult r = lbr(dir, {"salvage", "--json", "-C", "out", "L.LBR"});
    ASSERT_EQ(mkdir((dir / "ref").c_str(), 0777), 0);
    RunResult x = lbr(dir, {"extract", "-C", "ref", corpus(std::string("compressed/") + name)});
    ASSERT_EQ(x.status, 0) << name;
    Json j = Json::parse(r.out)["libraries"][0];
    size_t compressed = 0;
    for (const ReadMember& m : whole.active) {
      // Takes only members starting with 0x76 as compressed. The size test has to come first, as
      // it keeps stored[0] from being read in an empty member.
      if (m.stored.size() < 2 || uint8_t(m.stored[0]) != 0x76) continue;
      ++compressed;
      bool found = false;
      for (const Json& f : j["members"])
        if (f["sector"] == m.entry.index && f["class"] == "exact") {
          found = true;
          std::string file = f["file"];
          // The report gives "out/NAME"; substr(3) leaves "/NAME", so the same name is looked up
          // under ref/, where extract put its files from the undamaged library.
          EXPECT_EQ(read_file(dir / file), read_file(dir / ("ref" + file.substr(3))))
              << name << ": " << file;
        }
      EXPECT_TRUE(found) << name << ": the member at sector " << m.entry.index;
    }
    // Without this, a library in which the loop above skipped every member would pass with nothing
    // compared.
    EXPECT_GT(compressed, 0u) << name;
    for (const Json& f : j["members"]) EXPECT_EQ(f["class"], "exact") << name;
  }
}

// ---- repair ----------------------------------------------------------------

struct RepairCase {
  std::string name;
  std::string library;
  std::vector<std::string> args;
  std::string out, err;
  int status;
  std::string after;  // the library's bytes afterwards
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

// Four upper-case digits, as the tool prints them: 0x2B becomes "0x002B". That is 6 characters and
// the NUL, which fit the 8 bytes.
std::string hex(uint16_t v) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%04X", v);
  return t;
}

// A repair either restores the library byte for byte to sound or leaves it untouched, so after is
// sound for a repair and the input itself for a dry run or a refusal.
std::vector<RepairCase> repair_cases() {
  std::vector<RepairCase> cases;
  const std::string sound = three_members();
  // The casts to uint8_t matter where char is signed: a byte such as 0x9C would otherwise widen to
  // a negative number and set the upper bits of the result.
  uint16_t crc = uint16_t(uint8_t(sound[16]) | uint8_t(sound[17]) << 8);
  std::string flipped = sound;
  put16(flipped, 16, uint16_t(crc ^ 0x1234));
  cases.push_back({"DirectoryCrc", flipped, {},
                   "L.LBR: set the directory CRC to " + hex(crc) + " (it held " +
                       hex(uint16_t(crc ^ 0x1234)) + ")\n",
                   "", 0, sound});
  cases.push_back({"DryRun", flipped, {"-n"},
                   "L.LBR: would set the directory CRC to " + hex(crc) + " (it held " +
                       hex(uint16_t(crc ^ 0x1234)) + ")\n",
                   "", 0, flipped});
  // The 40 bytes lie within THREE.TXT's 56 bytes of 0x1A padding, so adding the same filler gives
  // back exactly the sound library and its CRCs match again.
  std::string trimmed = sound.substr(0, sound.size() - 40);
  cases.push_back({"TrimmedFile", trimmed, {},
                   "L.LBR: added 40 filler bytes (0x1A) to end the file on a sector boundary\n",
                   "", 0, sound});
  cases.push_back({"Sound", sound, {}, "L.LBR: nothing to repair\n", "", 0, sound});
  // Has two faults, the directory CRC and a changed byte in TWO.DAT. The damaged member stops the
  // whole repair: the directory CRC, which could be set, is left as it was too.
  std::string bad = flipped;
  bad[4 * 128] = char(bad[4 * 128] ^ 1);
  cases.push_back({"MemberCrcBad", bad, {}, "",
                   "lbr: L.LBR: TWO.DAT: CRC does not match (stored " +
                       hex(parse_entry(bad, entry_at(2)).crc) + ", computed " +
                       hex(xmodem_crc(bad.substr(4 * 128, 128))) +
                       "); not repaired (lbr salvage takes out what it still holds)\n",
                   1, bad});
  // 512 bytes end right before sector 4, so ONE.TXT is complete and TWO.DAT starts at the very end
  // of the file. THREE.TXT lies past it as well, but the message names just the first member at
  // fault.
  std::string cut = flipped.substr(0, 4 * 128);
  cases.push_back({"EntryPastTheEnd", cut, {}, "",
                   "lbr: L.LBR: TWO.DAT: it starts past the end of the file; not "
                   "repaired (lbr salvage takes out what it still holds)\n",
                   1, cut});
  return cases;
}

class Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Repair, LibraryAfterwards) {
  const RepairCase& c = GetParam();
  TempDir dir;
  write_file(dir / "L.LBR", c.library);
  // Gives the file a known mode, so that the check at the end can tell whether it survives the
  // repair.
  chmod((dir / "L.LBR").c_str(), 0640);
  std::vector<std::string> args = {"repair"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("L.LBR");
  RunResult r = lbr(dir, args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(read_file(dir / "L.LBR"), c.after);
  // The folder must hold nothing but the library, so a temporary or backup file left behind fails
  // the test.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"L.LBR"});
  struct stat st;
  ASSERT_EQ(stat((dir / "L.LBR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Repair, ::testing::ValuesIn(repair_cases()),
                         [](const auto& info) { return info.param.name; });

// The corpus's libraries whose only fault is their directory CRC: after
// repair lbr test calls them sound, they differ in the CRC field alone,
// and delete works on them.
TEST(Repair, CorpusLibrariesFailingOnlyTheirDirectoryCrc) {
  ASSERT_TRUE(require_corpus());
  for (const char* name : {"compressed/DF11R.LBR", "compressed/PBBSUP50.LBR"}) {
    TempDir dir;
    std::string before = read_file(corpus(name));
    write_file(dir / "L.LBR", before);
    EXPECT_EQ(lbr(dir, {"test", "-q", "L.LBR"}).status, 1) << name;
    RunResult r = lbr(dir, {"repair", "L.LBR"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    std::string after = read_file(dir / "L.LBR");
    // An ASSERT, because the loop below indexes both strings by the size of one.
    ASSERT_EQ(after.size(), before.size()) << name;
    EXPECT_TRUE(read_library(after).directory_crc_ok) << name;
    for (size_t i = 0; i < after.size(); ++i)
      if (i != 16 && i != 17) {
        ASSERT_EQ(after[i], before[i]) << name << " byte " << i;
      }
    EXPECT_EQ(lbr(dir, {"test", "-q", "L.LBR"}).status, 0) << name;
    ReadLibrary lib = read_library(after);
    std::string first = lib.active[0].entry.name;
    // The fixture gives names as 11 characters, 8 for the name and 3 for the type, padded with
    // blanks; the command line wants them trimmed and joined by a dot, "ONE     TXT" as ONE.TXT.
    // For an all-blank part find_last_not_of returns npos, and npos + 1 is 0, so the part becomes
    // empty.
    std::string shown = first.substr(0, 8);
    shown.erase(shown.find_last_not_of(' ') + 1);
    std::string type = first.substr(8);
    type.erase(type.find_last_not_of(' ') + 1);
    RunResult d = lbr(dir, {"delete", "L.LBR", shown + "." + type});
    EXPECT_EQ(d.status, 0) << name << d.err;
  }
}

// ---- undelete and rename -------------------------------------------------

struct EditCase {
  std::string name;
  std::string library;
  std::vector<std::string> args;
  std::string err;
  int status;
  // In the directory's form, 11 characters padded with blanks and without a dot. The test sorts
  // both sides, so the order here is free.
  std::vector<std::string> live;  // the live members afterwards, by name
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy and renews the directory CRC, so the changed status is the only difference
// the tool sees. Edits are refused while that CRC fails.
std::string with_status(std::string b, int slot, uint8_t status) {
  b[entry_at(slot)] = char(status);
  fix_directory_crc(b);
  return b;
}

std::vector<EditCase> edit_cases() {
  const std::string two_deleted = with_status(three_members(), 2, 0xFE);
  std::string no_crc = two_deleted;
  put16(no_crc, entry_at(2) + 16, 0);
  fix_directory_crc(no_crc);
  // Changes data only, not the directory, so the directory CRC stays right and the member's CRC is
  // the one obstacle.
  std::string bad_crc = two_deleted;
  bad_crc[4 * 128] = char(bad_crc[4 * 128] ^ 1);
  // ONE.TXT grows from sectors 1-3 to 1-4 and so takes TWO.DAT's sector 4. Its CRC is recomputed
  // over those 512 bytes to keep it sound; the overlap is then the only reason to refuse.
  std::string used = two_deleted;  // ONE.TXT's second sector taken
  FixtureEntry one = parse_entry(used, entry_at(1));
  one.length = 4;
  one.crc = xmodem_crc(used.substr(128, 4 * 128));
  used.replace(entry_at(1), 32, entry_bytes(one));
  fix_directory_crc(used);
  // Slot 2 is deleted and slot 4 holds a live copy of the same entry, so both the name and the
  // sectors are taken. The expected message speaks of the name, which fixes which reason is
  // reported when both apply.
  std::string twice = with_status(three_members(2), 2, 0xFE);  // and a live TWO.DAT
  FixtureEntry again = parse_entry(twice, entry_at(2));
  again.status = 0;
  twice.replace(entry_at(4), 32, entry_bytes(again));
  fix_directory_crc(twice);
  const std::vector<std::string> all = {"ONE     TXT", "TWO     DAT", "THREE   TXT"};
  const std::vector<std::string> rest = {"ONE     TXT", "THREE   TXT"};
  // Names are given in either case but stored in upper case, so renaming TWO.DAT to two.dat
  // succeeds and leaves the list unchanged, not stopped by its own name being in use. The pattern
  // T* also fits THREE.TXT, but that is live, and undelete looks at deleted entries alone.
  return {
      {"Undelete", two_deleted, {"undelete", "L.LBR", "two.dat"}, "", 0, all},
      {"UndeletePattern", two_deleted, {"undelete", "L.LBR", "T*"}, "", 0, all},
      {"UndeleteNoCrc", no_crc, {"undelete", "L.LBR", "TWO.DAT"},
       "lbr: L.LBR: TWO.DAT (entry 2): no CRC recorded to check it by (--force undeletes it "
       "all the same)\nlbr: L.LBR: nothing undeleted\n",
       1, rest},
      {"UndeleteForced", no_crc, {"undelete", "--force", "L.LBR", "TWO.DAT"}, "", 0, all},
      {"UndeleteBadCrc", bad_crc, {"undelete", "L.LBR", "TWO.DAT"},
       "lbr: L.LBR: TWO.DAT (entry 2): CRC does not match (stored " +
           hex(parse_entry(bad_crc, entry_at(2)).crc) + ", computed " +
           hex(xmodem_crc(bad_crc.substr(4 * 128, 128))) + ")\nlbr: L.LBR: nothing undeleted\n",
       1, rest},
      {"UndeleteSectorsUsed", used, {"undelete", "L.LBR", "TWO.DAT"},
       "lbr: L.LBR: TWO.DAT (entry 2): its sectors are used by ONE.TXT\n"
       "lbr: L.LBR: nothing undeleted\n",
       1, rest},
      {"UndeleteNameLive", twice, {"undelete", "L.LBR", "TWO.DAT"},
       "lbr: L.LBR: TWO.DAT (entry 2): a live member has that name: TWO.DAT\n"
       "lbr: L.LBR: nothing undeleted\n",
       1, {"ONE     TXT", "THREE   TXT", "TWO     DAT"}},
      {"UndeleteNoSuch", two_deleted, {"undelete", "L.LBR", "ONE.TXT"},
       "lbr: L.LBR: ONE.TXT: no such deleted member\nlbr: L.LBR: nothing undeleted\n", 1, rest},
      {"Rename", three_members(), {"rename", "L.LBR", "two.dat", "second.bin"}, "", 0,
       {"ONE     TXT", "SECOND  BIN", "THREE   TXT"}},
      {"RenameCaseOnly", three_members(), {"rename", "L.LBR", "TWO.DAT", "two.dat"}, "", 0, all},
      {"RenameInUse", three_members(), {"rename", "L.LBR", "TWO.DAT", "one.txt"},
       "lbr: L.LBR: one.txt: a member of that name is there: ONE.TXT\n", 1, all},
      {"RenameNotAName", three_members(), {"rename", "L.LBR", "TWO.DAT", "toolongname.txt"},
       "lbr: L.LBR: toolongname.txt: not an 8.3 member name (1 to 8 characters, optionally "
       "'.' and 1 to 3 more)\n",
       1, all},
      {"RenameNoSuch", three_members(), {"rename", "L.LBR", "FOUR.TXT", "FIVE.TXT"},
       "lbr: L.LBR: FOUR.TXT: no such member\n", 1, all},
  };
}

class Edit : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edit, DirectoryAfterwards) {
  const EditCase& c = GetParam();
  TempDir dir;
  write_file(dir / "L.LBR", c.library);
  RunResult r = lbr(dir, c.args);
  // An edit that succeeds prints nothing.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::string after = read_file(dir / "L.LBR");
  ReadLibrary lib = read_library(after);
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  std::vector<std::string> live;
  for (const ReadMember& m : lib.active) {
    live.push_back(m.entry.name);
    // UndeleteForced brings back a member whose CRC field is 0, so such a member is accepted
    // without a match; the others must pass their CRC.
    EXPECT_TRUE(m.crc_ok || m.entry.crc == 0) << m.entry.name;
  }
  std::sort(live.begin(), live.end());
  std::vector<std::string> want = c.live;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(live, want);
  // A refused edit must leave the file as it was, byte for byte, the directory included.
  if (c.status != 0) {
    EXPECT_EQ(after, c.library);
  }
  // Only the directory changes.
  EXPECT_EQ(after.substr(128), c.library.substr(128));
}

INSTANTIATE_TEST_SUITE_P(Cases, Edit, ::testing::ValuesIn(edit_cases()),
                         [](const auto& info) { return info.param.name; });

// A library whose directory CRC fails is not edited: repair comes first.
TEST(Edit, RefusedWhileTheDirectoryCrcFails) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  write_file(dir / "L.LBR", read_file(corpus("APZCPR2.LBR")));
  // APZCPR.INS is a deleted entry without a CRC, which --force would otherwise let through, so the
  // refusal here rests on the directory CRC and shows that --force does not override it.
  RunResult r = lbr(dir, {"undelete", "--force", "L.LBR", "APZCPR.INS"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "L.LBR"), read_file(corpus("APZCPR2.LBR")));
}

}  // namespace
