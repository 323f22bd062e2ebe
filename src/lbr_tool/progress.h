// The progress line a long run shows on a terminal's standard error:
// "lbr extract: 12 of 340 members", redrawn in place, gone at the end.
#pragma once

#include <cstddef>
#include <string>

#include "platform/console.h"

namespace lbr_tool {

class Progress {
 public:
  // `shown` when standard error is a terminal; `what` the command and
  // `unit` what it counts ("lbr test", "libraries").
  Progress(platform::Console& console, bool shown, std::string what, size_t total,
           std::string unit)
      : console_(console), shown_(shown), what_(std::move(what)), unit_(std::move(unit)),
        total_(total) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // "\rWHAT: DONE of TOTAL UNIT" + `extra`, the rest of the line erased.
  void show(size_t done, const std::string& extra = "") {
    if (!shown_) return;
    std::string line = "\r" + what_ + ": " + std::to_string(done) + " of " +
                       std::to_string(total_) + " " + unit_ + extra + "\033[K";
    console_.write_error(line.data(), line.size());
    drawn_ = true;
  }
  // Erases the line (before other output to standard error).
  void clear() {
    if (!drawn_) return;
    const char kErase[] = "\r\033[K";
    console_.write_error(kErase, sizeof kErase - 1);
    drawn_ = false;
  }

 private:
  platform::Console& console_;
  bool shown_;
  std::string what_, unit_;
  size_t total_;
  bool drawn_ = false;
};

}  // namespace lbr_tool
