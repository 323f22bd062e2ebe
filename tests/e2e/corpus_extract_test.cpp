// Both extract commands over every real library in the corpus. The sizes,
// CRC verdicts and dates below were written down once from reading the
// files' bytes; each output is compared with the member's bytes as the
// fixture's reader takes them from the library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/expect_dates.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

const char kBadCrc[] =
    "            ^ Warning: Bad CRC value.  File is questionable.\a\n";
constexpr int64_t kWriteTime = -1;


struct Member {
  const char* output;  // extract all's file name
  const char* typed;   // the name given to extract named, and its path
  size_t size;
  bool bad_by_own_crc;        // its crc is not 0 and does not match
  bool bad_by_directory_crc;  // entry 0's crc is not 0 and its crc differs
  int64_t mtime;              // kWriteTime: the time of writing
  // Its stored sectors run past the end of the file: extracted with the
  // missing bytes as 0x1A, and a warning that names it as listed (here
  // the output's name).
  bool past_end = false;
};

std::string past_end_warning(const std::string& member) {
  return "            ^ Warning: " + member +
         " runs past the end of the library.  File is incomplete.\a\n";
}

struct Library {
  const char* file;
  std::string opening;  // what opening the library prints
  std::vector<Member> members;
};

std::string directory_warning(int entries) {
  return "Warning: Directory CRC error.\a\nDirectory seems to have " +
         std::to_string(entries) + " entries.\n";
}

