// The decoders' speed, in MB/s of decoded output: every corpus member of a
// method that decodes whole (read through the library core) decoded over
// and over in memory, and beside it, in the same run, uncompress (as
// ncompress's `compress -d`) and gzip -d on the same decoded bytes: all
// of a method's members one after the other, compressed their way
// (compress, and gzip at its default level), each decompressed over and
// over, some 16 MiB a run, each time as a file of its own. A program's
// start, timed on an empty file of its kind, is taken off each of its
// runs; ours starts its tables anew for every member.
//
//   decode_bench CORPUS_DIR WORK_DIR [ROUNDS]
//   decode_bench --repeat METHOD TIMES CORPUS_DIR
//
// The second form times nothing: it decodes every member of one method
// (named as in the table, "crunch v2", or with a dash, "crunch-v2") TIMES
// times over and prints the bytes that came out, for a profiler or an
// instruction counter to watch.
//
// Each figure is the median of ROUNDS (default 5) rounds of about half a
// second. The compressed files are checked to give the bytes back before
// they are timed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "members/methods.h"
#include "core/library.h"
#include "core/members.h"
#include "core/work_buffer.h"
#include "platform/dos.h"
#include "platform/posix_file_ops.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "decode_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Member {
  std::string stored;
  uint64_t given = 0;
};

struct Group {
  decode::Method method;
  std::vector<Member> members;
  std::string decoded;  // every member's output, one after the other
};

class StringSink : public bytes::Sink {
 public:
  platform::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

class KeepSink : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

// Counts what it is given, and looks at it, as a writer would.
class CountSink : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    count += length;
    touched += data[0] + data[length - 1];
    return 0;
  }
  uint64_t count = 0;
  uint64_t touched = 0;
};

decode::Result decode_into(const Member& m, bytes::Sink& sink) {
  bytes::MemorySource source(reinterpret_cast<const uint8_t*>(m.stored.data()),
                              m.stored.size());
  return decode::decode(source, m.given, sink);
}

// Adds a member that decodes whole to the group of its method.
void take(std::vector<Group>& groups, Member m) {
  KeepSink out;
  decode::Result r = decode_into(m, out);
  if (r.outcome != decode::Outcome::kGood) return;
  for (Group& g : groups)
    if (g.method == r.header.method) {
      g.decoded += out.bytes;
      g.members.push_back(std::move(m));
    }
}

