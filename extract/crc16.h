// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final
// inversion.  The member check.
#ifndef SFX_EXTRACT_CRC16_H
#define SFX_EXTRACT_CRC16_H

#include <cstdint>

#include "dos/farptr.h"

std::uint16_t UpdateCrc16(std::uint16_t crc, dos::FarPtr bytes, std::uint16_t count);

// One byte into the CRC through a table of 256 entries or, twice per byte,
// one of 16 (the real-mode build's).  Both give the same CRC, and so does
// the host's UpdateCrc16, which takes 16 bytes at a time through 16 tables
// made from the first.
std::uint16_t Crc16ByteStep(std::uint16_t crc, std::uint8_t b);
std::uint16_t Crc16NibbleStep(std::uint16_t crc, std::uint8_t b);
// The same over near (host) memory, for the builder.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* bytes, std::uint32_t count);

#endif
