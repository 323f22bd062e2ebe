// The encoders against the programs of the day, and their speed against
// gzip -6. Two uses:
//
//   encode_bench sizes CORPUS_DIR WORK_DIR
//     Every compressed member of the corpus (both folders, the compressed
//     files standing on their own among them) that decodes whole with
//     Squeeze, Crunch v2 or CrLZH v2, read through the library core, is
//     compressed again from its decoded bytes with its own method and the
//     header it had (name, date stamp, comment, Squeeze's date); the result
//     is decoded and must give the bytes back. Prints, per method, the
//     members that take no more sectors than the original, and all
//     members' sectors against the originals', beside the targets. Writes
//     each member's decoded bytes to WORK_DIR/METHOD/ for the timed runs.
//     ENCODE_BENCH_EACH set: every member's figures too.
//
//   encode_bench files METHOD FILE...
//     Compresses each file in turn into a sink that keeps nothing: the
//     process timed against gzip -6 on the same files (bench/encode.sh).
//
// The status is 1 when a stream does not decode to its bytes, or a file
// cannot be read or written.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/members.h"
#include "core/work_buffer.h"
#include "decode/decode.h"
#include "encode/encode.h"
#include "members/methods.h"
#include "platform/dos.h"
#include "platform/file_bytes.h"
#include "platform/posix_file_ops.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "encode_bench: %s\n", why.c_str());
  std::exit(1);
}

class StringSink : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

struct Member {
  std::string id;       // LIBRARY:MEMBER
  uint64_t sectors = 0;  // the original's
  decode::Header header;
  decode::DosWords squeeze_date;
  std::string decoded;
};

struct Group {
  decode::Method method;
  double total_target;  // at most this share of the originals' sectors
  std::vector<Member> members;
};

uint64_t sectors_of(uint64_t bytes) { return (bytes + 127) / 128; }

