// The text rule end to end: what extract, cat, expand and export write
// with -a and -aa beside --text-types and --binary-types, byte for byte,
// on a small made library and a squeezed file; how the options are
// refused; and what list -l and list --json say of each member.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

// A dBASE program (text of the type CMD).
const std::string kMenu = "* MENU\r\nSET TALK OFF\r\nDO MAIN\r\n\x1a\x1a\x1a";
// What kMenu must become: the CR of each CR LF pair is dropped and the text stops before the first
// 0x1A, so all three bytes of padding go.
const std::string kMenuText = "* MENU\nSET TALK OFF\nDO MAIN\n";

// A CP/M-86 program: its header, then code.
std::string cpm86() {
  // The length is passed because the bytes hold NULs; without it the string would end at the first
  // one, after two bytes.
  std::string s("\x01\x08\x00\x00\x00\x08\x00\x00\x00", 9);
  s.resize(128, '\0');
  // The code starts at byte 128 and ends in CR LF, so a conversion by mistake would drop a byte
  // and the comparison would show it.
  return s + std::string("\x8c\xda\x8e\xd2\xbc\x0e\x03\r\n", 9);
}

// A program that happens to read as text.
const std::string kTool = "Looks like text\r\n";
// Lines that CR alone ends, padded with NULs.
const std::string kMac = std::string("one\rtwo\r", 8) + std::string(8, '\0');
const std::string kNotes = "Some notes\r\n\x1a";

std::string library() {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  auto member = [](const std::string& name, const std::string& data) {
    FixtureMember m;
    m.name = dir_form(name);
    m.data = data;
    return m;
  };
  // The order counts: the list test below expects the kinds in this order. Six entries of 32
  // bytes, entry 0 being the directory's own, need the two directory sectors, as one sector holds
  // four.
  layout.members = {member("MENU.CMD", kMenu), member("SAVE.CMD", cpm86()),
                    member("TOOL.COM", kTool), member("MAC.TXT", kMac),
                    member("NOTES.DOC", kNotes)};
  return build_library(layout);
}

