// lbr salvage on the shapes that once misled it: a compressed member past
// the last sector a member can start at, a file that is itself a
// compressed file, noise behind a believable first entry, a file full of
// headers that decode on and on; and the kind of every problem in its
// JSON. Files are made here byte by byte (squeezed ones by the tests' own
// squeezer, libraries by the fixture), and what comes out is compared with
// the bytes that went in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

constexpr size_t kSector = 128;

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
}

std::string text(size_t size, int seed) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = char('a' + (i * 11 + size_t(seed)) % 26);
  for (size_t i = 60; i < size; i += 61) s[i] = '\n';
  return s;
}

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return s;
}

// Zero sectors with squeezed NEAR.TXT at sector 65,535, the last a member
// can start at, and squeezed FAR.TXT at sector 70,000.
struct FarFile {
  std::string near_text = text(900, 1), far_text = text(700, 2);
  std::string near_member = squeezed("NEAR.TXT", near_text);
  std::string far_member = squeezed("FAR.TXT", far_text);
  std::string bytes;
  FarFile() {
    bytes.assign(size_t(70000) * kSector, '\0');
    bytes.replace(size_t(65535) * kSector, near_member.size(), near_member);
    bytes += far_member;
  }
};

TEST(SalvageFarMember, IsToldAtItsOwnSectorAndNotTaken) {
  FarFile f;
  TempDir dir;
  write_file(dir / "L.LBR", f.bytes);
  RunResult r = lbr(dir, {"salvage", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.out,
            "L.LBR: sector 65535: exact, 900 bytes -> out/NEAR.TXT (squeezed NEAR.TXT, found by "
            "the scan without a directory entry)\n"
            "L.LBR: sector 70000: lost (squeezed FAR.TXT, 700 bytes when decoded, found by the "
            "scan; it starts past sector 65535, the last a member can start at: not written "
            "(--carve writes its sectors as they are))\n"
            "L.LBR: 2 members: 1 exact, 0 unverified, 0 partial, 1 lost (no directory: its "
            "first entry describes none)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"NEAR.TXT"});
  EXPECT_EQ(read_file(dir / "out/NEAR.TXT"), f.near_text);
}

TEST(SalvageFarMember, CarveWritesItsSectorsAsTheyAre) {
  FarFile f;
  TempDir dir;
  write_file(dir / "L.LBR", f.bytes);
  RunResult r = lbr(dir, {"salvage", "--carve", "--json", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.status, 1);
  Json members = Json::parse(r.out)["libraries"][0]["members"];
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1]["sector"], 70000);
  EXPECT_EQ(members[1]["class"], "lost");
  EXPECT_EQ(members[1]["problems"][0]["kind"], "refused");
  EXPECT_EQ(members[2]["from"], "carve");
  EXPECT_EQ(members[2]["file"], "out/SECTOR-70000.unverified");
  EXPECT_EQ(read_file(dir / "out/SECTOR-70000.unverified"), f.far_member);
}

// A file that is a compressed file: decoded whole it is exact, under its
// original name; cut short, the bytes decoded before the cut are partial.
TEST(SalvageCompressedFile, SoundIsExact) {
  const std::string data = text(5000, 3);
  TempDir dir;
  write_file(dir / "PROG.BQS", squeezed("PROG.BAS", data));
  RunResult r = lbr(dir, {"salvage", "-C", "out", "PROG.BQS"});
  EXPECT_EQ(r.out,
            "PROG.BQS: PROG.BAS: exact, 5000 bytes -> out/PROG.BAS (squeezed PROG.BAS, a "
            "compressed file)\n"
            "PROG.BQS: 1 member: 1 exact, 0 unverified, 0 partial, 0 lost (a compressed file, "
            "not a library)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out/PROG.BAS"), data);
}

TEST(SalvageCompressedFile, CutShortIsPartialUpToTheDamage) {
  const std::string data = noise(6000, 4) + text(6000, 5);
  std::string whole = squeezed("PROG.BAS", data);
  TempDir dir;
  write_file(dir / "PROG.BQS", whole.substr(0, whole.size() / 2));
  RunResult r = lbr(dir, {"salvage", "--json", "-C", "out", "PROG.BQS"});
  EXPECT_EQ(r.status, 1);
  Json lib = Json::parse(r.out)["libraries"][0];
  EXPECT_EQ(lib["directory"], "a compressed file, not a library");
  ASSERT_EQ(lib["members"].size(), 1u);
  const Json& m = lib["members"][0];
  EXPECT_EQ(m["from"], "compressed file");
  EXPECT_EQ(m["class"], "partial");
  EXPECT_EQ(m["file"], "out/PROG.BAS.partial");
  EXPECT_EQ(m["problems"][0]["kind"], "damaged_data");
  std::string partial = read_file(dir / "out/PROG.BAS.partial");
  EXPECT_EQ(m["bytes"], partial.size());
  EXPECT_GT(partial.size(), 1000u);
  EXPECT_LT(partial.size(), data.size());
  EXPECT_EQ(partial, data.substr(0, partial.size()));
}

