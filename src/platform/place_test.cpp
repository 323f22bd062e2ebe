// The checks of a place a new file is to take, for both the look the
// lbr writer takes and the open for writing pamu's extract asks for.
#include "platform/place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace {

using namespace testing_support;
using platform::Place;
using platform::PlaceCheck;

// Runs look_at_place on real files, one table row per test. Each row tells what to make at one
// name in a fresh folder, which check to ask for, and the kind and error expected back. An input
// file is held open through the look, so that a name leading to it can be told from a plain file.
struct Case {
  std::string label;
  std::string what;  // "file", "folder", "fifo", "link", "dangling", "input", "none"
  PlaceCheck check;
  Place::Kind kind;
  int error;
};
// gtest finds this by argument-dependent lookup and shows the label for a failing row.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class Places : public ::testing::TestWithParam<Case> {};

TEST_P(Places, AreToldApart) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string name = dir / "NAME";
  write_file(dir / "INPUT", "being read");
  write_file(dir / "OTHER", "a file");
  int made = 0;
  if (c.what == "file") {
    write_file(name, "there");
    // chmod sets the bits exactly, whatever the umask; the set-id bit is there to be masked off:
    // 04751 & 0777 is 0751.
    made = ::chmod(name.c_str(), 04751);
  } else if (c.what == "folder") {
    made = ::mkdir(name.c_str(), 0755);
  } else if (c.what == "fifo") {
    made = ::mkfifo(name.c_str(), 0644);
  } else if (c.what == "link") {
    // A relative target is taken from the link's own folder, so this leads to OTHER beside it.
    made = ::symlink("OTHER", name.c_str());
  } else if (c.what == "dangling") {
    // Following this link gives ENOENT; the open for writing must still find the link itself and
    // answer ELOOP, not a free place.
    made = ::symlink("NOTHING", name.c_str());
  } else if (c.what == "input") {
    made = ::symlink("INPUT", name.c_str());
  }
  ASSERT_EQ(made, 0) << c.what;
  platform::PosixFileOps files("", platform::NameRule::kExact);
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(files.open(dir / "INPUT", platform::OpenMode::kRead, h), 0);
  platform::File input(files, h);
  platform::BeingRead read;
  read.handle = h;
  Place p = platform::look_at_place(files, name, read, c.check);
  EXPECT_EQ(p.kind, c.kind);
  EXPECT_EQ(p.error, c.error);
  // A link row can also give kFile, but then `there` tells of OTHER, whose mode and size differ.
  if (p.kind == Place::Kind::kFile && c.what == "file") {
    // The bits a new file keeps: no set-id bit.
    EXPECT_EQ(p.there.mode, 0751u);
    EXPECT_EQ(p.there.size, 5u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Places,
    ::testing::Values(
        Case{"nothing", "none", PlaceCheck::kLook, Place::Kind::kFree, 0},
        Case{"a file", "file", PlaceCheck::kLook, Place::Kind::kFile, 0},
        Case{"a folder", "folder", PlaceCheck::kLook, Place::Kind::kNotAFile, 0},
        Case{"a FIFO, never opened", "fifo", PlaceCheck::kOpenForWriting,
             Place::Kind::kNotAFile, 0},
        Case{"a link to a file, looked through", "link", PlaceCheck::kLook, Place::Kind::kFile,
             0},
        Case{"a link, never opened through", "link", PlaceCheck::kOpenForWriting,
             Place::Kind::kUnusable, ELOOP},
        Case{"a dangling link, opened", "dangling", PlaceCheck::kOpenForWriting,
             Place::Kind::kUnusable, ELOOP},
        Case{"a link to the file being read", "input", PlaceCheck::kLook,
             Place::Kind::kBeingRead, 0},
        Case{"a file opened for writing", "file", PlaceCheck::kOpenForWriting,
             Place::Kind::kFile, 0}),
    PrintedCaseName());

}  // namespace