// One run and what it must leave; output, errors, status and files are compared exactly. The two
// input files are not part of written, and an empty map means that the run may add no file.
struct Case {
  std::string label;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::map<std::string, std::string> written;  // below the folder of the run
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string usage(const std::string& problem, const std::string& command) {
  return "lbr: " + problem + "\nTry 'lbr " + command + " --help' for more information.\n";
}

std::vector<Case> cases() {
  // What -a alone writes: MENU.CMD is converted, while SAVE.CMD of the same type keeps its bytes
  // because of its content and TOOL.COM because of its type.
  const std::map<std::string, std::string> text = {{"MENU.CMD", kMenuText},
                                                    {"SAVE.CMD", cpm86()},
                                                    {"TOOL.COM", kTool},
                                                    {"MAC.TXT", "one\ntwo\n"},
                                                    {"NOTES.DOC", "Some notes\n"}};
  std::map<std::string, std::string> tool_text = text;
  tool_text["TOOL.COM"] = "Looks like text\n";
  // With CMD and DOC named binary, MENU.CMD and NOTES.DOC keep their stored bytes though they read
  // as text; MAC.TXT is still converted.
  std::map<std::string, std::string> never = text;
  never["MENU.CMD"] = kMenu;
  never["NOTES.DOC"] = kNotes;
  // -aa converts TOOL.COM too, but the types named binary still hold it off, so this one entry is
  // all that differs from never.
  std::map<std::string, std::string> all_but = never;
  all_but["TOOL.COM"] = "Looks like text\n";
  std::map<std::string, std::string> tree;
  // Export puts a library's members in a folder named after it, as in t/TEXT/MENU.CMD, and the
  // squeezed file straight into t/.
  for (const auto& kv : tool_text) tree["t/TEXT/" + kv.first] = kv.second;
  tree["t/TOOL.COM"] = "Looks like text\n";
  // Types are accepted in either case, with or without a leading dot, in a comma list or over
  // repeated options. For TOOL.CQM the type that counts is COM, from the name stored inside it.
  // The refused runs end with status 2 and write nothing; an empty value followed by -C is
  // reported as '-C', the argument after it.
  return {
      {"ExtractText", {"extract", "-a", "TEXT.LBR"}, "", "", 0, text},
      {"ExtractTextTypes", {"extract", "-a", "--text-types=com", "TEXT.LBR"}, "", "", 0,
       tool_text},
      {"ExtractTextTypesGivenTwice",
       {"extract", "--text-types", "PRN", "-a", "--text-types=.COM", "TEXT.LBR"}, "", "", 0,
       tool_text},
      {"ExtractBinaryTypes", {"extract", "-a", "--binary-types=CMD,doc", "TEXT.LBR"}, "", "",
       0, never},
      {"ExtractAllButBinaryTypes", {"extract", "-aa", "--binary-types=cmd,DOC", "TEXT.LBR"}, "",
       "", 0, all_but},
      {"CatTextTypes", {"cat", "-a", "--text-types=COM", "TEXT.LBR", "TOOL.COM", "MENU.CMD"},
       "Looks like text\n" + kMenuText, "", 0, {}},
      {"CatBinaryTypes", {"cat", "--text", "--binary-types=CMD", "TEXT.LBR", "MENU.CMD"}, kMenu,
       "", 0, {}},
      {"CatFileTextTypes", {"cat", "-a", "--text-types=COM", "TOOL.CQM"}, "Looks like text\n", "",
       0, {}},
      {"ExpandTextTypes", {"expand", "-a", "--text-types=COM", "TOOL.CQM"}, "", "", 0,
       {{"TOOL.COM", "Looks like text\n"}}},
      {"ExpandToStandardOutputBinaryTypes",
       {"expand", "-c", "-aa", "--binary-types=COM", "TOOL.CQM"}, kTool, "", 0, {}},
      {"ExportTextTypes",
       {"export", "-a", "--text-types=COM", "-o", "t/", "TEXT.LBR", "TOOL.CQM"}, "", "", 0,
       tree},
      {"TextTypesNeedTextMode", {"extract", "--text-types=COM", "TEXT.LBR"}, "",
       usage("--text-types: needs -a or --text", "extract"), 2, {}},
      {"BinaryTypesNeedTextMode", {"cat", "--binary-types=COM", "TEXT.LBR", "TOOL.COM"}, "",
       usage("--binary-types: needs -a or --text", "cat"), 2, {}},
      {"ATypeNamedByBoth",
       {"extract", "-a", "--binary-types=txt,Com", "--text-types=COM", "TEXT.LBR"}, "",
       usage("--binary-types: COM is named by --text-types too", "extract"), 2, {}},
      {"ATypeWithADot", {"expand", "-a", "--text-types=A.B", "TOOL.CQM"}, "",
       usage("--text-types: takes types such as CMD, not 'A.B'", "expand"), 2, {}},
      {"APattern", {"extract", "-a", "--binary-types=C*", "TEXT.LBR"}, "",
       usage("--binary-types: takes types such as CMD, not 'C*'", "extract"), 2, {}},
      {"NoTypeBeforeAnOption", {"extract", "-a", "--text-types=", "-C", "out", "TEXT.LBR"}, "",
       usage("--text-types: takes types such as CMD, not '-C'", "extract"), 2, {}},
  };
}

class LbrTextRule : public ::testing::TestWithParam<Case> {};

TEST_P(LbrTextRule, WritesExactlyTheseFiles) {
  const Case& c = GetParam();
  TempDir dir;
  write_file(dir / "TEXT.LBR", library());
  write_file(dir / "TOOL.CQM", squeezed("TOOL.COM", kTool));
  RunResult r = run(tool(), c.args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // Both inputs must survive the run. Sorting puts the added names where the listing has them:
  // TOOL.COM comes before TOOL.CQM.
  std::vector<std::string> names = {"TEXT.LBR", "TOOL.CQM"};
  for (const auto& kv : c.written) names.push_back(kv.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_tree(dir.path()), names);
  // Existence is checked first so that a missing file fails under its own name; comparing inside
  // EXPECT_TRUE keeps the raw bytes out of the failure message.
  for (const auto& kv : c.written)
    EXPECT_TRUE(file_exists(dir / kv.first) && read_file(dir / kv.first) == kv.second)
        << kv.first;
}

INSTANTIATE_TEST_SUITE_P(Cases, LbrTextRule, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// list -l's text column and list --json's text_kind follow the rule: a
// dBASE program is text, a CP/M-86 program binary by its content.
TEST(LbrTextRuleList, TheKindOfEachMember) {
  TempDir dir;
  write_file(dir / "TEXT.LBR", library());
  RunOptions options{dir.path(), std::nullopt, "", {}};
  RunResult json = run(tool(), {"list", "--json", "TEXT.LBR"}, options);
  EXPECT_EQ(json.status, 0);
  auto doc = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> kinds;
  for (const auto& m : doc[0]["members"]) kinds.push_back(m["text_kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "binary_content", "binary_type", "text",
                                             "text"}));
  RunResult listed = run(tool(), {"list", "-l", "TEXT.LBR"}, options);
  EXPECT_EQ(listed.status, 0);
  std::vector<std::string> columns;
  size_t at = listed.out.find('\n') + 1;  // past the heading
  for (int i = 0; i < 5; ++i) {
    size_t end = listed.out.find('\n', at);
    std::string line = listed.out.substr(at, end - at);
    // The text column is the one before the name, which ends the line.
    size_t name = line.find_last_of(' ');
    // In '12 bin  SAVE.CMD' the last blank is at 7, the column ends at 5 and the blank before it
    // is at 2, so three characters from 3 give 'bin'. An empty text column would yield the column
    // before it.
    size_t column = line.find_last_not_of(' ', name);
    columns.push_back(line.substr(line.find_last_of(' ', column) + 1,
                                  column - line.find_last_of(' ', column)));
    at = end + 1;
  }
  // The short words differ from the JSON ones: bin stands for binary_content and type for
  // binary_type.
  EXPECT_EQ(columns, (std::vector<std::string>{"text", "bin", "type", "text", "text"}));
}

}  // namespace
