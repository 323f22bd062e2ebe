// --text (-a) and --text=all (-aa) end to end: extract, cat and expand on a
// small made library and squeezed files (cat and expand -c of them too),
// with the exact bytes of every file written, of the output and of the
// status; what list --json says of each
// member; then every library of the corpus extracted with and without
// --text, the text made from the plain extraction by this file's own
// reading of the rule, and members checked by hand pinned to their kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

std::string tool() { return LBR_PATH; }

// The rule as the manual states it, byte by byte: the bytes before the
// first 0x1A; for WordStar each with bit 7 cleared, 0x1F made '-', 0x0F a
// blank, other control codes but tab, LF, FF and CR dropped, and 0x7F;
// else the NULs that end them dropped. Then the line ends: CRs that an LF
// follows are dropped; the other CRs become LFs in a text where they end
// more lines than LF does, else stay where text follows them and become
// one LF at the end.
std::string as_text(const std::string& bytes, bool wordstar) {
  std::string body = bytes.substr(0, bytes.find('\x1a'));
  std::string kept;
  for (char ch : body) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (wordstar) {
      b &= 0x7F;
      if (b == 0x1F) b = '-';
      if (b == 0x0F) b = ' ';
      bool line = b == '\t' || b == '\n' || b == '\f' || b == '\r';
      if ((b < 0x20 && !line) || b == 0x7F) continue;
    }
    kept += char(b);
  }
  if (!wordstar) kept.erase(kept.find_last_not_of('\0') + 1);
  size_t lfs = 0, lone_crs = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\n') ++lfs;
    if (kept[i] != '\r') continue;
    size_t j = kept.find_first_not_of('\r', i);
    if (j == std::string::npos || kept[j] != '\n') lone_crs += (j == std::string::npos ? kept.size() : j) - i;
    i = (j == std::string::npos ? kept.size() : j) - 1;
  }
  bool cr_lines = lone_crs > lfs;
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] != '\r') {
      out += kept[i];
      continue;
    }
    size_t j = kept.find_first_not_of('\r', i);
    size_t run = (j == std::string::npos ? kept.size() : j) - i;
    if (j != std::string::npos && kept[j] == '\n')
      ;  // the LF that follows ends the line
    else if (cr_lines)
      out += std::string(run, '\n');
    else if (j == std::string::npos)
      out += '\n';
    else
      out += std::string(run, '\r');
    i += run - 1;
  }
  return out;
}

// ---- a made library ------------------------------------------------------------

const std::string kReadme = "Read me\r\nnow\r\n";
const std::string kManual =
    "Th\xe5 \xa0quic\xeb brow\xee fo\xf8\x8d\n"
    "jump\xf3 ove\xf2 th\xe5 lazy\x1e dog\xa7s\x1f\x8d\n"
    "\x02tai\xec\x02.\r\n";
const std::string kProgram = "Looks like text\r\n";
const std::string kData("\x01\x02\x00\x03text\r\n", 10);
const std::string kNotes = "Some notes\r\nmore\r\n\x1a\x1a\x1a";

std::string cut_squeeze() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i * 37 % 101) + "\r\n";
  return squeezed("cut.txt", text).substr(0, 128);
}

std::string library() {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  auto member = [](const std::string& name, const std::string& data) {
    FixtureMember m;
    m.name = dir_form(name);
    m.data = data;
    return m;
  };
  layout.members = {member("README.TXT", kReadme), member("MANUAL.WS", kManual),
                    member("PROG.COM", kProgram),  member("DATA.DAT", kData),
                    member("NOTES.TQT", squeezed("notes.txt", kNotes))};
  return build_library(layout);
}

