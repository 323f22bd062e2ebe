// lbr test --json gives each problem its kind, so that a script tells what
// lbr repair mends from what only salvage helps without reading the words:
// one damaged file per kind, made by the test's own builders, and the
// kinds (with the member they are of) that its JSON must give.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/case_names.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

std::string library_of(const std::vector<std::pair<std::string, std::string>>& members) {
  FixtureLibrary layout;
  for (const auto& m : members) layout.members.push_back({dir_form(m.first), m.second, 0, 0, 0, 0});
  return build_library(layout);
}

const std::string kText = "a line of text\r\n";

// The sectors of entry `slot` start at this byte.
size_t data_of(const std::string& lib, int slot) {
  return size_t(uint8_t(lib[size_t(slot) * 32 + 12]) | uint8_t(lib[size_t(slot) * 32 + 13]) << 8) *
         128;
}

struct KindCase {
  std::string label;
  std::function<void(const std::string& path)> make;
  // Each problem: its member (null for the file) and kind.
  std::vector<std::pair<std::string, std::string>> problems;
  bool opened = true;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

std::function<void(const std::string&)> file(std::string bytes) {
  return [bytes](const std::string& path) { write_file(path, bytes); };
}

std::vector<KindCase> kind_cases() {
  const std::string squeezed_text = squeezed("NOTE.TXT", kText);
  std::vector<KindCase> cases;
  cases.push_back({"sound", file(library_of({{"A.TXT", kText}})), {}});
  {
    std::string lib = library_of({{"A.TXT", kText}, {"B.TXT", kText}});
    lib[data_of(lib, 2)] ^= 0x01;  // B's bytes no longer give its CRC
    cases.push_back({"a member's CRC", file(lib), {{"B.TXT", "crc_mismatch"}}});
  }
  {
    std::string lib = library_of({{"A.TXT", kText}});
    lib[16] ^= 0x01;
    cases.push_back({"the directory's CRC", file(lib), {{"", "directory_crc"}}});
  }
  {
    std::string lib = library_of({{"A.TXT", kText}, {"B.TXT", std::string(1000, 'b')}});
    lib.resize(data_of(lib, 2) + 300);  // B's last sectors gone
    cases.push_back({"a member cut short", file(lib), {{"B.TXT", "cut_short"}}});
  }
  {
    std::string broken = squeezed_text.substr(0, squeezed_text.size() - 3);
    cases.push_back({"damaged compressed data",
                     file(library_of({{"NOTE.TQT", broken}})), {{"NOTE.TQT", "damaged_data"}}});
  }
  {
    std::string wrong = squeezed_text;
    wrong[2] ^= 0x01;  // the checksum word
    cases.push_back({"a compressed member's checksum",
                     file(library_of({{"NOTE.TQT", wrong}})), {{"NOTE.TQT", "checksum"}}});
  }
  {
    // A Crunch header of a revision later than any decoder knows.
    std::string later = std::string("\x76\xFE") + "NOTE.TXT" + '\0' + char(0x10) + char(0x30) +
                        '\0' + '\0' + std::string(40, '\x55');
    cases.push_back({"a later program's data", file(library_of({{"NOTE.TZT", later}})),
                     {{"NOTE.TZT", "unsupported"}}});
  }
  {
    // A Squeeze signature and checksum, then a name that never ends.
    std::string headless = std::string("\x76\xFF\x00\x00", 4) + std::string(1200, 'N');
    cases.push_back({"a header that cannot be read", file(library_of({{"NOTE.TQT", headless}})),
                     {{"NOTE.TQT", "bad_header"}}});
  }
  {
    std::string lib = library_of({{"A.TXT", kText}, {"B.TXT", kText}});
    put16(lib, 2 * 32 + 12, uint16_t(data_of(lib, 1) / 128));  // B over A's sector
    fix_directory_crc(lib);
    cases.push_back({"sectors shared", file(lib), {{"B.TXT", "overlap"}}});
  }
  {
    std::string lib = library_of({{"A.TXT", kText}}).substr(0, 64);
    put16(lib, 14, 4);
    cases.push_back({"a directory cut short", file(lib), {{"", "directory_damaged"}}, false});
  }
  cases.push_back({"no library", file(std::string(2048, '\xE5')), {{"", "not_a_library"}}, false});
  cases.push_back({"no file", nullptr, {{"", "no_such_file"}}, false});
  cases.push_back({"a folder",
                   [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
                   {{"", "not_a_file"}},
                   false});
  {
    std::string lib = library_of({{"A.TXT", kText}, {"B.TXT", kText}});
    lib[16] ^= 0x01;
    lib[data_of(lib, 1)] ^= 0x01;
    cases.push_back({"several", file(lib), {{"", "directory_crc"}, {"A.TXT", "crc_mismatch"}}});
  }
  return cases;
}

class TestJson : public ::testing::TestWithParam<KindCase> {};

TEST_P(TestJson, GivesEachProblemItsKind) {
  const KindCase& c = GetParam();
  TempDir dir;
  if (c.make) c.make(dir / "IN.LBR");
  RunResult r = run(LBR_PATH, {"test", "--json", "IN.LBR"}, RunOptions{dir.path(), std::nullopt, "", {}});
  ASSERT_EQ(r.status, c.problems.empty() ? 0 : 1) << r.err;
  nlohmann::json document = nlohmann::json::parse(r.out);
  ASSERT_EQ(document.size(), 1u);
  const nlohmann::json& tested = document[0];
  EXPECT_EQ(tested["opened"], c.opened);
  std::vector<std::pair<std::string, std::string>> got;
  for (const nlohmann::json& p : tested["problems"]) {
    got.emplace_back(p["member"].is_null() ? "" : p["member"].get<std::string>(),
                     p["kind"].get<std::string>());
    EXPECT_TRUE(p["problem"].is_string() && !p["problem"].get<std::string>().empty());
  }
  EXPECT_EQ(got, c.problems);
  // Each is told on standard error too, one line each.
  EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')), c.problems.size()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TestJson, ::testing::ValuesIn(kind_cases()),
                         PrintedCaseName());

}  // namespace
