// CRC-16 as the LBR format keeps it (the XMODEM CRC): the register is fed
// one byte at a time with the augmented step, and a CRC is finished by
// feeding two zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// One byte into the register: eight passes, most significant bit first.
uint16_t crc_update(uint8_t byte, uint16_t crc);

// The same register as feeding every byte of the block with crc_update.
uint16_t crc_block(const uint8_t* data, size_t length, uint16_t crc);

// The same register as feeding `count` copies of the byte, in a few steps
// however many (a member's missing sectors read as filler).
uint16_t crc_repeat(uint8_t byte, uint64_t count, uint16_t crc);

// Feeds the two zero bytes that turn a register into a CRC.
inline uint16_t crc_finish(uint16_t crc) {
  return crc_update(0, crc_update(0, crc));
}

// A whole CRC over a byte sequence.
inline uint16_t crc_of(const uint8_t* data, size_t length) {
  return crc_finish(crc_block(data, length, 0));
}

}  // namespace core
