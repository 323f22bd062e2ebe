// The reorganize's hook that writes a member anew: what it writes becomes
// the member under the name it gives, with the old entry's dates, its last
// sector padded and its CRC true (read back by the fixture's own reader);
// what it writes and then leaves to be copied is taken back; a member too
// long is copied as it is; a stop or a failed write leaves the old library
// byte for byte and no file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/members.h"
#include "core/reorganize.h"
#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// What the hook does with each member, by its name as shown.
using Rewriting = std::function<core::Rewrite(const std::string& name, core::MemberWriter&)>;

class Hooks : public core::ReorganizeHooks {
 public:
  explicit Hooks(Rewriting rewriting) : rewriting_(std::move(rewriting)) {}
  bool opened(Look, const core::OpenResult& r, const core::Library&) override {
    return r.opened();
  }
  int slots(const core::Library&) override { return 7; }
  core::Rewrite rewrite(core::Library&, const core::DirectoryEntry& member,
                        core::MemberWriter& out) override {
    return rewriting_(core::display_name(member.name), out);
  }

 private:
  Rewriting rewriting_;
};

core::Rewrite named(const std::string& name) {
  core::Rewrite r;
  r.verdict = core::Rewrite::Verdict::kRewritten;
  core::to_directory_name(name.c_str(), r.name);
  return r;
}

bool put(core::MemberWriter& out, const std::string& bytes) {
  return out.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == 0;
}

class ReorganizeRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureLibrary layout;
    layout.directory_sectors = 2;
    layout.members = {{dir_form("ONE.TXT"), "first member\r\n", 3000, 0x1234, 3010, 0x4321},
                      {dir_form("TWO.BIN"), std::string(300, 'x'), 2000, 0x0101, 0, 0}};
    before_ = build_library(layout);
    write_file(path(), before_);
  }
  std::string path() const { return dir_ / "LIB.LBR"; }
  core::Reorganized pack(platform::FileOps& files, Rewriting rewriting) {
    Hooks hooks(std::move(rewriting));
    FixedClock clock(2024, 3, 5, 10, 20, 30);
    return core::reorganize(files, clock, path(), hooks);
  }

  // The library packed with nothing written anew, at the same moment.
  std::string plainly_packed() {
    std::string now = read_file(path());
    write_file(path(), before_);
    EXPECT_TRUE(pack(posix_, [](const std::string&, core::MemberWriter&) {
                  return core::Rewrite{};
                }).ok());
    std::string plain = read_file(path());
    write_file(path(), now);
    return plain;
  }

  TempDir dir_;
  platform::PosixFileOps posix_{"", platform::NameRule::kExact};
  std::string before_;
};

TEST_F(ReorganizeRewrite, WhatTheHookWritesIsTheMemberUnderItsName) {
  const std::string bytes = std::string(200, 'n') + "\x1a";  // 201 bytes: two sectors
  core::Reorganized r = pack(posix_, [&](const std::string& name, core::MemberWriter& out) {
    if (name != "ONE.TXT") return core::Rewrite{};
    EXPECT_TRUE(put(out, bytes));
    return named("ONE.TZT");
  });
  ASSERT_TRUE(r.ok()) << int(r.status);
  ReadLibrary lib = read_library(read_file(path()));
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  ASSERT_EQ(lib.active.size(), 2u);
  const ReadMember& one = lib.active[0];
  EXPECT_EQ(one.entry.name, dir_form("ONE.TZT"));
  EXPECT_EQ(one.data, bytes);
  EXPECT_TRUE(one.crc_ok);
  EXPECT_EQ(one.entry.length, 2);
  EXPECT_EQ(one.entry.pad_count, 256 - 201);
  EXPECT_EQ(one.stored.substr(201), std::string(55, '\x1a'));
  EXPECT_EQ(one.entry.index, 2);  // after the two directory sectors
  // The old entry's dates and times.
  EXPECT_EQ(one.entry.created_date, 3000);
  EXPECT_EQ(one.entry.created_time, 0x1234);
  EXPECT_EQ(one.entry.changed_date, 3010);
  EXPECT_EQ(one.entry.changed_time, 0x4321);
  const ReadMember& two = lib.active[1];
  EXPECT_EQ(two.entry.name, dir_form("TWO.BIN"));
  EXPECT_EQ(two.data, std::string(300, 'x'));
  EXPECT_TRUE(two.crc_ok);
  EXPECT_EQ(two.entry.index, 4);
  EXPECT_EQ(read_file(path()).size(), (2u + 2 + 3) * 128);
}

