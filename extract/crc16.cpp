#include "extract/crc16.h"

namespace {

constexpr std::uint16_t kPolynomial = 0xA001;

// The CRC of the low `bits` bits of v, shifted in one at a time.
constexpr std::uint16_t CrcOfBits(unsigned v, int bits) {
  std::uint16_t crc = static_cast<std::uint16_t>(v);
  for (int bit = 0; bit < bits; ++bit) {
    crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1);
  }
  return crc;
}

// Two tables for one CRC, computed by the compiler.  The host takes a byte
// at a time from the 512-byte table; the real-mode build, where bytes count
// more than time, a nibble at a time from the 32-byte one.
template <unsigned kBits>
struct CrcTable {
  std::uint16_t entry[1u << kBits];
};

template <unsigned kBits>
constexpr CrcTable<kBits> MakeCrcTable() {
  CrcTable<kBits> t{};
  for (unsigned i = 0; i < (1u << kBits); ++i) t.entry[i] = CrcOfBits(i, kBits);
  return t;
}

constexpr CrcTable<8> kByteTable = MakeCrcTable<8>();
constexpr CrcTable<4> kNibbleTable = MakeCrcTable<4>();
static_assert(kByteTable.entry[1] == 0xC0C1 && kByteTable.entry[255] == 0x4040);
static_assert(kNibbleTable.entry[1] == 0xCC01 && kNibbleTable.entry[15] == 0x4400);

}  // namespace

std::uint16_t Crc16ByteStep(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc >> 8) ^ kByteTable.entry[(crc ^ b) & 0xFF]);
}

std::uint16_t Crc16NibbleStep(std::uint16_t crc, std::uint8_t b) {
  crc = static_cast<std::uint16_t>((crc >> 4) ^ kNibbleTable.entry[(crc ^ b) & 0xF]);
  return static_cast<std::uint16_t>((crc >> 4) ^ kNibbleTable.entry[(crc ^ (b >> 4)) & 0xF]);
}

namespace {

inline std::uint16_t Step(std::uint16_t crc, std::uint8_t b) {
  return dos::kRealMode ? Crc16NibbleStep(crc, b) : Crc16ByteStep(crc, b);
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
