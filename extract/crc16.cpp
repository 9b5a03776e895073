#include "extract/crc16.h"

namespace {

struct CrcTable {
  std::uint16_t entry[256];
};

// T[i] is the CRC of the single byte i; computed by the compiler, so the
// program holds it ready-made.
constexpr CrcTable MakeCrcTable() {
  CrcTable t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    t.entry[i] = crc;
  }
  return t;
}

constexpr CrcTable kCrcTable = MakeCrcTable();
static_assert(kCrcTable.entry[1] == 0xC0C1 && kCrcTable.entry[255] == 0x4040);

inline std::uint16_t Step(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable.entry[(crc ^ b) & 0xFF]);
}

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, dos::FarPtr bytes, std::uint16_t count) {
  const dos::InputBlock block(bytes);
  for (unsigned i = 0; i < count; ++i) crc = Step(crc, block.Get(i));
  dos::EndBlockAccess();
  return crc;
}

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) crc = Step(crc, bytes[i]);
  return crc;
}