const std::vector<Library>& corpus() {
  static const std::vector<Library> kCorpus = {
      {"ACPOZ8D1.LBR", "",  // day 3963, time 0
       {{"ACPOZ8D1.FOR", "ACPOZ8D1.FOR", 256, false, false, utc_seconds(1988, 11, 6)},
        {"ACPOZ8D1.HEX", "ACPOZ8D1.HEX", 128, false, false, utc_seconds(1988, 11, 6)},
        {"ACPOZ8D1.ZZ0", "ACPOZ8D1.ZZ0", 723, false, false, utc_seconds(1988, 11, 6)}}},
      {"APZCPR2.LBR", directory_warning(12),  // crc 0; APZCPR2.INS cut short
       {{"ZCPRBT.ASM", "ZCPRBT.ASM", 1792, false, true, kWriteTime},
        {"APZCPR2.INS", "APZCPR2.INS", 3200, false, true, kWriteTime, true}}},
      {"AT.LBR", "",
       {{"@.CZM", "@.CZM", 3072, true, true, kWriteTime},
        {"@.DOC", "@.DOC", 384, true, true, kWriteTime}}},
      {"CHESS.LBR",
       "Directory error: CHESS.LBR is bad or not an LBR file\n"
       "Error: LBR file: CHESS.LBR, not found\n",
       {}},
      {"CMDLN11A.LBR", "",  // day 3658; the first member has length 0
       {{"-01-06-8.8##", "-01-06-8.8##", 0, false, false, utc_seconds(1988, 1, 6)},
        {"CMDLN.DOC", "CMDLN.DOC", 512, false, false, utc_seconds(1988, 1, 6)},
        {"CMDLN11.COM", "CMDLN11.COM", 512, false, false, utc_seconds(1988, 1, 6)}}},
      {"COLDBOOT.LBR", "",
       {{"COLDBOOT.CZM", "COLDBOOT.CZM", 128, false, false, kWriteTime},
        {"COLDBOOT.DZC", "COLDBOOT.DZC", 256, false, false, kWriteTime}}},
      {"COM2X.LBR",
       "COM2X.LBR is not a Library.\nError: LBR file: COM2X.LBR, not found\n",
       {}},
      {"CRNCH23.LBR", directory_warning(8),  // cut short: members run past the end
       {{"CRUNCH23.COM", "crunch23.com", 4608, true, true, kWriteTime, true},
        {"UNCR23.COM", "uncr23.com", 5248, true, true, kWriteTime, true},
        {"USAGE23.DOC", "usage23.doc", 4352, true, true, kWriteTime, true}}},
      {"GOTOLINE.LBR", "",  // day 4489
       {{"GOTOLINE.DZC", "GOTOLINE.DZC", 512, false, false, utc_seconds(1990, 4, 16)},
        {"GOTOLINE.FOR", "GOTOLINE.FOR", 256, false, false, utc_seconds(1990, 4, 16)},
        {"GOTOLINE.MAT", "GOTOLINE.MAT", 128, false, false, utc_seconds(1990, 4, 16)}}},
      {"KILLZR.LBR", "",  // days 4832 and 4905, times 0x8920 and 0xB400
       {{"KILLZR.COM", "KILLZR.COM", 128, false, false, utc_seconds(1991, 3, 25, 17, 9, 0)},
        {"KILLZR.ZZ0", "KILLZR.ZZ0", 512, false, false, kWriteTime},
        {"KILLZR.DOC", "KILLZR.DOC", 640, false, false, utc_seconds(1991, 6, 6, 22, 32, 0)}}},
      {"RELCPM.LBR", "",  // day 723 is 24 December 1979, before DOS dates
       {{"REL.AZM", "REL.AZM", 2176, false, false, kWriteTime},
        {"RELCPM.DZC", "RELCPM.DZC", 1152, false, false, kWriteTime},
        {"RELCPM.SZB", "RELCPM.SZB", 256, false, false, kWriteTime},
        {"RELED.SZB", "RELED.SZB", 256, false, false, kWriteTime},
        {"RELHDR.AZM", "RELHDR.AZM", 1408, false, false, kWriteTime},
        {"RELS.UZL", "RELS.UZL", 1792, false, false, kWriteTime}}},
      {"SAVE0-86.LBR", directory_warning(4),  // pad byte 255, crc 0, day 65535
       {{"SAVE0-2.A86", "SAVE0-2.A86", 6272, false, true, kWriteTime},
        {"SAVE0-2.CMD", "SAVE0-2.CMD", 1280, false, true, kWriteTime}}},
      {"TABLECRC.LBR", "",  // no CRC anywhere: nothing is tested
       {{"TABLECRC.CQ", "TABLECRC.CQ", 1408, false, false, kWriteTime},
        {"TABLECRC.DOC", "TABLECRC.DOC", 384, false, false, kWriteTime}}},
      {"WSSETDRU.LBR", "",
       {{"WS0.CZM", "WS0.CZM", 896, false, false, kWriteTime},
        {"WS0_WS15.IZF", "WS0/WS15.IZF", 640, false, false, kWriteTime},
        {"WS15.CZM", "WS15.CZM", 896, false, false, kWriteTime}}},
  };
  return kCorpus;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string stem(const std::string& file) { return file.substr(0, file.find('.')); }

// One command over one library, run in work/ of a fresh folder where the
// library is linked in (read in place, never copied).
void check(const Library& lib, bool named) {
  SCOPED_TRACE(std::string(lib.file) + (named ? " -e" : " -a"));
  std::string bytes = read_file(corpus_dir() + "/" + lib.file);
  ReadLibrary read = read_library(bytes);
  ASSERT_EQ(read.active.size(), lib.members.size());
  TempDir root;
  std::string work = root / "work";
  ::mkdir(work.c_str(), 0755);
  ASSERT_EQ(::symlink((corpus_dir() + "/" + lib.file).c_str(),
                      (work + "/" + lib.file).c_str()), 0);
  std::vector<std::string> args = {named ? "-e" : "-a", stem(lib.file)};
  std::string out = lib.opening;
  std::vector<std::string> tree = {std::string("work/") + lib.file};
  bool warned = false;
  for (const Member& m : lib.members) {
    std::string path = named ? upper(m.typed) : m.output;
    bool bad = named ? m.bad_by_directory_crc : m.bad_by_own_crc;
    if (named) args.push_back(m.typed);
    out += "Extracting: " + path + "\n" +
           (m.past_end ? past_end_warning(m.output) : "") + (bad ? kBadCrc : "");
    warned = warned || bad || m.past_end;
    tree.push_back("work/" + path);
  }
  if (named && std::string(lib.file) == "WSSETDRU.LBR")
    ::mkdir((work + "/WS0").c_str(), 0755);  // the folder the typed name names
  std::sort(tree.begin(), tree.end());
  write_file(root / "before", "");
  RunResult r = run(pamu_path(), args, RunOptions{work, std::nullopt, "", {}});
  write_file(root / "after", "");
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, (warned || !lib.opening.empty()) ? 1 : 0);
  tree.push_back("after");
  tree.push_back("before");
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(list_tree(root.path()), tree);
  for (size_t i = 0; i < lib.members.size(); ++i) {
    const Member& m = lib.members[i];
    std::string path = work + "/" + (named ? upper(m.typed) : m.output);
    std::string got = read_file(path);
    EXPECT_EQ(got.size(), m.size) << path;
    EXPECT_EQ(read.active[i].data.size(), m.size) << path;
    EXPECT_TRUE(got == read.active[i].data) << path << ": bytes differ";
    EXPECT_EQ(read.active[i].entry.crc != 0 && !read.active[i].crc_ok,
              m.bad_by_own_crc) << path;
    int64_t mtime = mtime_of(path);
    if (m.mtime == kWriteTime) {
      EXPECT_GE(mtime, mtime_of(root / "before")) << path;
      EXPECT_LE(mtime, mtime_of(root / "after")) << path;
    } else {
      EXPECT_EQ(mtime, m.mtime) << path;
    }
  }
}

class CorpusExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(require_corpus());
  }
};

TEST_F(CorpusExtract, EveryLibraryIsCoveredByTheTable) {
  std::vector<std::string> files;
  for (const std::string& name : list_dir(corpus_dir()))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".LBR")
      files.push_back(name);
  std::vector<std::string> listed;
  for (const Library& lib : corpus()) listed.push_back(lib.file);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(files, listed);
}

TEST_F(CorpusExtract, ExtractAllTakesOutEveryMember) {
  for (const Library& lib : corpus()) check(lib, false);
}

TEST_F(CorpusExtract, ExtractNamedTakesOutEveryMemberByName) {
  for (const Library& lib : corpus()) check(lib, true);
}

}  // namespace
