// lbr export against hostile names: library files named "...LBR" and the
// like, host folders whose names hold "\", control bytes or no UTF-8, and
// members whose original names are ".", "..", empty, hold "/" or "\" or
// control bytes, run to 1,000 bytes or differ only in case. Every format
// and the tree keep every member (by content), under names of plain path
// parts only, inside the output. The archives are read back by readers
// that are not ours: Python's zipfile and tarfile (after the zstd and lz4
// programs), 7-Zip, and for cpio a reading of its headers written here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/python_lines.h"
#include "support/sha256.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

// Every entry as "NAME_IN_HEX SHA256", one a line.
const char kReader[] = R"PY(
import hashlib, os, subprocess, sys, tarfile, zipfile
path, kind = sys.argv[1], sys.argv[2]
def show(name, data):
    if isinstance(name, str):
        name = name.encode('utf-8', 'surrogateescape')
    print(name.hex(), hashlib.sha256(data).hexdigest())
if kind == 'zip':
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            show(i.filename, z.read(i))
elif kind == 'cpio':
    data = open(path, 'rb').read()
    at = 0
    while True:
        h = data[at:at + 76]
        assert h[:6] == b'070707', h[:6]
        namesize = int(h[59:65], 8)
        filesize = int(h[65:76], 8)
        name = data[at + 76:at + 76 + namesize - 1]
        at += 76 + namesize
        body = data[at:at + filesize]
        at += filesize
        if name == b'TRAILER!!!':
            break
        show(name, body)
elif kind == '7z':
    listing = subprocess.run(['7zz', 'l', '-slt', '-sccUTF-8', path], capture_output=True, check=True).stdout
    names = [l[7:] for l in listing.split(b'\n') if l.startswith(b'Path = ')][1:]
    out = path + '.x'
    subprocess.run(['7zz', 'x', '-y', '-o' + out, path], capture_output=True, check=True)
    sums = []
    for root, dirs, files in os.walk(out):
        for f in files:
            sums.append(hashlib.sha256(open(os.path.join(root, f), 'rb').read()).hexdigest())
    assert len(sums) == len(names), (len(sums), len(names))
    for n, s in zip(names, sorted(sums)):
        print(n.hex(), s)
else:
    with tarfile.open(path, encoding='utf-8', errors='surrogateescape') as t:
        for m in t.getmembers():
            show(m.name, t.extractfile(m).read() if m.isfile() else b'')
)PY";

struct Entry {
  std::string name;
  std::string sha;
};

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<Entry> read_back(const TempDir& dir, const std::string& archive,
                             const std::string& format) {
  std::string path = archive;
  std::string kind = format == "zip" || format == "cpio" || format == "7z" ? format : "tar";
  if (format == "tar.zst" || format == "tar.lz4") {
    std::string program = format == "tar.zst" ? "zstd -q -d -c" : "lz4 -q -d -c";
    RunResult d = run("/bin/sh", {"-c", program + " \"$0\" > \"$0.tar\"", archive}, RunOptions{});
    EXPECT_EQ(d.status, 0) << format << ": " << d.err;
    path = archive + ".tar";
  }
  std::vector<Entry> out;
  for (const std::string& line : python_lines(dir, "reader.py", kReader, {path, kind})) {
    size_t blank = line.find(' ');
    out.push_back(Entry{unhex(line.substr(0, blank)), line.substr(blank + 1)});
  }
  return out;
}

// A name of the output: parts that are plain names, nothing that leaves
// the place it is written to.
void expect_plain(const std::string& name, const std::string& where) {
  EXPECT_FALSE(name.empty()) << where;
  EXPECT_NE(name[0], '/') << where << ": " << name;
  EXPECT_EQ(name.find('\\'), std::string::npos) << where << ": " << name;
  for (unsigned char c : name) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << where << ": " << name;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    EXPECT_TRUE(part != "" && part != "." && part != "..") << where << ": " << name;
    EXPECT_LE(part.size(), 255u) << where << ": " << name;
    at = end + 1;
  }
}

