// A console that keeps what is written to it, in order, for a worker whose
// output must wait its turn; played back later onto the real console.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace lbr_tool {

class BufferConsole : public platform::Console {
 public:
  void write_out(const char* text, size_t length) override { keep(false, text, length); }
  void write_error(const char* text, size_t length) override { keep(true, text, length); }
  // Never reads: lbr reads no standard input.
  int read_line(char*, int) override { return -1; }
  void flush() override {}

  bool empty() const { return pieces_.empty(); }

  // Everything kept, onto the console, each piece to the stream it was
  // written to.
  void play_back(platform::Console& console) const {
    for (const auto& piece : pieces_) {
      if (piece.first)
        console.write_error(piece.second.data(), piece.second.size());
      else
        console.write_out(piece.second.data(), piece.second.size());
    }
  }

 private:
  void keep(bool error, const char* text, size_t length) {
    if (pieces_.empty() || pieces_.back().first != error)
      pieces_.emplace_back(error, std::string());
    pieces_.back().second.append(text, length);
  }

  std::vector<std::pair<bool, std::string>> pieces_;  // (standard error?, text)
};

}  // namespace lbr_tool
