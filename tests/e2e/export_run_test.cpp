// lbr export as a whole run: where its output lands, which input keeps a
// name two want, its libraries loaded only when an archive is begun, its
// threads when the system refuses them, its start under a small address
// space, and every distinct member of the corpus present in an export.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lbr_tool/archive_output.h"
#include "platform/posix_file_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/python_lines.h"
#include "support/sha256.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

RunResult lbr_in(const std::string& cwd, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = cwd;
  return run(LBR_PATH, args, o);
}

std::string library_of(const std::string& member, const std::string& bytes) {
  FixtureLibrary layout;
  layout.members = {FixtureMember{dir_form(member), bytes}};
  return build_library(layout);
}

// Names and bytes of a zip or a tar, as Python reads them.
const char kList[] = R"PY(
import sys, tarfile, zipfile
path = sys.argv[1]
if path.endswith('.zip'):
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            print(i.filename, z.read(i).hex())
else:
    with tarfile.open(path) as t:
        for m in t.getmembers():
            print(m.name, t.extractfile(m).read().hex())
)PY";

std::map<std::string, std::string> archive_files(const TempDir& dir, const std::string& archive) {
  std::map<std::string, std::string> out;
  for (const std::string& line : python_lines(dir, "list.py", kList, {archive})) {
    size_t blank = line.find(' ');
    std::string hex = line.substr(blank + 1), bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    out[line.substr(0, blank)] = bytes;
  }
  return out;
}

std::map<std::string, std::string> tree_files(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& f : list_tree(root)) out[f] = read_file(root + "/" + f);
  return out;
}

// With no -o (the current folder), or -o ./, a tree of the folder read
// would land inside it: refused, nothing written.
TEST(ExportRun, NoTreeInsideTheFolderRead) {
  TempDir dir;
  ::mkdir((dir / "cpm").c_str(), 0755);
  write_file(dir / "cpm/A.LBR", library_of("A.TXT", "a\r\n"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "-r", "cpm"},
        std::vector<std::string>{"export", "-r", "-o", "./", "cpm"},
        std::vector<std::string>{"export", "-r", "-o", ".", "cpm/"},
        std::vector<std::string>{"export", "-r", "-o", "cpm/", "cpm"}}) {
    RunResult r = lbr_in(dir.path(), args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_NE(r.err.find("would be written inside a folder that -r reads; write it elsewhere\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(list_tree(dir / "cpm"), std::vector<std::string>{"A.LBR"});
  }
  RunResult elsewhere = lbr_in(dir.path(), {"export", "-r", "-o", "out/", "cpm"});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_EQ(list_tree(dir / "out"), std::vector<std::string>{"cpm/A/A.TXT"});
}

// KMD.LBR and KMD.LQR (a squeezed library) never share a folder: the
// second's is numbered, and said so; the tree and an archive agree.
TEST(ExportRun, TwoLibrariesNeverShareAFolder) {
  TempDir dir;
  write_file(dir / "KMD.LBR", library_of("SAME.TXT", "plain\r\n"));
  write_file(dir / "KMD.LQR", squeezed("KMD.LBR", library_of("SAME.TXT", "squeezed\r\n")));
  const std::string note =
      "lbr: KMD.LQR: its members go into KMD~1/ (KMD/ is KMD.LBR's)\n";
  RunResult zip = lbr_in(dir.path(), {"export", "-o", "k.zip", "KMD.LBR", "KMD.LQR"});
  EXPECT_EQ(zip.status, 0);
  EXPECT_EQ(zip.err, note);
  std::map<std::string, std::string> want = {{"KMD/SAME.TXT", "plain\r\n"},
                                             {"KMD~1/SAME.TXT", "squeezed\r\n"}};
  EXPECT_EQ(archive_files(dir, dir / "k.zip"), want);
  RunResult tree = lbr_in(dir.path(), {"export", "-o", "t/", "KMD.LBR", "KMD.LQR"});
  EXPECT_EQ(tree.status, 0);
  EXPECT_EQ(tree.err, note);
  EXPECT_EQ(tree_files(dir / "t"), want);
}

// A compressed file whose original name is LIB and the library LIB.LBR:
// whichever comes first keeps the name, in a tree as in an archive, and
// nothing is said of -f for a folder.
TEST(ExportRun, TheFirstKeepsANameInTreeAndArchiveAlike) {
  TempDir dir;
  write_file(dir / "LIB.LBR", library_of("IN.TXT", "inside\r\n"));
  write_file(dir / "X.TQT", squeezed("LIB", "standing alone\r\n"));
  struct Order {
    std::vector<std::string> inputs;
    std::string note;
    std::map<std::string, std::string> want;
  };
  for (const Order& o :
       {Order{{"LIB.LBR", "X.TQT"},
              "lbr: X.TQT: written as LIB~1 (LIB/ is LIB.LBR's folder)\n",
              {{"LIB/IN.TXT", "inside\r\n"}, {"LIB~1", "standing alone\r\n"}}},
        Order{{"X.TQT", "LIB.LBR"},
              "lbr: LIB.LBR: its members go into LIB~1/ (LIB/ is X.TQT's)\n",
              {{"LIB", "standing alone\r\n"}, {"LIB~1/IN.TXT", "inside\r\n"}}}}) {
    ::system(("rm -rf '" + dir / "t" + "' '" + dir / "x.tar" + "'").c_str());
    std::vector<std::string> args = {"export", "-o", "x.tar"};
    args.insert(args.end(), o.inputs.begin(), o.inputs.end());
    RunResult a = lbr_in(dir.path(), args);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, o.note);
    EXPECT_EQ(archive_files(dir, dir / "x.tar"), o.want);
    args[2] = "t/";
    RunResult t = lbr_in(dir.path(), args);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, o.note);
    EXPECT_EQ(tree_files(dir / "t"), o.want);
  }
}

