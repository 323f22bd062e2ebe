// Every file operation of the commands that write, made to fail in turn,
// to come up short, to be the last the process does, or to be followed by
// a signal that ends it: after each case the independent reader finds the
// library whole, with every member it held before, byte for byte, and the
// new ones where the run says it got that far; a library made anew is
// there whole or not at all, and so is an extracted file. A run that
// prints an error never ends with status 0.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/signals.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

constexpr int kCrashed = 99;  // FaultyFileOps' status for an abrupt end
constexpr int64_t kOldTime = 1000000000;

std::string bytes_of(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 13 + size_t(seed)) & 0xFF);
  return s;
}

// Sizes that cross the WorkBuffer, fill a sector exactly and hold nothing.
const std::string kOldA = bytes_of(300, 1);
const std::string kB = bytes_of(60000, 2);
const std::string kC;
const std::string kNewA = bytes_of(500, 3);
const std::string kNew = bytes_of(70016, 4);
const std::string kX = bytes_of(128, 5);

// Entry 0's last change: 1 January 2000, 13:45:30.
constexpr uint16_t kChangedDate = 8036;
constexpr uint16_t kChangedTime = 0x6DAF;

std::string old_library() {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.created_date = 8000;
  layout.changed_date = kChangedDate;
  layout.changed_time = kChangedTime;
  layout.members = {{dir_form("A.TXT"), kOldA, 8100, 0x1234},
                    {dir_form("D.TXT"), "deleted", 8100, 0},
                    {dir_form("B.DAT"), kB, 8200, 0x4321},
                    {dir_form("C.TXT"), kC, 0, 0}};
  std::string lib = build_library(layout);
  lib[2 * 32] = char(0xFE);  // D.TXT
  fix_directory_crc(lib);
  return lib;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string library;  // "" when there is none
  bool temporary_left = false;
  int64_t mtime = 0;
  std::map<std::string, std::string> files;  // the folder's, by name
};

// What the folder holds after a run.
void read_folder(const TempDir& dir, Outcome& o) {
  for (const std::string& name : list_dir(dir.path())) {
    if (temporary_file_name(name)) o.temporary_left = true;
    o.files[name] = read_file(dir / name);
  }
}

struct Scenario {
  const char* what;
  std::vector<std::string> args;
  std::optional<std::string> input;
  std::string library_file;  // the library the checks read
  // "" when the outcome is sound, else what is wrong with it
  std::function<std::string(const Outcome&)> check;
  // New files made with no name where the system offers it; else named
  // temporary files.
  bool unnamed = false;
};

// ---------------------------------------------------------------- checks

std::vector<const ReadMember*> named(const ReadLibrary& read, const char* name) {
  std::vector<const ReadMember*> found;
  for (const ReadMember& m : read.active)
    if (m.entry.name == dir_form(name)) found.push_back(&m);
  return found;
}

// "" when the member is there exactly once, with one of these contents
// and a CRC that holds.
std::string holds(const ReadLibrary& read, const char* name,
                  const std::vector<std::string>& contents) {
  std::vector<const ReadMember*> found = named(read, name);
  if (found.size() != 1)
    return std::string(name) + " active " + std::to_string(found.size()) + " times";
  for (const std::string& c : contents)
    if (found[0]->data == c) return found[0]->crc_ok ? "" : std::string(name) + " CRC";
  return std::string(name) + " holds other bytes";
}

std::string whole(const ReadLibrary& read) {
  if (!read.valid) return "the library does not open";
  if (!read.directory_crc_ok) return "the directory CRC fails";
  return "";
}

std::string check_update(const Outcome& o) {
  ReadLibrary read = read_library(o.library);
  std::string wrong = whole(read);
  if (wrong.empty()) wrong = holds(read, "B.DAT", {kB});
  if (wrong.empty()) wrong = holds(read, "C.TXT", {kC});
  if (wrong.empty())
    wrong = holds(read, "A.TXT", o.status == 0 ? std::vector<std::string>{kNewA}
                                               : std::vector<std::string>{kOldA, kNewA});
  bool added = !named(read, "NEW.TXT").empty();
  if (wrong.empty() && (added || o.status == 0)) wrong = holds(read, "NEW.TXT", {kNew});
  if (wrong.empty() && read.active.size() != (added ? 4u : 3u))
    wrong = "members that are none of ours";
  return wrong;
}

