// The two ways crc_block can do its work, open to the tests so that each
// is checked against the one-byte step on whatever machine runs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lbr {

// Sixteen table look-ups per 16 bytes; runs everywhere.
uint16_t crc_block_tables(const uint8_t* data, size_t length, uint16_t crc);

// Carry-less multiplication folding 64 bytes per step; only where the
// processor has it (see crc_folding_available), else the table form.
uint16_t crc_block_folded(const uint8_t* data, size_t length, uint16_t crc);
bool crc_folding_available();

}  // namespace lbr
