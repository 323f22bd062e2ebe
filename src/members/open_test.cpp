// Opening an input, case by case: what opens and as what, and what is
// refused with which kind and words. The files are made by the test's own
// builders (tests/support), never by the program's code.
#include "members/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "members/problems.h"
#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace members {
namespace {

using namespace testing_support;

// Opens one small input per table row through open_input and checks the result, the reported
// problems, what the opened object holds and how much budget it keeps. Builders make the bytes, a
// row's `make` puts them at a temporary path, and the parameterized test opens that path on
// another thread so that a wait shows up as a failure. A separate test feeds a squeezed library
// through a FIFO, which needs a writer running beside the reader. These notes are the content of
// the squeezed file that holds no library.
const std::string kNotes = "Some notes, squeezed.\r\nA second line.\r\n\x1A";

// Several tests lean on this shape: two live members, and a directory that fits in the first
// 128-byte sector, which stale_crc_library() and cut_directory() patch by offset.
std::string good_library() {
  FixtureLibrary layout;
  layout.members = {{dir_form("HELLO.TXT"), "hello\r\n", 0, 0, 0, 0},
                    {dir_form("TWO.TXT"), "two\r\n", 0, 0, 0, 0}};
  return build_library(layout);
}

// The good library with its directory CRC changed: the stored value, and
// the true one computed here.
std::string stale_crc_library(uint16_t& stored, uint16_t& computed) {
  std::string lib = good_library();
  // One sector is the whole directory: room for four 32-byte entries, of which the directory's own
  // and the two members' are used. A larger fixture would need a longer slice here.
  std::string directory = lib.substr(0, 128);
  // The CRC field lies inside the bytes it covers, so it counts as zero while the CRC is computed.
  directory[16] = directory[17] = 0;
  computed = xmodem_crc(directory);
  // XOR with a nonzero constant makes the two values differ whatever the fixture holds: a computed
  // 0x1234 would be stored as 0x486E.
  stored = uint16_t(computed ^ 0x5A5A);
  // Low byte first, as the directory keeps its words: 0x486E goes in as 6E, then 48.
  lib[16] = char(stored & 0xFF);
  lib[17] = char(stored >> 8);
  return lib;
}

// A first entry that claims a directory of four sectors, in a file of two.
std::string cut_directory() {
  // 256 bytes are two sectors, enough to read the first entry but not the directory it is about to
  // claim.
  std::string lib = good_library().substr(0, 256);
  // Low byte of the first entry's length in sectors: 4 sectors need 512 bytes. The CRC is not
  // recomputed, yet the cut directory is the one problem expected.
  lib[14] = 4;
  return lib;
}

// The header of a Commodore 64 archive as CHESS.LBR of the corpus has it:
// its name and count, then each file's name, type and blocks, each line
// ended by CR, then the first program, which loads at 0x0801.
std::string c64_archive() {
  // Seven lines ended by CR, two of them the lone type letter P, which passes the detector's
  // minimum of four lines and one type.
  std::string s = "DWB 2 \rGAME\rP\r 12 \rGAME DOCS\rP\r 5 \r";
  // The explicit length 7 keeps the 00 inside the literal, where a plain C string would stop. The
  // 01 08 must follow the last CR directly, because that is where the detector looks for it.
  s += std::string("\x01\x08\x0b\x08\x0a\x00\x9e", 7) + std::string(300, '\x20');
  return s;
}

// `size` must not be less than head.size(), or the unsigned subtraction wraps. A head given as a
// literal ends at its first zero byte.
std::string with_zeros(const std::string& head, size_t size) {
  return head + std::string(size - head.size(), '\0');
}

// The kind is compared for every expected problem; `words` and `prefix` are separate checks, each
// skipped when empty. A prefix suits a message that ends in an offset the test does not want to
// fix.
struct Expected {
  ProblemKind kind;
  std::string words;  // "" : only the kind is checked
  std::string prefix = "";  // the words begin so (for a decoder's offsets)
};

// One row: how to make the input, how to open it, and what must come of it. Fields after
// `problems` matter only for an input that opens: `members` for the two library forms,
// `standalone_bytes` for a compressed file that holds none.
struct OpenCase {
  std::string label;
  // Puts the input at the path (nothing: none there).
  std::function<void(const std::string& path)> make;
  core::Access access = core::Access::kReadOnly;
  Standalone standalone = Standalone::kTaken;
  bool opens = true;
  // Compared only when `opens` is true.
  InputForm form = InputForm::kLibrary;
  std::vector<Expected> problems;
  size_t members = 0;       // live members of what opened as a library
  std::string standalone_bytes;  // what a compressed file decodes to
};
// Labels the row in googletest's output, in place of a dump of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

// A case that refuses the input with these problems.
OpenCase refusal(std::string label, std::function<void(const std::string&)> make,
                 core::Access access, Standalone standalone, std::vector<Expected> problems) {
  // Positional, so the values must follow the order of OpenCase's fields. The form, the member
  // count and the empty bytes only fill places, since the test returns before looking at them.
  return OpenCase{std::move(label), std::move(make), access, standalone, false,
                  InputForm::kLibrary, std::move(problems), 0, ""};
}

// Captures the bytes by value: the closure runs when its test does, long after the strings local
// to open_cases() are gone.
std::function<void(const std::string&)> file(const std::string& bytes) {
  return [bytes](const std::string& path) { write_file(path, bytes); };
}

// Builds the rows before any test runs; files, FIFOs and folders appear only when a test calls its
// row's `make`.
std::vector<OpenCase> open_cases() {
  uint16_t stored = 0, computed = 0;
  std::string stale = stale_crc_library(stored, computed);
  // Made from the same two values that went into the stale library, so the expected words follow
  // the fixture if its members change.
  std::string crc_words = "directory CRC does not match (stored " + hex_word(stored) +
                          ", computed " + hex_word(computed) + "): its entries may be damaged";
  std::string squeezed_notes = squeezed("NOTES.TXT", kNotes);
  // For the many refusals that report a single kNotALibrary and differ only in the reason.
  auto not_library = [](const std::string& why) {
    return std::vector<Expected>{{ProblemKind::kNotALibrary, "not a library: " + why}};
  };
  const core::Access read = core::Access::kReadOnly, write = core::Access::kReadWrite;
  const Standalone taken = Standalone::kTaken, refused = Standalone::kRefused;
  // A failed ASSERT returns from this lambda only; the test that called it carries on and is
  // marked failed.
  auto make_fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); };
  auto make_folder = [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); };
  // Rows that open come first. A stale CRC both reports a problem and opens, and a squeezed
  // library opens even with kRefused, because that setting turns away only compressed files
  // holding no library. Among the refusals, the 10000 erased bytes exceed the 4096 looked at, so
  // their words differ from those for 1024.
  std::vector<OpenCase> cases = {
      {"library", file(good_library()), read, taken, true, InputForm::kLibrary, {}, 2, ""},
      {"library for writing", file(good_library()), write, refused, true, InputForm::kLibrary,
       {}, 2, ""},
      {"stale directory CRC", file(stale), read, taken, true, InputForm::kLibrary,
       {{ProblemKind::kDirectoryCrc, crc_words}}, 2, ""},
      {"squeezed library", file(squeezed("GOOD.LBR", good_library())), read, refused, true,
       InputForm::kCompressedLibrary, {}, 2, ""},
      {"squeezed library with a stale CRC", file(squeezed("GOOD.LBR", stale)), read, refused,
       true, InputForm::kCompressedLibrary, {{ProblemKind::kDirectoryCrc, crc_words}}, 2, ""},
      {"squeezed file taken", file(squeezed_notes), read, taken, true,
       InputForm::kCompressedFile, {}, 0, kNotes},
      refusal("squeezed file refused", file(squeezed_notes), read, refused,
              not_library("a squeezed file holding NOTES.TXT (lbr expand writes it out)")),
      refusal("squeezed file for writing", file(squeezed_notes), write, refused,
              {{ProblemKind::kNotALibrary,
                "a squeezed file, not a library: it cannot be changed; lbr expand writes out "
                "what it holds"}}),
      refusal("squeezed file cut short",
              file(squeezed_notes.substr(0, squeezed_notes.size() - 8)), read, taken,
              {{ProblemKind::kDamagedData, "", "damaged squeezed data at byte "}}),
      refusal("squeezed library whose directory is cut",
              file(squeezed("CUT.LBR", cut_directory())), read, taken,
              {{ProblemKind::kDirectoryDamaged,
                "a squeezed library, damaged library: the file ends inside its directory of "
                "4 sectors (256 bytes)"}}),
      refusal("directory cut short", file(cut_directory()), read, taken,
              {{ProblemKind::kDirectoryDamaged,
                "damaged library: the file ends inside its directory of 4 sectors (256 "
                "bytes)"}}),
      refusal("no such file", nullptr, read, taken,
              {{ProblemKind::kNoSuchFile, "no such file"}}),
      refusal("a folder", make_folder, read, taken,
              {{ProblemKind::kNotAFile, "is a folder, not a library"}}),
      refusal("empty", file(""), read, taken, not_library("the file is empty")),
      refusal("shorter than an entry", file("hello"), read, taken,
              not_library("the file holds 5 bytes, less than one directory entry")),
      refusal("first entry no directory", file(with_zeros("\xE5\x01", 128)), read, taken,
              not_library("its first entry describes no directory")),
      refusal("an erased disk's bytes", file(std::string(1024, '\xE5')), read, taken,
              not_library("an erased disk's bytes (0xE5 throughout)")),
      refusal("erased bytes past what is looked at", file(std::string(10000, '\xE5')), read,
              taken, not_library("an erased disk's bytes (0xE5 in its first 4096 bytes)")),
      refusal("a zip archive", file(with_zeros("PK\x03\x04\x14", 100)), read, taken,
              not_library("a zip archive")),
      refusal("a gzip file to be changed", file(with_zeros("\x1F\x8B\x08", 64)), write,
              refused, not_library("a gzip file")),
      refusal("a CP/M-68K program", file(with_zeros("\x60\x1A", 256)), read, taken,
              not_library("a CP/M-68K program")),
      refusal("a Commodore 64 archive", file(c64_archive()), read, taken,
              not_library("a Commodore 64 archive")),
      refusal("plain text",
              file("Nothing but a note, saved under a library's name.\r\n\x1A\x1A"), read,
              taken, not_library("plain text")),
      refusal("a FIFO to be changed", make_fifo, write, refused,
              {{ProblemKind::kNotAFile,
                "is a pipe or a device, not a file: a library is changed only in a file"}}),
  };
  return cases;
}

