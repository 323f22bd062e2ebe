// The directory search: which host files it delivers, in what order and
// form, what the record's drive and fields select, and a real directory
// with names in mixed case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/file_ops.h"
#include "support/in_process.h"
#include "support/listing_ops.h"
#include "support/helpers.h"

namespace platform {
namespace {

using Words = std::vector<std::string>;

using testing_support::ListingOps;

// A record for the drive byte and the 11 name and type characters.
std::vector<uint8_t> record(int drive, const std::string& fields) {
  std::vector<uint8_t> r(kSearchRecordBytes, 0);
  r[0] = uint8_t(drive);
  for (size_t i = 0; i < 11; ++i) r[1 + i] = uint8_t(fields.at(i));
  return r;
}

// Every 11-character form the search delivers, each checked for the drive
// byte of drive A before it.
Words search_all(DirectorySearch& search, const std::vector<uint8_t>& rec) {
  uint8_t area[128];
  search.set_transfer_area(area);
  Words found;
  for (int r = search.first(rec.data()); r == 0; r = search.next(rec.data())) {
    EXPECT_EQ(area[0], 1);
    found.emplace_back(reinterpret_cast<const char*>(area + 1), 11);
    if (found.size() > 1000) break;
  }
  EXPECT_EQ(search.next(rec.data()), 0xFF) << "an ended search stays ended";
  return found;
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& items = ops_.dirs[""];
    for (const char* name :
         {"readme", "FOOX.C", "bar.c", "foo.c", "Foo.C", "A!.b", "a.b", "!a.c",
          "foo1.c", "x.Tx", ".hid.c", ".C", "toolongname.c", "a.cccc",
          "a.b.c", "a.", "has space.c", "tab\t.c", "\xC6OO.C", "del\x7F.c",
          "x:y.c", "w\\z.c", "~$.@"})
      items.push_back(DirectoryItem{name, true});
    items.push_back(DirectoryItem{"sub.c", false});
    items.push_back(DirectoryItem{"DIR", false});
  }
  Words search_all(const std::vector<uint8_t>& rec) {
    return platform::search_all(search_, rec);
  }
  ListingOps ops_;
  DirectorySearch search_{ops_};
};

TEST_F(Search, RegularDosNamesOnlyInUpperCaseNameOrder) {
  // "A!.B" before "A.B": the order is that of the NAME.EXT text, in which
  // "!" sorts before "."; "FOO.C" before "FOO1.C" for the same reason.
  // foo.c and Foo.C are one name, given once.
  EXPECT_EQ(search_all(record(0, "???????????")),
            (Words{"!A      C  ", "A!      B  ", "A       B  ", "BAR     C  ",
                   "FOO     C  ", "FOO1    C  ", "FOOX    C  ", "README     ",
                   "X       TX ", "~$      @  "}));
}

TEST_F(Search, NamesThatDoNotFitAreToldApartInByteOrder) {
  // Whatever the record, the regular files whose names no record can find;
  // hidden files and folders are none of them.
  search_all(record(0, "FOO     C  "));
  EXPECT_EQ(search_.unfit(),
            (Words{"a.", "a.b.c", "a.cccc", "del\x7F.c", "has space.c",
                   "tab\t.c", "toolongname.c", "w\\z.c", "x:y.c", "\xC6OO.C"}));
  search_all(record(2, "???????????"));
  EXPECT_TRUE(search_.unfit().empty()) << "drive B: lists nothing";
}

TEST_F(Search, PositionByPositionWithQueryMatchingBlankPads) {
  struct Case {
    const char* fields;
    Words found;
  };
  const Case cases[] = {
      {"FOO?    C  ", {"FOO     C  ", "FOO1    C  ", "FOOX    C  "}},
      {"FOO     C  ", {"FOO     C  "}},
      {"????????C  ", {"!A      C  ", "BAR     C  ", "FOO     C  ",
                       "FOO1    C  ", "FOOX    C  "}},
      {"????????   ", {"README     "}},
      {"????????T??", {"X       TX "}},
      {"?       ???", {"A       B  ", "X       TX "}},
      {"foo     c  ", {}},  // the record is upper case, as the pieces make it
      {"ZZZ     ???", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search_all(record(1, c.fields)), c.found) << c.fields;
}

TEST_F(Search, DrivesOtherThanAFindNothing) {
  for (int drive : {2, 3, 16}) {
    EXPECT_EQ(search_all(record(drive, "???????????")), Words{}) << drive;
  }
  // Drive byte 0 is the current drive, which is A.
  EXPECT_EQ(search_all(record(0, "BAR     C  ")), Words{"BAR     C  "});
  EXPECT_EQ(ops_.asked.size(), 1u) << "no listing for another drive";
}

TEST_F(Search, CoversTheDirectoryItIsGiven) {
  ops_.dirs["src/"] = {DirectoryItem{"one.c", true}, DirectoryItem{"Two.c", true}};
  search_.set_directory("src/");
  EXPECT_EQ(search_all(record(0, "???????????")),
            (Words{"ONE     C  ", "TWO     C  "}));
  search_.set_directory("gone/");
  EXPECT_EQ(search_all(record(0, "???????????")), Words{});
  EXPECT_EQ(ops_.asked, (Words{"src/", "gone/"}));
}

TEST_F(Search, NothingDeliveredWithoutATransferArea) {
  search_.set_transfer_area(nullptr);
  auto rec = record(0, "???????????");
  EXPECT_EQ(search_.first(rec.data()), 0xFF);
}

TEST(SearchOnDisk, MixedCaseFilesInAFolderNamedInAnyCase) {
  testing_support::TempDir dir;
  ::mkdir((dir / "Src").c_str(), 0755);
  ::mkdir((dir / "Src/inner.c").c_str(), 0755);
  for (const char* name : {"Src/main.C", "Src/UTIL.c", "Src/b.h", "Src/.x.c",
                           "Src/Zeta.c", "Src/alpha.c"})
    testing_support::write_file(dir / name, "x");
  DirectorySearch search(testing_support::real_files());
  search.set_directory(dir.path() + "/SRC/");
  EXPECT_EQ(search_all(search, record(0, "????????C  ")),
            (Words{"ALPHA   C  ", "MAIN    C  ", "UTIL    C  ", "ZETA    C  "}));
}

}  // namespace
}  // namespace platform
