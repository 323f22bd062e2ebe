// lbr pack -z and lbr add -z killed (SIGKILL, at once, no handler runs)
// after each single file operation of a run: the library's name holds the
// whole old library or the whole new one, and lbr test finds it sound. And
// a failed write while the compressed members are made leaves the library
// byte for byte.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

std::string words(size_t bytes, uint32_t seed) {
  static const char* const kWords[] = {"the ", "library ", "member ", "CP/M ", "sector ",
                                       "\r\n", "crunched "};
  std::string out;
  uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 7];
  }
  out.resize(bytes);
  return out;
}

std::string decoded(const std::string& stream) {
  class Collect : public bytes::Sink {
   public:
    bytes::Error write(const uint8_t* data, size_t length) override {
      bytes.append(reinterpret_cast<const char*>(data), length);
      return 0;
    }
    std::string bytes;
  } out;
  bytes::MemorySource in(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  decode::Result r = decode::decode(in, stream.size(), out);
  EXPECT_EQ(r.outcome, decode::Outcome::kGood) << r.detail;
  return out.bytes;
}

// A member as the run must leave it: its name and its bytes once expanded.
struct Held {
  std::string name;
  std::string bytes;
  bool operator==(const Held& o) const { return name == o.name && bytes == o.bytes; }
};

class CompressFaults : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir_ / name; }
  InProcessRun run_lbr(platform::FileOps& files, const std::vector<std::string>& args) {
    return run_lbr_in_process(files, FixedClock(2024, 3, 5, 10, 20, 30), args);
  }
  // What the library holds, its compressed members expanded; its members
  // all whole.
  std::vector<Held> held(const std::string& bytes) {
    ReadLibrary lib = read_library(bytes);
    EXPECT_TRUE(lib.valid && lib.directory_crc_ok);
    std::vector<Held> out;
    for (const ReadMember& m : lib.active) {
      EXPECT_TRUE(m.crc_ok) << m.entry.name;
      bool compressed = decode::detect(reinterpret_cast<const uint8_t*>(m.data.data()),
                                       m.data.size()) != decode::Method::kNone;
      out.push_back({m.entry.name, compressed ? decoded(m.data) : m.data});
    }
    return out;
  }
  // lbr test, the built program, finds the library sound.
  void expect_tested_sound() {
    RunOptions options;
    options.cwd = dir_.path();
    RunResult t = run(LBR_PATH, {"test", "LIB.LBR"}, options);
    EXPECT_EQ(t.status, 0) << t.out << t.err;
  }
  // Every file operation of a clean run, then the run killed after each:
  // the library holds the old members or the new ones, never a mixture.
  void kill_after_each(const std::string& before, const std::vector<std::string>& args,
                       const std::vector<Held>& old_members,
                       const std::vector<Held>& new_members) {
    write_file(at("LIB.LBR"), before);
    FaultyFileOps counter(posix_);
    InProcessRun clean = run_lbr(counter, args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_TRUE(read_file(at("LIB.LBR")) != before);
    EXPECT_TRUE(held(read_file(at("LIB.LBR"))) == new_members);
    const int total = counter.total();
    ASSERT_GT(total, 10);
    int old_ones = 0, new_ones = 0;
    for (int k = 1; k < total; ++k) {
      SCOPED_TRACE("killed after operation " + std::to_string(k) + " of " +
                   std::to_string(total));
      write_file(at("LIB.LBR"), before);
      int status = run_forked([&] {
        FaultyFileOps killed(posix_);
        killed.signal_after(k, SIGKILL);
        return run_lbr(killed, args).status;
      });
      EXPECT_EQ(status, 128 + SIGKILL);
      // An add into the library itself may leave bytes appended past its
      // last member that its old directory does not cover.
      std::vector<Held> now = held(read_file(at("LIB.LBR")));
      if (now == old_members)
        ++old_ones;
      else if (now == new_members)
        ++new_ones;
      else
        ADD_FAILURE() << "neither the old library nor the new one";
      expect_tested_sound();
    }
    EXPECT_GT(old_ones, 0);
    EXPECT_GT(new_ones, 0) << "the last operations come after the directory is in place";
  }

  TempDir dir_;
  platform::PosixFileOps posix_{"", platform::NameRule::kExact};
};

TEST_F(CompressFaults, APackZKilledAnywhereLeavesTheOldLibraryOrTheNew) {
  const std::string doc = words(30000, 1), bin = std::string(700, '\x01') + words(200, 2);
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("FOO.DOC"), doc, 3000, 1, 0, 0},
                    {dir_form("GONE.TXT"), words(5000, 3), 3000, 1, 0, 0},
                    {dir_form("SHORT.TXT"), "short", 3000, 1, 0, 0},
                    {dir_form("RUNS.BIN"), bin, 3000, 1, 0, 0}};
  std::string before = build_library(layout);
  before[2 * 32] = char(0xFE);  // GONE.TXT deleted
  fix_directory_crc(before);
  kill_after_each(before, {"pack", "-z", "crunch", at("LIB.LBR")},
                  {{dir_form("FOO.DOC"), doc},
                   {dir_form("SHORT.TXT"), "short"},
                   {dir_form("RUNS.BIN"), bin}},
                  {{dir_form("FOO.DZC"), doc},
                   {dir_form("SHORT.TXT"), "short"},
                   {dir_form("RUNS.BZN"), bin}});
}

TEST_F(CompressFaults, AnAddZKilledAnywhereLeavesTheOldLibraryOrTheNew) {
  const std::string doc = words(30000, 4), txt = words(9000, 5);
  write_file(at("NEW.DOC"), doc);
  write_file(at("NOTES.TXT"), txt);
  FixtureLibrary layout;
  layout.members = {{dir_form("OLD.TXT"), "old one", 1, 2, 0, 0}};
  kill_after_each(build_library(layout),
                  {"add", "-z", "squeeze", at("LIB.LBR"), at("NEW.DOC"), at("NOTES.TXT")},
                  {{dir_form("OLD.TXT"), "old one"}},
                  {{dir_form("OLD.TXT"), "old one"},
                   {dir_form("NEW.DQC"), doc},
                   {dir_form("NOTES.TQT"), txt}});
}

// The compressed members are written before the library is touched: a
// write that fails there leaves it byte for byte, told once.
TEST_F(CompressFaults, AFailedWriteOfTheCompressedMembersAddsNothing) {
  write_file(at("NEW.DOC"), words(30000, 4));
  FixtureLibrary layout;
  layout.members = {{dir_form("OLD.TXT"), "old one", 1, 2, 0, 0}};
  const std::string before = build_library(layout);
  write_file(at("LIB.LBR"), before);
  FaultyFileOps faults(posix_);
  faults.fail_nth(Op::kWrite, 1, ENOSPC);
  InProcessRun r = run_lbr(faults, {"add", "-z", "crlzh", at("LIB.LBR"), at("NEW.DOC")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lbr: " + at("LIB.LBR") +
                       ": cannot write the compressed members beside it: No space left on "
                       "device; nothing added\n");
  EXPECT_TRUE(read_file(at("LIB.LBR")) == before);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"LIB.LBR", "NEW.DOC"}));
}

}  // namespace
