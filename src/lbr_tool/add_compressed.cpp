/*
 * Settles what each added file becomes and later hands out its bytes. choose() turns away
 * over-long files, makes the scratch file, then has compress_one() lay the streams end to end in
 * it, each member noting its offset and size. source() reads a member back from there, or from the
 * file's own handle when nothing was staged. scratch_end_ ties these together: it is where the
 * last kept stream ends, and the scratch handle must stand there before each compression. choose()
 * therefore has to succeed before source() is called.
 */
#include "lbr_tool/add_compressed.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "encode/encode.h"
#include "members/compressing.h"
#include "members/dates.h"
#include "platform/file_bytes.h"

namespace lbr_tool {
namespace {

// A stream of the scratch file: `size` bytes from `offset`.
class ScratchSource : public bytes::Source {
 public:
  ScratchSource(platform::FileOps& files, platform::Handle h, uint64_t offset, uint64_t size)
      : files_(files), h_(h), offset_(offset), left_(size) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    got = 0;
    // The seek waits for the first read because the sources share one scratch handle. Later reads
    // go on from wherever that handle stands, so one source is read to its end before another is
    // begun.
    if (!placed_) {
      int64_t at = 0;
      if (platform::Error e =
              files_.seek(h_, int64_t(offset_), platform::Whence::kStart, at))
        return e;
      placed_ = true;
    }
    if (left_ == 0) return 0;
    // The next member's stream follows directly, so a read is cut at this one's end: with max 4096
    // and 1000 bytes left, 1000 are asked for. Once left_ is 0, got stays 0 with no error, which
    // is the end of the stream.
    size_t want = size_t(std::min<uint64_t>(max, left_));
    if (platform::Error e = platform::read_fully(files_, h_, buffer, want, got)) return e;
    left_ -= got;
    return 0;
  }

 private:
  platform::FileOps& files_;
  platform::Handle h_;
  uint64_t offset_;
  uint64_t left_;
  bool placed_ = false;
};

// What a file longer than a member holds is told, as lbr add tells it.
std::string too_long() {
  return "too long for a member (" + std::to_string(members::kMemberInputMax) +
         " bytes at most)";
}

std::string display(const core::NameField& field) {
  char text[core::kDisplayNameBytes];
  core::to_display_name(field.data(), text);
  return text;
}

}  // namespace

CLI::Option* add_method_option(CLI::App& command, std::string& method,
                               const std::string& help) {
  return command.add_option("-z,--compress", method, help)
      ->type_name("METHOD")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // An empty string tells CLI11 the value is accepted; other text becomes the error
            // shown. The value is left as typed, so `method` holds the word and the caller still
            // has to turn it into a decode::Method.
            if (members::written_method(value) != decode::Method::kNone) return "";
            return "takes " + members::written_method_names() + ", not '" + value + "'";
          },
          "", "method"));
}

// Nothing is created on disk here; that waits for make_scratch(), so an add stopped by the size
// check leaves the folder untouched.
CompressedMembers::CompressedMembers(Tool& tool, decode::Method method)
    : tool_(tool), method_(method), scratch_file_(tool.files), scratch_(tool.files) {}

CompressedMembers::~CompressedMembers() = default;

// The scratch file in the library's folder (where a symbolic link of that
// name leads): on the file system the members go to.
bool CompressedMembers::make_scratch(const std::string& library) {
  std::string place;
  // A name that cannot be resolved is used as given, and make() then reports what is wrong with
  // the place. Messages name the library as the user wrote it, not the resolved path.
  if (tool_.files.final_name(library, place) != 0) place = library;
  scratch_shown_ = library;
  if (platform::Error e = scratch_.make(place, 0600,
                                        platform::Replacement::Naming::kUnnamedWhereOffered,
                                        scratch_file_)) {
    tool_.problem(library, "cannot make a scratch file beside it for the compressed members: " +
                               platform::reason(e));
    return false;
  }
  return true;
}

