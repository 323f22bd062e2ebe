// A member looked up by name among entries whose first byte is a blank, a
// zero or a small letter: found as its display form says, whatever the
// look-up passes over first.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/names.h"
#include "platform/dos.h"
#include "support/case_names.h"
#include "support/in_process.h"

namespace core {
namespace {

struct LookupCase {
  const char* stored;  // 11 bytes: the entry that should be found
  const char* typed;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << "'" << c.stored << "' as " << c.typed; }

class FirstBytes : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FirstBytes, AreFoundByTheirDisplayForm) {
  const LookupCase& c = GetParam();
  platform::SystemClock clock;
  Library lib(testing_support::real_files(), clock);
  lib.entry_count = 8;
  for (int i = 0; i < lib.entry_count; ++i) {
    std::memset(&lib.directory[i], 0, sizeof lib.directory[i]);
    lib.directory[i].status = kStatusEmpty;
  }
  auto set = [&](int i, const std::string& name) {
    lib.directory[i].status = kStatusActive;
    std::memcpy(lib.directory[i].name, name.data(), kNameBytes);
  };
  set(0, "           ");
  // Names that come before it and share no display form with it.
  set(1, "ZZZ     TXT");
  set(2, std::string("\0AA     TXT", 11));
  set(3, "  Q     TXT");
  set(4, c.stored);
  EXPECT_EQ(find_entry(lib, c.typed), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FirstBytes,
    ::testing::Values(LookupCase{" AB     TXT", "AB.TXT"}, LookupCase{"  AB    TXT", "ab.txt"},
                      LookupCase{"a b     c  ", "AB.C"}, LookupCase{"abc     txt", "ABC.TXT"},
                      LookupCase{"ZZ      TXT", "zz.txt"}),
    testing_support::PrintedCaseName());

// Names given for new members, each against those before it: the first
// earlier one of the same display form, however their bytes differ.
TEST(EarlierSameNames, AreFoundByTheirDisplayForm) {
  auto field = [](const std::string& stored) {
    NameField f{};
    std::memcpy(f.data(), stored.data(), kNameBytes);
    return f;
  };
  const std::vector<NameField> names = {
      field("ZZZ     TXT"), field("AB      TXT"), field("A B     TXT"), field(" AB     TXT"),
      field("ab      txt"), field("ABC     TXT"), field("AB      TX "), field("AB      T X"),
      field(std::string("\0B      TXT", 11)), field(std::string("\0C      DAT", 11))};
  const std::vector<int> earlier = {-1, -1, 1, 1, 1, -1, -1, -1, -1, 8};
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(earlier_same_name(names, i), earlier[i]) << i;
}

}  // namespace
}  // namespace core
