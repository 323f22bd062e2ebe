// Runs started at once: adds on one library, a reorganize among them, adds
// that all find the library missing, and reorganizes of different
// libraries in one folder. Whatever the order the system lets them
// run in, no member is lost and every CRC holds; the members are checked
// with the independent reader and in the listing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

constexpr int kAdds = 20;

std::string content(int i) {
  // sizes from 0 to past the WorkBuffer, so some adds write in many pieces
  size_t size = i == 0 ? 0 : size_t(i) * 3001 + size_t(i % 3) * 127;
  std::string s(size, '\0');
  for (size_t k = 0; k < size; ++k) s[k] = char((k * 31 + size_t(i) * 7) & 0xFF);
  return s;
}

std::string file_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%02d.TXT", i);
  return name;
}

std::string padded(const std::string& data) {
  return data + std::string((128 - data.size() % 128) % 128, '\x1A');
}

// Holds every thread until all are ready, then lets them go together.
class StartLine {
 public:
  explicit StartLine(int runners) : waiting_(runners) {}
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) cv_.notify_all();
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

struct Job {
  std::vector<std::string> args;
  std::optional<std::string> input;
  RunResult result;
};

void run_together(const TempDir& dir, std::vector<Job>& jobs) {
  StartLine start(int(jobs.size()));
  std::vector<std::thread> threads;
  for (Job& job : jobs)
    threads.emplace_back([&dir, &job, &start] {
      RunOptions options;
      options.cwd = dir.path();
      options.input = job.input;
      start.wait();
      job.result = run(pamu_path(), job.args, options);
    });
  for (std::thread& t : threads) t.join();
}

std::vector<Job> adds_of(int first, int count) {
  std::vector<Job> jobs;
  for (int i = first; i < first + count; ++i)
    jobs.push_back({{"-u", "LIB", file_name(i)}, std::nullopt, {}});
  return jobs;
}

void write_inputs(const TempDir& dir, int first, int count) {
  for (int i = first; i < first + count; ++i)
    write_file(dir / file_name(i), content(i));
}

// Every member expected is in the library exactly once, with its bytes
// and a CRC that holds; no other member is there.
void expect_members(const std::string& library, const std::vector<int>& files) {
  ReadLibrary read = read_library(library);
  ASSERT_TRUE(read.valid);
  std::map<std::string, int> seen;
  for (const ReadMember& m : read.active) ++seen[m.entry.name];
  for (int i : files) {
    std::string name = dir_form(file_name(i));
    EXPECT_EQ(seen[name], 1) << file_name(i);
    for (const ReadMember& m : read.active) {
      if (m.entry.name != name) continue;
      EXPECT_EQ(m.data, content(i)) << file_name(i);
      EXPECT_TRUE(m.crc_ok) << file_name(i);
      EXPECT_EQ(m.entry.crc, xmodem_crc(padded(content(i)))) << file_name(i);
    }
  }
  EXPECT_EQ(read.active.size(), files.size());
}

// The listing shows each file once with its size and its CRC, read from
// the file's bytes here.
void expect_listed(const std::string& listing, const std::vector<int>& files) {
  std::map<std::string, std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    lines[name] += line;
  }
  for (int i : files) {
    std::istringstream words(lines[file_name(i)]);
    std::string name, index, crc;
    uint64_t bytes = 0;
    words >> name >> bytes >> index >> crc;
    EXPECT_EQ(name, file_name(i));
    EXPECT_EQ(bytes, content(i).size()) << file_name(i);
    char want[8];
    std::snprintf(want, sizeof want, "%04x", xmodem_crc(padded(content(i))));
    EXPECT_EQ(crc, want) << file_name(i);
  }
}

std::vector<int> range(int first, int count) {
  std::vector<int> v;
  for (int i = first; i < first + count; ++i) v.push_back(i);
  return v;
}

TEST(Concurrency, TwentyAddsAtOnceKeepEveryMember) {
  TempDir dir;
  FixtureLibrary empty;
  empty.directory_sectors = 8;  // 31 member entries
  write_file(dir / "LIB.LBR", build_library(empty));
  write_inputs(dir, 1, kAdds);
  std::vector<Job> jobs = adds_of(1, kAdds);
  run_together(dir, jobs);
  for (const Job& job : jobs) {
    EXPECT_EQ(job.result.out, "Adding new file " + job.args[2] + "\n");
    EXPECT_EQ(job.result.status, 0) << job.args[2];
  }
  expect_members(read_file(dir / "LIB.LBR"), range(1, kAdds));
  RunOptions options;
  options.cwd = dir.path();
  RunResult list = run(pamu_path(), {"-l", "LIB"}, options);
  EXPECT_EQ(list.status, 0);
  expect_listed(list.out, range(1, kAdds));
  EXPECT_NE(list.out.find("   21 active entries;"), std::string::npos) << list.out;
}

// The reorganize copies what the library holds when it gets the library;
// adds that wait for it go on into the new library.
TEST(Concurrency, AReorganizeAmongAddsLosesNone) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    FixtureLibrary start;
    start.directory_sectors = 8;
    for (int i = 21; i < 24; ++i)
      start.members.push_back({dir_form(file_name(i)), content(i)});
    std::string first = build_library(start);
    first[32] = char(0xFE);  // F21.TXT deleted: the reorganize drops it
    fix_directory_crc(first);
    write_file(dir / "LIB.LBR", first);
    write_inputs(dir, 1, kAdds);
    std::vector<Job> jobs = adds_of(1, kAdds);
    jobs.insert(jobs.begin() + round * 5,
                Job{{"-r", "LIB"}, std::string("255\n"), {}});
    run_together(dir, jobs);
    for (const Job& job : jobs) EXPECT_EQ(job.result.status, 0) << job.args[0];
    std::vector<int> files = range(1, kAdds);
    files.push_back(22);
    files.push_back(23);
    expect_members(read_file(dir / "LIB.LBR"), files);
    EXPECT_EQ(list_dir(dir.path()).size(), size_t(kAdds) + 1)
        << "no temporary library is left";
  }
}

