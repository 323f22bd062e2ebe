/*
 * Chooses which directory slots a command works on, from the names and patterns typed by the user.
 * select_members runs each argument over the active entries through name_matches, which ignores
 * letter case and understands * and ?. The result is a list of slot numbers without repeats, and
 * an argument that matches nothing is reported while the others still count.
 */
#include "lbr_cli/select.h"

#include <set>

#include "lbr/names.h"
#include "lbr_cli/member_info.h"

namespace lbr_cli {
namespace {

bool same_letter(char a, char b) { return lbr::to_upper(a) == lbr::to_upper(b); }

}  // namespace

bool name_matches(const std::string& pattern, const std::string& name) {
  // The last "*" seen and where in the name its run would end: on a
  // mismatch the run takes one more character. Linear in practice, never
  // recursive.
  size_t p = 0, n = 0;
  size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star stands for an empty run at first: the pattern moves past it while the name stays
      // where it is.
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || same_letter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // For *.C against A.B.C, the first dot matches but B is not C, so the pattern goes back to
      // its dot and the name to B; the star then takes B as well, and the rest matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the name ends is a mismatch unless it was all stars: A* matches A, but
  // A? does not.
  return p == pattern.size();
}

std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                const lbr::Library& lib,
                                const std::vector<std::string>& arguments) {
  std::vector<int> chosen;
  std::set<int> taken;
  auto take = [&](int slot) {
    // The set drops a slot that was already taken, while the vector keeps the order of first
    // mention; B* followed by * gives the B members first, then the rest.
    if (taken.insert(slot).second) chosen.push_back(slot);
  };
  for (int i = 1; i < lib.entry_count; ++i) {
    if (arguments.empty() && lib.directory[i].status == lbr::STATUS_ACTIVE) take(i);
  }
  for (const std::string& argument : arguments) {
    bool found = false;
    for (int i = 1; i < lib.entry_count; ++i) {
      const lbr::DirectoryEntry& e = lib.directory[i];
      if (e.status != lbr::STATUS_ACTIVE) continue;
      if (!name_matches(argument, member_name(e))) continue;
      // Set even if an earlier argument already took the slot, so a repeated name is not reported
      // as missing.
      found = true;
      take(i);
    }
    if (!found) tool.problem(library_path + ": " + escaped(argument), "no such member");
  }
  return chosen;
}

}  // namespace lbr_cli