// Adds a member that decodes whole to the group of its method.
void take(std::vector<Group>& groups, const std::string& id, const std::string& stored,
          uint64_t given, uint64_t sectors) {
  bytes::MemorySource source(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  StringSink out;
  decode::Result r = decode::decode(source, given, out);
  if (r.outcome != decode::Outcome::kGood) return;
  for (Group& g : groups)
    if (g.method == r.header.method)
      g.members.push_back(Member{id, sectors, r.header, r.squeeze_stamp, out.bytes});
}

void read_folder(platform::FileOps& files, const std::string& folder,
                 std::vector<Group>& groups) {
  std::vector<platform::DirectoryItem> items;
  if (files.list_directory(folder, items) != 0) fail("cannot list " + folder);
  std::sort(items.begin(), items.end(),
            [](const platform::DirectoryItem& a, const platform::DirectoryItem& b) {
              return a.name < b.name;
            });
  platform::SystemClock clock;
  core::WorkBuffer buffer;
  buffer.assign(core::kWorkBufferFirstTry);
  for (const platform::DirectoryItem& item : items) {
    if (!item.regular) continue;
    std::string path = folder + "/" + item.name;
    core::Library lib(files, clock);
    if (!core::open_library(lib, path, core::Access::kReadOnly).opened()) {
      std::ifstream f(path, std::ios::binary);
      std::string bytes(std::istreambuf_iterator<char>(f), {});
      take(groups, item.name, bytes, bytes.size(), sectors_of(bytes.size()));
      continue;
    }
    for (int i = 1; i < lib.entry_count; ++i) {
      const core::DirectoryEntry& e = lib.directory[i];
      if (e.status != core::kStatusActive) continue;
      StringSink stored, member;
      if (!core::read_member(lib, e, buffer, stored, core::Extent::kStoredSectors).ok() ||
          !core::read_member(lib, e, buffer, member, core::Extent::kMember).ok())
        fail("cannot read a member of " + path);
      take(groups, item.name + ":" + std::to_string(i), stored.bytes, member.bytes.size(),
           sectors_of(stored.bytes.size()));
    }
  }
}

encode::Options options_of(const Member& m) {
  encode::Options o;
  o.name = m.header.name;
  o.comment = m.header.comment;
  o.created = m.header.created;
  o.accessed = m.header.accessed;
  o.modified = m.header.modified;
  o.squeeze_date = m.squeeze_date;
  return o;
}

// A name the header can hold: the stored one, or failing that its part
// before any byte the name cannot keep.
encode::Result encode_member(decode::Method method, const Member& m, StringSink& out) {
  bytes::MemoryRandomSource in(reinterpret_cast<const uint8_t*>(m.decoded.data()),
                               m.decoded.size());
  encode::Options o = options_of(m);
  encode::Result r = encode::encode(method, in, o, out);
  if (r.outcome == encode::Outcome::kBadName) {
    o.comment.clear();
    out.bytes.clear();
    r = encode::encode(method, in, o, out);
  }
  return r;
}

int sizes(const std::string& corpus, const std::string& work) {
  std::vector<Group> groups = {{decode::Method::kSqueeze, 1.0, {}},
                               {decode::Method::kCrunch2, 0.98, {}},
                               {decode::Method::kCrLzh2, 0.97, {}}};
  platform::PosixFileOps files("", platform::NameRule::kExact);
  read_folder(files, corpus, groups);
  read_folder(files, corpus + "/compressed", groups);
  std::printf("Recompressed corpus members, each with its own method, against the originals\n");
  std::printf("%-9s %7s %13s %11s %11s %7s   %s\n", "method", "members", "not larger", "sectors",
              "originals", "share", "targets: not larger >= 95 in 100; share");
  ::mkdir(work.c_str(), 0755);
  for (Group& g : groups) {
    if (g.members.empty()) fail(std::string("no member of ") + members::method_name(g.method));
    std::string dir = work + "/" + encode::writer_of(g.method)->name;
    ::mkdir(dir.c_str(), 0755);
    uint64_t ours = 0, theirs = 0, not_larger = 0, n = 0;
    for (const Member& m : g.members) {
      StringSink out;
      encode::Result r = encode_member(g.method, m, out);
      if (r.outcome != encode::Outcome::kDone) fail(m.id + ": " + r.detail);
      bytes::MemorySource back_in(reinterpret_cast<const uint8_t*>(out.bytes.data()),
                                  out.bytes.size());
      StringSink back;
      decode::Result d = decode::decode(back_in, out.bytes.size(), back);
      if (d.outcome != decode::Outcome::kGood || back.bytes != m.decoded)
        fail(m.id + ": the stream does not decode to its bytes (" +
             members::method_name(g.method) + ", " + d.detail + ")");
      uint64_t s = sectors_of(out.bytes.size());
      ours += s;
      theirs += m.sectors;
      if (s <= m.sectors) ++not_larger;
      if (std::getenv("ENCODE_BENCH_EACH"))
        std::printf("  %-28s %6zu bytes: %6zu compressed, %4llu sectors, originally %4llu\n",
                    m.id.c_str(), m.decoded.size(), out.bytes.size(), (unsigned long long)s,
                    (unsigned long long)m.sectors);
      std::ofstream f(dir + "/" + std::to_string(n++), std::ios::binary);
      f.write(m.decoded.data(), std::streamsize(m.decoded.size()));
      if (!f) fail("cannot write into " + dir);
    }
    double share = double(ours) / double(theirs);
    bool met = not_larger * 100 >= 95 * g.members.size() && share <= g.total_target;
    char counted[32], target[48];
    std::snprintf(counted, sizeof counted, "%llu of %zu", (unsigned long long)not_larger,
                  g.members.size());
    std::snprintf(target, sizeof target, "<= %.2f: %s", g.total_target, met ? "met" : "NOT MET");
    std::printf("%-9s %7zu %13s %11llu %11llu %7.4f   %s\n", encode::writer_of(g.method)->name,
                g.members.size(), counted, (unsigned long long)ours, (unsigned long long)theirs,
                share, target);
  }
  return 0;
}

// Each file compressed in turn, read as a command reads it (through the
// platform, at any offset), into a sink that keeps nothing.
int compress_files(const std::string& method_name, int count, char** names) {
  const encode::Writer* w = encode::writer_named(method_name);
  if (w == nullptr) fail("no method " + method_name);
  platform::PosixFileOps files("", platform::NameRule::kExact);
  bytes::NullSink nothing;
  for (int i = 0; i < count; ++i) {
    platform::Handle h = platform::kNoHandle;
    platform::FileInfo info;
    if (files.open(names[i], platform::OpenMode::kRead, h) != 0 || files.info(h, info) != 0)
      fail(std::string("cannot open ") + names[i]);
    platform::File file(files, h);
    platform::FileRandomSource in(files, h, info.size);
    encode::Options o;
    o.name = "FILE.DAT";
    encode::Result r = encode::encode(w->method, in, o, nothing);
    if (r.outcome != encode::Outcome::kDone) fail(std::string(names[i]) + ": " + r.detail);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string use = argc > 1 ? argv[1] : "";
  if (use == "sizes" && argc == 4) return sizes(argv[2], argv[3]);
  if (use == "files" && argc >= 3) return compress_files(argv[2], argc - 3, argv + 3);
  fail("usage: encode_bench sizes CORPUS_DIR WORK_DIR | files METHOD FILE...");
}
