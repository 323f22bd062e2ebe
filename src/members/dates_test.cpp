// The date rule: a member's own date when it can be believed, else the
// fallback the run chose; SOURCE_DATE_EPOCH as the fallback unless one
// was asked for; an own date later than the library file is no date.
#include "members/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/in_process.h"

namespace members {
namespace {

using namespace testing_support;

LocalTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  LocalTime t;
  t.date.year = int16_t(year);
  t.date.month = int16_t(month);
  t.date.day = int16_t(day);
  t.time.hour = int16_t(hour);
  t.time.minute = int16_t(minute);
  t.time.second = int16_t(second);
  return t;
}

// Seconds since 1970 of a local time, TZ=UTC in these tests.
int64_t seconds(const std::optional<LocalTime>& t) {
  return utc_seconds(t->date.year, t->date.month, t->date.day, t->time.hour, t->time.minute,
                     t->time.second);
}

struct Case {
  std::string label;
  std::string option;                // --date-fallback ("" none)
  std::optional<std::string> epoch;  // SOURCE_DATE_EPOCH
  std::optional<LocalTime> own;      // the member's own date
  std::optional<int64_t> expected;   // the file's date, seconds; none: no date
  size_t later = 0;                  // own dates passed over
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// The library file dated 1991-06-01 12:00, the run at 2020-01-02 03:04:06.
const int64_t kLibrary = utc_seconds(1991, 6, 1, 12, 0, 0);
const int64_t kNow = utc_seconds(2020, 1, 2, 3, 4, 6);
const int64_t kEpoch = 1234567890;  // 2009-02-13 23:31:30 UTC

class DateRuleTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    write_file(dir_ / "L.LBR", "library");
    set_mtime(dir_ / "L.LBR", kLibrary);
  }
  TempDir dir_;
  platform::PosixFileOps files_{"", platform::NameRule::kExact};
};

TEST_P(DateRuleTest, GivesTheOwnDateOrTheFallback) {
  const Case& c = GetParam();
  members::DateRule rule;
  std::string why;
  ASSERT_TRUE(date_rule_of(c.option, c.epoch, rule, why)) << why;
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(files_.open(dir_ / "L.LBR", platform::OpenMode::kRead, h), 0);
  platform::File file(files_, h);
  FixedClock clock(2020, 1, 2, 3, 4, 6);
  Dates dates(rule, files_, h, clock);
  ASSERT_TRUE(dates.library_date().has_value());
  EXPECT_EQ(seconds(dates.library_date()), kLibrary);
  std::optional<LocalTime> got = dates.date_for(c.own, "M.TXT");
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_EQ(seconds(got), *c.expected);
  }
  EXPECT_EQ(dates.later_than_file(), c.later);
  if (c.later != 0) {
    EXPECT_EQ(dates.first_later(), "M.TXT");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateRuleTest,
    ::testing::Values(
        Case{"dated", "", std::nullopt, at(1988, 11, 6, 13, 45, 10),
             utc_seconds(1988, 11, 6, 13, 45, 10)},
        Case{"dated with a fallback asked for", "now", std::nullopt, at(1988, 11, 6),
             utc_seconds(1988, 11, 6)},
        Case{"undated takes the library's date", "", std::nullopt, std::nullopt, kLibrary},
        Case{"undated, library asked for", "library", std::nullopt, std::nullopt, kLibrary},
        Case{"undated, now", "now", std::nullopt, std::nullopt, kNow},
        Case{"undated, none", "none", std::nullopt, std::nullopt, std::nullopt},
        Case{"SOURCE_DATE_EPOCH is the fallback", "", std::to_string(kEpoch), std::nullopt,
             kEpoch},
        Case{"SOURCE_DATE_EPOCH leaves an own date", "", std::to_string(kEpoch),
             at(1985, 7, 4, 12), utc_seconds(1985, 7, 4, 12)},
        Case{"an option wins over SOURCE_DATE_EPOCH", "library", std::to_string(kEpoch),
             std::nullopt, kLibrary},
        Case{"an impossible date is none", "", std::nullopt, at(2074, 12, 16), kLibrary, 1},
        Case{"an impossible date takes SOURCE_DATE_EPOCH", "", std::to_string(kEpoch),
             at(2074, 12, 16), kEpoch, 1},
        Case{"an impossible date with none", "none", std::nullopt, at(2103, 1, 1),
             std::nullopt, 1},
        // Later than the file by less than a day is a library made in a
        // zone ahead of this one.
        Case{"a day later is a time zone", "", std::nullopt, at(1991, 6, 2, 11),
             utc_seconds(1991, 6, 2, 11)},
        Case{"two days later is not", "", std::nullopt, at(1991, 6, 3, 12), kLibrary, 1}),
    PrintedCaseName());

TEST(DateRuleOf, RefusesWhatIsNoRule) {
  members::DateRule rule;
  std::string why;
  EXPECT_FALSE(date_rule_of("yesterday", std::nullopt, rule, why));
  EXPECT_EQ(why, "--date-fallback takes library, now or none, not 'yesterday'");
  for (const char* bad : {"", "12ab", "-5", "1.5", "99999999999999999999999"}) {
    why.clear();
    EXPECT_FALSE(date_rule_of("", std::string(bad), rule, why)) << bad;
    EXPECT_EQ(why, std::string("SOURCE_DATE_EPOCH is not a whole number of seconds: '") + bad +
                       "'");
  }
  // An option given does not look at the variable at all.
  EXPECT_TRUE(date_rule_of("none", std::string("bad"), rule, why));
  EXPECT_EQ(rule.fallback, Fallback::kNone);
}

// Many own dates later than the file: counted, the first one kept.
TEST(Dates, CountEveryImpossibleDateAndKeepTheFirst) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  TempDir dir;
  write_file(dir / "L.LBR", "library");
  set_mtime(dir / "L.LBR", kLibrary);
  platform::PosixFileOps files("", platform::NameRule::kExact);
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(files.open(dir / "L.LBR", platform::OpenMode::kRead, h), 0);
  platform::File file(files, h);
  FixedClock clock(2020, 1, 2, 3, 4, 6);
  Dates dates(members::DateRule(), files, h, clock);
  dates.date_for(at(2028, 1, 1), "FIRST.TXT");
  dates.date_for(at(1980, 1, 1), "FINE.TXT");
  dates.date_for(at(2103, 5, 5), "LAST.TXT");
  EXPECT_EQ(dates.later_than_file(), 2u);
  EXPECT_EQ(dates.first_later(), "FIRST.TXT");
  EXPECT_EQ(dates.first_later_date().date.year, 2028);
}

}  // namespace
}  // namespace members
