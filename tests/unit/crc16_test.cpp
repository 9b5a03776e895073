// The host's CRC-16, which takes 16 bytes at a time, against the same CRC a
// byte at a time: every length around the 16-byte runs, at every alignment,
// from several starting CRCs, through both entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "extract/crc16.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t ByteByByte(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) crc = Crc16ByteStep(crc, bytes[i]);
  return crc;
}

TEST(Crc16Sliced, EveryLengthAndAlignmentAgreesWithTheByteTable) {
  std::mt19937 rng(16);
  for (unsigned length = 0; length <= 64; ++length) {
    for (unsigned align = 0; align < 16; ++align) {
      // Exactly as large as the bytes checked, so that a wide read past
      // their end is an overrun the sanitizers see.
      Bytes buffer(align + length);
      for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
      const std::uint8_t* bytes = buffer.data() + align;
      for (const std::uint16_t start : {0x0000, 0xFFFF, 0x1234, 0x8001}) {
        const std::uint16_t expected = ByteByByte(start, bytes, length);
        ASSERT_EQ(UpdateCrc16(start, bytes, length), expected)
            << "length " << length << " at +" << align << " from " << start;
        const dos::FarPtr far(buffer.data(), align);
        ASSERT_EQ(UpdateCrc16(start, far, static_cast<std::uint16_t>(length)), expected)
            << "far, length " << length << " at +" << align << " from " << start;
      }
    }
  }
}

TEST(Crc16Sliced, LongRunsAndTheCheckValue) {
  // The check value itself is shorter than a run: repeated, it is not.
  Bytes check;
  for (int i = 0; i < 100; ++i) {
    check.insert(check.end(), {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  }
  EXPECT_EQ(UpdateCrc16(0, check.data(), 9), 0xBB3D);
  EXPECT_EQ(UpdateCrc16(0, check.data(), static_cast<std::uint32_t>(check.size())),
            ByteByByte(0, check.data(), check.size()));

  // The largest count a step's output can have, and more through the near
  // entry, in pieces whose CRCs chain.
  std::mt19937 rng(17);
  Bytes data(200000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::uint16_t whole = ByteByByte(0, data.data(), data.size());
  EXPECT_EQ(UpdateCrc16(0, data.data(), static_cast<std::uint32_t>(data.size())), whole);
  std::uint16_t crc = 0;
  std::size_t at = 0;
  for (int piece = 0; at < data.size(); ++piece) {
    const std::size_t n = std::min<std::size_t>(data.size() - at, piece % 2 ? 65535 : 4095);
    const dos::FarPtr from(data.data(), static_cast<unsigned>(at));
    crc = UpdateCrc16(crc, from, static_cast<std::uint16_t>(n));
    at += n;
  }
  EXPECT_EQ(crc, whole);
}

// The folded CRC against its twin, the tables: every length to 4 KiB at
// every alignment, from random starting CRCs, and runs around the 64-byte
// blocks past that, at each width of folding the processor has (the wide
// one takes runs from 256 bytes on, the narrow one the rest).  On a
// processor without carry-less multiplication the folding is not there to
// test.
TEST(Crc16Folded, AgreesWithTheTablesAtEveryLengthAlignmentAndStart) {
  const Crc16Fold widest = Crc16WidestFold();
  if (widest == kCrc16FoldNone) GTEST_SKIP() << "this processor has no carry-less multiplication";
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 4096; ++n) lengths.push_back(n);
  for (std::size_t n : {65024, 65535, 200000}) lengths.push_back(n);
  for (int w = kCrc16Fold128; w <= widest; ++w) {
    const auto width = static_cast<Crc16Fold>(w);
    std::mt19937 rng(18);
    for (const std::size_t length : lengths) {
      for (unsigned align = 0; align < 16; ++align) {
        if (length > 4096 && align % 5 != 1) continue;
        Bytes buffer(align + length);
        for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
        const std::uint8_t* bytes = buffer.data() + align;
        const auto start = static_cast<std::uint16_t>(rng());
        ASSERT_EQ(UpdateCrc16Folded(start, bytes, length, width), UpdateCrc16Tables(start, bytes, length))
            << "width " << w << ", length " << length << " at +" << align << " from " << start;
      }
    }
    // Runs of zeros and of ones against the byte table itself, so that the
    // twins cannot agree on a wrong value.
    for (const std::uint8_t fill : {0x00, 0xFF}) {
      const Bytes same(1000, fill);
      EXPECT_EQ(UpdateCrc16Folded(0, same.data(), same.size(), width), ByteByByte(0, same.data(), same.size()))
          << "width " << w;
    }
  }
}

}  // namespace
