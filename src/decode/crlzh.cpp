// Placeholder so that this branch links: CrLZH decoding is written on its
// own branch, whose crlzh.cpp replaces this file when the two meet. Until
// then a CrLZH member stops at once as damaged.
#include "decode/stream.h"

namespace decode {

bool decode_crlzh(Decoding& d, int) {
  return d.damaged("CrLZH decoding not built in");
}

}  // namespace decode