// Compresses one file into the scratch file and names its member.
bool CompressedMembers::compress_one(const FileToCompress& f, CompressedMember& m) {
  using Outcome = members::Compressed::Outcome;
  platform::FileOps& files = tool_.files;
  platform::FileRandomSource input(files, f.file, f.size);
  members::Compression how;
  how.method = method_;
  how.name = f.member;
  how.date = members::entry_time(f.recorded.created_date, f.recorded.created_time);
  how.input_max = members::kMemberInputMax;
  how.only_when_fewer_sectors = true;
  // The sink writes where the scratch handle stands, which is scratch_end_ on entry.
  platform::FileSink sink(files, scratch_file_.handle());
  members::Compressed c = members::compress(input, how, sink);
  // The file is read again from its start for a member stored as it is.
  int64_t at = 0;
  // The result is kept and looked at only after the switch, so a failure of the compression itself
  // is the one told.
  platform::Error rewound = files.seek(f.file, 0, platform::Whence::kStart, at);
  // The file's own name and size are the default; only the kCompressed case replaces them.
  core::to_directory_name(f.member.c_str(), m.field.data());
  m.size = f.size;
  switch (c.outcome) {
    case Outcome::kCompressed: {
      std::string name = encode::compressed_member_name(f.member, method_);
      core::to_directory_name(name.c_str(), m.field.data());
      m.staged = true;
      // Streams of 3000 and then 1200 bytes get offsets 0 and 3000 and leave scratch_end_ at 4200.
      m.offset = scratch_end_;
      m.size = c.written;
      scratch_end_ += c.written;
      break;
    }
    // This case and the next leave staged false, so the member is the file itself and the add goes
    // on. The cases after them return false, which ends choose() for all files.
    case Outcome::kNoGain:
      tool_.note(f.path, "takes no fewer sectors " + members::compressed_with(method_) +
                             "; added as it is");
      break;
    case Outcome::kAlreadyCompressed:
      tool_.note(f.path, members::compressed_problem(c) + "; added as it is");
      break;
    case Outcome::kTooLarge:
      tool_.problem(f.path, too_long());
      return false;
    case Outcome::kSinkFailed:
      tool_.problem(scratch_shown_, "cannot write the compressed members beside it: " +
                                        platform::reason(c.error) + "; nothing added");
      return false;
    case Outcome::kBadName:
    case Outcome::kReadFailed:
    case Outcome::kInputChanged:
      tool_.problem(f.path, members::compressed_problem(c));
      return false;
  }
  if (rewound != 0) {
    tool_.problem(f.path, "cannot read: " + platform::reason(rewound));
    return false;
  }
  // Both steps are needed, as cutting a file does not move its handle. With scratch_end_ at 4200
  // and 900 bytes given up, the handle stands at 5100; a next stream written there would not lie
  // at the offset 4200 noted for it.
  if (!m.staged) {
    // What was written of a stream given up is taken back.
    platform::Error e = files.truncate(scratch_file_.handle(), scratch_end_);
    if (e == 0) e = files.seek(scratch_file_.handle(), int64_t(scratch_end_),
                               platform::Whence::kStart, at);
    if (e != 0) {
      tool_.problem(scratch_shown_, "cannot write the compressed members beside it: " +
                                        platform::reason(e) + "; nothing added");
      return false;
    }
  }
  m.member = display(m.field);
  return true;
}

bool CompressedMembers::choose(const std::string& library,
                               const std::vector<FileToCompress>& files,
                               std::vector<CompressedMember>& members) {
  // Every limit first, before a byte is written.
  bool ok = true;
  // The loop does not stop at the first long file, so one run tells of all of them. A file of
  // exactly kMemberInputMax bytes passes.
  for (const FileToCompress& f : files) {
    if (f.size <= members::kMemberInputMax) continue;
    tool_.problem(f.path, too_long());
    ok = false;
  }
  if (!ok || !make_scratch(library)) return false;
  members.assign(files.size(), CompressedMember{});
  // Holds the names of accepted members only, so its indexes drift from those of `files`. If file
  // 1 was refused, names[1] belongs to file 2, and owners[1] says so.
  std::vector<core::NameField> names;
  std::vector<size_t> owners;  // the file of each name
  for (size_t i = 0; i < files.size(); ++i) {
    CompressedMember& m = members[i];
    if (!compress_one(files[i], m)) return false;
    names.push_back(m.field);
    owners.push_back(i);
    // The comparison has to follow compression, since the name depends on whether the file was
    // compressed.
    int earlier = core::earlier_same_name(names, names.size() - 1);
    if (earlier < 0) continue;
    const FileToCompress& first = files[owners[size_t(earlier)]];
    tool_.problem(files[i].path, "its member would be " + m.member + ", as " + first.path +
                                     "'s is; not added (add it on its own with --name)");
    // A refused member keeps its place in `members`, so the two lists still match by index. A
    // stream it staged stays in the scratch file and later offsets count it. Its name is taken
    // out, so later files are compared with accepted members alone.
    m.refused = true;
    names.pop_back();
    owners.pop_back();
  }
  return true;
}

// The source borrows the handle it reads and must not outlive its owner, which for a staged member
// is this object. An unstaged file is read from its start because compress_one() rewound it.
std::unique_ptr<bytes::Source> CompressedMembers::source(const CompressedMember& member,
                                                         platform::Handle file) {
  if (member.staged)
    return std::make_unique<ScratchSource>(tool_.files, scratch_file_.handle(), member.offset,
                                           member.size);
  return std::make_unique<platform::FileSource>(tool_.files, file);
}

}  // namespace lbr_tool
