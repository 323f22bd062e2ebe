// Wildcard arguments: not expanded yet; the words pass through as typed.
#include "cli/front.h"

namespace cli {

int expand_wildcards(std::vector<std::string>&) { return 0; }

}  // namespace cli
