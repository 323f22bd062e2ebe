// The cases of the date rule, one table for every command that dates the
// files it writes (extract, export): a library R.LBR, dated 1991-06-01,
// whose D.TXT is dated 1988-11-06, U.TXT undated and I.TXT dated
// 2074-12-16 (a damaged field: later than its library file), and what the
// undated one's file is dated by each fallback.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace testing_support {

struct DateRuleCase {
  std::string label;
  std::vector<std::string> options;
  std::map<std::string, std::string> env;
  std::string fake_time;  // the run's clock ("" the system's)
  int64_t undated;        // what U.TXT's file (and I.TXT's) is dated
};
inline void PrintTo(const DateRuleCase& c, std::ostream* os) { *os << c.label; }

inline int64_t date_rule_library_date() { return utc_seconds(1991, 6, 1); }

inline std::string date_rule_library() {
  FixtureLibrary layout;
  FixtureMember d{dir_form("D.TXT"), "dated\n"};
  d.changed_date = day_number(1988, 11, 6);
  FixtureMember u{dir_form("U.TXT"), "undated\n"};
  FixtureMember i{dir_form("I.TXT"), "impossible\n"};
  i.changed_date = day_number(2074, 12, 16);
  layout.members = {d, u, i};
  return build_library(layout);
}

// What a run says of R.LBR's dates, once for the library.
inline std::string date_rule_note() {
  return "lbr: R.LBR: 1 member is dated later than the library file itself "
         "(I.TXT 2074-12-16T00:00:00): given the date of an undated one\n";
}

// R.LBR written into `dir` with its date.
inline void write_date_rule_library(const std::string& dir) {
  write_file(dir + "/R.LBR", date_rule_library());
  set_mtime(dir + "/R.LBR", date_rule_library_date());
}

// `program` run in `dir` with `args`, the case's options and R.LBR, under
// the case's clock and environment.
inline RunResult run_date_rule_case(const DateRuleCase& c, const std::string& program,
                                    const std::string& dir, std::vector<std::string> args) {
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("R.LBR");
  RunOptions options{dir, std::nullopt, c.fake_time, c.env};
  if (!c.fake_time.empty()) options.env["NO_FAKE_STAT"] = "1";
  return run(program, args, options);
}

inline std::vector<DateRuleCase> date_rule_cases() {
  const int64_t library = date_rule_library_date();
  return {
      {"the library's date by default", {}, {}, "", library},
      {"library", {"--date-fallback=library"}, {}, "", library},
      {"now", {"--date-fallback=now"}, {}, "2021-03-04 05:06:08",
       utc_seconds(2021, 3, 4, 5, 6, 8)},
      {"SOURCE_DATE_EPOCH", {}, {{"SOURCE_DATE_EPOCH", "1234567890"}}, "", 1234567890},
      {"an option wins over SOURCE_DATE_EPOCH", {"--date-fallback", "library"},
       {{"SOURCE_DATE_EPOCH", "1234567890"}}, "", library},
  };
}

}  // namespace testing_support
