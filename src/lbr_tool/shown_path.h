// Paths as lbr shows them, on either stream and in JSON: characters as
// they are, but a control byte, a control character of Unicode (C1, the
// bidirectional overrides) and every byte that is not part of valid UTF-8
// written as "\xNN", so that no path can move the cursor, retitle the
// terminal or hide what follows it.
#pragma once

#include <string>

namespace lbr_tool {

// The path with what a terminal would act on escaped. Printable ASCII
// (the backslash too) and valid UTF-8 characters are kept; text that is
// already safe, an escaped member name among it, comes back unchanged.
std::string shown_path(const std::string& bytes);

}  // namespace lbr_tool
