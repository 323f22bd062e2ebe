/*
 * Turns one fuzz input into a library file and a run of up to eight commands on it, and returns a
 * text saying what went wrong, empty when nothing did. The input becomes a Plan: either all of it
 * is the library, or a marker at its start announces settings ahead of the library. The commands
 * run inside this process, in a private folder, with GuardOps between them and the real files.
 * After each one the library's bytes from before and after are compared under the rules for that
 * command. Folder, guard, console and working directory are shared by the whole process, so inputs
 * must run one at a time.
 */
#include "support/fuzz_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "classic_cli/entry.h"
#include "classic_cli/settings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/temporary_names.h"

namespace testing_support {
namespace {

const char kLibrary[] = "LIB.LBR";
const char kWork[] = "work";
// No file the commands write may grow past this: a crafted directory of a
// few hundred bytes can claim gigabytes of members. A write that would
// pass it comes up short, as on a full disk, which is worth reaching too.
constexpr uint64_t kFileLimit = 256 * 1024;
constexpr size_t kMaxNames = 3;
constexpr size_t kMaxNameBytes = 12;

// ---------------------------------------------------------------- sandbox

std::string g_root;  // the private folder; the commands run in g_root/work
std::string g_work;

void remove_tree(const std::string& path) {
  struct stat st;
  // With lstat a link is removed itself; stat would follow it and empty a folder elsewhere.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  // The names are gathered and the folder closed before going deeper, so nothing is removed under
  // readdir and one folder handle is open at a time, however deep the tree.
  if (DIR* d = ::opendir(path.c_str())) {
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) remove_tree(path + "/" + n);
  }
  ::rmdir(path.c_str());
}

std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (struct dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The names in the folder that the programs give their temporary files.
std::set<std::string> temporaries_in(const std::string& path) {
  std::set<std::string> found;
  for (const std::string& n : names_in(path))
    if (temporary_file_name(n)) found.insert(n);
  return found;
}

void remove_sandbox() {
  if (!g_root.empty()) remove_tree(g_root);
}

// Made once per process, entered for good, emptied before every input.
void enter_sandbox() {
  if (g_root.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/lbrfuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own final
    // zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    g_root = buf.data();
    g_work = g_root + "/" + kWork;
    if (::mkdir(g_work.c_str(), 0700) != 0) throw std::runtime_error("mkdir");
    std::atexit(remove_sandbox);
  }
  for (const std::string& n : names_in(g_work)) remove_tree(g_work + "/" + n);
  // The library and the members' files are opened by relative names, so they land in the private
  // folder only after this step.
  if (::chdir(g_work.c_str()) != 0) throw std::runtime_error("chdir");
}

// False means the file could not be opened, which run_plan takes as "there is no library"; out is
// then empty.
bool read_bytes(const std::string& name, std::string& out) {
  out.clear();
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fd);
  return true;
}

void write_bytes(const std::string& name, const std::string& bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  (void)written;  // a file past the size limit is cut short; so be it
  ::close(fd);
}

// ---------------------------------------------------------------- guard

// True when the program's name for a file stays inside the current folder:
// not rooted, no ".." component, on drive A: or none.
bool stays_inside(const std::string& name) {
  std::string rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) return false;
  size_t start = 0;
  // Running one step past the end checks the last component too: "a/.." gives "a" at the slash and
  // ".." at the end, and is refused. A name such as "a..b" passes, since a whole component must
  // equal "..".
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '/' && rest[i] != '\\') continue;
    if (rest.compare(start, i - start, "..") == 0 && i - start == 2)
      return false;
    start = i + 1;
  }
  return true;
}

// The real file operations, refusing (and recording) any name that would
// leave the private folder.
class GuardOps : public platform::FileOps {
 public:
  using Error = platform::Error;
  using Handle = platform::Handle;
  // Holds the first refusal until fuzz_one_input clears it. run_plan reads it after each command,
  // so a refused name fails the input even when the command copes with EACCES.
  std::string violation;