struct Case {
  std::string label;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::map<std::string, std::string> written;  // beside TEXT.LBR, NOTES.TQT, PROG.CQM
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string usage(const std::string& problem, const std::string& command) {
  return "lbr: " + problem + "\nTry 'lbr " + command + " --help' for more information.\n";
}

std::vector<Case> cases() {
  const std::string readme = "Read me\nnow\n";
  const std::string manual = "The  quick brown fox\njumps over the lazy dog's-\ntail.\n";
  const std::string notes = "Some notes\nmore\n";
  const std::map<std::string, std::string> text = {
      {"README.TXT", readme},
      {"MANUAL.WS", manual},
      {"PROG.COM", kProgram},
      {"DATA.DAT", kData},
      {"notes.txt", notes}};
  std::map<std::string, std::string> all = text;
  all["PROG.COM"] = "Looks like text\n";
  all["DATA.DAT"] = std::string("\x01\x02\x00\x03text\n", 9);
  return {
      {"ExtractText", {"extract", "-a", "TEXT.LBR"}, "", "", 0, text},
      {"ExtractTextLong", {"extract", "--text", "TEXT.LBR"}, "", "", 0, text},
      {"ExtractAll", {"extract", "-aa", "TEXT.LBR"}, "", "", 0, all},
      {"ExtractAllLong", {"extract", "--text=all", "TEXT.LBR"}, "", "", 0, all},
      {"ExtractTextNamed", {"extract", "-a", "TEXT.LBR", "readme.txt"}, "", "", 0,
       {{"README.TXT", readme}}},
      {"ExtractPlainIsUntouched", {"extract", "TEXT.LBR", "README.TXT", "MANUAL.WS"}, "", "", 0,
       {{"README.TXT", kReadme}, {"MANUAL.WS", kManual}}},
      {"ExtractTextWithRawIsAUsageError", {"extract", "--raw", "-a", "TEXT.LBR"}, "",
       usage("--raw excludes -a", "extract"), 2, {}},
      {"ExtractTextOfAnUnknownKind", {"extract", "--text=some", "TEXT.LBR"}, "",
       usage("--text: takes =all or no value, not 'some'", "extract"), 2, {}},
      {"CatText", {"cat", "-a", "TEXT.LBR", "README.TXT", "DATA.DAT", "NOTES.TQT"},
       readme + kData + notes, "", 0, {}},
      {"CatAll", {"cat", "--text=all", "TEXT.LBR", "PROG.COM", "MANUAL.WS"},
       "Looks like text\n" + manual, "", 0, {}},
      {"CatTextWithRaw", {"cat", "-a", "--raw", "TEXT.LBR", "README.TXT"}, "",
       usage("-a excludes --raw", "cat"), 2, {}},
      {"ExpandText", {"expand", "-a", "NOTES.TQT"}, "", "", 0, {{"notes.txt", notes}}},
      {"ExpandPlain", {"expand", "NOTES.TQT"}, "", "", 0, {{"notes.txt", kNotes}}},
      {"ExpandAllOfABinaryType", {"expand", "-aa", "PROG.CQM"}, "", "", 0,
       {{"PROG.COM", "Looks like text\n"}}},
      {"ExpandTextToStandardOutput", {"expand", "-c", "-a", "NOTES.TQT"}, notes, "", 0, {}},
      {"ExpandTextToStandardOutputOfABinaryType", {"expand", "-c", "-a", "PROG.CQM"},
       kProgram, "", 0, {}},
      {"ExpandAllToStandardOutput", {"expand", "--stdout", "--text=all", "PROG.CQM"},
       "Looks like text\n", "", 0, {}},
      {"CatTextOfACompressedFile", {"cat", "-a", "NOTES.TQT"}, notes, "", 0, {}},
      {"CatPlainOfACompressedFile", {"cat", "NOTES.TQT"}, kNotes, "", 0, {}},
      {"CatTextOfACompressedFileOfABinaryType", {"cat", "-a", "PROG.CQM"}, kProgram, "", 0, {}},
      {"CatAllOfACompressedFile", {"cat", "-aa", "PROG.CQM"}, "Looks like text\n", "", 0, {}},
  };
}

class LbrText : public ::testing::TestWithParam<Case> {};

TEST_P(LbrText, WritesExactlyTheseFiles) {
  const Case& c = GetParam();
  TempDir dir;
  write_file(dir / "TEXT.LBR", library());
  write_file(dir / "NOTES.TQT", squeezed("notes.txt", kNotes));
  write_file(dir / "PROG.CQM", squeezed("PROG.COM", kProgram));
  RunResult r = run(tool(), c.args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> names = {"NOTES.TQT", "PROG.CQM", "TEXT.LBR"};
  for (const auto& kv : c.written) names.push_back(kv.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_dir(dir.path()), names);
  for (const auto& kv : c.written)
    EXPECT_TRUE(file_exists(dir / kv.first) && read_file(dir / kv.first) == kv.second)
        << kv.first;
}

INSTANTIATE_TEST_SUITE_P(Cases, LbrText, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// list --json says what --text makes of each member; nothing of one whose
// bytes do not all decode.
TEST(LbrTextList, JsonGivesTheKindOfEachMember) {
  TempDir dir;
  FixtureLibrary layout;
  FixtureMember cut;
  cut.name = dir_form("CUT.TQT");
  cut.data = cut_squeeze();
  std::string lib = library();
  write_file(dir / "TEXT.LBR", lib);
  layout.members = {cut};
  write_file(dir / "CUT.LBR", build_library(layout));
  RunResult r = run(tool(), {"list", "--json", "TEXT.LBR", "CUT.LBR"},
                    RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.status, 1);
  auto doc = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(doc.size(), 2u);
  std::vector<std::string> kinds;
  for (const auto& m : doc[0]["members"]) kinds.push_back(m["text_kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "wordstar", "binary_type",
                                             "binary_content", "text"}));
  EXPECT_TRUE(doc[1]["members"][0]["text_kind"].is_null());
}

// A converted file that cannot be written whole (past the file-size
// limit) is told and left out; the run is not ended by the limit's signal.
TEST(LbrTextWrite, AFailedWriteLeavesNoFile) {
  TempDir dir;
  std::string text;
  while (text.size() < 200000) text += "A line of some length in a long text.\r\n";
  FixtureLibrary layout;
  layout.members = {{dir_form("LONG.TXT"), text, 0, 0, 0, 0}};
  write_file(dir / "LONG.LBR", build_library(layout));
  RunOptions options{dir.path(), std::nullopt, "", {}};
  options.file_size_limit = 64 * 1024;
  RunResult r = run(tool(), {"extract", "-a", "LONG.LBR"}, options);
  EXPECT_EQ(r.err, "lbr: LONG.TXT: cannot write: File too large\n"
                   "lbr: LONG.LBR: total: 0 written, 1 not written\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"LONG.LBR"}));
}

// ---- the corpus ---------------------------------------------------------------

struct Extracted {
  RunResult run;
  std::map<std::string, std::string> files;
};

Extracted extract(const std::string& library, const std::vector<std::string>& options) {
  TempDir dir;
  std::vector<std::string> args = {"extract", "-C", dir.path()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(library);
  Extracted e;
  e.run = run(tool(), args, RunOptions{dir.path(), std::nullopt, "", {}});
  for (const std::string& name : list_tree(dir.path())) e.files[name] = read_file(dir / name);
  return e;
}

std::vector<std::string> corpus_libraries() {
  std::vector<std::string> paths;
  for (const std::string& folder : {corpus_dir(), corpus_dir() + "/compressed"})
    for (const std::string& name : list_dir(folder))
      if (name.size() > 4 && name.find('.') != std::string::npos && name != "README.md")
        paths.push_back(folder + "/" + name);
  return paths;
}

// Each file --text writes is the plain extraction's, or its text by the
// rule; -aa converts every file; both runs tell what the plain one told.
TEST(LbrTextCorpus, EveryFileIsUntouchedOrItsText) {
  ASSERT_TRUE(require_corpus());
  std::vector<std::string> libraries = corpus_libraries();
  ASSERT_GE(libraries.size(), 30u);
  for (const std::string& path : libraries) {
    SCOPED_TRACE(path);
    Extracted plain = extract(path, {});
    Extracted text = extract(path, {"-a"});
    Extracted all = extract(path, {"-aa"});
    EXPECT_EQ(text.run.status, plain.run.status);
    EXPECT_EQ(all.run.status, plain.run.status);
    for (const Extracted* e : {&text, &all}) {
      ASSERT_EQ(e->files.size(), plain.files.size());
      for (const auto& kv : plain.files) {
        ASSERT_EQ(e->files.count(kv.first), 1u) << kv.first;
        const std::string& got = e->files.at(kv.first);
        bool untouched = e == &text && got == kv.second;
        EXPECT_TRUE(untouched || got == as_text(kv.second, false) ||
                    got == as_text(kv.second, true))
            << kv.first;
      }
    }
  }
}

// Members read by hand: sources and documents, WordStar documents (one
// with no soft return, one holding NULs), and binary files without a NUL
// or of a binary type.
struct Pinned {
  const char* library;  // below the corpus folder
  const char* file;     // as extract writes it
  const char* kind;     // text, wordstar, binary
};

TEST(LbrTextCorpus, MembersReadByHandAreWhatTheyLookLike) {
  ASSERT_TRUE(require_corpus());
  const Pinned pinned[] = {
      {"compressed/YAM.LBR", "YAM1.C", "text"},
      {"compressed/OCP145C.LBR", "OCP145C.ASM", "text"},
      {"compressed/ACOPY30.LBR", "ACOPY30.DOC", "text"},
      {"GOTOLINE.LBR", "GOTOLINE.MAT", "text"},
      {"compressed/ACOPY30.LBR", "ACOPY30.HLP", "wordstar"},
      {"GOTOLINE.LBR", "GOTOLINE.DOC", "wordstar"},
      {"compressed/PBBSUP50.LBR", "APBBS.SUB", "wordstar"},
      {"compressed/PBBSUP50.LBR", "PBBS50.WS", "wordstar"},
      {"compressed/PBBSUP50.LBR", "PINSTALL.COM", "binary"},
      {"compressed/MBGAMES5.LBR", "ROCKET.BAS", "binary"},
      {"compressed/MBGAMES5.LBR", "PIZZA.BAS", "binary"},
      {"compressed/suportww.lbr", "LSHF.VAR", "binary"},
      {"compressed/OCP145C.LBR", "SYS.OCP", "binary"},
  };
  std::map<std::string, std::vector<Extracted>> runs;
  for (const Pinned& p : pinned) {
    SCOPED_TRACE(std::string(p.library) + ": " + p.file);
    std::string path = corpus_dir() + "/" + p.library;
    auto& got = runs[path];
    if (got.empty())
      for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-a"}, {"-aa"}})
        got.push_back(extract(path, options));
    ASSERT_EQ(got[0].files.count(p.file), 1u);
    const std::string& plain = got[0].files[p.file];
    std::string kind = p.kind;
    std::string expected = kind == "binary" ? plain : as_text(plain, kind == "wordstar");
    EXPECT_NE(plain, as_text(plain, kind == "wordstar"));
    EXPECT_TRUE(got[1].files[p.file] == expected);
    EXPECT_TRUE(got[2].files[p.file] == as_text(plain, kind == "wordstar"));
  }
}

}  // namespace
