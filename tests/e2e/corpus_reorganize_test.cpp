// Every valid real library, reorganized: each active member's stored bytes,
// CRC, dates and pad count come through unchanged as an independent reader
// sees them, everything else in the file is gone.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

std::vector<std::string> corpus_libraries() {
  std::vector<std::string> names;
  DIR* d = ::opendir(corpus_dir().c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".LBR") == 0)
      names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A stored name as the new directory holds it: upper case, the blanks of
// its name part squeezed out, its type up to the first blank.
std::string packed_name(const std::string& stored) {
  std::string name, type;
  for (int i = 0; i < 8; ++i)
    if (stored[i] != ' ') name += upper(stored[i]);
  for (int i = 8; i < 11 && stored[i] != ' '; ++i) type += upper(stored[i]);
  name.resize(8, ' ');
  type.resize(3, ' ');
  return name + type;
}

// The program's exit status: 1 after the warning for a recorded directory
// CRC that does not match.
int expected_status(const ReadLibrary& old) {
  return old.head.crc != 0 && !old.directory_crc_ok ? 1 : 0;
}

void expect_reorganized(const ReadLibrary& old, const std::string& bytes,
                        size_t slots) {
  ReadLibrary now = read_library(bytes);
  ASSERT_TRUE(now.valid);
  EXPECT_TRUE(now.directory_crc_ok);
  EXPECT_EQ(now.head.length * 4u, (slots / 4 + 1) * 4);
  EXPECT_EQ(now.head.created_date, old.head.created_date);
  EXPECT_EQ(now.head.created_time, old.head.created_time);
  ASSERT_EQ(now.active.size(), old.active.size());
  size_t sectors = now.head.length;
  for (size_t k = 0; k < old.active.size(); ++k) {
    const ReadMember& o = old.active[k];
    const ReadMember& n = now.active[k];
    SCOPED_TRACE(o.entry.name);
    EXPECT_EQ(n.slot, int(k + 1));
    EXPECT_EQ(n.entry.name, packed_name(o.entry.name));
    EXPECT_EQ(n.entry.index, sectors);
    EXPECT_EQ(n.entry.length, o.entry.length);
    EXPECT_EQ(n.stored, o.stored);
    EXPECT_EQ(n.entry.crc, o.entry.crc);
    EXPECT_EQ(n.entry.created_date, o.entry.created_date);
    EXPECT_EQ(n.entry.changed_date, o.entry.changed_date);
    EXPECT_EQ(n.entry.created_time, o.entry.created_time);
    EXPECT_EQ(n.entry.changed_time, o.entry.changed_time);
    EXPECT_EQ(n.entry.pad_count, o.entry.pad_count);
    EXPECT_EQ(n.entry.filler, std::string(5, '\0'));
    sectors += n.entry.length;
  }
  for (size_t i = old.active.size() + 1; i < now.entries.size(); ++i)
    EXPECT_EQ(now.entries[i].status, 0xFF) << "entry " << i;
  EXPECT_EQ(bytes.size(), sectors * 128);
}

// The first active member whose stored sectors run past the end of the
// file, by its listed name; "" when every member is whole.
std::string first_cut_short(const ReadLibrary& old, size_t file_size) {
  for (const ReadMember& m : old.active) {
    if (size_t(m.entry.index + m.entry.length) * 128 <= file_size) continue;
    std::string name, type;
    for (int i = 0; i < 8; ++i)
      if (m.entry.name[i] != ' ') name += upper(m.entry.name[i]);
    for (int i = 8; i < 11; ++i)
      if (m.entry.name[i] != ' ') type += upper(m.entry.name[i]);
    return type.empty() ? name : name + "." + type;
  }
  return "";
}

TEST(CorpusReorganize, EveryValidLibraryKeepsItsMembers) {
  ASSERT_TRUE(require_corpus());
  int reorganized = 0, refused = 0;
  for (const std::string& name : corpus_libraries()) {
    SCOPED_TRACE(name);
    std::string old_bytes = read_file(corpus_dir() + "/" + name);
    ReadLibrary old = read_library(old_bytes);
    if (!old.valid) continue;  // not a library; reorganize refuses it
    TempDir dir;
    write_file(dir / name, old_bytes);
    size_t slots = std::max<size_t>(3, old.active.size());
    RunResult r = run(pamu_path(), {"-r", name},
                      RunOptions{dir.path(), std::to_string(slots) + "\n", "", {}});
    std::string cut = first_cut_short(old, old_bytes.size());
    if (!cut.empty()) {
      // A damaged library is left as it is, not packed into one that
      // looks whole.
      EXPECT_NE(r.out.find("Error: cannot reorganize " + name + ": member " + cut +
                           " runs past the end of the library\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(dir / name), old_bytes);
      ++refused;
    } else {
      EXPECT_EQ(r.status, expected_status(old)) << r.out;
      expect_reorganized(old, read_file(dir / name), slots);
      ++reorganized;
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name});
  }
  // All but the two files that are not libraries, and the two whose
  // members run past their end (APZCPR2.LBR, CRNCH23.LBR).
  EXPECT_EQ(reorganized, 10);
  EXPECT_EQ(refused, 2);
}

}  // namespace