  Error open(const std::string& n, platform::OpenMode m, Handle& out) override {
    out = platform::kNoHandle;
    return ok(n) ? real().open(n, m, out) : EACCES;
  }
  Error create_new(const std::string& n, uint32_t mode, Handle& out) override {
    out = platform::kNoHandle;
    return ok(n) ? real().create_new(n, mode, out) : EACCES;
  }
  Error read(Handle h, void* b, size_t c, size_t& got) override {
    return real().read(h, b, c, got);
  }
  // Files are held to kFileLimit bytes, as a full disk would hold them.
  Error write(Handle h, const void* b, size_t c, size_t& done) override {
    done = 0;
    // Seeking by 0 from the current place only asks for the position. If the handle cannot tell
    // it, the write goes through without the limit.
    int64_t at = 0;
    if (real().seek(h, 0, platform::Whence::kCurrent, at) != 0 ||
        uint64_t(at) + c <= kFileLimit)
      return real().write(h, b, c, done);
    // Must come before the subtraction below, which would wrap around for a position past the
    // limit.
    if (uint64_t(at) >= kFileLimit) return ENOSPC;
    // Writes what still fits and then reports a full disk: at position 262000 a write of 500 bytes
    // moves 144, up to 262144, and returns ENOSPC with done at 144.
    Error e = real().write(h, b, size_t(kFileLimit - uint64_t(at)), done);
    return e != 0 ? e : ENOSPC;
  }
  Error seek(Handle h, int64_t o, platform::Whence w, int64_t& at) override {
    return real().seek(h, o, w, at);
  }
  Error truncate(Handle h, uint64_t size) override {
    return real().truncate(h, size);
  }
  Error close(Handle h) override { return real().close(h); }
  Error sync(Handle h) override { return real().sync(h); }
  Error sync_folder_of(const std::string& n) override {
    return ok(n) ? real().sync_folder_of(n) : EACCES;
  }
  Error remove(const std::string& n) override {
    return ok(n) ? real().remove(n) : EACCES;
  }
  Error rename(const std::string& from, const std::string& to) override {
    return ok(from) && ok(to) ? real().rename(from, to) : EACCES;
  }
  Error final_name(const std::string& n, std::string& out) override {
    if (!ok(n)) return EACCES;
    // The answer is checked like the question, as an acceptable name may resolve to one outside. A
    // rooted result is refused too, so it has to be relative.
    Error e = real().final_name(n, out);
    return e == 0 && !ok(out) ? EACCES : e;
  }
  Error info(Handle h, platform::FileInfo& out) override {
    return real().info(h, out);
  }
  Error info_by_name(const std::string& n, platform::FileInfo& out) override {
    return ok(n) ? real().info_by_name(n, out) : EACCES;
  }
  Error set_mode(Handle h, uint32_t mode) override {
    return real().set_mode(h, mode);
  }
  Error set_owner(Handle h, uint32_t owner, uint32_t group) override {
    return real().set_owner(h, owner, group);
  }
  Error lock(Handle h, platform::LockMode mode) override {
    return real().lock(h, mode);
  }
  Error get_stamp(Handle h, platform::DosStamp& s) override {
    return real().get_stamp(h, s);
  }
  Error set_stamp(Handle h, const platform::DosStamp& s) override {
    return real().set_stamp(h, s);
  }
  Error list_directory(const std::string& n,
                       std::vector<platform::DirectoryItem>& out) override {
    return ok(n) ? real().list_directory(n, out) : EACCES;
  }
  void close_all() override { real().close_all(); }

 private:
  platform::FileOps& real() { return testing_support::real_files(); }
  bool ok(const std::string& name) {
    if (stays_inside(name)) return true;
    // Only the first bad name is kept, so the report shows where the trouble began and not what
    // followed from it.
    if (violation.empty()) violation = "file operation outside the folder: " + name;
    return false;
  }
};

// ---------------------------------------------------------------- console