// A library made anew by the run: under its name there is nothing, or a
// whole library holding only members of these files; a run that ends well
// stores them all, and no temporary file outlives a run that could take
// it away.
std::string check_new(const Outcome& o, const std::vector<std::pair<const char*, std::string>>& files) {
  if (o.status != kCrashed && o.temporary_left) return "temporary library left";
  if (o.files.count("NEWLIB.LBR") == 0) return o.status == 0 ? "no library made" : "";
  ReadLibrary read = read_library(o.library);
  std::string wrong = whole(read);
  size_t ours = 0;
  for (const auto& f : files) {
    bool added = !named(read, f.first).empty();
    if (wrong.empty() && (added || o.status == 0)) wrong = holds(read, f.first, {f.second});
    ours += added ? 1 : 0;
  }
  if (wrong.empty() && read.active.size() != ours) wrong = "members that are none of ours";
  return wrong;
}

std::string check_create(const Outcome& o) { return check_new(o, {{"X.TXT", kX}}); }

std::string check_create_two(const Outcome& o) {
  return check_new(o, {{"X.TXT", kX}, {"NEW.TXT", kNew}});
}

std::string check_delete(const Outcome& o) {
  ReadLibrary read = read_library(o.library);
  std::string wrong = whole(read);
  if (wrong.empty()) wrong = holds(read, "B.DAT", {kB});
  if (wrong.empty()) wrong = holds(read, "C.TXT", {kC});
  bool kept = !named(read, "A.TXT").empty();
  if (wrong.empty() && kept) wrong = holds(read, "A.TXT", {kOldA});
  if (wrong.empty() && kept && o.status == 0) wrong = "A.TXT not deleted";
  return wrong;
}

int64_t directory_time() {
  return utc_seconds(2000, 1, 1, 13, 45, 30);
}

std::string check_stamp(const Outcome& o) {
  if (o.library != old_library()) return "stamp changed the library's bytes";
  if (o.status == 0 && o.mtime != directory_time()) return "not stamped";
  if (o.mtime != kOldTime && o.mtime != directory_time()) return "a time of its own";
  return "";
}

// The reorganized library: the active members in order, packed, each with
// its stored bytes, CRC, dates and pad count.
std::string check_reorganized(const std::string& bytes) {
  ReadLibrary before = read_library(old_library()), after = read_library(bytes);
  std::string wrong = whole(after);
  if (!wrong.empty()) return wrong;
  if (after.active.size() != before.active.size()) return "members lost";
  uint32_t next = after.head.length;
  for (size_t k = 0; k < after.active.size(); ++k) {
    const ReadMember &o = before.active[k], &n = after.active[k];
    if (n.stored != o.stored || n.entry.crc != o.entry.crc ||
        n.entry.pad_count != o.entry.pad_count ||
        n.entry.created_date != o.entry.created_date ||
        n.entry.created_time != o.entry.created_time || n.entry.name != o.entry.name)
      return "member " + std::to_string(k + 1) + " changed";
    if (n.entry.index != next) return "members not packed";
    next += n.entry.length;
  }
  return bytes.size() == size_t(next) * 128 ? "" : "garbage left";
}

std::string check_reorganize(const Outcome& o) {
  if (o.status != kCrashed && o.temporary_left) return "temporary library left";
  if (o.library == old_library()) return o.status == 0 ? "not reorganized" : "";
  return check_reorganized(o.library);
}

// An extracted file is there whole or not at all, and a file it replaces
// stays as it was until a whole one takes its place; the library is only
// read.
std::string check_extract(const Outcome& o) {
  if (o.library != old_library()) return "the library changed";
  if (o.status != kCrashed && o.temporary_left) return "temporary file left";
  struct Output {
    const char* name;
    std::vector<std::string> allowed;  // "\x01" for none
  };
  const std::string none = "\x01";
  const Output outputs[] = {{"A.TXT", {kNewA, kOldA}}, {"B.DAT", {none, kB}},
                            {"C.TXT", {none, kC}}, {"D.TXT", {none}}};
  for (const Output& out : outputs) {
    auto it = o.files.find(out.name);
    std::string held = it == o.files.end() ? none : it->second;
    bool fits = false;
    for (const std::string& a : out.allowed) fits = fits || held == a;
    if (!fits) return std::string(out.name) + " holds a part";
    if (o.status == 0 && held != out.allowed.back())
      return std::string(out.name) + " not extracted";
  }
  return "";
}