void read_folder(platform::FileOps& files, const std::string& folder,
                 std::vector<Group>& groups) {
  std::vector<platform::DirectoryItem> items;
  if (files.list_directory(folder, items) != 0) fail("cannot list " + folder);
  platform::SystemClock clock;
  core::WorkBuffer buffer;
  buffer.assign(core::kWorkBufferFirstTry);
  for (const platform::DirectoryItem& item : items) {
    if (!item.regular) continue;
    std::string path = folder + "/" + item.name;
    core::Library lib(files, clock);
    if (!core::open_library(lib, path, core::Access::kReadOnly).opened()) {
      std::ifstream f(path, std::ios::binary);
      Member m;
      m.stored.assign(std::istreambuf_iterator<char>(f), {});
      m.given = m.stored.size();
      take(groups, std::move(m));
      continue;
    }
    for (int i = 1; i < lib.entry_count; ++i) {
      const core::DirectoryEntry& e = lib.directory[i];
      if (e.status != core::kStatusActive) continue;
      StringSink stored, member;
      if (!core::read_member(lib, e, buffer, stored, core::Extent::kStoredSectors).ok() ||
          !core::read_member(lib, e, buffer, member, core::Extent::kMember).ok())
        fail("cannot read a member of " + path);
      take(groups, Member{stored.bytes, member.bytes.size()});
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Our MB/s: rounds of decoding every member until half a second is up.
double ours(const Group& g, int rounds) {
  std::vector<double> rates;
  for (int round = 0; round < rounds; ++round) {
    CountSink sink;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
      for (const Member& m : g.members) decode_into(m, sink);
      elapsed = seconds_since(start);
    } while (elapsed < 0.5);
    rates.push_back(double(sink.count) / elapsed / 1e6);
  }
  return median(rates);
}

// Runs a program with its standard input and output on files; its exit
// status.
int run(const std::vector<std::string>& argv, const std::string& in,
        const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) fail("cannot start " + argv[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) fail("lost " + argv[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Seconds of the least of `runs` runs of a program.
double run_seconds(const std::vector<std::string>& argv, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    if (run(argv, "/dev/null", "/dev/null") != 0) fail(argv[0] + " failed");
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// MB/s of a decompressor on `packed`, which gives `size` bytes: one run
// decompresses it as many times over as come to some 16 MiB (each time
// from the start, as a file of its own), its start (a run on `empty`)
// taken off; rounds of such runs until half a second is up.
double theirs(const std::vector<std::string>& unpack, const std::string& packed,
              const std::string& empty, uint64_t size, int rounds) {
  uint64_t copies = ((uint64_t(16) << 20) + size - 1) / size;
  std::vector<std::string> many = unpack, once = unpack;
  for (uint64_t i = 0; i < copies; ++i) many.push_back(packed);
  once.push_back(empty);
  std::vector<double> rates;
  for (int round = 0; round < rounds; ++round) {
    double start_cost = run_seconds(once, 5);
    double decoding = 0;
    int runs = 0;
    Clock::time_point start = Clock::now();
    do {
      decoding += std::max(run_seconds(many, 1) - start_cost, 1e-6);
      ++runs;
    } while (seconds_since(start) < 0.5);
    rates.push_back(double(size) * double(copies) * runs / decoding / 1e6);
  }
  return median(rates);
}

struct Tool {
  const char* label;
  std::vector<std::string> pack;
  std::vector<std::string> unpack;
  const char* suffix;
};

std::vector<Group> read_corpus(const std::string& corpus) {
  std::vector<Group> groups = {
      {decode::Method::kSqueeze, {}, {}}, {decode::Method::kCrunch1, {}, {}},
      {decode::Method::kCrunch2, {}, {}}, {decode::Method::kCrLzh1, {}, {}},
      {decode::Method::kCrLzh2, {}, {}}};
  platform::PosixFileOps files("", platform::NameRule::kExact);
  read_folder(files, corpus, groups);
  read_folder(files, corpus + "/compressed", groups);
  return groups;
}

// decode_bench --repeat METHOD TIMES CORPUS_DIR
int repeat(int argc, char** argv) {
  if (argc != 5) fail("usage: decode_bench --repeat METHOD TIMES CORPUS_DIR");
  std::string method = argv[2];
  for (char& c : method)
    if (c == '-') c = ' ';
  long times = std::atol(argv[3]);
  if (times < 1) fail("times must be 1 or more");
  for (const Group& g : read_corpus(argv[4])) {
    if (method != members::method_name(g.method)) continue;
    CountSink sink;
    for (long i = 0; i < times; ++i)
      for (const Member& m : g.members) decode_into(m, sink);
    std::printf("%s: %zu members %ld times, %llu bytes decoded\n", method.c_str(),
                g.members.size(), times, static_cast<unsigned long long>(sink.count));
    return 0;
  }
  fail("no method named " + method);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--repeat") return repeat(argc, argv);
  if (argc < 3) fail("usage: decode_bench CORPUS_DIR WORK_DIR [ROUNDS]");
  std::string corpus = argv[1], work = argv[2];
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (rounds < 1) fail("rounds must be 1 or more");

  std::vector<Group> groups = read_corpus(corpus);

  const Tool tools[] = {
      // ncompress's own uncompress (Debian keeps /usr/bin/uncompress for
      // gzip's script, which runs gzip -d).
      {"uncompress", {"compress", "-c"}, {"compress", "-d", "-c"}, ".Z"},
      {"gzip -d", {"gzip", "-c"}, {"gzip", "-d", "-c"}, ".gz"}};

  std::printf("Decoding, MB/s of decoded output (median of %d rounds); the time ratio is\n"
              "ours against the decompressor its target names\n",
              rounds);
  std::printf("%-10s %8s %11s %10s %15s %13s %11s   %s\n", "method", "members", "decoded KB",
              "ours MB/s", "uncompress MB/s", "gzip -d MB/s", "time ratio", "target");
  for (const Group& g : groups) {
    if (g.members.empty()) fail(std::string("no member of ") + members::method_name(g.method));
    // The same bytes for the others, compressed their way.
    std::string raw = work + "/" + members::method_name(g.method) + ".raw";
    for (char& c : raw)
      if (c == ' ') c = '-';
    std::ofstream(raw, std::ios::binary).write(g.decoded.data(), std::streamsize(g.decoded.size()));
    std::string nothing = work + "/empty";
    std::ofstream(nothing, std::ios::binary | std::ios::trunc).flush();
    double rate[2];
    for (int t = 0; t < 2; ++t) {
      std::string packed = raw + tools[t].suffix, back = raw + ".back";
      std::string empty = nothing + tools[t].suffix;
      // Status 2 is compress saying that it saved nothing (an empty
      // input); what it wrote is checked by decompressing it.
      if (run(tools[t].pack, raw, packed) > 2 || run(tools[t].pack, nothing, empty) > 2)
        fail(tools[t].pack[0] + " failed");
      if (run(tools[t].unpack, empty, back) != 0 || !slurp(back).empty())
        fail(std::string(tools[t].label) + " fails on an empty input");
      if (run(tools[t].unpack, packed, back) != 0 || slurp(back) != g.decoded)
        fail(std::string(tools[t].label) + " does not give the bytes back");
      rate[t] = theirs(tools[t].unpack, packed, empty, g.decoded.size(), rounds);
    }
    double mine = ours(g, rounds);
    // CrLZH against gzip -d, at most twice its time; the others against
    // uncompress, at most its time.
    bool lzh = g.method == decode::Method::kCrLzh1 || g.method == decode::Method::kCrLzh2;
    double ratio = (lzh ? rate[1] : rate[0]) / mine;
    double most = lzh ? 2.0 : 1.0;
    std::printf("%-10s %8zu %11.1f %10.1f %15.1f %13.1f %11.2f   at most %.1f of %s: %s\n",
                members::method_name(g.method), g.members.size(), g.decoded.size() / 1024.0,
                mine, rate[0], rate[1], ratio, most, lzh ? "gzip -d" : "uncompress",
                ratio <= most ? "met" : "NOT MET");
  }
  return 0;
}