class SinkConsole : public platform::Console {
 public:
  // Standard output and standard error are gathered in one string, so the terminal check covers
  // both.
  std::string out;
  std::string input;
  size_t pos = 0;
  void write_out(const char* text, size_t length) override {
    out.append(text, length);
  }
  void write_error(const char* text, size_t length) override {
    out.append(text, length);
  }
  // Returns the length without the newline, or -1 once the input is used up, so a command that
  // keeps asking meets an end. Characters past max are consumed and dropped. The buffer needs max
  // + 1 bytes, as the final zero may land at index max.
  int read_line(char* buffer, int max) override {
    if (pos >= input.size()) return -1;
    int length = 0;
    while (pos < input.size()) {
      char c = input[pos++];
      if (c == '\n') break;
      if (length < max) buffer[length++] = c;
    }
    buffer[length] = '\0';
    return length;
  }
  void flush() override {}
};

// Time stands still so that an input gives the same dates and times whenever it is run again.
class StillClock : public platform::Clock {
 public:
  void now(platform::DateRecord& d, platform::TimeRecord& t) override {
    d.day = 9;
    d.month = 3;
    d.year = 2024;
    t.hour = 14;
    t.minute = 30;
    t.second = 16;
  }
};

// ---------------------------------------------------------------- plan

struct Plan {
  std::string library;
  // When false, no library is written at the start and none is restored between commands.
  bool present = true;
  std::string answer;
  uint8_t restore = 0;  // bit k: restore before command k + 2
  uint8_t skip = 0;     // bit k: command k + 1 is left out
  bool pemi = false;
  std::vector<std::string> names;
  // Goes with names by index: true asks prepare_files to make that file. It may be longer than
  // names after the list is cut, never shorter.
  std::vector<bool> make_file;
  std::string payload;
};

// A name the user might type: nothing that names another folder.
std::string typed_name(const std::string& raw) {
  std::string name;
  for (char c : raw)
    name += (c == '/' || c == '\\' || c == ':' || c == '\0') ? '_' : c;
  // Names made only of dots would mean a folder, so ".." becomes "X.."; the empty name becomes "X"
  // by the same test.
  if (name.find_first_not_of('.') == std::string::npos) name = "X" + name;
  return name;
}

// Display forms of the first active member entries, as typed names.
std::vector<std::string> member_names(const std::string& lib, size_t most) {
  std::vector<std::string> out;
  if (lib.size() < 32) return out;
  // Bytes 14 and 15 of entry 0 hold the directory's length in 128-byte sectors, low byte first,
  // with four 32-byte entries to a sector: 02 00 means 8 entries. The count comes from the input,
  // hence the cap below and the bound on the library's size in the loop.
  size_t entries = (uint8_t(lib[14]) | size_t(uint8_t(lib[15])) << 8) * 4;
  if (entries > 256) entries = 256;
  // Starts at 1 because entry 0 describes the directory itself.
  for (size_t i = 1; i < entries && (i + 1) * 32 <= lib.size(); ++i) {
    if (lib[i * 32] != 0) continue;
    std::string name, type;
    // Bytes 1 to 8 are the name and 9 to 11 the type, padded with blanks: "FOO     TXT" becomes
    // "FOO.TXT". Blanks inside the name are skipped, while the type stops at its first blank.
    for (size_t k = 0; k < 8; ++k)
      if (lib[i * 32 + 1 + k] != ' ') name += lib[i * 32 + 1 + k];
    for (size_t k = 8; k < 11 && lib[i * 32 + 1 + k] != ' '; ++k)
      type += lib[i * 32 + 1 + k];
    if (!type.empty()) name += "." + type;
    if (name.empty()) continue;
    out.push_back(typed_name(name));
    if (out.size() >= most) break;
  }
  return out;
}

