/*
 * Gives each input a name of its own within a place, by probing digests until one is free and
 * recording who took it.
 */
#include "lbr_tool/export_names.h"

#include "members/claims.h"

namespace lbr_tool {

std::string TopNames::take(const std::string& place, const std::string& name, uint32_t source,
                           int64_t& holder) {
  holder = -1;
  std::string chosen = name;
  auto it = taken_.find(name_digest(place, chosen));
  if (it != taken_.end()) {
    holder = it->second;
    // Counts from `name` itself, so suffixes don't pile up.
    for (int n = 1; taken_.count(name_digest(place, chosen)) != 0; ++n)
      chosen = members::numbered_name(name, n);
  }
  taken_[name_digest(place, chosen)] = source;
  return chosen;
}

}  // namespace lbr_tool