// ---------------------------------------------------------------- runs

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> kScenarios = {
      {"update and add", {"-u", "LIB", "A.TXT", "NEW.TXT"}, std::nullopt,
       "LIB.LBR", check_update},
      {"add to a new library", {"-u", "NEWLIB", "X.TXT"}, std::string("3\n"),
       "NEWLIB.LBR", check_create},
      {"add two to a new library", {"-u", "NEWLIB", "X.TXT", "NEW.TXT"},
       std::string("3\n"), "NEWLIB.LBR", check_create_two},
      {"delete", {"-d", "LIB", "A.TXT"}, std::nullopt, "LIB.LBR", check_delete},
      {"stamp", {"-s", "LIB"}, std::nullopt, "LIB.LBR", check_stamp},
      {"reorganize", {"-r", "LIB"}, std::string("7\n"), "LIB.LBR",
       check_reorganize},
      {"extract all", {"-a", "LIB"}, std::nullopt, "LIB.LBR", check_extract},
      {"extract named", {"-e", "LIB", "A.TXT", "B.DAT", "C.TXT"}, std::nullopt,
       "LIB.LBR", check_extract},
      {"extract all unnamed", {"-a", "LIB"}, std::nullopt, "LIB.LBR", check_extract,
       true},
      {"extract named unnamed", {"-e", "LIB", "A.TXT", "B.DAT", "C.TXT"}, std::nullopt,
       "LIB.LBR", check_extract, true},
  };
  return kScenarios;
}

void prepare(const TempDir& dir) {
  write_file(dir / "LIB.LBR", old_library());
  set_mtime(dir / "LIB.LBR", kOldTime);
  write_file(dir / "A.TXT", kNewA);
  write_file(dir / "NEW.TXT", kNew);
  write_file(dir / "X.TXT", kX);
}

InProcessRun run_scenario(const TempDir& dir, const Scenario& s,
                          platform::FileOps* ops) {
  static FixedClock clock(2024, 3, 5, 10, 20, 30);
  InProcessOptions options;
  options.cwd = dir.path();
  options.input = s.input;
  options.ops = ops;
  options.clock = &clock;
  return run_in_process(s.args, options);
}

// What the run's file operations were, one count for each kind.
FaultyFileOps clean_run(const Scenario& s) {
  TempDir dir;
  prepare(dir);
  FaultyFileOps ops(testing_support::real_files());
  if (s.unnamed) ops.offer_unnamed_files();
  InProcessRun r = run_scenario(dir, s, &ops);
  EXPECT_EQ(r.status, 0) << s.what << ": " << r.out;
  Outcome o{r.status, r.out, read_file(dir / s.library_file), false,
            mtime_of(dir / s.library_file), {}};
  read_folder(dir, o);
  EXPECT_EQ(s.check(o), "") << s.what << " without faults";
  return ops;
}

bool reports_error(const std::string& out) {
  for (const char* text : {"rror", "Cant ", "cant ", "trashed", "not stamped",
                           "questionable", "not in library", "keeps changing"})
    if (out.find(text) != std::string::npos) return true;
  return false;
}

// Runs the scenario in a child process with the faults set by `arrange`.
Outcome run_with(const Scenario& s, const std::function<void(FaultyFileOps&)>& arrange) {
  TempDir dir, console;
  prepare(dir);
  Outcome o;
  o.status = run_forked([&] {
    FaultyFileOps ops(testing_support::real_files());
    if (s.unnamed) ops.offer_unnamed_files();
    arrange(ops);
    InProcessRun r = run_scenario(dir, s, &ops);
    write_file(console / "out", r.out);
    return r.status;
  });
  o.out = read_file(console / "out");
  o.library = read_file(dir / s.library_file);
  read_folder(dir, o);
  o.mtime = mtime_of(dir / s.library_file);
  return o;
}

void expect_sound(const Scenario& s, const Outcome& o, const std::string& fault) {
  EXPECT_EQ(s.check(o), "") << s.what << ", " << fault << ": " << o.out;
  if (o.status != kCrashed && reports_error(o.out)) {
    EXPECT_NE(o.status, 0) << s.what << ", " << fault << ": " << o.out;
  }
}