uint32_t hash_of(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// Builds what the console will feed a command. Answer 5 gives "5\n", and with ask_again
// "1000\n5\n", so that a command that reads a second time after the 1000 gets the 5.
std::string answer_text(uint8_t answer, bool ask_again) {
  std::string text = ask_again ? "1000\n" : "";
  return text + std::to_string(answer) + "\n";
}

Plan raw_plan(const uint8_t* data, size_t size) {
  Plan p;
  p.library.assign(reinterpret_cast<const char*>(data), size);
  // A plain library has no room for settings, so they come from a hash of its bytes and stay the
  // same on every replay. A hash of 0x00050203 gives answer 19, restore 0x02 (a fresh library
  // before the third command), pemi on and up to 3 member names. skip stays 0, so all the commands
  // run.
  uint32_t h = hash_of(data, size);
  p.answer = answer_text(uint8_t(h % 24), false);
  p.restore = uint8_t((h >> 8) & 0x7F);
  p.pemi = (h >> 16) & 1;
  p.names = member_names(p.library, 1 + (h >> 17) % 3);
  p.make_file.assign(p.names.size(), true);
  p.payload = "member data\n";
  return p;
}

// Takes n bytes from the input, fewer at its end.
std::string take(const uint8_t*& p, const uint8_t* end, size_t n) {
  size_t k = size_t(end - p) < n ? size_t(end - p) : n;
  std::string s(reinterpret_cast<const char*>(p), k);
  p += k;
  return s;
}

// Past the end it gives 0, so a crafted input may stop anywhere and its remaining settings are
// simply off.
uint8_t take_byte(const uint8_t*& p, const uint8_t* end) {
  return p < end ? *p++ : 0;
}

Plan crafted_plan(const uint8_t* data, size_t size) {
  Plan plan;
  const uint8_t* p = data + 4;
  const uint8_t* end = data + size;
  // The order of these reads is the input format: answer, two flag bytes, skip, the typed names,
  // payload size, pattern, and the library in whatever is left. Moving one read changes the
  // meaning of every saved input. The declarators are evaluated from left to right, so a, f and g
  // take successive bytes.
  uint8_t a = take_byte(p, end), f = take_byte(p, end), g = take_byte(p, end);
  plan.skip = take_byte(p, end);
  plan.answer = answer_text(a, (f & 0x80) != 0);
  plan.restore = f & 0x7F;
  plan.pemi = (g & 0x04) != 0;
  plan.present = (g & 0x80) == 0;
  // The bits of g: 0 and 1 count the typed names, 2 picks pemi, 3 adds names from the library, 4
  // to 6 ask for a file for each typed name, 7 leaves the library out. So 0x1A means two typed
  // names, a file for the first only, and member names added.
  for (size_t i = 0; i < (g & 3u); ++i) {
    size_t n = take_byte(p, end) & 0x0F;
    std::string name = typed_name(take(p, end, n));
    if (name.empty()) continue;
    plan.names.push_back(name);
    plan.make_file.push_back((g >> (4 + i)) & 1);
  }
  size_t payload = take_byte(p, end);
  payload |= size_t(take_byte(p, end)) << 8;
  // take has p by reference, so the inner call has already moved it past the length byte when take
  // starts copying.
  std::string pattern = take(p, end, take_byte(p, end));
  // The pattern is repeated up to the payload size: 5 bytes of "AB" are "ABABA". A few input bytes
  // can thus make a member of up to 65535 bytes; an empty pattern gives a numeric sequence
  // instead.
  for (size_t i = 0; i < payload; ++i)
    plan.payload += pattern.empty() ? char(i * 7) : pattern[i % pattern.size()];
  plan.library.assign(reinterpret_cast<const char*>(p), size_t(end - p));
  // Names read from the library let extract, delete and add meet members that exist, which random
  // names would seldom hit.
  if (g & 0x08) {
    for (const std::string& n : member_names(plan.library, kMaxNames)) {
      plan.names.push_back(n);
      plan.make_file.push_back(true);
    }
  }
  if (plan.names.size() > 2 * kMaxNames) plan.names.resize(2 * kMaxNames);
  // Names from the library fit already, at most 8 + 1 + 3 = 12 bytes; typed ones can reach 15, or
  // 16 with the added X.
  for (std::string& n : plan.names)
    if (n.size() > kMaxNameBytes) n.resize(kMaxNameBytes);
  return plan;
}

// ---------------------------------------------------------------- checks

struct Command {
  const char* word;
  bool takes_names;
  // Chooses the check: the library must stay identical byte for byte.
  bool only_reads;
  // Turns off the terminal check, because names from the input can hold bytes that it would
  // reject.
  bool echoes_names;  // prints the names it was given
};

// The order is part of the input format, as the bits of skip and restore count positions here.
// Unless the library is restored, each command works on what the one before it left behind.
const Command kCommands[] = {
    {"-l", false, true, false}, {"-a", false, true, false},
    {"-e", true, true, true},   {"-s", false, true, false},
    {"-d", true, false, true},  {"-u", true, false, true},
    {"-r", false, false, false}, {"-t", false, true, false},
};

// Bytes that a command's own messages hold; names taken from a library
// must reach the terminal shown as "?".
bool terminal_safe(const std::string& out) {
  for (unsigned char c : out)
    if ((c < 0x20 || c > 0x7E) && c != '\n' && c != '\t' && c != '\a')
      return false;
  return true;
}

// The directory as the independent reader's rules see it. Members' data is
// read only where a check needs it: a crafted entry can claim megabytes.
struct Seen {
  // While false, both lists are empty, so it has to be asked before entries[0] is touched.
  bool valid = false;
  std::vector<FixtureEntry> entries;  // all, entry 0 first
  std::vector<int> active;            // slots of status 0x00, entry 1 on
};

Seen look_at(const std::string& bytes) {
  Seen s;
  if (bytes.size() < 32) return s;
  FixtureEntry head = parse_entry(bytes, 0);
  size_t entries = size_t(head.length) * 4;
  // Entry 0 must be active, unnamed, at sector 0 and not empty, and the whole directory must be in
  // the file: length 2 means 8 entries and at least 256 bytes.
  if (head.status != 0 || head.name != std::string(11, ' ') || head.index != 0 ||
      head.length == 0 || entries > 256 || bytes.size() < entries * 32)
    return s;
  s.valid = true;
  for (size_t i = 0; i < entries; ++i) {
    s.entries.push_back(parse_entry(bytes, i * 32));
    if (i > 0 && s.entries.back().status == 0) s.active.push_back(int(i));
  }
  return s;
}

// A member's stored sectors as a reader takes them: 0x1A past the end.
std::string stored(const std::string& bytes, const FixtureEntry& e) {
  size_t start = size_t(e.index) * 128, count = size_t(e.length) * 128;
  std::string s = start < bytes.size() ? bytes.substr(start, count) : "";
  // A member of 2 sectors with only 100 bytes left in the file comes out as those 100 and 156 of
  // 0x1A, so a cut-off member can be compared with its filled-up copy.
  s.resize(count, '\x1A');
  return s;
}

// True when a member's data starts behind the directory and ends within the file. Other members
// are left out of the data comparison: their sectors overlap the directory, or lie where appended
// data may go, so a proper add or delete can change them.
bool lies_within(const FixtureEntry& e, const std::string& before) {
  uint32_t first_data = uint32_t(parse_entry(before, 0).length) * 128;
  uint32_t start = uint32_t(e.index) * 128;
  return start >= first_data &&
         uint64_t(start) + uint64_t(e.length) * 128 <= before.size();
}

// Add and delete: every member entry stays as it was but for a member
// marked deleted (by delete, or replaced by add) and, for add, new
// members in empty entries; the data of members that stay is untouched.
std::string check_members_kept(const std::string& before,
                               const std::string& after, bool adding,
                               size_t names) {
  Seen b = look_at(before), a = look_at(after);
  if (!b.valid) return "";
  if (!a.valid) return "a valid library became unreadable";
  if (a.entries.size() != b.entries.size()) return "the directory changed size";
  size_t marked = 0;
  for (size_t i = 1; i < b.entries.size(); ++i) {
    std::string was = entry_bytes(b.entries[i]), is = entry_bytes(a.entries[i]);
    if (was == is) continue;
    // Add may fill an empty entry with anything. An entry already marked deleted gets no such
    // freedom and must stay as it was.
    if (adding && b.entries[i].status == 0xFF) continue;
    // Builds the entry as a clean deletion would leave it, with only the status byte different;
    // any other difference is reported as a change.
    FixtureEntry deleted = b.entries[i];
    deleted.status = 0xFE;
    if (b.entries[i].status == 0 && entry_bytes(deleted) == is) {
      ++marked;
      continue;
    }
    return "entry " + std::to_string(i) + " changed";
  }
  if (!adding && marked > names) return "more members deleted than named";
  // Replacing a member marks the old entry and fills an empty one, so 5 active members stay 5; a
  // lower count means that an old one went without its successor.
  if (adding && a.active.size() < b.active.size()) return "a member was lost";
  for (int slot : b.active) {
    const FixtureEntry& e = b.entries[size_t(slot)];
    if (a.entries[size_t(slot)].status != 0 || !lies_within(e, before)) continue;
    size_t start = size_t(e.index) * 128, count = size_t(e.length) * 128;
    if (after.compare(start, count, before, start, count) != 0)
      return "the data of member " + std::to_string(slot) + " changed";
  }
  return "";
}

// Reorganize: the new library holds the old one's active members in order,
// their stored bytes, CRCs, dates and pad counts unchanged, packed behind
// the new directory.
std::string check_reorganized(const std::string& before,
                              const std::string& after) {
  Seen b = look_at(before), a = look_at(after);
  if (!b.valid) return "an invalid library was replaced";
  if (!a.valid) return "reorganize left no valid library";
  if (a.active.size() != b.active.size()) return "reorganize lost members";
  // Counts sectors, starting right behind the new directory. With a directory of 2 sectors and
  // members of 3 and 1, the members must start at 2 and 5, and the file must end at sector 6,
  // which is 768 bytes.
  uint64_t next = a.entries[0].length;
  for (size_t k = 0; k < a.active.size(); ++k) {
    const FixtureEntry& o = b.entries[size_t(b.active[k])];
    const FixtureEntry& n = a.entries[size_t(a.active[k])];
    if (n.index != next) return "reorganize did not pack the members";
    next += n.length;
    if (next * 128 > after.size()) return "reorganize cut a member short";
    if (o.length != n.length || o.crc != n.crc || o.pad_count != n.pad_count ||
        o.created_date != n.created_date || o.created_time != n.created_time ||
        o.changed_date != n.changed_date || o.changed_time != n.changed_time ||
        stored(before, o) != stored(after, n))
      return "reorganize changed member " + std::to_string(k + 1);
  }
  if (after.size() != next * 128) return "reorganize left garbage";
  return "";
}

std::string check_command(const Command& c, int status, const std::string& before,
                          bool had_library, const std::string& after,
                          bool has_library, size_t names) {
  std::string word = c.word;
  if (c.only_reads)
    return (had_library == has_library && before == after)
               ? ""
               : "the library changed under " + word;
  // With no library beforehand there are no members to protect, so whatever the command did is
  // accepted, a new library included.
  if (!had_library) return "";
  if (!has_library) return "the library vanished under " + word;
  // A reorganize that fails and leaves the bytes alone passes. Success, or any change, must stand
  // up to the full check, so reporting success on an invalid library is an error as well.
  if (word == "-r")
    return (status == 0 || before != after) ? check_reorganized(before, after) : "";
  return check_members_kept(before, after, word == "-u", names);
}

// ---------------------------------------------------------------- running

int run_command(const Command& c, const Plan& plan, const classic_cli::Environment& env) {
  std::vector<std::string> words = {"pamu", c.word, kLibrary};
  if (c.takes_names)
    words.insert(words.end(), plan.names.begin(), plan.names.end());
  // The pointers lead into words, so no word may be added or changed after this loop.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const classic_cli::BuildSettings& build =
      plan.pemi ? classic_cli::pemi_settings() : classic_cli::pamu_settings();
  return classic_cli::run(int(words.size()), argv.data(), build, env);
}

void prepare_files(const Plan& plan) {
  if (plan.present) write_bytes(kLibrary, plan.library);
  // A name equal to the library's is passed over, or the payload would overwrite the library under
  // test. Names with pattern characters get no file.
  for (size_t i = 0; i < plan.names.size(); ++i)
    if (plan.make_file[i] && plan.names[i] != kLibrary &&
        plan.names[i].find_first_of("*?!") == std::string::npos)
      write_bytes(plan.names[i], plan.payload);
}

std::string run_plan(const Plan& plan, GuardOps& guard, SinkConsole& console,
                     platform::Clock& clock) {
  for (size_t k = 0; k < sizeof kCommands / sizeof kCommands[0]; ++k) {
    const Command& c = kCommands[k];
    // Comes before the restore, so a skipped command's restore bit has no effect.
    if ((plan.skip >> k) & 1) continue;
    // The first command needs no restore, as the library was just written. Bit 4, for example,
    // belongs to k = 5 and gives -u a fresh library after -d.
    if (k > 0 && ((plan.restore >> (k - 1)) & 1) && plan.present)
      write_bytes(kLibrary, plan.library);
    std::string before, after;
    bool had = read_bytes(kLibrary, before);
    // Taken before the command because a file made from the input may itself have a name like a
    // temporary one; only a difference afterwards counts.
    std::set<std::string> temporaries = temporaries_in(g_work);
    console.out.clear();
    // Each command gets the whole answer from its start, whatever the last one left unread.
    console.input = plan.answer;
    console.pos = 0;
    int status = run_command(c, plan, classic_cli::Environment{guard, console, clock});
    // Asked first, since a refused file operation may also cause the failures that the later
    // checks would report.
    if (!guard.violation.empty()) return guard.violation + " (" + c.word + ")";
    if (!c.echoes_names && !terminal_safe(console.out))
      return std::string("terminal output unsafe under ") + c.word;
    bool has = read_bytes(kLibrary, after);
    // a pattern may stand for any number of names
    size_t names = plan.names.size();
    // The largest size_t lifts the limit on deletions in check_members_kept.
    for (const std::string& n : plan.names)
      if (n.find_first_of("*?!") != std::string::npos) names = SIZE_MAX;
    std::string wrong = check_command(c, status, before, had, after, has, names);
    if (!wrong.empty()) return wrong;
    if (temporaries_in(g_work) != temporaries)
      return std::string("temporary file left behind by ") + c.word;
    // The guard sees only what goes through it; this catches a file that reached the parent folder
    // by another way.
    std::vector<std::string> parent = names_in(g_root);
    if (parent.size() != 1 || parent[0] != kWork)
      return std::string("a file appeared beside the folder under ") + c.word;
  }
  return "";
}

}  // namespace

std::string fuzz_one_input(const uint8_t* data, size_t size) {
  enter_sandbox();
  // The length is tested before the marker is compared, so inputs under 4 bytes, even empty ones,
  // are taken as plain libraries.
  Plan plan = size >= 4 && std::memcmp(data, "LBZ1", 4) == 0
                  ? crafted_plan(data, size)
                  : raw_plan(data, size);
  prepare_files(plan);
  // These outlive the call, so the violation is cleared here for each input; the console is reset
  // by run_plan before each command.
  static GuardOps guard;
  static SinkConsole console;
  static StillClock clock;
  guard.violation.clear();
  return run_plan(plan, guard, console, clock);
}

}  // namespace testing_support
