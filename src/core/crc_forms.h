// The ways crc_block can do its work, open to the tests so that each one
// the machine has is checked against the one-byte step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

enum class CrcForm {
  kTables,     // sixteen table look-ups per 16 bytes; runs everywhere
  kFolded128,  // carry-less multiplication, four 128-bit lanes (PCLMULQDQ)
  kFolded256,  // the same in 256-bit registers (VPCLMULQDQ with AVX2)
};

bool crc_form_available(CrcForm form);

// The register after the block by that form; a form the machine lacks
// gives way to the tables. crc_block takes the best form the machine has.
uint16_t crc_block_by(CrcForm form, const uint8_t* data, size_t length,
                      uint16_t crc);

// The table form itself.
uint16_t crc_block_tables(const uint8_t* data, size_t length, uint16_t crc);

}  // namespace core