// Every add finds the library missing, or an empty file in its place, and
// asks for the slots; the first to put its new library in place makes it,
// the others add to it.
TEST(Concurrency, AddsThatAllFindTheLibraryMissingKeepEveryMember) {
  for (int round = 0; round < 6; ++round) {
    bool empty_file = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (empty_file ? ", an empty file" : ""));
    TempDir dir;
    if (empty_file) write_file(dir / "LIB.LBR", "");
    write_inputs(dir, 1, 10);
    std::vector<Job> jobs = adds_of(1, 10);
    for (Job& job : jobs) job.input = "12\n";
    run_together(dir, jobs);
    for (const Job& job : jobs) {
      EXPECT_EQ(job.result.status, 0) << job.args[2];
      const std::string added = "Adding new file " + job.args[2] + "\n";
      EXPECT_TRUE(job.result.out == added ||
                  job.result.out == "Number of slots (3 - 255, 0 to abort): " + added)
          << job.result.out;
    }
    expect_members(read_file(dir / "LIB.LBR"), range(1, 10));
    EXPECT_EQ(list_dir(dir.path()).size(), 11u) << "no temporary library is left";
  }
}

// Two reorganizes of two libraries in one folder, at the same moment: each
// builds its new library under a temporary name of its own, and both end
// reorganized.
TEST(Concurrency, TwoReorganizesInOneFolderLoseNothing) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    FixtureLibrary a, b;
    for (int i = 1; i < 4; ++i) a.members.push_back({dir_form(file_name(i)), content(i)});
    for (int i = 4; i < 7; ++i) b.members.push_back({dir_form(file_name(i)), content(i)});
    write_file(dir / "A.LBR", build_library(a));
    write_file(dir / "B.LBR", build_library(b));
    std::vector<Job> jobs = {{{"-r", "A"}, std::string("7\n"), {}},
                             {{"-r", "B"}, std::string("7\n"), {}}};
    run_together(dir, jobs);
    for (const Job& job : jobs) EXPECT_EQ(job.result.status, 0) << job.result.out;
    expect_members(read_file(dir / "A.LBR"), range(1, 3));
    expect_members(read_file(dir / "B.LBR"), range(4, 3));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.LBR", "B.LBR"}));
  }
}

// Library k of eight: members F(4k+1) to F(4k+4), the second deleted, so
// that the reorganize has something to leave out.
std::string library_number(int k) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  for (int i = 4 * k + 1; i <= 4 * k + 4; ++i)
    layout.members.push_back({dir_form(file_name(i)), content(i)});
  std::string bytes = build_library(layout);
  bytes[2 * 32] = char(0xFE);
  fix_directory_crc(bytes);
  return bytes;
}

// The reorganized library k: its three active members, in order, packed
// right behind a one-sector directory, each with its bytes and CRC.
void expect_reorganized(const std::string& bytes, int k) {
  std::vector<int> kept = {4 * k + 1, 4 * k + 3, 4 * k + 4};
  expect_members(bytes, kept);
  ReadLibrary read = read_library(bytes);
  ASSERT_TRUE(read.valid);
  EXPECT_TRUE(read.directory_crc_ok);
  ASSERT_EQ(read.head.length, 1);
  ASSERT_EQ(read.active.size(), kept.size());
  uint32_t sector = 1;
  for (size_t m = 0; m < kept.size(); ++m) {
    const ReadMember& member = read.active[m];
    EXPECT_EQ(member.slot, int(m + 1));
    EXPECT_EQ(member.entry.name, dir_form(file_name(kept[m])));
    EXPECT_EQ(member.entry.index, sector) << file_name(kept[m]);
    EXPECT_EQ(member.stored, padded(content(kept[m])));
    sector += member.entry.length;
  }
  EXPECT_EQ(bytes.size(), size_t(sector) * 128);
}

// Eight reorganizes of eight libraries in one folder, started together,
// twenty times over: every library ends reorganized, holding its own
// members and no other, and no temporary file is left.
TEST(Concurrency, EightReorganizesInOneFolderTwentyTimesOver) {
  constexpr int kLibraries = 8;
  constexpr int kRounds = 20;
  std::vector<std::string> names;
  for (int k = 0; k < kLibraries; ++k) names.push_back("L" + std::to_string(k) + ".LBR");
  TempDir dir;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int k = 0; k < kLibraries; ++k) write_file(dir / names[k], library_number(k));
    std::vector<Job> jobs;
    for (int k = 0; k < kLibraries; ++k)
      jobs.push_back({{"-r", names[k]}, std::string("3\n"), {}});
    run_together(dir, jobs);
    for (int k = 0; k < kLibraries; ++k) {
      SCOPED_TRACE(names[k]);
      const int first = 4 * k + 1;
      EXPECT_EQ(jobs[k].result.out,
                "Old library has 8 slots, 3 free.\n"
                "Number of slots (3 - 255, 0 to abort): Copying " +
                    file_name(first) + "\nCopying " + file_name(first + 2) +
                    "\nCopying " + file_name(first + 3) + "\n");
      EXPECT_EQ(jobs[k].result.status, 0);
      expect_reorganized(read_file(dir / names[k]), k);
    }
    ASSERT_EQ(list_dir(dir.path()), names) << "a library lost, or a file left";
  }
}

}  // namespace
