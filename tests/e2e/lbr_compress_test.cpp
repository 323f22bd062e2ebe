// Compressed members and files written by the built lbr: lbr add -z, lbr
// compress and lbr pack -z / --expand, end to end. Each library is read
// back by the fixture's own reader, each stream by the project's decoders
// (never by the encoders' code), each library checked by lbr test and
// listed by pamu; the refusals leave every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "encode/encode.h"
#include "support/case_names.h"
#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace decode {
// A method's name in a parameterised case's description.
void PrintTo(Method m, std::ostream* os) {
  *os << (m == Method::kSqueeze ? "squeeze" : m == Method::kCrunch2 ? "crunch" : "crlzh");
}
}  // namespace decode

namespace {

using namespace testing_support;
using decode::Method;

constexpr const char* kFixedTime = "2024-03-05 10:20:31";
// The files' modification time: 1 June 2023, 12:00:10 UTC (the tests run
// in UTC).
const int64_t kFileSeconds = utc_seconds(2023, 6, 1, 12, 0, 10);
const uint16_t kFileDay = day_number(2023, 6, 1);
const uint16_t kFileTime = time_word(12, 0, 10);

const Method kMethods[] = {Method::kSqueeze, Method::kCrunch2, Method::kCrLzh2};

const char* name_of(Method m) {
  return m == Method::kSqueeze ? "squeeze" : m == Method::kCrunch2 ? "crunch" : "crlzh";
}
char letter_of(Method m) { return m == Method::kSqueeze ? 'Q' : m == Method::kCrunch2 ? 'Z' : 'Y'; }
// The words of bytes compressed with the method.
const char* compressed_with(Method m) {
  return m == Method::kSqueeze   ? "squeezed"
         : m == Method::kCrunch2 ? "crunched"
                                 : "compressed with CrLZH";
}

// Made-up text: compresses well with every method.
std::string words(size_t bytes, uint32_t seed = 1) {
  static const char* const kWords[] = {"the ", "library ", "member ", "CP/M ", "sector ",
                                       "file ", "and ", "a ", "\r\n", "crunched ", "of "};
  std::string out;
  uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 11];
  }
  out.resize(bytes);
  return out;
}

// Bytes that do not compress.
std::string noise(size_t bytes, uint32_t seed = 7) {
  std::string out(bytes, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 3);
  }
  return out;
}

class Collect : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string bytes;
};

