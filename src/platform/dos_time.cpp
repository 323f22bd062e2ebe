/*
 * Converts between calendar records and the packed 16-bit words of a DOS stamp by shifting and
 * masking. The stamp functions build on the word functions and add the year check that packing a
 * date alone does not make.
 */
#include "platform/dos_time.h"

namespace platform {

uint16_t pack_dos_date(const DateRecord& date) {
  // 1 March 1984 gives 1 + 3 * 32 + 4 * 512 = 2145, or 0x0861.
  return uint16_t(date.day + date.month * 32 + (date.year - kDosFirstYear) * 512);
}

void unpack_dos_date(uint16_t word, DateRecord& date) {
  date.day = int16_t(word & 0x1F);
  date.month = int16_t((word >> 5) & 0x0F);
  date.year = int16_t((word >> 9) + kDosFirstYear);
}

uint16_t pack_dos_time(const TimeRecord& time) {
  return uint16_t(((time.hour << 11) & 0xF800) | ((time.minute << 5) & 0x07E0) |
                  ((time.second / 2) & 0x001F));
}

void unpack_dos_time(uint16_t word, TimeRecord& time) {
  time.hour = int16_t(word >> 11);
  time.minute = int16_t((word >> 5) & 0x3F);
  time.second = int16_t((word & 0x1F) * 2);
}

bool dos_stamp_of(const DateRecord& date, const TimeRecord& time,
                  DosStamp& stamp) {
  if (!dos_can_hold(date)) return false;
  stamp.date = pack_dos_date(date);
  stamp.time = pack_dos_time(time);
  return true;
}

DosStamp held_dos_stamp(const DateRecord& date, const TimeRecord& time) {
  if (date.year < kDosFirstYear) return kDosFirstMoment;
  if (date.year > kDosLastYear) return kDosLastMoment;
  DosStamp stamp;
  // The checks above leave just the years dos_stamp_of accepts, so its result needs no test.
  dos_stamp_of(date, time, stamp);
  return stamp;
}

void unpack_dos_stamp(const DosStamp& stamp, DateRecord& date,
                      TimeRecord& time) {
  unpack_dos_date(stamp.date, date);
  unpack_dos_time(stamp.time, time);
}

}  // namespace platform
