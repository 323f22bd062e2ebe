/*
 * Scans a name from the left and words the refusal for the first reserved character it meets; an
 * empty name passes.
 */
#include "lbr_tool/new_member_name.h"

#include <cstring>

namespace lbr_tool {
namespace {

constexpr const char* kWildcards = "*?";
constexpr const char* kDelimiters = "<>.,;:=[]|\"+%()/\\";

}  // namespace

std::string reserved_character_problem(const std::string& name) {
  size_t dot = name.find('.');
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // strchr finds the terminator too, so a NUL would otherwise count as a wildcard. The first dot
    // passes; A.B.C is refused at its second.
    if (c == '\0' || (c == '.' && i == dot)) continue;
    bool wildcard = std::strchr(kWildcards, c) != nullptr;
    if (!wildcard && std::strchr(kDelimiters, c) == nullptr) continue;
    return std::string("not a member name: CP/M reserves '") + c + "'" +
           (wildcard ? " as a wildcard (a member of that name could never be named alone)"
                     : " (it takes < > . , ; : = [ ] | \" + % ( ) / \\ for delimiters, "
                       "* and ? for wildcards)");
  }
  return "";
}

}  // namespace lbr_tool
