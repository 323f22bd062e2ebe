/*
 * Decides whether an output may take a name, from the names recorded in this run and, for paths on
 * disk, from the files there; claim records nothing itself, so the caller calls record once the
 * name is used.
 */
#include "lbr_tool/naming.h"

namespace lbr_tool {
namespace {

bool exists(Tool& tool, const std::string& path) {
  platform::FileInfo info;
  return tool.files.info_by_name(path, info) == 0;
}

}  // namespace

Claims::Claim Claims::claim(Tool& tool, std::string& target, bool keep_both,
                            bool replace) const {
  bool taken = written(target);
  // The disk is not looked at here: kFree can still be the path of an existing file.
  if (!keep_both) return taken ? Claim::kTaken : Claim::kFree;
  if (!taken && (replace || !there(tool, target))) return Claim::kFree;
  std::string folder, file = target;
  size_t slash = target.rfind('/');
  if (slash != std::string::npos) {
    folder = target.substr(0, slash + 1);
    file = target.substr(slash + 1);
  }
  // Numbers are tried from 1 on the file part alone: out/YAM5.C gives out/YAM5~1.C, then ~2 if
  // that is taken.
  for (int n = 1;; ++n) {
    std::string candidate = folder + numbered_name(file, n);
    if (!written(candidate) && (replace || !there(tool, candidate))) {
      target = candidate;
      return Claim::kNumbered;
    }
  }
}

bool Claims::there(Tool& tool, const std::string& target) const {
  return on_disk_ && exists(tool, target);
}

std::string Claims::taken_text(const std::string& target) const {
  auto it = sources_.find(target);
  std::string earlier = it == sources_.end() ? "another" : it->second;
  return target + " is written from " + earlier + " in this run; not replaced (-k keeps both)";
}

}  // namespace lbr_tool