TEST(SalvageCompressedFile, NothingDecodedIsNothingToRecover) {
  std::string whole = squeezed("PROG.BAS", text(3000, 6));
  TempDir dir;
  // The header and the start of the tree only.
  write_file(dir / "PROG.BQS", whole.substr(0, 20));
  RunResult r = lbr(dir, {"salvage", "-C", "out", "PROG.BQS"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("PROG.BQS: PROG.BAS: lost (squeezed PROG.BAS, a compressed file; "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "lbr: PROG.BQS: nothing to recover (a compressed file, not a library; "
                   "nothing decoded)\n"
                   "lbr: total: 0 written, 1 damaged left out\n");
  EXPECT_FALSE(file_exists(dir / "out/PROG.BAS"));
}

// Noise behind an entry 0 that can be believed, no live entry: the
// directory's CRC fails and nothing comes out.
TEST(SalvageNoise, IsNothingToRecover) {
  std::string b = noise(4 * kSector, 8);
  FixtureEntry head;
  head.name = std::string(11, ' ');
  head.length = 2;
  head.crc = 0x1234;
  b.replace(0, 32, entry_bytes(head));
  for (size_t e = 1; e < 8; ++e) b[e * 32] = char(0xFF);  // no live entry
  TempDir dir;
  write_file(dir / "L.LBR", b);
  RunResult r = lbr(dir, {"salvage", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.out,
            "L.LBR: 0 members: 0 exact, 0 unverified, 0 partial, 0 lost (directory CRC does not "
            "match)\n");
  EXPECT_EQ(r.err, "lbr: L.LBR: nothing to recover (directory CRC does not match; the scan "
                   "found no member)\n");
  EXPECT_EQ(r.status, 1);
}

// Every sector after the first a squeezed header whose data decodes on to
// the output cap: the bound on that work is spent after a few, the rest
// are counted and told.
TEST(SalvageEndlessHeaders, TellsTheHeadersLeftUndecoded) {
  std::string h = std::string("\x76\xFF\0\0P.TXT\0", 10);
  for (int v : {2, -(0x41 + 1), 1, -(0x90 + 1), -(0xFF + 1)}) {
    h += char(uint16_t(v) & 0xFF);
    h += char(uint16_t(v) >> 8);
  }
  h += std::string(kSector - h.size(), char(0xDD));
  std::string b(kSector, '\0');
  for (int i = 0; i < 600; ++i) b += h;
  TempDir dir;
  write_file(dir / "L.LBR", b);
  RunResult r = lbr(dir, {"salvage", "--json", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.status, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.err, m,
      std::regex("lbr: L.LBR: ([0-9]+) compressed headers from sector ([0-9]+) on not decoded: "
                 "the scan's bound on decoding data that does not decode whole \\(32 MiB for a "
                 "file of this size\\) was spent\n")))
      << r.err;
  EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]), 601u);
  Json problems = Json::parse(r.out)["libraries"][0]["problems"];
  ASSERT_GE(problems.size(), 2u);
  EXPECT_EQ(problems[0]["kind"], "directory_damaged");
  EXPECT_EQ(problems[1]["kind"], "too_large");
}

// Each problem salvage tells of a member or of the library has its kind.
TEST(SalvageJson, GivesEveryProblemItsKind) {
  FixtureLibrary layout;
  layout.directory_sectors = 1;
  layout.members = {{dir_form("ONE.TXT"), text(300, 1)},
                    {dir_form("TWO.DAT"), text(128, 2)},
                    {dir_form("THREE.TXT"), text(600, 3)}};
  std::string b = build_library(layout);
  b[4 * kSector + 10] = char(b[4 * kSector + 10] ^ 0x20);  // TWO.DAT's CRC fails
  b.resize(b.size() - 2 * kSector);                        // THREE.TXT cut short
  b[20] = char(b[20] ^ 1);                                 // the directory's CRC fails
  TempDir dir;
  write_file(dir / "L.LBR", b);
  RunResult r = lbr(dir, {"salvage", "--json", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.status, 1);
  Json lib = Json::parse(r.out)["libraries"][0];
  EXPECT_EQ(lib["problems"],
            Json::parse(R"([{"kind": "directory_crc", "problem": "directory CRC does not match"}])"));
  ASSERT_EQ(lib["members"].size(), 3u);
  EXPECT_EQ(lib["members"][0]["problems"], Json::array());
  ASSERT_EQ(lib["members"][1]["problems"].size(), 1u);
  EXPECT_EQ(lib["members"][1]["problems"][0]["kind"], "crc_mismatch");
  ASSERT_EQ(lib["members"][2]["problems"].size(), 1u);
  EXPECT_EQ(lib["members"][2]["problems"][0]["kind"], "cut_short");
  EXPECT_EQ(lib["members"][2]["class"], "partial");

  RunResult missing = lbr(dir, {"salvage", "--json", "NONE.LBR"});
  EXPECT_EQ(Json::parse(missing.out)["libraries"][0]["problems"],
            Json::parse(R"([{"kind": "no_such_file", "problem": "no such file"}])"));
}

}  // namespace
