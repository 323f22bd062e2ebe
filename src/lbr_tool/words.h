// The words lbr's lines are made of: stored bytes in hex, ISO dates,
// counts, and the telling of a member's problems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/library.h"
#include "core/members.h"
#include "decode/decode.h"
#include "members/member_data.h"
#include "platform/dos_types.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// The exact bytes as lowercase hex, two digits a byte: what JSON gives
// beside a name or path that it shows members::escaped, for a program to turn back
// into the bytes.
std::string hex_of_bytes(const std::string& bytes);

// "1988-11-06" for a date.
std::string date_text(const platform::DateRecord& date);

// "1988-11-06T13:45:10" (local time, as recorded) for a day number and a
// time word; the date alone when the time word holds no time of day; ""
// for a day that records none.
std::string iso_date(uint16_t day_number, uint16_t time_word);
// The same for a compressed header's date; "" for none, or for one that is
// no real date and time.
std::string iso_moment(const decode::Moment& m);

// "1 member", "2 members".
std::string plural(size_t n, const std::string& one);

// "file trimmed: its last N bytes of filler are missing" (its last byte
// ... is, for one), for a library whose last member's members::trimmed_bytes() are
// N.
std::string trimmed_text(uint32_t bytes);

// Tells each problem of a member read through (members::member_problems)
// as "lbr: LIB: MEMBER: what" + `suffix`; how many.
size_t report_member_problems(Tool& tool, const std::string& library_path,
                              core::Library& lib, const members::MemberData& data,
                              const std::string& suffix = "");

// "lbr: LIB: cannot read: why" for a library whose file failed a read.
void report_read_failure(Tool& tool, const std::string& library_path,
                         const core::MemberRead& read);

}  // namespace lbr_tool
