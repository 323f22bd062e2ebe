// Moments as the local date and time they are here, and the environment a
// run was started with: what the date rule of the files lbr writes asks of
// the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dos_types.h"

namespace platform {

// The local date and time of a moment given in seconds since 1970-01-01
// 00:00 UTC (day_of_year left 0); false when the system cannot tell.
bool local_time_of(int64_t seconds, DateRecord& date, TimeRecord& time);

// The value of an environment variable; none when it is not set.
std::optional<std::string> environment_value(const char* name);

}  // namespace platform
