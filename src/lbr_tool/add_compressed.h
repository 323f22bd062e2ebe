// lbr add -z: what each file's member is to be, found before the library
// is touched. A file is compressed into a scratch file beside the library
// (made there, unnamed where the file system offers it, and gone when the
// run ends however it ends); its member takes the compressed form and the
// name the programs of the day gave it (FOO.DOC crunched: FOO.DZC) only
// when that takes fewer sectors, else it is the file as it is under its
// own name (noted), and a file that is a compressed stream already is
// stored as it is (noted). A file whose member would take the name of an
// earlier one's is refused, the rest are added; one too long for a member,
// one that cannot be read, or a scratch file that cannot be written stops
// the whole add before the library is touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "core/members.h"
#include "core/names.h"
#include "decode/decode.h"
#include "lbr_tool/tool.h"
#include "platform/file_ops.h"
#include "platform/replacement.h"

namespace CLI {
class App;
class Option;
}

namespace lbr_tool {

// -z METHOD, --compress=METHOD (squeeze, crunch, crlzh) of the commands
// that write compressed members or files; `help` says what it does there.
CLI::Option* add_method_option(CLI::App& command, std::string& method,
                               const std::string& help);

// One file lbr add takes, as -z needs it.
struct FileToCompress {
  std::string path;
  platform::Handle file = platform::kNoHandle;  // open for reading
  uint64_t size = 0;
  std::string member;           // its member name as it is, the name its header holds
  core::MemberDates recorded;   // what its member records: the header's date
};

// What a file's member became.
struct CompressedMember {
  bool refused = false;  // told; the file is not added
  core::NameField field{};  // the member's name in directory form
  std::string member;       // and as shown
  uint64_t size = 0;        // the member's bytes
  bool staged = false;      // a stream in the scratch file, else the file as it is
  uint64_t offset = 0;      // where it lies there
};

class CompressedMembers {
 public:
  CompressedMembers(Tool& tool, decode::Method method);
  ~CompressedMembers();
  CompressedMembers(const CompressedMembers&) = delete;
  CompressedMembers& operator=(const CompressedMembers&) = delete;

  // Every file's member, in order (`members` one for each file). false,
  // told, when the add must stop before the library is touched; a file
  // refused alone is marked so.
  bool choose(const std::string& library, const std::vector<FileToCompress>& files,
              std::vector<CompressedMember>& members);

  // The bytes of a member chosen: the stream from the scratch file, or the
  // file's own from where its handle stands.
  std::unique_ptr<bytes::Source> source(const CompressedMember& member,
                                        platform::Handle file);

 private:
  bool make_scratch(const std::string& library);
  bool compress_one(const FileToCompress& f, CompressedMember& m);

  Tool& tool_;
  decode::Method method_;
  platform::File scratch_file_;
  platform::Replacement scratch_;  // over scratch_file_, never committed
  std::string scratch_shown_;      // the library it was made beside
  uint64_t scratch_end_ = 0;
};

}  // namespace lbr_tool
