// What lbr salvage would write for one library, made in memory for lbr
// mount --salvage: the salvage command itself is run in this process over
// file operations that read the host as it is and keep, instead of
// writing them, the files it writes into its folder. So the names, the
// bytes and the dates are salvage's own, whatever its rules become.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lbr_tool {

struct SalvagedFile {
  std::string name;  // as salvage names it in its folder
  uint64_t size = 0;
  // The modification time salvage gives it, seconds since the epoch; none
  // when salvage leaves it the moment of writing.
  std::optional<int64_t> time;
  // Its bytes, when kept (see salvage_in_memory).
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

struct Salvaged {
  std::vector<SalvagedFile> files;  // in the order salvage wrote them
  std::vector<std::string> told;    // the problems salvage told, "PATH: what"
};

struct SalvageView {
  bool raw = false;    // salvage --raw
  bool lower = false;  // salvage -L
};

// Runs lbr salvage on the library at that host path. The bytes of every
// file are kept while they take at most `keep_most` bytes together, none
// past that; with `only`, those of that file alone, whatever their size.
Salvaged salvage_in_memory(const std::string& library, const SalvageView& view,
                           uint64_t keep_most, const std::string* only = nullptr);

}  // namespace lbr_tool
