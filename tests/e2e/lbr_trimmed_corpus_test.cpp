// lbr on real libraries as users meet them: a library trimmed of its
// trailing filler (made at test time from a corpus library, in a
// temporary folder), and an original name that still carries CP/M's
// attribute bits. The expected bytes and names are read from the files
// with the fixture's own reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

std::string tool() { return LBR_PATH; }

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(tool(), args, RunOptions{dir.path(), std::nullopt, "", {}});
}

std::string hex_of(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The library with its trailing 0x1A bytes cut off, and how many.
struct Trimmed {
  std::string bytes;
  size_t cut = 0;
};
Trimmed trimmed(const std::string& library) {
  Trimmed t{library, 0};
  while (!t.bytes.empty() && t.bytes.back() == '\x1A') {
    t.bytes.pop_back();
    ++t.cut;
  }
  return t;
}

// COLDBOOT.LBR ends in 86 bytes of filler inside its last member's only
// sector: cut them off and every member is still whole, as its CRC says.
class LbrTrimmedCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(require_corpus());
    const std::string original = read_file(corpus_dir() + "/COLDBOOT.LBR");
    read = read_library(original);
    ASSERT_TRUE(read.valid);
    t = trimmed(original);
  }
  ReadLibrary read;
  Trimmed t;
};

TEST_F(LbrTrimmedCorpus, AMemberWholeByItsCrcIsWrittenAndTheTrimIsTold) {
  ASSERT_GT(t.cut, 0u);
  ASSERT_LT(t.cut, 128u);
  TempDir dir;
  write_file(dir / "COLDBOOT.LBR", t.bytes);

  RunResult extracted = lbr(dir, {"extract", "--raw", "-C", "out", "COLDBOOT.LBR"});
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  std::vector<std::string> names;
  for (const ReadMember& m : read.active) {
    std::string file = m.entry.name.substr(0, 8);
    file.erase(file.find_last_not_of(' ') + 1);
    std::string type = m.entry.name.substr(8);
    type.erase(type.find_last_not_of(' ') + 1);
    file += "." + type;
    names.push_back("out/" + file);
    EXPECT_TRUE(m.crc_ok) << file;
    EXPECT_TRUE(read_file(dir / ("out/" + file)) == m.data) << file;
  }
  EXPECT_EQ(list_tree(dir / "out").size(), names.size());

  RunResult tested = lbr(dir, {"test", "COLDBOOT.LBR"});
  EXPECT_EQ(tested.out, "COLDBOOT.LBR: ok (" + std::to_string(read.active.size()) +
                            " members; file trimmed: its last " + std::to_string(t.cut) +
                            " bytes of filler are missing)\n");
  EXPECT_EQ(tested.err, "");
  EXPECT_EQ(tested.status, 0);

  RunResult listed = lbr(dir, {"list", "--json", "COLDBOOT.LBR"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  auto json = nlohmann::json::parse(listed.out);
  EXPECT_EQ(json[0]["trimmed"], t.cut);
  auto last = json[0]["members"].back();
  EXPECT_EQ(last["crc"], "ok");
  EXPECT_EQ(last["cut_short"], false);
  EXPECT_EQ(last["trimmed"], t.cut);
}

// The same library cut one byte further, into the member's own bytes: the
// member is refused, in one line.
TEST_F(LbrTrimmedCorpus, AMemberMissingItsOwnBytesIsRefused) {
  t.bytes.pop_back();
  const FixtureEntry& e = read.active.back().entry;
  TempDir dir;
  write_file(dir / "COLDBOOT.LBR", t.bytes);
  RunResult r = lbr(dir, {"extract", "--raw", "COLDBOOT.LBR", "COLDBOOT.DZC"});
  EXPECT_EQ(r.err, "lbr: COLDBOOT.LBR: COLDBOOT.DZC: runs past the end of the file (sectors " +
                       std::to_string(e.index) + " to " +
                       std::to_string(e.index + e.length - 1) + "; the file ends " +
                       std::to_string(t.bytes.size() - size_t(e.index) * 128) +
                       " bytes into it); not written\n"
                       "lbr: COLDBOOT.LBR: total: 0 written, 1 damaged left out\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"COLDBOOT.LBR"});
}

// OCP145C.LBR's SYSDEF.LZB holds "SYSDEF.LI" + ('B' | 0x80): it is listed,
// chosen and written as SYSDEF.LIB, its stored bytes and archive bit told
// in JSON.
TEST(LbrAttributedCorpus, AnOriginalNameWithAttributeBitsIsOneNameEverywhere) {
  ASSERT_TRUE(require_corpus());
  const std::string path = corpus_dir() + "/compressed/OCP145C.LBR";
  const std::string bytes = read_file(path);
  ReadLibrary read = read_library(bytes);
  ASSERT_TRUE(read.valid);
  std::string stored_name;
  for (const ReadMember& m : read.active) {
    if (m.entry.name != "SYSDEF  LZB") continue;
    ASSERT_EQ(m.data.substr(0, 2), "\x76\xFE");  // crunched
    // The name ends three bytes after its dot; a date stamp follows.
    stored_name = m.data.substr(2, m.data.find('.', 2) + 4 - 2);
  }
  ASSERT_EQ(stored_name, "SYSDEF.LI\xC2");
  TempDir dir;
  RunResult r = lbr(dir, {"extract", path, "sysdef.lib"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"SYSDEF.LIB"});

  RunResult listed = lbr(dir, {"list", "--json", path});
  auto json = nlohmann::json::parse(listed.out);
  bool seen = false;
  for (const auto& m : json[0]["members"]) {
    if (m["name"] != "SYSDEF.LZB") continue;
    seen = true;
    EXPECT_EQ(m["compressed"]["original_name"], "SYSDEF.LIB");
    EXPECT_EQ(m["compressed"]["original_name_hex"], hex_of(stored_name));
    EXPECT_EQ(m["compressed"]["archived"], true);
    EXPECT_EQ(m["compressed"]["read_only"], false);
    EXPECT_EQ(m["compressed"]["system"], false);
  }
  EXPECT_TRUE(seen);
  RunResult long_form = lbr(dir, {"list", "-l", path});
  EXPECT_NE(long_form.out.find("SYSDEF.LZB  crunch v2 SYSDEF.LIB ("), std::string::npos)
      << long_form.out;
}

}  // namespace
