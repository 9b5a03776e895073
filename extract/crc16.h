// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final
// inversion.  The member check.
#ifndef SFX_EXTRACT_CRC16_H
#define SFX_EXTRACT_CRC16_H

#include <cstdint>

#include "dos/farptr.h"

std::uint16_t UpdateCrc16(std::uint16_t crc, dos::FarPtr bytes, std::uint16_t count);
// The same over near (host) memory, for the builder.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* bytes, std::uint32_t count);

#endif