// Googletest builds a new fixture for each row, so all rows can use the same file name, each in a
// directory of its own.
class OpenInput : public ::testing::TestWithParam<OpenCase> {
 protected:
  platform::PosixFileOps files_{"", platform::NameRule::kExact};
  FixedClock clock_{2024, 3, 5, 10, 20, 30};
  TempDir dir_;
};

// Hands what a member or a standalone file holds on, as text.
class Collect : public bytes::Sink {
 public:
  // Appends, since the content may arrive in several pieces, and returns 0, the value for no
  // error, so it refuses none of them.
  bytes::Error write(const uint8_t* data, size_t length) override {
    text.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string text;
};

void expect_problems(const Report& report, const std::vector<Expected>& expected,
                     const std::string& where) {
  // Must come first and must be fatal: the loop indexes the report by the expected count. It
  // leaves this helper only, not the calling test.
  ASSERT_EQ(report.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Problem& p = report.problems()[i];
    const Expected& e = expected[i];
    // Compared by name so that a failure reads as words; std::string on one side makes it a
    // comparison of text.
    EXPECT_EQ(problem_kind_name(p.kind), std::string(problem_kind_name(e.kind))) << p.words;
    // A problem names the path exactly as given, and no member, since these concern the input as a
    // whole.
    EXPECT_EQ(p.where, where);
    EXPECT_EQ(p.member, "");
    if (!e.words.empty()) {
      EXPECT_EQ(p.words, e.words);
    }
    if (!e.prefix.empty()) {
      // rfind with position 0 can match only at the start, so a result of 0 means the words begin
      // with the prefix, whatever offset follows it.
      EXPECT_EQ(p.words.rfind(e.prefix, 0), 0u) << p.words;
    }
  }
}

TEST_P(OpenInput, OpensOrSaysWhy) {
  const OpenCase& c = GetParam();
  const std::string path = dir_ / "IN.LBR";
  if (c.make) c.make(path);
  OpenedInput opened;
  Report report;
  // A budget of the test's own, so held() counts this input's bytes and nothing else's; a null
  // budget would mean the process's.
  MemoryBudget budget(MemoryBudget::kDecodedLibraries);
  // Nothing here may wait on anything: a FIFO to be changed is never
  // opened.
  auto opening = std::async(std::launch::async, [&] {
    // Runs on the other thread and fills `opened` and `report` by reference, so neither may be
    // read here until the future is ready.
    return open_input(OpenPlace{files_, clock_, &budget}, path, c.access, c.standalone, opened,
                      report);
  });
  // Generous for such small inputs: reaching it means the open is blocked, as opening a FIFO
  // without a peer would be.
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the open waits";
  EXPECT_EQ(opening.get(), c.opens);
  expect_problems(report, c.problems, path);
  if (!c.opens) {
    // Checked while `opened` still exists, so a failed open must give its share back itself and
    // not leave that to the destructor.
    EXPECT_EQ(budget.held(), 0u) << "a refused input holds nothing";
    return;
  }
  EXPECT_EQ(int(opened.form()), int(c.form));
  // Holds for every row that opens, since each of those is an ordinary file; streams have their
  // own test below.
  EXPECT_FALSE(opened.from_stream());
  EXPECT_NE(opened.file_handle(), platform::kNoHandle);
  // This form has no library, so the branch must return before lib() is used further down.
  if (c.form == InputForm::kCompressedFile) {
    Collect got;
    EXPECT_EQ(opened.pass_standalone(got), 0);
    EXPECT_EQ(got.text, c.standalone_bytes);
    // The decoded size, not the squeezed one, is what stays charged while the input is open.
    EXPECT_EQ(budget.held(), c.standalone_bytes.size()) << "held: just what it decoded to";
    return;
  }
  size_t live = 0;
  // Only the number of slots matters here; the FIFO test checks the names.
  for (int slot : core::member_slots(opened.lib())) {
    (void)slot;
    ++live;
  }
  EXPECT_EQ(live, c.members);
  EXPECT_EQ(opened.from_compressed(), c.form == InputForm::kCompressedLibrary);
  if (c.form == InputForm::kCompressedLibrary) {
    // Right for the stale library as well: its CRC is patched in place, so both decode to the same
    // number of bytes.
    EXPECT_EQ(budget.held(), good_library().size()) << "held: just what it decoded to";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenInput, ::testing::ValuesIn(open_cases()),
                         PrintedCaseName());

// A FIFO is read as cat reads it: whatever writes to it, when it does, is
// the library; the writer gives up (and the test fails) rather than wait
// for ever on a reader that never comes.
TEST(OpenStream, AFifoIsReadWholeIntoMemory) {
  TempDir dir;
  const std::string path = dir / "PIPE";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // Squeezed on purpose, so one run covers reading the stream into memory and then decoding a
  // library from that memory.
  const std::string bytes = squeezed("GOOD.LBR", good_library());
  // Set by the writer thread and read here; it stays false if no reader came or the write fell
  // short.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
      // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so the loop
      // can retry until the deadline. A blocking open could wait for ever if open_input never
      // opened its end.
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    // O_NONBLOCK is cleared by now, so the write waits for room in the pipe instead of stopping
    // short. Closing the descriptor afterwards gives the reader its end of file.
    written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
  });
  platform::PosixFileOps files("", platform::NameRule::kExact);
  FixedClock clock(2024, 3, 5, 10, 20, 30);
  OpenedInput opened;
  Report report;
  // Blocks until the writer has opened its end, which is why the writer is started first. The null
  // budget charges the decoded bytes to the process's own.
  bool ok = open_input(OpenPlace{files, clock, nullptr}, path, core::Access::kReadOnly,
                       Standalone::kTaken, opened, report);
  // Joined before any check that can return early: destroying a thread that is still joinable ends
  // the program.
  writer.join();
  EXPECT_TRUE(written);
  ASSERT_TRUE(ok) << (report.empty() ? "" : report.problems()[0].words);
  EXPECT_TRUE(report.empty());
  EXPECT_TRUE(opened.from_stream());
  EXPECT_TRUE(opened.from_compressed());
  // The size of the squeezed bytes that came through the pipe, not of the library they decode to.
  EXPECT_EQ(opened.file_size(), bytes.size());
  EXPECT_EQ(opened.file_handle(), platform::kNoHandle) << "no file on disk is the input";
  std::vector<std::string> names;
  for (int slot : core::member_slots(opened.lib()))
    names.push_back(std::string(reinterpret_cast<const char*>(opened.lib().directory[slot].name),
                                11));
  // Each name is read as exactly 11 bytes, the padded form dir_form() gives, as the field has no
  // terminator. The order compared is that of the directory.
  EXPECT_EQ(names, (std::vector<std::string>{dir_form("HELLO.TXT"), dir_form("TWO.TXT")}));
}

}  // namespace
}  // namespace members
