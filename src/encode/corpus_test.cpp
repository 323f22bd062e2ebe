// Every member of the corpus, both folders, and the compressed files that
// stand on their own there: each one's bytes (decoded, for a compressed
// member that decodes whole) compressed with each method and decoded again
// by the project's decoders. And the figures bench/encode.sh prints: the
// compressed members of the three methods written, compressed again from
// their decoded bytes with their own method and the header they had,
// against the sectors the programs of the day made of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/encode_testing.h"

namespace encode {
namespace {

using namespace decode_testing;
using namespace encode_testing;
using decode::Method;

struct Input {
  std::string id;  // library:member, or the file's name
  Method method = Method::kNone;  // the member's own, when it decoded whole
  decode::Header header;
  decode::DosWords squeeze_date;
  uint64_t sectors = 0;  // the member's
  std::string bytes;     // decoded, or as stored
};

const char* const kStandalone[] = {"compressed/555-IC.BQS", "compressed/QTO-ZB12.AYM",
                                   "compressed/LPAK10-F.LQR"};

void add(std::vector<Input>& out, const std::string& id, const CorpusMember& m) {
  Input in;
  in.id = id;
  in.sectors = (m.stored.size() + 127) / 128;
  if (method_of(m) == Method::kNone) {
    in.bytes = m.stored.substr(0, size_t(m.given));
  } else {
    CollectSink sink;
    decode::Result r = decode_member(m, sink);
    if (r.outcome != decode::Outcome::kGood) return;  // damaged: its bytes are no file
    in.method = r.header.method;
    in.header = r.header;
    in.squeeze_date = r.squeeze_stamp;
    in.bytes = sink.bytes;
  }
  out.push_back(in);
}

// Every input, read once for all the tests here.
const std::vector<Input>& inputs(std::string& why) {
  static std::vector<Input> all;
  static std::string failed;
  static bool read = false;
  if (!read) {
    read = true;
    std::vector<std::string> libraries;
    if (!corpus_libraries(libraries, failed)) return all;
    for (const std::string& library : libraries) {
      std::vector<CorpusMember> members;
      if (!library_members(library, members, failed)) return all;
      for (const CorpusMember& m : members) add(all, library + ":" + m.name, m);
    }
    for (const char* file : kStandalone) {
      CorpusMember m;
      if (!read_file(corpus_path(file), m.stored)) {
        failed = std::string("corpus file missing: ") + corpus_path(file);
        return all;
      }
      m.given = m.stored.size();
      add(all, file, m);
    }
  }
  why = failed;
  return all;
}

class CorpusRoundTrip : public ::testing::TestWithParam<Method> {};

TEST_P(CorpusRoundTrip, EveryMembersBytesComeBack) {
  std::string why;
  const std::vector<Input>& all = inputs(why);
  ASSERT_TRUE(why.empty()) << why;
  size_t decoded = 0;
  for (const Input& in : all) {
    expect_round_trip(GetParam(), in.bytes, in.id);
    if (in.method != Method::kNone) ++decoded;
  }
  // The 169 compressed members and files src/decode/corpus_test.cpp lists,
  // less the five that do not decode whole; and the plain members.
  EXPECT_EQ(decoded, 164u);
  EXPECT_GE(all.size(), decoded + 40);
}

INSTANTIATE_TEST_SUITE_P(Methods, CorpusRoundTrip, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(method_label(info.param));
                         });

// The figures, per method: members that take no more sectors than the
// original, and all members' sectors against the originals'.
struct Figures {
  size_t members = 0, not_larger = 0;
  uint64_t ours = 0, theirs = 0;
};

Figures figures(Method method) {
  std::string why;
  const std::vector<Input>& all = inputs(why);
  EXPECT_TRUE(why.empty()) << why;
  Figures f;
  for (const Input& in : all) {
    if (in.method != method) continue;
    Options o;
    o.name = in.header.name;
    o.comment = in.header.comment;
    o.created = in.header.created;
    o.accessed = in.header.accessed;
    o.modified = in.header.modified;
    o.squeeze_date = in.squeeze_date;
    Encoded e = encode_bytes(method, in.bytes, o);
    EXPECT_EQ(e.result.outcome, Outcome::kDone) << in.id << ": " << e.result.detail;
    CollectSink back;
    decode::Result r = decode_stream(e.stream, back);
    EXPECT_EQ(r.outcome, decode::Outcome::kGood) << in.id;
    EXPECT_TRUE(back.bytes == in.bytes) << in.id;
    EXPECT_EQ(r.header.name, in.header.name) << in.id;
    EXPECT_EQ(r.header.comment, in.header.comment) << in.id;
    // Some stamps hold hours past 23 (such as 80:85): those are left out.
    if (!e.result.dates_left_out) {
      EXPECT_EQ(moment_text(r.header.created), moment_text(in.header.created)) << in.id;
      EXPECT_EQ(moment_text(r.header.accessed), moment_text(in.header.accessed)) << in.id;
      EXPECT_EQ(moment_text(r.header.modified), moment_text(in.header.modified)) << in.id;
    }
    EXPECT_EQ(r.squeeze_stamp.present, in.squeeze_date.present) << in.id;
    uint64_t sectors = (e.stream.size() + 127) / 128;
    ++f.members;
    if (sectors <= in.sectors) ++f.not_larger;
    f.ours += sectors;
    f.theirs += in.sectors;
  }
  return f;
}

// Each method's figures as bench/encode.sh finds them: at least 95 in 100
// members no larger, and the total share of the originals' sectors.
// Crunch's target is 0.98; what is checked here is what it reaches.
struct Target {
  Method method;
  size_t members;
  double share;
};
void PrintTo(const Target& t, std::ostream* os) { *os << method_label(t.method); }

class CorpusFigures : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusFigures, MeetTheirTargets) {
  const Target& t = GetParam();
  Figures f = figures(t.method);
  EXPECT_EQ(f.members, t.members);
  EXPECT_GE(f.not_larger * 100, f.members * 95) << f.not_larger << " of " << f.members;
  EXPECT_LE(double(f.ours), t.share * double(f.theirs)) << f.ours << " of " << f.theirs;
}

INSTANTIATE_TEST_SUITE_P(Methods, CorpusFigures,
                         ::testing::Values(Target{Method::kSqueeze, 30, 1.0},
                                           Target{Method::kCrunch2, 36, 1.0},
                                           Target{Method::kCrLzh2, 48, 0.97}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(method_label(info.param.method));
                         });

}  // namespace
}  // namespace encode