class Faults : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  const Scenario& scenario() const { return scenarios()[GetParam()]; }
};

TEST_P(Faults, EachOperationFailingLosesNoMember) {
  const Scenario& s = scenario();
  FaultyFileOps counts = clean_run(s);
  for (int k = 0; k < int(Op::kCount); ++k) {
    Op op = Op(k);
    for (int n = 1; n <= counts.count(op); ++n) {
      std::string fault = std::string(op_name(op)) + " " + std::to_string(n);
      expect_sound(s, run_with(s, [&](FaultyFileOps& f) { f.fail_nth(op, n); }),
                   fault + " fails");
    }
  }
}

TEST_P(Faults, EachReadOrWriteComingUpShortLosesNoMember) {
  const Scenario& s = scenario();
  FaultyFileOps counts = clean_run(s);
  for (Op op : {Op::kRead, Op::kWrite}) {
    for (int n = 1; n <= counts.count(op); ++n) {
      std::string fault = std::string(op_name(op)) + " " + std::to_string(n);
      expect_sound(s, run_with(s, [&](FaultyFileOps& f) { f.short_nth(op, n); }),
                   fault + " short");
    }
  }
}

TEST_P(Faults, AnAbruptEndAfterEachOperationLosesNoMember) {
  const Scenario& s = scenario();
  FaultyFileOps counts = clean_run(s);
  for (int k = 1; k <= counts.total(); ++k) {
    Outcome o = run_with(s, [&](FaultyFileOps& f) { f.crash_after(k); });
    expect_sound(s, o, "end after operation " + std::to_string(k));
    if (o.status != kCrashed && k < counts.total()) {
      ADD_FAILURE() << s.what << ": the run did not end after operation " << k;
    }
  }
}

// A signal that ends the run after any one operation: the files the run
// made for itself go with it, and what it was changing is whole.
TEST_P(Faults, ASignalAfterEachOperationLeavesNoTemporaryFile) {
  const Scenario& s = scenario();
  FaultyFileOps counts = clean_run(s);
  for (int k = 1; k <= counts.total(); ++k) {
    Outcome o = run_with(s, [&](FaultyFileOps& f) {
      platform::remove_made_files_on_signals();
      f.signal_after(k, SIGTERM);
    });
    std::string fault = "SIGTERM after operation " + std::to_string(k);
    EXPECT_EQ(o.status, 128 + SIGTERM) << s.what << ", " << fault;
    expect_sound(s, o, fault);
  }
}

// Another run makes the missing library, and adds to it, while this run
// makes its own under a temporary name: the name is taken when this run
// would rename its library into place, and it adds to the other one.
class AnotherRunMakesIt : public FaultyFileOps {
 public:
  AnotherRunMakesIt(const TempDir& dir)
      : FaultyFileOps(testing_support::real_files()), dir_(dir) {}
  platform::Error create_new(const std::string& name, uint32_t mode,
                             platform::Handle& out) override {
    make_it();
    return FaultyFileOps::create_new(name, mode, out);
  }

 private:
  void make_it() {
    if (done_) return;
    done_ = true;
    FixtureLibrary other;
    other.members = {{dir_form("OTHER.TXT"), kOldA}};
    write_file(dir_ / "NEWLIB.LBR", build_library(other));
  }
  const TempDir& dir_;
  bool done_ = false;
};

TEST(AddInterleaved, ALibraryMadeByAnotherRunMeanwhileIsAddedToNotEmptied) {
  TempDir dir;
  prepare(dir);
  AnotherRunMakesIt ops(dir);
  Scenario s = scenarios()[1];
  InProcessRun r = run_scenario(dir, s, &ops);
  EXPECT_EQ(r.out, "Number of slots (3 - 255, 0 to abort): Adding new file X.TXT\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary read = read_library(read_file(dir / "NEWLIB.LBR"));
  EXPECT_EQ(whole(read), "");
  EXPECT_EQ(holds(read, "OTHER.TXT", {kOldA}), "");
  EXPECT_EQ(holds(read, "X.TXT", {kX}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Faults, ::testing::Range(size_t(0), scenarios().size()),
    [](const ::testing::TestParamInfo<size_t>& info) {
      std::string name;
      for (const char* p = scenarios()[info.param].what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
