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

#ifndef SFX_REAL_MODE
#include <cstddef>
// The host's two ways to the same CRC, which UpdateCrc16 chooses between:
// 16 bytes at a time through tables, and, where the processor multiplies
// without carries (Crc16WidestFold), 64 at a time folded (crc16_fold.cpp),
// or 128 at a time on 256-bit registers; the folding takes runs from
// kCrc16FoldFrom bytes on and leaves shorter ones to the tables, and it
// folds no wider than `widest`, so that a test can hold each width to the
// tables on a processor that has both.
std::uint16_t UpdateCrc16Tables(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);
enum Crc16Fold : int { kCrc16FoldNone, kCrc16Fold128, kCrc16Fold256 };
Crc16Fold Crc16WidestFold();
std::uint16_t UpdateCrc16Folded(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count, Crc16Fold widest);
inline constexpr std::size_t kCrc16FoldFrom = 64;
#endif

#endif
