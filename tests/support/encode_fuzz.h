// One fuzzing input run through the three encoders, with the checks that
// must hold whatever the bytes: each writes a stream without fault, and
// the project's decoders read it back as those bytes, under the name and
// date given. Shared by the libFuzzer target (fuzz/encode_fuzz.cpp), the
// seed maker (fuzz/decode_seeds.cpp) and the test that replays the seeds.
//
// Input: one control byte, then the file's bytes.
//   bit 0   a date (Crunch's and CrLZH's stamp, Squeeze's date words)
//   bit 1   a comment
//   bit 2   a name without a type ("README") instead of "FOO.DOC"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// The seed standing for a member: its bytes decoded, when it is a
// compressed stream that decodes whole, else as they are. false for a
// compressed member that does not decode whole.
bool encode_seed(const std::string& member, std::string& seed);

// Runs one input: "" when every check held, else what went wrong.
std::string encode_fuzz_one(const uint8_t* data, size_t size);

}  // namespace testing_support
