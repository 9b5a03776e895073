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

// Tables for one CRC, computed by the compiler: the 512-byte table of a byte
// at a time, from which the host's slices below are made, and the 32-byte
// one of a nibble at a time, which the real-mode build takes, where bytes
// count more than time.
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

// The host's tables for kSlices bytes at a time: slice k holds the CRC of a
// byte followed by k zero bytes.  The CRC is linear, so the CRC of a run of
// kSlices bytes (the CRC so far folded into its first two) is the XOR of one
// entry per byte, each from the slice of the bytes that follow it.  The
// lookups no longer wait on one another, as the byte table's do.
constexpr unsigned kSlices = 16;

struct SliceTables {
  std::uint16_t slice[kSlices][256];
};

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (unsigned b = 0; b < 256; ++b) t.slice[0][b] = kByteTable.entry[b];
  for (unsigned k = 1; k < kSlices; ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t before = t.slice[k - 1][b];
      t.slice[k][b] = static_cast<std::uint16_t>((before >> 8) ^ kByteTable.entry[before & 0xFF]);
    }
  }
  return t;
}

}  // namespace

std::uint16_t Crc16ByteStep(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc >> 8) ^ kByteTable.entry[(crc ^ b) & 0xFF]);
}

std::uint16_t Crc16NibbleStep(std::uint16_t crc, std::uint8_t b) {
  crc = static_cast<std::uint16_t>((crc >> 4) ^ kNibbleTable.entry[(crc ^ b) & 0xF]);
  return static_cast<std::uint16_t>((crc >> 4) ^ kNibbleTable.entry[(crc ^ (b >> 4)) & 0xF]);
}

namespace {

// The host's CRC, kSlices bytes at a time and the rest byte by byte.  A
// template so that only the host, where Bytes has its eight-byte accessor,
// makes it: the real-mode build takes a nibble at a time from 32 bytes of
// table, where bytes count more than time.
template <class Bytes>
std::uint16_t SlicedCrc(std::uint16_t crc, const Bytes& bytes, std::uint32_t count) {
  static constexpr SliceTables kTables = MakeSliceTables();
  const auto& t = kTables.slice;
  std::uint32_t i = 0;
  auto at = [](std::uint64_t v, unsigned byte) {
    return static_cast<unsigned>(v >> (8 * byte)) & 0xFF;
  };
  for (; count - i >= kSlices; i += kSlices) {
    const std::uint64_t lo = bytes.Get64(i);
    const std::uint64_t hi = bytes.Get64(i + 8);
    // Only the first two bytes meet the CRC so far: the other fourteen
    // lookups need not wait for it.
    const unsigned rest = t[13][at(lo, 2)] ^ t[12][at(lo, 3)] ^ t[11][at(lo, 4)] ^
                          t[10][at(lo, 5)] ^ t[9][at(lo, 6)] ^ t[8][at(lo, 7)] ^
                          t[7][at(hi, 0)] ^ t[6][at(hi, 1)] ^ t[5][at(hi, 2)] ^ t[4][at(hi, 3)] ^
                          t[3][at(hi, 4)] ^ t[2][at(hi, 5)] ^ t[1][at(hi, 6)] ^ t[0][at(hi, 7)];
    const unsigned head = static_cast<unsigned>(lo ^ crc);
    crc = static_cast<std::uint16_t>(rest ^ t[15][head & 0xFF] ^ t[14][(head >> 8) & 0xFF]);
  }
  for (; i < count; ++i) crc = Crc16ByteStep(crc, bytes.Get(i));
  return crc;
}

}  // namespace

#ifndef SFX_REAL_MODE
std::uint16_t UpdateCrc16Tables(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  // In pieces that the 32-bit counts of the sliced loop hold.
  while (count > 0) {
    const std::uint32_t n = count > 0x80000000u ? 0x80000000u : static_cast<std::uint32_t>(count);
    crc = SlicedCrc(crc, dos::FarPtr::FromNear(bytes), n);
    bytes += n;
    count -= n;
  }
  return crc;
}

namespace {
std::uint16_t HostCrc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  return count >= kCrc16FoldFrom ? UpdateCrc16Folded(crc, bytes, count, Crc16WidestFold())
                                 : UpdateCrc16Tables(crc, bytes, count);
}
}  // namespace
#endif

std::uint16_t UpdateCrc16(std::uint16_t crc, dos::FarPtr bytes, std::uint16_t count) {
#ifdef SFX_REAL_MODE
  // Counted as the segment counts (see dos/farptr.h).
  const dos::InputBlock block(bytes);
  const dos::InputBlock segment = block.FromSegment();
  const unsigned end = block.offset() + count;
  for (unsigned i = block.offset(); i != end; ++i) crc = Crc16NibbleStep(crc, segment.Get(i));
  dos::EndBlockAccess();
#else
  crc = HostCrc(crc, bytes.HostAddress(), count);
#endif
  return crc;
}

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* bytes, std::uint32_t count) {
#ifdef SFX_REAL_MODE
  for (std::uint32_t i = 0; i < count; ++i) crc = Crc16NibbleStep(crc, bytes[i]);
#else
  crc = HostCrc(crc, bytes, count);
#endif
  return crc;
}
