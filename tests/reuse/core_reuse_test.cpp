// A program of its own that uses the library core the way another front end
// would: only the core's public headers, its own file operations and clock,
// no console and nothing of pamu's or pemi's command line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/library.h"
#include "core/writeback.h"
#include "core/members.h"
#include "core/names.h"
#include "core/new_library.h"
#include "core/reorganize.h"
#include "core/work_buffer.h"
#include "platform/posix_file_ops.h"

namespace {

// Gives "" both for an empty file and for one that cannot be opened, since a failed stream yields
// no bytes. The check before the commit below relies on the second case.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int open_descriptors() {
  int n = 0;
  // The count takes in "." and ".." and the descriptor opendir itself holds, so the number alone
  // means little. It is the difference between two calls that tells of a leaked descriptor.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

class MemorySink : public bytes::Sink {
 public:
  platform::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

class MemorySource : public bytes::Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  platform::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    // At the end the difference is 0, so `got` comes back as 0. at_ moves on by no more than what
    // is left, which keeps the unsigned subtraction from wrapping.
    got = std::min(max, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, got);
    at_ += got;
    return 0;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// A fixed clock: the dates the core stamps are the caller's to choose.
class FixedClock : public platform::Clock {
 public:
  void now(platform::DateRecord& date, platform::TimeRecord& time) override {
    // The last number has to agree with the first three: in a common year 334 days lie before
    // December, and 334 + 22 = 356.
    date = {22, 12, 2026, 356};
    time = {9, 30, 0};
  }
};

class CoreReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/core-reuse-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so the pattern is a writable array and dir_
    // is taken from it afterwards. A fatal failure here keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(core::size_work_buffer(buffer_));
  }
  void TearDown() override {
    // rmdir removes an empty directory only, so a test that makes a file under another name must
    // add it to this list. Unlinking a name the test did not make just fails, and that result is
    // ignored.
    for (const char* name : {"NEW.LBR", "TEXT.LBR"}) ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  // Names in directory order, deleted and unused slots left out. The loop starts at 1 because
  // entry 0 is the directory's own.
  std::vector<std::string> live_names(core::Library& lib) {
    std::vector<std::string> names;
    for (int i = 1; i < lib.entry_count; ++i)
      if (lib.directory[i].status == core::kStatusActive)
        names.push_back(core::safe_file_name(lib.directory[i].name));
    return names;
  }
  std::string member(core::Library& lib, const char* name) {
    // The checks here are EXPECTs because ASSERT cannot be used in a function that returns a
    // value. Hence the explicit return, which keeps a missing name from indexing the directory
    // with a bad number.
    int i = core::find_entry(lib, name);
    EXPECT_GT(i, 0) << name;
    if (i <= 0) return "";
    MemorySink sink;
    core::MemberRead r = core::read_member(lib, lib.directory[i], buffer_, sink);
    EXPECT_TRUE(r.ok()) << name;
    // The checksum made while reading is held against the one the directory stores, so each caller
    // also checks the entry and not just the bytes.
    EXPECT_EQ(r.crc, lib.directory[i].crc) << name;
    return sink.bytes;
  }
  // Adds `data` under `name`, handing append_member whatever find_entry says of that name. The
  // ASSERT leaves this helper alone, not the calling test, which goes on to its next line.
  void append(core::Library& lib, const char* name, const std::string& data) {
    uint8_t field[core::kDirectoryNameBytes];
    core::to_directory_name(name, field);
    MemorySource source(data);
    core::MemberDates dates{2500, 0x4800, 2500, 0x4800};
    core::Appended a = core::append_member(lib, buffer_, source, field, data.size(),
                                         dates, core::find_entry(lib, name));
    ASSERT_TRUE(a.ok()) << name;
  }

  platform::PosixFileOps files_;
  FixedClock clock_;
  core::WorkBuffer buffer_;
  std::string dir_;
};

TEST_F(CoreReuse, ReadsARealLibraryMemberByteForByte) {
  const std::string path = std::string(CORPUS_DIR) + "/GOTOLINE.LBR";
  const std::string file = slurp(path);
  // 1024 bytes are eight sectors of 128. A missing file reads as "" and stops the test here,
  // before the offsets below are used.
  ASSERT_EQ(file.size(), 1024u) << "the corpus library " << path << " is missing";
  core::Library lib(files_, clock_);
  ASSERT_TRUE(core::open_library(lib, path, core::Access::kReadOnly).opened());
  EXPECT_FALSE(lib.directory_crc_mismatch);
  EXPECT_EQ(live_names(lib),
            (std::vector<std::string>{"GOTOLINE.DZC", "GOTOLINE.FOR", "GOTOLINE.MAT"}));
  // GOTOLINE.FOR: sectors 5 and 6 of the file.
  EXPECT_EQ(member(lib, "GOTOLINE.FOR"), file.substr(5 * 128, 256));
  // Opened for reading: closed as it is, nothing written back.
  EXPECT_EQ(lib.file.close(), 0);
  EXPECT_EQ(slurp(path), file);
}

TEST_F(CoreReuse, MakesChangesAndPacksALibraryWithoutAConsole) {
  const std::string name = at("NEW.LBR");
  {
    // The block ends the NewLibrary's life before the next one opens the finished file by its
    // name.
    core::NewLibrary made(files_, clock_);
    ASSERT_TRUE(made.make(name, 8).ok());
    core::Library& lib = made.library();
    // A directory sector holds four entries: 8 slots and the directory's own make 9, rounded up to
    // 12.
    EXPECT_EQ(lib.entry_count, 12) << "8 slots and the directory's own, in whole sectors";
    append(lib, "ONE.TXT", "first member\n");
    append(lib, "TWO.BIN", std::string(300, '\x02'));
    EXPECT_EQ(slurp(name), "") << "no library under its name before the commit";
    ASSERT_TRUE(made.commit().ok());
  }
  {
    core::Library lib(files_, clock_);
    ASSERT_TRUE(core::open_library(lib, name, core::Access::kReadWrite).opened());
    append(lib, "THREE.DOC", "third\r\n\x1a");
    // TWO.BIN's 300 bytes fill three sectors. Reorganizing has to leave them out for the final
    // size of four sectors to come true.
    core::delete_entry(lib, "TWO.BIN");
    ASSERT_EQ(core::write_back_directory(lib), 0);
    ASSERT_EQ(core::write_back_and_close(lib), 0);
  }
  {
    // A front end of its own: it tells nothing and asks for four slots.
    struct FourSlots : core::ReorganizeHooks {
      bool opened(Look, const core::OpenResult& r, const core::Library&) override {
        return r.opened();
      }
      int slots(const core::Library&) override { return 4; }
      void copying(const core::DirectoryEntry& e) override {
        // Records the order in which members are copied, which the test expects to be directory
        // order without the deleted member.
        copied.push_back(core::shown_name(e.name));
      }
      std::vector<std::string> copied;
    } hooks;
    core::Reorganized r = core::reorganize(files_, clock_, name, hooks);
    ASSERT_TRUE(r.ok()) << int(r.status);
    EXPECT_EQ(hooks.copied, (std::vector<std::string>{"ONE.TXT", "THREE.DOC"}));
  }
  core::Library lib(files_, clock_);
  ASSERT_TRUE(core::open_library(lib, name, core::Access::kReadOnly).opened());
  EXPECT_FALSE(lib.directory_crc_mismatch);
  EXPECT_EQ(lib.entry_count, 8) << "4 slots and the directory's own, in whole sectors";
  EXPECT_EQ(live_names(lib), (std::vector<std::string>{"ONE.TXT", "THREE.DOC"}));
  EXPECT_EQ(member(lib, "ONE.TXT"), "first member\n");
  EXPECT_EQ(member(lib, "THREE.DOC"), "third\r\n\x1a");
  EXPECT_EQ(core::count_entries(lib).deleted, 0u);
  EXPECT_EQ(lib.file.close(), 0);
  // Packed: two directory sectors, then one sector for each member.
  EXPECT_EQ(slurp(name).size(), 4u * 128);
}

TEST_F(CoreReuse, AFileThatIsNotALibraryIsLeftClosed) {
  const std::string name = at("TEXT.LBR");
  // The stream is a temporary, closed at the end of this statement. The text is therefore on disk,
  // and its descriptor gone, before the descriptors are counted.
  std::ofstream(name, std::ios::binary) << std::string(200, 'x');
  const int before = open_descriptors();
  core::Library lib(files_, clock_);
  core::OpenResult r = core::open_library(lib, name, core::Access::kReadWrite);
  EXPECT_TRUE(r.refused());
  EXPECT_FALSE(lib.file.is_open());
  EXPECT_EQ(open_descriptors(), before) << "a descriptor stayed open";
  // No lock stays behind: another may take the exclusive lock at once.
  int fd = ::open(name.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file, not to the process, so a lock left on another descriptor
  // of this same process would conflict. LOCK_NB turns that into a failure instead of a hang.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  EXPECT_EQ(files_.remove(name), 0);
  EXPECT_EQ(::access(name.c_str(), F_OK), -1);
  core::Library again(files_, clock_);
  // An absent file has a status of its own, apart from the refusal that a file of the wrong kind
  // gets above.
  EXPECT_EQ(core::open_library(again, name, core::Access::kReadOnly).status,
            core::OpenStatus::kMissing);
}

}  // namespace
