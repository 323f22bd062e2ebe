// What a damaged member still gives, and how far it can be trusted: one
// rule for every command that writes damaged members out (lbr salvage,
// lbr extract --damaged). A member is read whole first (the filler rule
// may prove it whole though the file ends inside it); when the file ends
// inside it and the filler rule does not hold, as far as the file goes; a
// compressed member that gives nothing decoded, as its stored bytes. The
// bytes of the last way read are classed:
//  - exact: its CRC matches, or a compressed member decodes with a good
//    checksum (the file ends inside it but its compressed data is whole),
//    or a member of no sectors;
//  - unverified: nothing to prove it by (no CRC recorded), or a CRC that
//    fails while the compressed data decodes with a good checksum;
//  - partial: bytes missing or wrong (cut short, a CRC that fails,
//    compressed data that stops decoding);
//  - lost: nothing of it to write (it starts past the end of the file, or
//    no byte of it decodes and none is stored).
// A file that is not exact carries its class after its name, after any
// number its name takes: ".unverified", ".partial".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "core/library.h"
#include "core/members.h"
#include "decode/decode.h"
#include "members/member_data.h"
#include "members/problems.h"

namespace members {

enum class Class { kExact, kUnverified, kPartial, kLost };
// "exact", "unverified", "partial", "lost".
const char* class_name(Class c);
// What a file of the class has after its name: "", ".unverified",
// ".partial" ("" for lost, of which no file is written).
const char* class_mark(Class c);

// A member as it was classed: its class, the notes and the problems' words
// in order, the problems, and the bytes that came out of it.
struct Classed {
  std::string member;  // as problems name it
  Class cls = Class::kLost;
  std::string why;  // "; " between each note and problem
  std::vector<Problem> problems;  // of the member (`where` left to the caller)
  uint64_t bytes = 0;
  void note(const std::string& words);
  void problem(ProblemKind kind, const std::string& words);
};

// A compressed file standing alone, decoded from its start into a sink
// (`d`, `out.bytes` counted): exact when it decodes whole, else partial
// with the bytes decoded before the damage, or lost when there are none.
void classify_decoded(const decode::Result& d, Classed& out);

// One member read the ways salvage reads it, one way at a time, each way
// one pass into a sink. The caller starts a way, names its output from it,
// passes it into a new file and, when the pass asks for another way,
// drops that file and starts the next.
class SalvageRead {
 public:
  // `file_size`: the library file's. `expand`: compressed members whose
  // header can be read are decoded (not --raw).
  SalvageRead(core::Library& lib, const core::DirectoryEntry& e, uint64_t file_size, bool expand);
  ~SalvageRead();
  SalvageRead(const SalvageRead&) = delete;
  SalvageRead& operator=(const SalvageRead&) = delete;

  // Starts the next way (the first on the first call): its leading bytes
  // read. false when the library could not be read (failure()).
  bool start();
  // The way started: its member data, and whether it decodes (the output
  // then takes the original name the header holds).
  const MemberData& data() const { return *data_; }
  bool expanding() const;

  enum class Step {
    kClassed,     // `out` holds the class; kLost: nothing worth a file
    kAgain,       // the bytes passed are not the member's best: start()
                  // the next way and pass again
    kReadFailed,  // the library could not be read (failure())
  };
  // Passes the way started into the sink and classes what came out into
  // `out`, whose notes and problems the caller may have begun (the ways
  // read as far as the file goes start again from those). A sink that
  // refuses a piece is the caller's to tell: the bytes are classed as far
  // as they went.
  Step pass(bytes::Sink& sink, Classed& out);
  // How the read that failed went.
  const core::MemberRead& failure() const { return data_->read(); }

 private:
  core::Library& lib_;
  core::DirectoryEntry entry_;    // as the directory gives it
  core::DirectoryEntry clipped_;  // cut back to the sectors the file holds
  uint64_t size_;
  bool expand_;
  bool cut_ = false;            // the file ends inside it
  bool clipped_now_ = false;    // the way started reads as far as the file goes
  bool stored_now_ = false;     // the way started passes the stored bytes
  bool first_pass_ = true;
  Classed begun_;  // what the caller began, for the ways that start again
  std::unique_ptr<MemberData> data_;
};

}  // namespace members
