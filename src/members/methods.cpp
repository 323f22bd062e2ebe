/*
 * Holds the table of compression methods and finds a row by method or by the letter in a library's
 * ending, handing out static rows that callers never free.
 */
#include "members/methods.h"

namespace members {
namespace {

constexpr uint8_t kMagic = 0x76;

// Row i holds the method whose value is i + 1.
const MethodRow kRows[] = {
    {decode::Method::kSqueeze, "squeeze", "squeezed", 'Q', {kMagic, 0xFF}},
    {decode::Method::kCrunch1, "crunch v1", "crunched", 'Z', {kMagic, 0xFE}},
    {decode::Method::kCrunch2, "crunch v2", "crunched", 'Z', {kMagic, 0xFE}},
    {decode::Method::kCrLzh1, "crlzh v1", "CrLZH", 'Y', {kMagic, 0xFD}},
    {decode::Method::kCrLzh2, "crlzh v2", "CrLZH", 'Y', {kMagic, 0xFD}},
};

// Kept out of kRows, so walking method_rows() yields compression methods only.
const MethodRow kStored = {decode::Method::kNone, "", "stored", 0, {0, 0}};

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

const MethodRow* method_rows(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

const MethodRow& method_row(decode::Method method) {
  for (const MethodRow& row : kRows)
    if (row.method == method) return row;
  return kStored;
}

bool library_ending(const std::string& ending) {
  if (ending.size() != 4 || ending[0] != '.' || upper(ending[1]) != 'L' ||
      upper(ending[3]) != 'R')
    return false;
  // For ".lqr" this is Q, which matches the squeeze row; B has no row.
  char middle = upper(ending[2]);
  if (middle == 'B') return true;
  for (const MethodRow& row : kRows)
    if (row.letter == middle) return true;
  return false;
}

}  // namespace members
