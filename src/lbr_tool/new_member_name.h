// The rule for a name the user gives a member (rename's NEW, add's
// --name) beyond the 8.3 form: none of the characters CP/M reserves in a
// file name. The wildcards * and ? would make a member that can never be
// named alone (delete '*' deletes every member); < > . , ; : = [ ] | " +
// % ( ) / and \ are the delimiters of CP/M's command lines ('.' only
// between the name and the type).
#pragma once

#include <string>

namespace lbr_tool {

// Why the name cannot be given to a member for what it holds: "" when it
// can ("not a member name: CP/M reserves '*' ...").
std::string reserved_character_problem(const std::string& name);

}  // namespace lbr_tool