// Bytes written in whole sectors take no pad; no bytes, no sector.
TEST_F(ReorganizeRewrite, AMemberOfWholeSectorsOrOfNoneTakesNoPad) {
  core::Reorganized r = pack(posix_, [&](const std::string& name, core::MemberWriter& out) {
    if (name == "ONE.TXT") return named("EMPTY");
    EXPECT_TRUE(put(out, std::string(256, 'w')));
    return named("WHOLE.BIN");
  });
  ASSERT_TRUE(r.ok()) << int(r.status);
  ReadLibrary lib = read_library(read_file(path()));
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("EMPTY"));
  EXPECT_EQ(lib.active[0].entry.length, 0);
  EXPECT_EQ(lib.active[0].data, "");
  EXPECT_EQ(lib.active[1].entry.length, 2);
  EXPECT_EQ(lib.active[1].entry.pad_count, 0);
  EXPECT_EQ(lib.active[1].data, std::string(256, 'w'));
  EXPECT_TRUE(lib.active[0].crc_ok && lib.active[1].crc_ok);
}

// Written, then left to be copied: the member is as it was stored, the
// bytes written gone from the file.
TEST_F(ReorganizeRewrite, BytesWrittenForAMemberCopiedAfterAllAreTakenBack) {
  core::Reorganized r = pack(posix_, [&](const std::string&, core::MemberWriter& out) {
    EXPECT_TRUE(put(out, std::string(1000, 'q')));
    return core::Rewrite{};
  });
  ASSERT_TRUE(r.ok()) << int(r.status);
  EXPECT_EQ(read_file(path()), plainly_packed());
}

// More than a member holds is refused by the writer, and the member copied
// as it is, whatever the hook says.
TEST_F(ReorganizeRewrite, AMemberTooLongForTheFormatIsCopiedAsItIs) {
  bool full = false;
  core::Reorganized r = pack(posix_, [&](const std::string& name, core::MemberWriter& out) {
    if (name != "TWO.BIN") return core::Rewrite{};
    EXPECT_TRUE(put(out, std::string(1000, 'a')));
    std::string rest(core::kMaxMemberBytes - 1000 + 1, 'b');
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()), EFBIG);
    EXPECT_EQ(out.write(reinterpret_cast<const uint8_t*>("c"), 1), EFBIG) << "every write after";
    full = out.full();
    EXPECT_FALSE(out.failed());
    return named("TWO.BZN");
  });
  ASSERT_TRUE(r.ok()) << int(r.status);
  EXPECT_TRUE(full);
  EXPECT_EQ(read_file(path()), plainly_packed());
}

TEST_F(ReorganizeRewrite, AStopLeavesTheOldLibraryAndNoFile) {
  core::Reorganized r = pack(posix_, [&](const std::string& name, core::MemberWriter& out) {
    if (name != "TWO.BIN") return core::Rewrite{};
    put(out, "partly");
    core::Rewrite stop;
    stop.verdict = core::Rewrite::Verdict::kStop;
    return stop;
  });
  EXPECT_EQ(r.status, core::Reorganized::Status::kStopped);
  EXPECT_EQ(read_file(path()), before_);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"LIB.LBR"}));
}

// A write of the hook's that fails fails the reorganize, told with the
// system's reason, whatever the hook then says.
TEST_F(ReorganizeRewrite, AFailedWriteOfTheHooksFailsTheRun) {
  FaultyFileOps faults(posix_);
  int writes_before = 0;
  core::Reorganized r = pack(faults, [&](const std::string& name, core::MemberWriter& out) {
    if (name != "TWO.BIN") return core::Rewrite{};
    writes_before = faults.count(Op::kWrite);
    faults.fail_next(Op::kWrite);
    EXPECT_FALSE(put(out, "not written"));
    EXPECT_TRUE(out.failed());
    return core::Rewrite{};  // copy it: not done, the file failed
  });
  EXPECT_GT(writes_before, 0);
  EXPECT_EQ(r.status, core::Reorganized::Status::kWriteFailed);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(read_file(path()), before_);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"LIB.LBR"}));
}

}  // namespace
