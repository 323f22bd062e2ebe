// Each layer of src/ includes only itself and the layers below it; the
// program units and tests are the ones that may reach further.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
  const char* folder;
  std::set<std::string> may_include;  // folders under src/, its own included
};

void PrintTo(const Layer& layer, std::ostream* os) { *os << layer.folder; }

const Layer kLayers[] = {
    {"bytes", {"bytes"}},
    {"platform", {"platform", "bytes"}},
    {"decode", {"decode", "bytes"}},
    {"encode", {"encode", "decode", "bytes"}},
    {"core", {"core", "platform", "bytes"}},
    {"classic_commands", {"classic_commands", "core", "platform", "bytes"}},
    {"classic_cli", {"classic_cli", "classic_commands", "core", "platform", "bytes"}},
    {"members", {"members", "core", "encode", "decode", "platform", "bytes"}},
    {"lbr_tool", {"lbr_tool", "members", "core", "encode", "decode", "platform", "bytes"}},
};

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Tests and the headers only tests include (`*_testing.h`).
bool is_test(const fs::path& p) {
  const std::string stem = p.stem().string();
  return ends_with(stem, "_test") || ends_with(stem, "_testing");
}

// The folders a source includes from: `#include "folder/..."`.
std::vector<std::pair<int, std::string>> included_folders(const fs::path& p) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^/"]+)/)");
  std::vector<std::pair<int, std::string>> found;
  std::ifstream in(p);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::smatch m;
    if (std::regex_search(line, m, include)) found.emplace_back(n, m[1]);
  }
  return found;
}

class Layers : public ::testing::TestWithParam<Layer> {};

TEST_P(Layers, IncludeOnlyThemselvesAndTheLayersBelow) {
  const Layer& layer = GetParam();
  const fs::path folder = fs::path(SOURCE_DIR) / "src" / layer.folder;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int sources = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const fs::path& p = e.path();
    if (p.extension() != ".h" && p.extension() != ".cpp") continue;
    if (is_test(p)) continue;
    ++sources;
    for (const auto& [line, from] : included_folders(p))
      EXPECT_TRUE(layer.may_include.count(from))
          << p.string() << ":" << line << " includes from " << from << "/";
  }
  EXPECT_GT(sources, 0) << "no sources found in " << folder;
}

INSTANTIATE_TEST_SUITE_P(Src, Layers, ::testing::ValuesIn(kLayers),
                         [](const ::testing::TestParamInfo<Layer>& info) {
                           return std::string(info.param.folder);
                         });

// The members layer is silent and knows no command line: it never prints,
// and brings in neither the argument parser, JSON nor the archive library,
// so that any front end (the mount among them) can stand on it alone.
TEST(Layers, MembersIsSilent) {
  static const std::regex forbidden(
      R"(^\s*#\s*include\s*<(CLI/|nlohmann/|archive|iostream)|std::(cout|cerr|clog)\b|(^|[^\w.>:])(printf|fprintf|puts|fputs|perror)\s*\()");
  const fs::path folder = fs::path(SOURCE_DIR) / "src" / "members";
  int sources = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const fs::path& p = e.path();
    if ((p.extension() != ".h" && p.extension() != ".cpp") || is_test(p)) continue;
    ++sources;
    std::ifstream in(p);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      EXPECT_FALSE(std::regex_search(line, forbidden)) << p.string() << ":" << n << ": " << line;
  }
  EXPECT_GT(sources, 0) << "no sources found in " << folder;
}

// Every folder of src/ belongs to a layer.
TEST(Layers, EveryFolderIsALayer) {
  std::set<std::string> known;
  for (const Layer& layer : kLayers) known.insert(layer.folder);
  for (const fs::directory_entry& e :
       fs::directory_iterator(fs::path(SOURCE_DIR) / "src")) {
    if (!e.is_directory()) continue;
    EXPECT_TRUE(known.count(e.path().filename().string())) << e.path();
  }
}

}  // namespace
