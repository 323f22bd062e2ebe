// The compression methods, one row each: everything lbr says of a method
// and everything it looks a method up by comes from its row. Decoding
// itself is the decoders' (decode::decode reads the signature and runs
// the method's decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/decode.h"

namespace members {

struct MethodRow {
  decode::Method method;
  // As listings and JSON show it: "squeeze", "crunch v1", ...
  const char* name;
  // As messages use it: "damaged crunched data", "a squeezed file".
  const char* adjective;
  // The letter a compressed name carries in the middle of its type
  // (NOTES.DQC, NOTES.DZC, NOTES.DYC), and a compressed library in its
  // ending (.LQR, .LZR, .LYR).
  char letter;
  // The two leading bytes of the family; the revision byte after the
  // name tells the two generations of Crunch and of CrLZH apart.
  uint8_t signature[2];
};

// Every method, in the order of decode::Method.
const MethodRow* method_rows(size_t& count);

// The row of a method; for kNone, a row of its own ("", "stored").
const MethodRow& method_row(decode::Method method);

// The row's name and adjective.
inline const char* method_name(decode::Method method) { return method_row(method).name; }
inline const char* method_adjective(decode::Method method) {
  return method_row(method).adjective;
}

// True when the ending (".LQR", any case, dot included) is a library's:
// .LBR or a compressed library's, of a method's letter.
bool library_ending(const std::string& ending);

}  // namespace members
