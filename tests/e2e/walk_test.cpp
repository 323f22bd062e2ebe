// The one walk over inputs, end to end: list -r, test -r and export -r
// take the same inputs from the same folder, whatever it holds: symbolic
// links below it (never followed), a folder that cannot be read (told,
// skipped, the rest done, status 1), a file named .LBR that is no
// library (told), a compressed file standing alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

struct WalkCase {
  std::string label;
  // What the folder top/ holds besides A.LBR (a sound library): made by
  // the case.
  void (*make)(const TempDir& dir);
  std::set<std::string> inputs;   // what list and test take, besides top/A.LBR
  std::set<std::string> outputs;  // what export makes of them, besides top/A/
  std::string problem;            // a line all three tell ("" for none)
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.label; }

std::string library_of(const std::string& member, const std::string& bytes) {
  FixtureLibrary layout;
  layout.members = {FixtureMember{dir_form(member), bytes}};
  return build_library(layout);
}

void link_to_library(const TempDir& dir) {
  write_file(dir / "B.LBR", library_of("B.TXT", "b\r\n"));
  ASSERT_EQ(::symlink("../B.LBR", (dir / "top/LINK.LBR").c_str()), 0);
}
void link_to_folder(const TempDir& dir) {
  ::mkdir((dir / "other").c_str(), 0755);
  write_file(dir / "other/C.LBR", library_of("C.TXT", "c\r\n"));
  ASSERT_EQ(::symlink("../other", (dir / "top/linked").c_str()), 0);
}
void unreadable_folder(const TempDir& dir) {
  ::mkdir((dir / "top/locked").c_str(), 0755);
  write_file(dir / "top/locked/D.LBR", library_of("D.TXT", "d\r\n"));
  ASSERT_EQ(::chmod((dir / "top/locked").c_str(), 0), 0);
}
void not_a_library(const TempDir& dir) {
  write_file(dir / "top/FAKE.LBR", "hello, not a library\n");
  write_file(dir / "top/NOTES.TXT", "passed over\n");
}
void compressed_file(const TempDir& dir) {
  ::mkdir((dir / "top/sub").c_str(), 0755);
  write_file(dir / "top/sub/E.TQT", squeezed("E.TXT", "squeezed alone\r\n"));
}

const char kPython[] = R"PY(
import sys, tarfile
for m in tarfile.open(sys.argv[1]).getmembers():
    print(m.name)
)PY";

class Walks : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    ::mkdir((dir_ / "top").c_str(), 0755);
    write_file(dir_ / "top/A.LBR", library_of("A.TXT", "a\r\n"));
  }
  void TearDown() override { ::chmod((dir_ / "top/locked").c_str(), 0755); }
  // lbr run as an ordinary user (root reads every folder).
  RunResult lbr(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_.path();
    if (::geteuid() != 0) return run(LBR_PATH, args, options);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", LBR_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", all, options);
  }
  TempDir dir_;
};

// The paths a run names at the start of its lines ("top/...: ") and in
// its JSON ("library": "top/...").
std::set<std::string> named(const std::string& text) {
  std::set<std::string> out;
  size_t at = 0;
  while ((at = text.find("top/", at)) != std::string::npos) {
    size_t end = text.find_first_of(":\"\n", at);
    std::string path = text.substr(at, end - at);
    if (path.find(".LBR") != std::string::npos || path.find(".TQT") != std::string::npos)
      out.insert(path);
    at = end;
  }
  return out;
}

TEST_P(Walks, OneAnswerForListTestAndExport) {
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  const WalkCase& c = GetParam();
  c.make(dir_);
  std::set<std::string> inputs = c.inputs;
  inputs.insert("top/A.LBR");
  int status = c.problem.empty() && c.label != "NotALibrary" ? 0 : 1;

  RunResult list = lbr({"list", "-r", "--json", "top"});
  RunResult test = lbr({"test", "-r", "--json", "top"});
  for (const RunResult* r : {&list, &test}) {
    std::set<std::string> seen = named(r->out);
    for (const std::string& p : named(r->err)) seen.insert(p);
    EXPECT_EQ(seen, inputs) << r->out << r->err;
    EXPECT_EQ(r->status, status) << r->err;
    if (!c.problem.empty()) {
      EXPECT_NE(r->err.find(c.problem), std::string::npos) << r->err;
    }
  }

  RunResult exported = lbr({"export", "-r", "-o", "x.tar", "top"});
  EXPECT_EQ(exported.status, status) << exported.err;
  if (!c.problem.empty()) {
    EXPECT_NE(exported.err.find(c.problem), std::string::npos) << exported.err;
  }
  write_file(dir_ / "names.py", kPython);
  RunResult names = run(in_path("python3"), {dir_ / "names.py", dir_ / "x.tar"}, RunOptions{});
  ASSERT_EQ(names.status, 0) << names.err;
  std::set<std::string> tops;
  size_t at = 0;
  while (at < names.out.size()) {
    size_t end = names.out.find('\n', at);
    std::string name = names.out.substr(at, end - at);
    at = end + 1;
    size_t second = name.find('/', 4);
    tops.insert(second == std::string::npos ? name : name.substr(0, second + 1));
  }
  std::set<std::string> outputs = c.outputs;
  outputs.insert("top/A/");
  EXPECT_EQ(tops, outputs) << names.out;
  // what export was given and could not use, it names as list and test do
  for (const std::string& p : named(exported.err)) EXPECT_EQ(inputs.count(p), 1u) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Walks,
    ::testing::Values(
        WalkCase{"LinkToALibrary", link_to_library, {}, {}, ""},
        WalkCase{"LinkToAFolder", link_to_folder, {}, {}, ""},
        WalkCase{"UnreadableFolder", unreadable_folder, {}, {},
                 "lbr: top/locked: cannot read the folder: Permission denied\n"},
        WalkCase{"NotALibrary", not_a_library, {"top/FAKE.LBR"}, {}, ""},
        WalkCase{"CompressedFile", compressed_file, {"top/sub/E.TQT"}, {"top/sub/"}, ""}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.label; });

// A path longer than the system takes is told and passed over; the rest
// is walked.
TEST(Walk, APathTooLongIsToldAndPassedOver) {
  TempDir dir;
  ::mkdir((dir / "top").c_str(), 0755);
  write_file(dir / "top/A.LBR", library_of("A.TXT", "a\r\n"));
  std::string part(200, 'd');
  // made through chdir, one folder at a time
  std::string cwd = dir / "top";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(1);
    for (int i = 0; i < 21; ++i)
      if (::mkdir(part.c_str(), 0755) != 0 || ::chdir(part.c_str()) != 0) ::_exit(1);
    FILE* f = std::fopen("Z.LBR", "wb");
    if (f == nullptr) ::_exit(1);
    std::string lib = library_of("Z.TXT", "z\r\n");
    std::fwrite(lib.data(), 1, lib.size(), f);
    std::fclose(f);
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  RunOptions o;
  o.cwd = dir.path();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test", "-r", "top"},
        std::vector<std::string>{"export", "-r", "-o", "x.tar", "top"}}) {
    RunResult r = run(LBR_PATH, args, o);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(": cannot read the folder: File name too long\n"), std::string::npos)
        << args[0] << ": " << r.err;
  }
  EXPECT_TRUE(file_exists(dir / "x.tar"));
}

}  // namespace
