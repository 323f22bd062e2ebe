#include "platform/dos.h"

#include <ctime>

namespace platform {
namespace {

class SystemClock : public Clock {
 public:
  void now(DateRecord& date, TimeRecord& time) override {
    time_t t = ::time(nullptr);
    struct tm local;
    ::localtime_r(&t, &local);
    date.day = int16_t(local.tm_mday);
    date.month = int16_t(local.tm_mon + 1);
    date.year = int16_t(local.tm_year + 1900);
    time.hour = int16_t(local.tm_hour);
    time.minute = int16_t(local.tm_min);
    time.second = int16_t(local.tm_sec > 59 ? 59 : local.tm_sec);
  }
};

SystemClock g_system_clock;
Clock* g_clock = nullptr;

Clock& clock() { return g_clock != nullptr ? *g_clock : g_system_clock; }

}  // namespace

void set_clock(Clock* c) { g_clock = c; }

void get_system_date(DateRecord& record) {
  TimeRecord unused;
  int16_t keep = record.day_of_year;
  clock().now(record, unused);
  record.day_of_year = keep;
}

void get_system_time(TimeRecord& record) {
  DateRecord unused;
  clock().now(unused, record);
}

int file_stamp(Handle handle, int op, DosStamp& stamp) {
  int r = op == 0 ? file_ops().get_stamp(handle, stamp)
                  : file_ops().set_stamp(handle, stamp);
  return r == 0 ? 1 : -1;
}

int get_current_drive() { return 0; }

void select_drive(int) {}

}  // namespace platform
