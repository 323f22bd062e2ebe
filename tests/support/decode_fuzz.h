// One fuzzing input run through a decoder, with the checks that must hold
// whatever the bytes: the output within the cap and handed on in bounded
// pieces, the result agreeing with the bytes the sink got and with itself,
// and the same decoding whether the source hands its bytes over whole or a
// few at a time, and whether or not the bytes past the given ones are
// there. Shared by the libFuzzer targets (fuzz/decode_fuzz.cpp), the seed
// maker (fuzz/decode_seeds.cpp) and the test that replays the seeds and
// the inputs the fuzzers once found.
//
// Input of the four decoder targets: three control bytes, then the member
// past the header that the target writes itself (Squeeze: everything past
// its two signature bytes; Crunch and CrLZH: the code stream).
//   byte 0   how many of the last bytes lie past the given ones (as a pad
//            count leaves them)
//   byte 1   the second run's source hands over at most byte 1 + 1 bytes
//            a read
//   byte 2   the second run's sink refuses its byte 2-th write (0: none)
// CrLZH takes one more control byte: bit 0 set for the second generation.
// Input of the header target: a member's bytes as they are, all given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

enum class DecodeTarget { kSqueeze, kCrunch1, kCrunch2, kCrLzh, kHeader };

constexpr DecodeTarget kDecodeTargets[] = {
    DecodeTarget::kSqueeze, DecodeTarget::kCrunch1, DecodeTarget::kCrunch2,
    DecodeTarget::kCrLzh, DecodeTarget::kHeader};

// "squeeze", "crunch1", "crunch2", "crlzh", "header": the fuzzer is
// "<name>_fuzz".
const char* decode_target_name(DecodeTarget target);

// The input of `target` standing for a member: its whole stored sectors
// and how many of those bytes the member has. false when the member is
// not one the target takes (the header target takes every member).
bool decode_seed(DecodeTarget target, const std::string& stored,
                 uint64_t given, std::string& seed);

struct DecodeSeed {
  std::string name;  // "LIBRARY.LBR-MEMBER.EXT", or the file's own name
  std::string bytes;
};

// The seeds of `target` from the folders: every member of every library
// there, read through the library core, and every compressed file that
// stands on its own. false, with `why`, when a folder cannot be listed.
bool corpus_decode_seeds(DecodeTarget target, const std::vector<std::string>& folders,
                         std::vector<DecodeSeed>& out, std::string& why);

// Runs one input: "" when every check held, else what went wrong.
std::string decode_fuzz_one(DecodeTarget target, const uint8_t* data,
                            size_t size);

}  // namespace testing_support