std::string library_of(const std::vector<FixtureMember>& members) {
  FixtureLibrary layout;
  layout.directory_sectors = 4;
  layout.members = members;
  return build_library(layout);
}

class HostileNames : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string in = dir_ / "in";
    ::mkdir(in.c_str(), 0755);
    // members whose original names are hostile, each of its own bytes
    const std::vector<std::string> originals = {
        ".", "..", "...", "", "a/b.TXT", "../../UP.TXT", "a\\b.TXT", "x\x01y.TXT",
        std::string(1000, 'N') + ".TXT", "CASE.TXT", "case.TXT", "/ROOT.TXT"};
    std::vector<FixtureMember> members;
    for (size_t i = 0; i < originals.size(); ++i) {
      std::string bytes = "member " + std::to_string(i) + "\r\n";
      members.push_back(FixtureMember{dir_form("M" + std::to_string(i) + ".TQT"),
                                      squeezed(originals[i], bytes)});
      contents_.insert(sha256_hex(bytes));
    }
    write_file(in + "/HOSTILE.LBR", library_of(members));
    // library files whose names would make a folder "..", "." or none
    int n = 0;
    for (const char* name : {"...LBR", "..LBR", ".LBR", "...lbr", ".LQR", "..LZR"}) {
      std::string bytes = "in " + std::to_string(n++) + "\r\n";
      write_file(in + "/" + name, library_of({FixtureMember{dir_form("EVIL.TXT"), bytes}}));
      contents_.insert(sha256_hex(bytes));
    }
    // host folders whose names are no plain path parts
    for (const std::string& folder : {std::string("a\\..\\b"), std::string("c\nd"),
                                      std::string("\xff\xfe"), std::string("\x1b[31m")}) {
      std::string bytes = "in folder " + std::to_string(n++) + "\r\n";
      ::mkdir((in + "/" + folder).c_str(), 0755);
      write_file(in + "/" + folder + "/LIB.LBR",
                 library_of({FixtureMember{dir_form("HELLO.TXT"), bytes}}));
      contents_.insert(sha256_hex(bytes));
    }
    ::mkdir((dir_ / "out").c_str(), 0755);
  }
  TempDir dir_;
  std::set<std::string> contents_;
};

TEST_P(HostileNames, EveryMemberKeptUnderPlainNames) {
  const std::string format = GetParam();
  RunOptions o;
  o.cwd = dir_ / "out";
  bool tree = format == "tree";
  RunResult r = run(LBR_PATH, {"export", "-r", "-o", tree ? "t/" : "x." + format, "../in"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* said : {"a_.._b", "c_d", "__"})
    EXPECT_NE(r.err.find(std::string("a folder whose name is written as in/") + said),
              std::string::npos) << r.err;
  std::vector<Entry> seen;
  if (tree) {
    for (const std::string& f : list_tree(dir_ / "out/t"))
      seen.push_back(Entry{f, sha256_hex(read_file(dir_ / ("out/t/" + f)))});
    // nothing beside the tree, nothing above it
    EXPECT_EQ(list_dir(dir_ / "out"), std::vector<std::string>{"t"});
    EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"in", "out"}));
  } else {
    seen = read_back(dir_, dir_ / ("out/x." + format), format);
  }
  std::multiset<std::string> got;
  std::set<std::string> names;
  for (const Entry& e : seen) {
    expect_plain(e.name, format);
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
    got.insert(e.sha);
  }
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), contents_);
  EXPECT_EQ(got.size(), contents_.size());
}

INSTANTIATE_TEST_SUITE_P(All, HostileNames,
                         ::testing::Values("zip", "tar", "tar.gz", "tar.xz", "tar.zst",
                                           "tar.bz2", "tar.lz4", "7z", "cpio", "tree"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
