// Paths as lbr shows them, on either stream and in JSON: characters as
// they are, but a control byte, a control character of Unicode (C1, the
// bidirectional overrides) and every byte that is not part of valid UTF-8
// written as "\xNN", so that no path can move the cursor, retitle the
// terminal or hide what follows it.
//
// The one rule for names of this system in messages: a path, a folder's
// name, a name the user typed (a MEMBER argument, a new name) goes into a
// line as it is, and the line is shown by this rule (Tool does it for
// every message; a line written to standard output passes through it
// too), so that "Ä" is "Ä" in every message and only what is no text is
// escaped. The bytes a library holds (members' names, a compressed
// header's original name) are CP/M's, not this system's text: they are
// shown as members::member_name and members::escaped give them.
#pragma once

#include <string>

namespace lbr_tool {

// The path with what a terminal would act on escaped. Printable ASCII
// (the backslash too) and valid UTF-8 characters are kept; text that is
// already safe, an escaped member name among it, comes back unchanged.
std::string shown_path(const std::string& bytes);

}  // namespace lbr_tool
