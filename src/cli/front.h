// The front end: the items it sets up for the commands, and the entry
// function that checks the command line and calls one command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/settings.h"

namespace cli {

constexpr int MAX_INPUT_NAMES = 128;
constexpr int MAX_TYPED_WORDS = 18;
constexpr uint32_t WORK_BUFFER_FIRST_TRY = 61440;
constexpr uint32_t WORK_BUFFER_STEP = 512;
constexpr uint32_t WORK_BUFFER_RESERVE = 11192;
constexpr uint32_t WORK_BUFFER_MINIMUM = 512;

// 128 slots of the build's slot width, zero-filled, in command-line order.
class NameList {
 public:
  void reset(int slot_bytes);
  // Stores the name upper-cased; false when it does not fit a slot.
  bool add(const std::string& name);
  int count() const { return count_; }
  const char* name(int i) const { return slots_.data() + size_t(i) * slot_bytes_; }
  int slot_bytes() const { return slot_bytes_; }

 private:
  std::vector<char> slots_;
  int slot_bytes_ = 0;
  int count_ = 0;
};

struct WorkBuffer {
  uint8_t* data = nullptr;
  uint16_t size = 0;
};

NameList& name_list();
WorkBuffer& work_buffer();

// The whole run: argv as the system gives it, entry 0 the program.
// Returns the exit status.
int run(int argc, char** argv, const BuildSettings& build);

// Replaces wildcard arguments by the names of matching files and removes
// what "!" exclusions match. Entry 0 is neither read nor changed.
// 0 on success, -1 with the vector left as it was.
int expand_wildcards(std::vector<std::string>& args);

}  // namespace cli
