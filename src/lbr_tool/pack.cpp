// lbr pack: the reorganize. The active members copied, in directory order,
// into a new library built under a temporary name beside the old one,
// flushed and renamed over it; the old library is held under an exclusive
// lock from when it is read for the copy until the rename, and stays as it
// was until then. A library its user may not write is refused, as add and
// delete refuse it, and one with other names (hard links) unless --force.
// With -z METHOD its plain members are compressed on the way, with
// --expand its compressed ones expanded (lbr_tool/pack_rewrite.h).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/names.h"
#include "core/reorganize.h"
#include "core/writeback.h"
#include "lbr_tool/add_compressed.h"
#include "lbr_tool/open.h"
#include "lbr_tool/pack_rewrite.h"
#include "lbr_tool/replacing.h"
#include "lbr_tool/tool.h"
#include "members/compressing.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

using core::Reorganized;

struct PackOptions {
  int slots = 0;  // 0: as many as the old directory has
  bool force = false;  // a library with other names too
  std::string method;  // -z: plain members compressed
  bool expand = false;  // --expand: compressed members expanded
  std::string library;
};

std::string do_not_fit(int members, int slots) {
  return std::to_string(members) + " members do not fit " + std::to_string(slots) +
         " slots; not changed (give --slots " + std::to_string(members) + " or more)";
}

// What lbr says of a pack: every refusal of the library, one with other
// names unless --force, and the slots asked for or the old directory's,
// refused when they cannot hold every active member.
class Checks : public core::ReorganizeHooks {
 public:
  Checks(Tool& tool, const PackOptions& o, PackRewriter* rewriter)
      : tool_(tool), o_(o), rewriter_(rewriter) {}

  bool opened(Look, const core::OpenResult& result, const core::Library& old) override {
    return tell_opened(tool_, o_.library, result, old) && may_change(tool_, o_.library, old);
  }
  void looked(const core::Library& old, int) override { links_ = library_links(old); }
  int slots(const core::Library& old) override {
    if (!may_replace(tool_, o_.library, links_, o_.force, "not changed", "packs it all the same"))
      return 0;
    int slots = o_.slots != 0 ? o_.slots : old.entry_count - 1;
    int members = int(core::count_entries(old).members);
    if (core::entry_count_for_slots(slots) - 1 >= members) return slots;
    tool_.problem(o_.library, do_not_fit(members, slots));
    return 0;
  }
  void copying(const core::DirectoryEntry& member) override {
    copied_.push_back(members::member_name(member));
  }
  core::Rewrite rewrite(core::Library& old, const core::DirectoryEntry& member,
                        core::MemberWriter& out) override {
    if (rewriter_ == nullptr) return core::Rewrite{};
    return rewriter_->rewrite(old, member, out);
  }
  // The members copied, in order.
  const std::vector<std::string>& copied() const { return copied_; }

 private:
  Tool& tool_;
  const PackOptions& o_;
  PackRewriter* rewriter_;
  uint64_t links_ = 1;
  std::vector<std::string> copied_;
};

void tell(Tool& tool, const std::string& path, const Reorganized& r) {
  using Status = Reorganized::Status;
  const std::string& temporary = r.temporary;
  switch (r.status) {
    case Status::kReorganized:
    case Status::kStopped: return;
    case Status::kMeasureFailed:
      tool.problem(path, "cannot read: " + platform::reason(r.error));
      return;
    case Status::kNotWritable:
      tool.problem(path, "cannot open: " + platform::reason(r.error));
      return;
    case Status::kCutShort:
      tool.problem(path, core::shown_name(r.member.name) +
                             ": runs past the end of the file; not changed (lbr "
                             "extract can still take the members out)");
      return;
    case Status::kCannotMakeTemporary:
      tool.problem(path, "cannot make its packed copy beside it: " + platform::reason(r.error));
      return;
    case Status::kPointedElsewhere:
      tool.problem(path, "was pointed at another file meanwhile; not changed");
      return;
    case Status::kDirectoryFailed:
      tool.problem(temporary, "cannot write the temporary library's directory");
      return;
    case Status::kNoRoom: tool.problem(path, do_not_fit(r.members, r.slots)); return;
    case Status::kReadFailed:
      tool.problem(r.library, "cannot read: " + platform::reason(r.error));
      return;
    case Status::kWriteFailed:
      tool.problem(temporary, "cannot write: " + platform::reason(r.error));
      return;
    case Status::kPastLastSector:
      tool.problem(temporary, "grows past the largest library the format holds");
      return;
    case Status::kWriteBackFailed: tool.problem(temporary, "cannot write the directory"); return;
    case Status::kModeFailed:
      tool.problem(temporary, "cannot set its permissions: " + platform::reason(r.error));
      return;
    case Status::kSyncFailed:
      tool.problem(temporary, "cannot flush: " + platform::reason(r.error));
      return;
    case Status::kRenameFailed:
      tool.problem(path, "cannot rename " + temporary + " to it: " + platform::reason(r.error));
      return;
    case Status::kFolderSyncFailed:
      tool.problem(path, "replaced, but its folder could not be flushed: " +
                             platform::reason(r.error));
      return;
  }
}

void pack(Tool& tool, const PackOptions& o) {
  std::unique_ptr<PackRewriter> rewriter;
  if (!o.method.empty() || o.expand)
    rewriter = std::make_unique<PackRewriter>(
        tool, o.library,
        o.expand ? PackRewriter::Direction::kExpand : PackRewriter::Direction::kCompress,
        members::written_method(o.method));
  Checks checks(tool, o, rewriter.get());
  Reorganized r = core::reorganize(tool.files, tool.clock, o.library, checks);
  tell(tool, o.library, r);
  if (r.status != Reorganized::Status::kReorganized) return;
  if (rewriter) {
    rewriter->tell_done();
    return;
  }
  for (const std::string& name : checks.copied()) tool.done(o.library + ": " + name + ": copied");
}

}  // namespace

void add_pack_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<PackOptions>();
  CLI::App* pack_command = &command;
  pack_command
      ->add_option("--slots", o->slots,
                   "Slots of the new directory (default: as many as now)")
      ->check(CLI::Range(1, 255));
  pack_command->add_flag("--force", o->force,
                         "Pack a library that has other names (hard links) too: only this "
                         "name gets the packed library");
  CLI::Option* method = add_method_option(
      *pack_command, o->method,
      "Plain members compressed with METHOD (squeeze, crunch, crlzh) under the names the "
      "programs of the day gave them, when that takes fewer sectors");
  pack_command
      ->add_flag("--expand", o->expand,
                 "Compressed members expanded under the original names they hold")
      ->excludes(method);
  add_verbosity_options(*pack_command, tool, "Name each member copied, on standard output");
  add_library_argument(*pack_command, o->library, "The library (a path, taken as it is)");
  pack_command->callback([&tool, o] { pack(tool, *o); });
}

}  // namespace lbr_tool
