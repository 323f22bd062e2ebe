// The date and time of a directory entry as the listing shows them.
#pragma once

#include <cstdint>
#include <string>

namespace classic_commands {

// "  MM/DD/YY " (the year less 1900, so 2000 shows as 100).
std::string date_text(uint16_t day_number);
// "HH:MM:SS".
std::string time_text(uint16_t time_word);

}  // namespace classic_commands
