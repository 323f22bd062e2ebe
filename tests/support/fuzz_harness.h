// One fuzzing input run through every command, in process, in a private
// folder: the input's bytes are the library, and the slot answer, the
// names and the order of restoring the library come from the input too.
// Shared by the libFuzzer target (fuzz/lbr_fuzz.cpp) and the test that
// replays the seeds and the inputs the fuzzer once found.
//
// Input forms:
// - "LBZ1" a f g o, then (g & 3) names, each a length byte (low 4 bits) and
//   its bytes, then a payload length (2 bytes, low first), a pattern
//   length byte and that many pattern bytes, then the library's bytes:
//     a      the slot answer, typed as its decimal value
//     f      bits 0-6: restore the original library before command 1-7;
//            bit 7: answer "1000" first, so that the prompt comes again
//     g      bit 2: pemi's settings; bit 3: add the names of the library's
//            active members to the names; bits 4-6: make name 1-3 a file
//            of payload bytes; bit 7: no library file at all
//     o      bit k: leave out command k + 1 of the eight
// - anything else: the whole input is the library; the rest is drawn from
//   a hash of it, and the names are those of its first active members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// Runs list, extract all, extract named, stamp, delete, add, reorganize and
// list again. Returns "" when every check held, else what went wrong: a
// file operation on a name outside the private folder, a file left in its
// parent, a library that lost members or changed under a command that only
// reads it, or terminal output carrying bytes from a library's names.
std::string fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace testing_support
