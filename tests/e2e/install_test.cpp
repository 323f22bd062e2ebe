// Installing the build: the programs, their manual pages and lbr's shell
// completion land where a user (and bash and zsh) looks for them, under a prefix and under DESTDIR, the installed
// programs run, and each page renders with man without a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.h"

namespace {

using namespace testing_support;

// The build folder: the one that holds the programs.
std::string build_dir() {
  std::string pamu = pamu_path();
  return pamu.substr(0, pamu.rfind('/'));
}

// The cmake that configured the build, as its cache records it.
std::string cmake_command() {
  std::ifstream cache(build_dir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_COMMAND:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return "";
}

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & S_IXUSR) != 0;
}

// Where the files must land: the root that holds bin/ and share/, for an
// install with this prefix and, when set, this DESTDIR.
struct Layout {
  const char* what;
  std::string prefix;   // relative to the temporary folder; "" for /usr
  bool destdir;         // DESTDIR set to the temporary folder
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.what; }

class Install : public ::testing::TestWithParam<Layout> {};

TEST_P(Install, PutsBothProgramsAndBothPagesInPlace) {
  const Layout& layout = GetParam();
  const std::string cmake = cmake_command();
  ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in the build's cache";
  TempDir dir;
  std::string prefix = layout.destdir ? "/usr" : dir / layout.prefix;
  RunOptions options;
  options.cwd = dir.path();
  if (layout.destdir) options.env["DESTDIR"] = dir.path();
  RunResult r = run(cmake, {"--install", build_dir(), "--prefix", prefix},
                    options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string root = layout.destdir ? dir / "usr" : prefix;
  EXPECT_EQ(list_tree(dir.path()),
            (std::vector<std::string>{
                (layout.destdir ? "usr" : layout.prefix) + "/bin/lbr",
                (layout.destdir ? "usr" : layout.prefix) + "/bin/pamu",
                (layout.destdir ? "usr" : layout.prefix) + "/bin/pemi",
                (layout.destdir ? "usr" : layout.prefix) +
                    "/share/bash-completion/completions/lbr",
                (layout.destdir ? "usr" : layout.prefix) +
                    "/share/man/man1/lbr.1",
                (layout.destdir ? "usr" : layout.prefix) +
                    "/share/man/man1/pamu.1",
                (layout.destdir ? "usr" : layout.prefix) +
                    "/share/man/man1/pemi.1",
                (layout.destdir ? "usr" : layout.prefix) +
                    "/share/zsh/site-functions/_lbr"}));
  // lbr's completion scripts, as lbr itself makes them.
  EXPECT_EQ(read_file(root + "/share/bash-completion/completions/lbr"),
            run(build_dir() + "/lbr", {"completion", "bash"}, RunOptions{}).out);
  EXPECT_EQ(read_file(root + "/share/zsh/site-functions/_lbr"),
            run(build_dir() + "/lbr", {"completion", "zsh"}, RunOptions{}).out);
  EXPECT_EQ(read_file(root + "/share/man/man1/lbr.1"),
            read_file(std::string(SOURCE_DIR) + "/man/lbr.1"));
  for (const char* program : {"pamu", "pemi", "lbr"}) {
    SCOPED_TRACE(program);
    const std::string installed = root + "/bin/" + program;
    EXPECT_TRUE(executable(installed));
    EXPECT_EQ(read_file(installed),
              read_file(build_dir() + "/" + program));
  }
  // Each installed program is itself: its own banner.
  RunResult pamu = run(root + "/bin/pamu", {}, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(pamu.out.substr(0, 24), "PAMU Ver 5.00, 25 May 85");
  RunResult pemi = run(root + "/bin/pemi", {}, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(pemi.out.substr(0, 24), "PEMI Ver 4.01, 10 Sep 84");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Install,
    ::testing::Values(Layout{"Prefix", "opt/lbr", false},
                      Layout{"Destdir", "", true}),
    [](const ::testing::TestParamInfo<Layout>& info) {
      return std::string(info.param.what);
    });

// What each page must say of its own program: what sets the two apart.
struct Page {
  const char* program;
  const char* title;       // the header line man shows
  const char* name_limit;  // the longest member name
  const char* stamp_text;  // stamp's text for a library it cannot open
  const char* banner;      // the usage text's first words
};

void PrintTo(const Page& page, std::ostream* os) { *os << page.program; }

class ManPage : public ::testing::TestWithParam<Page> {};

TEST_P(ManPage, SpeaksOfItsOwnProgram) {
  const Page& page = GetParam();
  const std::string source =
      read_file(build_dir() + "/man/" + page.program + ".1");
  EXPECT_EQ(source.find('@'), std::string::npos) << "a template word left over";
  for (const char* text : {page.name_limit, page.stamp_text, page.banner})
    EXPECT_NE(source.find(text), std::string::npos) << text;
}

TEST_P(ManPage, RendersWithoutWarnings) {
  const Page& page = GetParam();
  ASSERT_TRUE(require_man());
  const std::string man = in_path("man");
  RunOptions options;
  options.env["MANWIDTH"] = "80";
  options.env["LC_ALL"] = "C";
  RunResult r = run(man, {"--warnings=w", "-l",
                          build_dir() + "/man/" + page.program + ".1"},
                    options);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string& text = r.out;
  EXPECT_EQ(text.find(page.title), 0u) << text.substr(0, 80);
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "THE SLOT PROMPT",
        "WILDCARDS", "NAMES ON THIS SYSTEM", "EXTRACTION AND UNSAFE NAMES",
        "REORGANIZE AND ITS TEMPORARY FILE", "EXIT STATUS", "DIAGNOSTICS"})
    EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos)
        << section;
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ManPage,
    ::testing::Values(Page{"pamu", "PAMU(1)", "at most 29 characters",
                           "File not found, or not a Library.",
                           "PAMU Ver 5.00, 25 May 85"},
                      Page{"pemi", "PEMI(1)", "at most 127 characters",
                           "Libray not found.", "PEMI Ver 4.01, 10 Sep 84"}),
    [](const ::testing::TestParamInfo<Page>& info) {
      return std::string(info.param.program);
    });

// lbr's page renders without a warning and tells every subcommand that
// `lbr --help` lists.
TEST(LbrManPage, RendersWithoutWarningsAndTellsEverySubcommand) {
  const std::string man = in_path("man");
  ASSERT_FALSE(man.empty() || in_path("groff").empty()) << "man and groff are needed";
  RunOptions options;
  options.env["MANWIDTH"] = "80";
  options.env["LC_ALL"] = "C";
  RunResult r = run(man, {"--warnings=w", "-l", std::string(SOURCE_DIR) + "/man/lbr.1"},
                    options);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("LBR(1)"), 0u) << r.out.substr(0, 80);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "LOCKS",
                              "DAMAGED LIBRARIES", "EXIT STATUS", "DIAGNOSTICS"})
    EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  RunResult help = run(LBR_PATH, {"--help"}, RunOptions{});
  const std::string marker = "Subcommands:\n";
  size_t at = help.out.find(marker);
  ASSERT_NE(at, std::string::npos) << help.out;
  std::istringstream lines(help.out.substr(at + marker.size()));
  int subcommands = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    if (name.back() == ',') name.pop_back();  // "extract, x": a short name follows
    ++subcommands;
    EXPECT_NE(r.out.find("\n       " + name + " "), std::string::npos)
        << "the page does not tell " << name;
  }
  EXPECT_GE(subcommands, 8);
}

}  // namespace