// A folder where a file of the tree goes is told as a folder, with no
// word of -f (which replaces files, not folders), with -f and without.
TEST(ExportRun, AFolderInTheWayIsNoFileToReplace) {
  TempDir dir;
  write_file(dir / "L.LBR", library_of("A.TXT", "a\r\n"));
  write_file(dir / "X.TQT", squeezed("X.TXT", "x\r\n"));
  ::mkdir((dir / "t").c_str(), 0755);
  ::mkdir((dir / "t/L").c_str(), 0755);
  ::mkdir((dir / "t/L/A.TXT").c_str(), 0755);
  ::mkdir((dir / "t/X.TXT").c_str(), 0755);
  for (bool force : {false, true}) {
    std::vector<std::string> args = {"export", "-o", "t/", "L.LBR", "X.TQT"};
    if (force) args.insert(args.begin() + 1, "-f");
    RunResult r = lbr_in(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lbr: t/L/A.TXT: exists and is not a file; not replaced\n"
                     "lbr: t/X.TXT: exists and is not a file; not replaced\n"
                     "lbr: export: 1 library and 1 compressed file: 0 written, 2 not written\n");
  }
}

// The libraries an archive needs are loaded when it is begun: none of
// them is named by the program itself.
TEST(ExportRun, TheProgramNamesNoArchiveLibrary) {
  RunResult r = run("/usr/bin/readelf", {"-d", LBR_PATH}, RunOptions{});
  ASSERT_EQ(r.status, 0) << "readelf (Debian: binutils) is needed: " << r.err;
  EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  for (const char* library : {"libarchive", "libminizip", "libz.", "libxml", "libicu"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}

// An archive library that cannot be loaded is named, status 1, and no
// archive is left; a tree needs none of them.
TEST(ExportRun, AMissingArchiveLibraryIsNamed) {
  TempDir dir;
  write_file(dir / "L.LBR", library_of("A.TXT", "a\r\n"));
  lbr_tool::ArchiveLibraries saved = lbr_tool::archive_libraries();
  lbr_tool::archive_libraries() = {"libnothing-archive.so.0", "libnothing-minizip.so.0",
                                   "libnothing-z.so.0"};
  platform::PosixFileOps files("", platform::NameRule::kExact);
  struct Case {
    std::string out, said;
  };
  for (const Case& c :
       {Case{"x.tar.gz", "cannot write a tar.gz archive: cannot load libnothing-archive.so.0 ("},
        Case{"x.zip", "cannot write a zip archive: cannot load libnothing-z.so.0 ("}}) {
    InProcessRun r = run_lbr_in_process(files, FixedClock(2024, 3, 5, 10, 20, 30),
                                        {"export", "-o", dir / c.out, dir / "L.LBR"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("lbr: " + dir / c.out + ": " + c.said), 0u) << r.err;
    EXPECT_NE(r.err.find("; Debian: "), std::string::npos) << r.err;
  }
  InProcessRun tree = run_lbr_in_process(files, FixedClock(2024, 3, 5, 10, 20, 30),
                                         {"export", "-o", dir / "t/", dir / "L.LBR"});
  lbr_tool::archive_libraries() = saved;
  EXPECT_EQ(tree.status, 0) << tree.err;
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"L.LBR", "t"}));
  EXPECT_EQ(read_file(dir / "t/L/A.TXT"), "a\r\n");
}

// The whole corpus exported: every distinct member that lbr extract -k
// writes of each library is in the archive, under that library's folder,
// by content.
TEST(ExportRun, EveryDistinctMemberOfTheCorpusIsExported) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  RunResult r = lbr_in(dir.path(), {"export", "-r", "-o", "all.zip", corpus_dir()});
  EXPECT_EQ(r.status, 1) << r.err;  // the corpus holds damaged members
  std::map<std::string, std::string> in_zip = archive_files(dir, dir / "all.zip");
  // the contents under each folder of the archive
  std::map<std::string, std::multiset<std::string>> by_folder;
  for (const auto& f : in_zip)
    by_folder[f.first.substr(0, f.first.rfind('/'))].insert(sha256_hex(f.second));
  size_t libraries = 0, members = 0;
  for (const std::string& sub : {std::string(""), std::string("compressed")}) {
    std::string folder = corpus_dir() + (sub.empty() ? "" : "/" + sub);
    for (const std::string& name : list_dir(folder)) {
      std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
      for (char& c : ext) c = char(::toupper(c));
      if (ext != ".LBR" && ext != ".LQR") continue;
      std::string out = dir / ("x/" + name);
      ::mkdir((dir / "x").c_str(), 0755);
      ::mkdir(out.c_str(), 0755);
      lbr_in(dir.path(), {"extract", "-k", "-C", out, folder + "/" + name});
      std::string in_archive =
          "corpus" + (sub.empty() ? "" : "/" + sub) + "/" + name.substr(0, name.size() - 4);
      std::set<std::string> distinct;
      for (const std::string& f : list_tree(out)) distinct.insert(sha256_hex(read_file(out + "/" + f)));
      for (const std::string& sha : distinct) {
        EXPECT_EQ(by_folder[in_archive].count(sha), 1u) << name << ": a member missing";
        ++members;
      }
      ++libraries;
    }
  }
  EXPECT_GT(libraries, 30u);
  EXPECT_GT(members, 150u);
}

}  // namespace
