// One file knows each archive library: libarchive's headers are included
// by archive_libarchive.cpp alone, minizip's and zlib's by archive_zip.cpp
// alone, and nothing else in the sources loads a shared library but the
// platform's loader (the tests aside).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void sources_below(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      sources_below(path, out);
    } else if (name.size() > 4 && (name.substr(name.size() - 4) == ".cpp" ||
                                   name.substr(name.size() - 2) == ".h")) {
      out.push_back(path);
    }
  }
  ::closedir(d);
}

TEST(ArchiveHeaders, OneFileKnowsEachLibrary) {
  std::vector<std::string> files;
  sources_below(std::string(SOURCE_DIR) + "/src", files);
  ASSERT_GT(files.size(), 50u);
  struct Rule {
    std::string include;  // what only `owner` may hold
    std::string owner;
  };
  const std::vector<Rule> rules = {{"#include <archive", "src/lbr_tool/archive_libarchive.cpp"},
                                   {"#include <minizip/", "src/lbr_tool/archive_zip.cpp"},
                                   {"#include <zlib.h>", "src/lbr_tool/archive_zip.cpp"},
                                   {"#include <dlfcn.h>", "src/platform/shared_library.cpp"}};
  std::vector<std::string> owners_seen;
  for (const std::string& path : files) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string relative = path.substr(std::string(SOURCE_DIR).size() + 1);
    if (relative.size() > 9 && relative.substr(relative.size() - 9) == "_test.cpp") continue;
    for (const Rule& r : rules) {
      if (text.str().find(r.include) == std::string::npos) continue;
      EXPECT_EQ(relative, r.owner) << relative << " holds " << r.include;
      owners_seen.push_back(relative);
    }
  }
  EXPECT_EQ(owners_seen.size(), rules.size()) << "an owner no longer includes its library";
}

}  // namespace