// A stream decoded by the project's decoders.
struct Decoded {
  decode::Result result;
  std::string bytes;
};
Decoded decoded(const std::string& stream) {
  bytes::MemorySource in(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  Collect out;
  Decoded d;
  d.result = decode::decode(in, stream.size(), out);
  d.bytes = std::move(out.bytes);
  return d;
}

// The date a header holds is the file's: Crunch's and CrLZH's stamp to
// the minute, Squeeze's DOS words.
void expect_file_date(Method m, const decode::Result& r) {
  if (m == Method::kSqueeze) {
    ASSERT_TRUE(r.squeeze_stamp.present);
    EXPECT_EQ(r.squeeze_stamp.date, ((2023 - 1980) << 9) | (6 << 5) | 1);
    EXPECT_EQ(r.squeeze_stamp.time, kFileTime);
    return;
  }
  EXPECT_EQ(r.header.modified.year, 2023);
  EXPECT_EQ(r.header.modified.month, 6);
  EXPECT_EQ(r.header.modified.day, 1);
  EXPECT_EQ(r.header.modified.hour, 12);
  EXPECT_EQ(r.header.modified.minute, 0);
}

// The name a stream's header holds, read as the decoders read it: the
// type blank-padded where a stamp follows it.
std::string held_name(Method m, const std::string& name) {
  if (m == Method::kSqueeze) return name;
  std::string out = name;
  size_t dot = out.find('.');
  if (dot == std::string::npos) {
    out += '.';
    dot = out.size() - 1;
  }
  while (out.size() - dot - 1 < 3) out += ' ';
  return out;
}

class Compressing : public ::testing::Test {
 protected:
  RunResult lbr(const std::vector<std::string>& args, uint64_t file_size_limit = 0) {
    RunOptions options;
    options.cwd = dir_.path();
    options.fake_time = kFixedTime;
    options.env["NO_FAKE_STAT"] = "1";  // files keep their own times
    options.file_size_limit = file_size_limit;
    return run(LBR_PATH, args, options);
  }
  RunResult pamu(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_.path();
    return run(pamu_path(), args, options);
  }
  void file(const std::string& name, const std::string& data) {
    write_file(dir_ / name, data);
    set_mtime(dir_ / name, kFileSeconds);
  }
  std::string at(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> names() const { return list_dir(dir_.path()); }
  // lbr test says the library is sound.
  void expect_sound(const std::string& library, size_t members) {
    RunResult t = lbr({"test", library});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, library + ": ok (" + std::to_string(members) + " member" +
                         (members == 1 ? "" : "s") + ")\n");
    RunResult p = pamu({"-l", library});
    EXPECT_EQ(p.status, 0) << p.out;
    // pamu counts the directory's own entry among the active ones.
    EXPECT_NE(p.out.find(std::to_string(members + 1) + " active entries"), std::string::npos)
        << p.out;
  }

  TempDir dir_;
};

// ---- lbr add -z -------------------------------------------------------------

class AddEachMethod : public Compressing, public ::testing::WithParamInterface<Method> {};

// Each file's member is its stream under the name of the day; lbr test and
// pamu find the library sound.
TEST_P(AddEachMethod, MembersAreStreamsNamedAsTheProgramsOfTheDayNamedThem) {
  const Method m = GetParam();
  const char l = letter_of(m);
  struct File {
    std::string name, data, member, held;
  };
  const std::vector<File> files = {
      {"FOO.DOC", words(20000, 1), std::string("FOO.D") + l + "C", "FOO.DOC"},
      {"READ.ME", words(3000, 2), std::string("READ.M") + l, "READ.ME"},
      {"grep.c", words(5000, 3), std::string("GREP.C") + l, "GREP.C"},
      {"README", words(4000, 4), std::string("README.") + l + l + l, "README"},
  };
  std::vector<std::string> args = {"add", "-z", name_of(m), "LIB.LBR"};
  for (const File& f : files) {
    file(f.name, f.data);
    args.push_back(f.name);
  }
  RunResult r = lbr(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  ASSERT_EQ(lib.active.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    const ReadMember& member = lib.active[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(member.entry.name, dir_form(f.member));
    EXPECT_TRUE(member.crc_ok);
    EXPECT_EQ(member.entry.created_date, kFileDay);
    EXPECT_EQ(member.entry.created_time, kFileTime);
    EXPECT_LT(member.data.size(), f.data.size());
    Decoded d = decoded(member.data);
    EXPECT_EQ(d.result.outcome, decode::Outcome::kGood) << d.result.detail;
    EXPECT_EQ(d.result.header.method, m);
    EXPECT_EQ(d.result.header.name, held_name(m, f.held));
    expect_file_date(m, d.result);
    EXPECT_TRUE(d.bytes == f.data) << "the stream decodes to the file";
  }
  expect_sound("LIB.LBR", files.size());
  EXPECT_EQ(names(), (std::vector<std::string>{"FOO.DOC", "LIB.LBR", "READ.ME", "README",
                                               "grep.c"}))
      << "no scratch file left";
}

INSTANTIATE_TEST_SUITE_P(Methods, AddEachMethod, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(name_of(info.param));
                         });

// What would take no fewer sectors compressed, and what is compressed
// already, go in as they are, each noted.
TEST_F(Compressing, AddTakesWhatWouldNotShrinkAndStreamsAsTheyAre) {
  const std::string random = noise(5000), text = words(9000);
  file("RANDOM.BIN", random);
  file("EMPTY", "");
  file("NOTES.TXT", text);
  ASSERT_EQ(lbr({"compress", "NOTES.TXT"}).status, 0);
  const std::string stream = read_file(at("NOTES.TZT"));
  ASSERT_TRUE(decoded(stream).bytes == text);
  RunResult r = lbr({"add", "-z", "crunch", "LIB.LBR", "RANDOM.BIN", "EMPTY", "NOTES.TZT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "lbr: RANDOM.BIN: takes no fewer sectors crunched; added as it is\n"
            "lbr: EMPTY: takes no fewer sectors crunched; added as it is\n"
            "lbr: NOTES.TZT: already compressed (crunched); added as it is\n");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 3u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("RANDOM.BIN"));
  EXPECT_TRUE(lib.active[0].data == random);
  EXPECT_EQ(lib.active[1].entry.name, dir_form("EMPTY"));
  EXPECT_EQ(lib.active[1].data, "");
  EXPECT_EQ(lib.active[2].entry.name, dir_form("NOTES.TZT"));
  EXPECT_TRUE(lib.active[2].data == stream) << "stored as it is, not compressed again";
  for (const ReadMember& m : lib.active) EXPECT_TRUE(m.crc_ok);
  expect_sound("LIB.LBR", 3);
  // -q: no notes.
  RunResult quiet = lbr({"add", "-q", "-z", "crunch", "LIB.LBR", "RANDOM.BIN"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// FOO.DOC and FOO.DIC both squeeze to FOO.DQC: the second is refused with
// the reason, the rest go in; --name gives it another.
TEST_F(Compressing, AddRefusesASecondFileForOneMemberName) {
  const std::string doc = words(6000, 1), dic = words(6000, 2), txt = words(4000, 3);
  file("FOO.DOC", doc);
  file("FOO.DIC", dic);
  file("BAR.TXT", txt);
  RunResult r = lbr({"add", "-z", "squeeze", "LIB.LBR", "FOO.DOC", "FOO.DIC", "BAR.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lbr: FOO.DIC: its member would be FOO.DQC, as FOO.DOC's is; not added (add it "
            "on its own with --name)\n");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("FOO.DQC"));
  EXPECT_TRUE(decoded(lib.active[0].data).bytes == doc);
  EXPECT_EQ(lib.active[1].entry.name, dir_form("BAR.TQT"));
  EXPECT_TRUE(decoded(lib.active[1].data).bytes == txt);

  RunResult named = lbr({"add", "-z", "squeeze", "--name", "FOO2.DIC", "LIB.LBR", "FOO.DIC"});
  EXPECT_EQ(named.status, 0) << named.err;
  lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 3u);
  EXPECT_EQ(lib.active[2].entry.name, dir_form("FOO2.DQC"));
  Decoded d = decoded(lib.active[2].data);
  EXPECT_EQ(d.result.header.name, "FOO2.DIC");
  EXPECT_TRUE(d.bytes == dic);
  expect_sound("LIB.LBR", 3);
}

// A file longer than a member holds is refused before the library is
// touched (or made); one of exactly that length goes in.
TEST_F(Compressing, AddChecksTheMemberLimitFirst) {
  FixtureLibrary layout;
  layout.members = {{dir_form("OLD.TXT"), "old one", 1, 2, 0, 0}};
  const std::string before = build_library(layout);
  write_file(at("LIB.LBR"), before);
  file("SMALL.TXT", words(3000));
  file("BIG.DAT", std::string(8388481, 'b'));
  for (const char* library : {"LIB.LBR", "NEW.LBR"}) {
    RunResult r = lbr({"add", "-z", "crlzh", library, "SMALL.TXT", "BIG.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lbr: BIG.DAT: too long for a member (8388480 bytes at most)\n");
  }
  EXPECT_TRUE(read_file(at("LIB.LBR")) == before);
  EXPECT_EQ(names(), (std::vector<std::string>{"BIG.DAT", "LIB.LBR", "SMALL.TXT"}));

  file("EDGE.DAT", std::string(8388480, 'e'));
  RunResult r = lbr({"add", "-z", "crlzh", "LIB.LBR", "EDGE.DAT"});
  EXPECT_EQ(r.status, 0) << r.err;
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[1].entry.name, dir_form("EDGE.DYT"));
  EXPECT_TRUE(decoded(lib.active[1].data).bytes == std::string(8388480, 'e'));
}

// A disk that takes no more (here the file-size limit, which fails a write
// as a full disk does): the library as it was, no file left behind,
// whether the compressed members or the library's own bytes could not be
// written.
TEST_F(Compressing, AddOnAFullDiskLeavesTheLibraryAsItWas) {
  FixtureLibrary layout;
  layout.members = {{dir_form("OLD.TXT"), words(20000, 9), 1, 2, 0, 0}};
  const std::string before = build_library(layout);
  write_file(at("LIB.LBR"), before);
  const std::string text = words(200000, 4);
  file("LONG.TXT", text);
  ASSERT_EQ(lbr({"compress", "-z", "crunch", "LONG.TXT"}).status, 0);
  const uint64_t stream = read_file(at("LONG.TZT")).size();
  std::remove(at("LONG.TZT").c_str());
  ASSERT_GT(stream, before.size());
  struct Limit {
    uint64_t bytes;
    std::string err;
  };
  for (const Limit& limit :
       {Limit{stream / 2, "lbr: LIB.LBR: cannot write the compressed members beside it: File "
                          "too large; nothing added\n"},
        Limit{stream + 512, "lbr: LIB.LBR: cannot write: File too large\n"}}) {
    SCOPED_TRACE(limit.bytes);
    RunResult r = lbr({"add", "-z", "crunch", "LIB.LBR", "LONG.TXT"}, limit.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, limit.err);
    EXPECT_TRUE(read_file(at("LIB.LBR")) == before);
    EXPECT_EQ(names(), (std::vector<std::string>{"LIB.LBR", "LONG.TXT"}));
  }
}

// ---- lbr compress and lbr expand ---------------------------------------------

struct Edge {
  const char* label;
  std::string data;  // empty for the large ones, made by `byte` and `size`
  size_t size = 0;
  bool random = false;
};

const std::vector<Edge>& edges() {
  static const std::vector<Edge> all = {
      {"empty", ""},
      {"one byte", "A"},
      {"one 0x90", "\x90"},
      {"0x90 runs", "\x90\x90\x90" "A\x90" "AAAA" + std::string(300, '\x90') + "B\x90\x90"},
      {"16 MiB of one byte", "", size_t(16) << 20},
      {"16 MiB of random bytes", "", size_t(16) << 20, true},
  };
  return all;
}

struct RoundTrip {
  Method method;
  const Edge* edge;
};
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << name_of(c.method) << ": " << c.edge->label;
}

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> out;
  for (Method m : kMethods)
    for (const Edge& e : edges()) out.push_back({m, &e});
  return out;
}

class CompressRoundTrip : public Compressing, public ::testing::WithParamInterface<RoundTrip> {};

// lbr compress beside the original (kept), lbr expand back: the same
// bytes under the same name, the compressed file dated as its original.
TEST_P(CompressRoundTrip, ExpandGivesTheFileBack) {
  const RoundTrip& c = GetParam();
  std::string data = c.edge->data;
  if (c.edge->size != 0) data = c.edge->random ? noise(c.edge->size, 11) : std::string(c.edge->size, 'Z');
  file("EDGE.DAT", data);
  const std::string out = std::string("EDGE.D") + letter_of(c.method) + "T";
  RunResult r = lbr({"compress", "-z", name_of(c.method), "EDGE.DAT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names(), (std::vector<std::string>{"EDGE.DAT", out}));
  EXPECT_EQ(mtime_of(at(out)), kFileSeconds);
  EXPECT_TRUE(read_file(at("EDGE.DAT")) == data) << "the original is kept";
  decode::Header h;
  std::string detail;
  const std::string stream = read_file(at(out));
  ASSERT_EQ(decode::read_header(reinterpret_cast<const uint8_t*>(stream.data()),
                                stream.size(), h, detail),
            decode::Outcome::kGood);
  EXPECT_EQ(h.method, c.method);
  EXPECT_EQ(h.name, held_name(c.method, "EDGE.DAT"));
  RunResult back = lbr({"expand", "-C", "back", out});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err, "");
  EXPECT_TRUE(read_file(at("back/EDGE.DAT")) == data) << "expanded to other bytes";
  EXPECT_EQ(list_dir(at("back")), (std::vector<std::string>{"EDGE.DAT"}));
}

INSTANTIATE_TEST_SUITE_P(Edges, CompressRoundTrip, ::testing::ValuesIn(round_trips()),
                         PrintedCaseName());

struct Naming {
  const char* file;
  Method method;
  const char* output;
  const char* held;  // the name its header holds
};
void PrintTo(const Naming& n, std::ostream* os) { *os << n.file << " " << name_of(n.method); }

class CompressNames : public Compressing, public ::testing::WithParamInterface<Naming> {};

// The output's name as the programs of the day named a compressed file,
// the letters' case as the file's; the header's name in upper case.
TEST_P(CompressNames, TheOutputIsNamedAsTheProgramsOfTheDayNamedIt) {
  const Naming& n = GetParam();
  const std::string data = words(3000);
  file(n.file, data);
  RunResult r = lbr({"compress", "-z", name_of(n.method), n.file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(file_exists(at(n.output))) << names().size();
  Decoded d = decoded(read_file(at(n.output)));
  EXPECT_EQ(d.result.header.name, held_name(n.method, n.held));
  EXPECT_TRUE(d.bytes == data);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CompressNames,
    ::testing::Values(Naming{"FOO.DOC", Method::kCrunch2, "FOO.DZC", "FOO.DOC"},
                      Naming{"FOO.DOC", Method::kSqueeze, "FOO.DQC", "FOO.DOC"},
                      Naming{"FOO.DOC", Method::kCrLzh2, "FOO.DYC", "FOO.DOC"},
                      Naming{"READ.ME", Method::kCrunch2, "READ.MZ", "READ.ME"},
                      Naming{"GREP.C", Method::kSqueeze, "GREP.CQ", "GREP.C"},
                      Naming{"README", Method::kCrunch2, "README.ZZZ", "README"},
                      Naming{"notes.txt", Method::kCrunch2, "notes.tzt", "NOTES.TXT"},
                      Naming{"readme", Method::kCrLzh2, "readme.yyy", "README"}),
    PrintedCaseName());

// A file longer than a decoder gives back is refused before anything is
// written; so is a name its header cannot hold, unless --name gives one.
TEST_F(Compressing, CompressRefusesWhatNoDecoderWouldGiveBack) {
  file("BIG.DAT", "");
  ASSERT_EQ(::truncate(at("BIG.DAT").c_str(), (off_t(16) << 20) + 1), 0);
  file("a-long-name.text", words(2000));
  RunResult r = lbr({"compress", "BIG.DAT", "a-long-name.text"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lbr: BIG.DAT: too long to compress: 16777217 bytes, more than the 16777216 a "
            "decoder gives back; nothing written\n"
            "lbr: a-long-name.text: not a CP/M name (1 to 8 characters, optionally '.' and 1 "
            "to 3 more), which its header must hold; give one with --name\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"BIG.DAT", "a-long-name.text"}));
  RunResult named = lbr({"compress", "--name", "LONG.TXT", "a-long-name.text"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(decoded(read_file(at("LONG.TZT"))).result.header.name, "LONG.TXT");
}

// A compressed file is left as it is, noted; the status stays 0.
TEST_F(Compressing, CompressLeavesACompressedFileAsItIs) {
  file("NOTES.TXT", words(5000));
  ASSERT_EQ(lbr({"compress", "-z", "squeeze", "NOTES.TXT"}).status, 0);
  const std::string stream = read_file(at("NOTES.TQT"));
  RunResult r = lbr({"compress", "NOTES.TQT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lbr: NOTES.TQT: already compressed (squeezed); left as it is\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.TQT", "NOTES.TXT"}));
  EXPECT_TRUE(read_file(at("NOTES.TQT")) == stream);
}

// -C DIR, a file there refused without -f, replaced with -f, kept beside
// a numbered one with -k; -n tells and writes nothing.
TEST_F(Compressing, CompressPutsFilesThroughTheWriter) {
  const std::string text = words(5000);
  file("NOTES.TXT", text);
  RunResult first = lbr({"compress", "-C", "out", "NOTES.TXT"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(list_dir(at("out")), (std::vector<std::string>{"NOTES.TZT"}));
  const std::string stream = read_file(at("out/NOTES.TZT"));
  write_file(at("out/NOTES.TZT"), "something else");
  RunResult again = lbr({"compress", "-C", "out", "NOTES.TXT"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "lbr: out/NOTES.TZT: exists; not replaced (-f replaces it)\n"
            "lbr: total: 0 written, 1 not written\n");
  EXPECT_EQ(read_file(at("out/NOTES.TZT")), "something else");
  RunResult dry = lbr({"compress", "-n", "-C", "out", "NOTES.TXT"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, "NOTES.TXT -> out/NOTES.TZT (exists; would not be replaced)\n");
  RunResult both = lbr({"compress", "-k", "-C", "out", "NOTES.TXT"});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.err,
            "lbr: NOTES.TXT: written as out/NOTES~1.TZT (out/NOTES.TZT is taken)\n"
            "lbr: total: 1 written, 1 renamed\n");
  EXPECT_TRUE(read_file(at("out/NOTES~1.TZT")) == stream);
  RunResult forced = lbr({"compress", "-f", "-v", "-C", "out", "NOTES.TXT"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(forced.out, "out/NOTES.TZT (5000 -> " + std::to_string(stream.size()) +
                            " bytes)\n");
  EXPECT_TRUE(read_file(at("out/NOTES.TZT")) == stream);
  EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.TXT", "out"}));
}

// A plain file whose name is already its output's (X.DZC holding text)
// is never replaced by its own output, not even with -f.
TEST_F(Compressing, CompressNeverReplacesTheFileItReads) {
  const std::string text = words(4000);
  file("X.DZC", text);
  RunResult r = lbr({"compress", "-f", "X.DZC"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lbr: X.DZC: is the file being read; not replaced\n"
            "lbr: total: 0 written, 1 not written\n");
  EXPECT_TRUE(read_file(at("X.DZC")) == text);
  EXPECT_EQ(names(), (std::vector<std::string>{"X.DZC"}));
}

// -c: the one stream on standard output, no file made; one FILE only.
TEST_F(Compressing, CompressToStandardOutput) {
  const std::string text = words(7000);
  file("NOTES.TXT", text);
  RunResult r = lbr({"compress", "-c", "-z", "crlzh", "NOTES.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Decoded d = decoded(r.out);
  EXPECT_EQ(d.result.outcome, decode::Outcome::kGood);
  EXPECT_EQ(d.result.header.method, Method::kCrLzh2);
  EXPECT_TRUE(d.bytes == text);
  EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.TXT"}));
  RunResult two = lbr({"compress", "-c", "NOTES.TXT", "NOTES.TXT"});
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.out, "");
}

// A disk that takes no more: nothing left under the output's name.
TEST_F(Compressing, CompressOnAFullDiskLeavesNoFile) {
  file("NOTES.TXT", words(50000));
  RunResult r = lbr({"compress", "NOTES.TXT"}, 4096);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lbr: NOTES.TZT: cannot write: File too large\n"
            "lbr: total: 0 written, 1 not written\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.TXT"}));
}

// A file its user may not read: told, nothing written, by add -z and by
// compress alike.
TEST_F(Compressing, AnUnreadableFileIsToldAndNothingIsWritten) {
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  ASSERT_EQ(::mkdir(at("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(at("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  write_file(at("open/SECRET.TXT"), words(4000));
  write_file(at("open/FREE.TXT"), words(4000, 2));
  ASSERT_EQ(::chmod(at("open/SECRET.TXT").c_str(), 0), 0);
  ASSERT_EQ(::chmod(at("open/FREE.TXT").c_str(), 0644), 0);
  auto as_user = [&](const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = at("open");
    if (::geteuid() != 0) return run(LBR_PATH, args, options);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    LBR_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", all, options);
  };
  RunResult add = as_user({"add", "-z", "crunch", "LIB.LBR", "FREE.TXT", "SECRET.TXT"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "lbr: SECRET.TXT: cannot read: Permission denied\n");
  RunResult compress = as_user({"compress", "SECRET.TXT"});
  EXPECT_EQ(compress.status, 1);
  EXPECT_EQ(compress.err, "lbr: SECRET.TXT: cannot read: Permission denied\n");
  EXPECT_EQ(list_dir(at("open")), (std::vector<std::string>{"FREE.TXT", "SECRET.TXT"}));
}

// ---- lbr pack -z and --expand -------------------------------------------------

struct Plain {
  std::string name;  // as shown
  std::string data;
  uint16_t created_date, created_time, changed_date, changed_time;
};

// Text that compresses, bytes that do not, an empty member, a deleted one
// and one compressed already.
std::vector<Plain> pack_members(const std::string& stream) {
  return {{"FOO.DOC", words(20000, 1), 3000, 0x1234, 3100, 0x2345},
          {"READ.ME", words(4000, 2), 3001, 0x1111, 0, 0},
          {"RANDOM.BIN", noise(3000), 3002, 0x2222, 0, 0},
          {"GONE.TXT", words(9000, 3), 1, 1, 0, 0},
          {"GREP.C", words(6000, 4), 3003, 0x3333, 0, 0},
          {"EMPTY", "", 3004, 0, 0, 0},
          {"NOTES.TZT", stream, 3005, 0x4444, 0, 0}};
}

std::string library_of(const std::vector<Plain>& members) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  for (const Plain& p : members)
    layout.members.push_back({dir_form(p.name), p.data, p.created_date, p.created_time,
                              p.changed_date, p.changed_time});
  std::string lib = build_library(layout);
  lib[4 * 32] = char(0xFE);  // GONE.TXT deleted
  fix_directory_crc(lib);
  return lib;
}

class PackEachMethod : public Compressing, public ::testing::WithParamInterface<Method> {};

// pack -z compresses what shrinks and says what it left; pack --expand
// gives back every file, by content, as extract gives them.
TEST_P(PackEachMethod, PackZThenExpandGivesTheSameFiles) {
  const Method m = GetParam();
  const char l = letter_of(m);
  file("NOTES.TXT", words(5000, 5));
  ASSERT_EQ(lbr({"compress", "NOTES.TXT"}).status, 0);
  const std::vector<Plain> members = pack_members(read_file(at("NOTES.TZT")));
  write_file(at("LIB.LBR"), library_of(members));
  RunResult before = lbr({"extract", "-C", "before", "LIB.LBR"});
  ASSERT_EQ(before.status, 0) << before.err;

  RunResult r = lbr({"pack", "-z", name_of(m), "LIB.LBR"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("lbr: LIB.LBR: 3 members ") + compressed_with(m) +
                       ", 3 members copied as they are (2 take no fewer sectors " +
                       compressed_with(m) + ", 1 is compressed already)\n");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.entries.size(), 8u) << "the slots it had";
  struct Want {
    std::string name;
    const Plain* from;
    bool compressed;
  };
  const std::vector<Want> want = {{std::string("FOO.D") + l + "C", &members[0], true},
                                  {std::string("READ.M") + l, &members[1], true},
                                  {"RANDOM.BIN", &members[2], false},
                                  {std::string("GREP.C") + l, &members[4], true},
                                  {"EMPTY", &members[5], false},
                                  {"NOTES.TZT", &members[6], false}};
  ASSERT_EQ(lib.active.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const ReadMember& got = lib.active[i];
    const Plain& from = *want[i].from;
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got.entry.name, dir_form(want[i].name));
    EXPECT_TRUE(got.crc_ok);
    EXPECT_EQ(got.entry.created_date, from.created_date);
    EXPECT_EQ(got.entry.created_time, from.created_time);
    EXPECT_EQ(got.entry.changed_date, from.changed_date);
    EXPECT_EQ(got.entry.changed_time, from.changed_time);
    if (!want[i].compressed) {
      EXPECT_TRUE(got.data == from.data);
      continue;
    }
    Decoded d = decoded(got.data);
    EXPECT_EQ(d.result.outcome, decode::Outcome::kGood);
    EXPECT_EQ(d.result.header.method, m);
    EXPECT_EQ(d.result.header.name, held_name(m, from.name));
    EXPECT_TRUE(d.bytes == from.data);
  }
  expect_sound("LIB.LBR", want.size());

  RunResult back = lbr({"pack", "--expand", "-v", "LIB.LBR"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(back.out,
            std::string("LIB.LBR: FOO.D") + l + "C: expanded as FOO.DOC (" +
                std::to_string(lib.active[0].data.size()) + " -> 20000 bytes)\n" +
                "LIB.LBR: READ.M" + l + ": expanded as READ.ME (" +
                std::to_string(lib.active[1].data.size()) + " -> 4000 bytes)\n" +
                "LIB.LBR: RANDOM.BIN: copied\n" + "LIB.LBR: GREP.C" + l +
                ": expanded as GREP.C (" + std::to_string(lib.active[3].data.size()) +
                " -> 6000 bytes)\n" + "LIB.LBR: EMPTY: copied\n" +
                "LIB.LBR: NOTES.TZT: expanded as NOTES.TXT (" +
                std::to_string(members[6].data.size()) + " -> 5000 bytes)\n");
  expect_sound("LIB.LBR", want.size());
  RunResult after = lbr({"extract", "-C", "after", "LIB.LBR"});
  ASSERT_EQ(after.status, 0) << after.err;
  const std::vector<std::string> files = list_dir(at("before"));
  EXPECT_EQ(files, (std::vector<std::string>{"EMPTY", "FOO.DOC", "GREP.C", "NOTES.TXT",
                                             "RANDOM.BIN", "READ.ME"}));
  EXPECT_EQ(list_dir(at("after")), files);
  for (const std::string& f : files)
    EXPECT_TRUE(read_file(at("before/" + f)) == read_file(at("after/" + f))) << f;
  // Nothing compressed is left: every member is plain.
  for (const ReadMember& got : read_library(read_file(at("LIB.LBR"))).active)
    EXPECT_EQ(decode::detect(reinterpret_cast<const uint8_t*>(got.data.data()),
                             got.data.size()),
              Method::kNone)
        << got.entry.name;
}

INSTANTIATE_TEST_SUITE_P(Methods, PackEachMethod, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(name_of(info.param));
                         });

// Names another member has, or that an earlier member took in this run,
// are not taken: those members stay as they are, each told.
TEST_F(Compressing, PackNeverGivesOneNameTwice) {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("FOO.DOC"), words(9000, 1), 1, 1, 0, 0},
                    {dir_form("FOO.DIC"), words(9000, 2), 1, 1, 0, 0},
                    {dir_form("BAR.TXT"), words(9000, 3), 1, 1, 0, 0},
                    {dir_form("BAR.TQT"), words(9000, 4), 1, 1, 0, 0}};
  write_file(at("LIB.LBR"), build_library(layout));
  RunResult r = lbr({"pack", "-z", "squeeze", "LIB.LBR"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "lbr: LIB.LBR: FOO.DIC: its new name FOO.DQC is another member's; copied as it "
            "is\n"
            "lbr: LIB.LBR: BAR.TXT: its new name BAR.TQT is another member's; copied as it "
            "is\n"
            "lbr: LIB.LBR: 2 members squeezed, 2 members copied as they are (2 would take "
            "other members' names)\n");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 4u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("FOO.DQC"));
  EXPECT_EQ(lib.active[1].entry.name, dir_form("FOO.DIC"));
  EXPECT_EQ(lib.active[2].entry.name, dir_form("BAR.TXT"));
  EXPECT_EQ(lib.active[3].entry.name, dir_form("BAR.TQT"));
  EXPECT_TRUE(decoded(lib.active[0].data).bytes == words(9000, 1));
  EXPECT_TRUE(lib.active[1].data == words(9000, 2));
  EXPECT_TRUE(lib.active[2].data == words(9000, 3));
  EXPECT_TRUE(decoded(lib.active[3].data).bytes == words(9000, 4))
      << "its own name is the one it takes";
  expect_sound("LIB.LBR", 4);
}

// A member whose CRC does not match is not compressed, which would give
// the damage a good CRC: it is copied as it is, told, the status 1.
TEST_F(Compressing, PackLeavesADamagedMemberAsItIs) {
  FixtureLibrary layout;
  layout.members = {{dir_form("GOOD.TXT"), words(9000, 1), 1, 1, 0, 0},
                    {dir_form("BAD.TXT"), words(9000, 2), 1, 1, 0, 0}};
  std::string bytes = build_library(layout);
  ReadLibrary fresh = read_library(bytes);
  bytes[fresh.active[1].entry.index * 128 + 10] ^= 0x01;
  write_file(at("LIB.LBR"), bytes);
  RunResult r = lbr({"pack", "-z", "crunch", "LIB.LBR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lbr: LIB.LBR: BAD.TXT: its CRC does not match; copied as it is, not crunched\n"
            "lbr: LIB.LBR: 1 member crunched, 1 member copied as it is (1 is damaged)\n");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("GOOD.TZT"));
  EXPECT_EQ(lib.active[1].entry.name, dir_form("BAD.TXT"));
  EXPECT_FALSE(lib.active[1].crc_ok) << "the damage is still told";
  EXPECT_TRUE(lib.active[1].stored == fresh.active[1].stored.substr(0, 10) +
                                          char(fresh.active[1].stored[10] ^ 0x01) +
                                          fresh.active[1].stored.substr(11));
}

// --expand keeps what it cannot name or could not hold: a name that is no
// member name, one another member has; a stream that does not decode is
// told.
TEST_F(Compressing, PackExpandKeepsWhatItCannotName) {
  auto stream_of = [](const std::string& data, const std::string& name) {
    encode::Options o;
    o.name = name;
    bytes::MemoryRandomSource in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Collect out;
    EXPECT_EQ(encode::encode(Method::kCrunch2, in, o, out).outcome, encode::Outcome::kDone);
    return out.bytes;
  };
  std::string damaged = stream_of(words(9000, 3), "DAMAGED.TXT");
  damaged[damaged.size() / 2] ^= 0x55;
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.members = {{dir_form("LONG.TZT"), stream_of(words(5000, 1), "LONGNAME1.TXT"), 1, 1, 0, 0},
                    {dir_form("ONE.TXT"), "plain", 1, 1, 0, 0},
                    {dir_form("TWO.TZT"), stream_of(words(5000, 2), "ONE.TXT"), 1, 1, 0, 0},
                    {dir_form("DAMAGED.TZT"), damaged, 1, 1, 0, 0}};
  write_file(at("LIB.LBR"), build_library(layout));
  RunResult r = lbr({"pack", "--expand", "LIB.LBR"});
  EXPECT_EQ(r.status, 1);
  Decoded d = decoded(damaged);
  ASSERT_NE(d.result.outcome, decode::Outcome::kGood);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1).rfind("lbr: LIB.LBR: DAMAGED.TZT: ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("; copied as it is, not expanded\n"), std::string::npos) << r.err;
  const std::string rest = r.err.substr(r.err.find('\n') + 1);
  EXPECT_EQ(rest,
            "lbr: LIB.LBR: LONG.TZT: the name it holds, \"LONGNAME1.TXT\", is no member name; "
            "copied as it is\n"
            "lbr: LIB.LBR: TWO.TZT: the name it holds, ONE.TXT, is another member's; copied "
            "as it is\n"
            "lbr: LIB.LBR: 0 members expanded, 3 compressed members copied as they are (1 "
            "would take another member's name, 1 has a name no header or member can hold, 1 "
            "is damaged)\n");
  ReadLibrary lib = read_library(read_file(at("LIB.LBR")));
  ASSERT_EQ(lib.active.size(), 4u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("LONG.TZT"));
  EXPECT_EQ(lib.active[2].entry.name, dir_form("TWO.TZT"));
  EXPECT_EQ(lib.active[3].entry.name, dir_form("DAMAGED.TZT"));
  EXPECT_TRUE(lib.active[3].data == damaged);
}

// A disk that takes no more while the new library is written: the old one
// stays byte for byte, no file left beside it.
TEST_F(Compressing, PackZOnAFullDiskLeavesTheOldLibrary) {
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), words(30000, 1), 1, 1, 0, 0},
                    {dir_form("TWO.TXT"), words(30000, 2), 1, 1, 0, 0}};
  const std::string before = build_library(layout);
  write_file(at("LIB.LBR"), before);
  RunResult r = lbr({"pack", "-z", "squeeze", "LIB.LBR"}, 8192);
  EXPECT_EQ(r.status, 1);
  // Told of the new library's temporary name, qo and six letters or digits.
  const std::string told = ".tmp: cannot write: File too large\n";
  EXPECT_EQ(r.err.rfind("lbr: qo", 0), 0u) << r.err;
  ASSERT_GT(r.err.size(), told.size());
  EXPECT_EQ(r.err.substr(r.err.size() - told.size()), told) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(read_file(at("LIB.LBR")) == before);
  EXPECT_EQ(names(), (std::vector<std::string>{"LIB.LBR"}));
}

TEST_F(Compressing, PackTakesOneDirection) {
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), words(3000), 1, 1, 0, 0}};
  write_file(at("LIB.LBR"), build_library(layout));
  const std::string before = read_file(at("LIB.LBR"));
  RunResult r = lbr({"pack", "-z", "crunch", "--expand", "LIB.LBR"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(read_file(at("LIB.LBR")) == before);
}

}  // namespace
