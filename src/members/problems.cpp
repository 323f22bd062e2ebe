/*
 * Gives problems their text and tells which kinds repair mends; each function works from its
 * argument alone.
 */
#include "members/problems.h"

#include <cstdio>

namespace members {

std::string hex_word(uint16_t w) {
  // "0x", four digits and the ending null take 7 bytes, and 16 bits never need more digits.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", w);
  return text;
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 16776960 has 8, so before
    // indexes 2 and 5. The check on 0 keeps "123" from becoming ",123".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

const char* problem_kind_name(ProblemKind kind) {
  // With no default, a compiler that warns on switches can point at a kind left out here.
  switch (kind) {
    case ProblemKind::kNoSuchFile: return "no_such_file";
    case ProblemKind::kUnreadable: return "unreadable";
    case ProblemKind::kNotAFile: return "not_a_file";
    case ProblemKind::kNotALibrary: return "not_a_library";
    case ProblemKind::kTooLarge: return "too_large";
    case ProblemKind::kChanged: return "changed";
    case ProblemKind::kOutOfMemory: return "out_of_memory";
    case ProblemKind::kDirectoryCrc: return "directory_crc";
    case ProblemKind::kDirectoryDamaged: return "directory_damaged";
    case ProblemKind::kFileNotWhole: return "file_not_whole";
    case ProblemKind::kEntryInvalid: return "entry_invalid";
    case ProblemKind::kCutShort: return "cut_short";
    case ProblemKind::kCrcMismatch: return "crc_mismatch";
    case ProblemKind::kOverlap: return "overlap";
    case ProblemKind::kDamagedData: return "damaged_data";
    case ProblemKind::kChecksum: return "checksum";
    case ProblemKind::kUnsupported: return "unsupported";
    case ProblemKind::kBadHeader: return "bad_header";
    case ProblemKind::kWriteFailed: return "write_failed";
    case ProblemKind::kFolderFailed: return "folder_failed";
    case ProblemKind::kNameTaken: return "name_taken";
    case ProblemKind::kRefused: return "refused";
  }
  // Reached only by a value outside the listed kinds.
  return "unknown";
}

bool repair_mends(ProblemKind kind) {
  // A new kind counts as not mended until it is named here.
  return kind == ProblemKind::kDirectoryCrc || kind == ProblemKind::kFileNotWhole;
}

}  // namespace members
