// The host's block accessors and CopyBlock, which stand in for loops of
// single bytes: the same bytes for every overlap a loop can meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dos/farptr.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What CopyBlock stands for: a byte at a time, in ascending order.
void ByteLoop(Bytes& to, unsigned d, const Bytes& from, unsigned s, unsigned n) {
  for (unsigned i = 0; i < n; ++i) to[d + i] = from[s + i];
}

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

TEST(CopyBlock, WithinOneBlockAtEveryOverlap) {
  // Destination above the source (a repeat, as a match copies) and below it
  // (a move down, as the window is brought up to date), every distance up
  // to beyond the length, in a block exactly as large as the bytes touched.
  for (unsigned n = 0; n <= 70; ++n) {
    for (unsigned gap = 0; gap <= 80; ++gap) {
      for (const bool up : {true, false}) {
        const unsigned src = up ? 3 : 3 + gap, dst = up ? 3 + gap : 3;
        Bytes block = Pattern(3 + gap + n);
        Bytes expected = block;
        ByteLoop(expected, dst, expected, src, n);
        const dos::WorkBlock work(dos::FarPtr(block.data(), 0));
        dos::CopyBlock(work, dst, work, src, n);
        ASSERT_EQ(block, expected) << (up ? "up" : "down") << " by " << gap << ", " << n;
      }
    }
  }
}

TEST(CopyBlock, BetweenBlocks) {
  const Bytes from = Pattern(300);
  for (unsigned n : {0u, 1u, 7u, 8u, 255u, 300u}) {
    Bytes to(n, 0xEE);
    Bytes expected = to;
    ByteLoop(expected, 0, from, 300 - n, n);
    const dos::OutputBlock dst(dos::FarPtr(to.data(), 0));
    const dos::WorkBlock src(dos::FarPtr(const_cast<std::uint8_t*>(from.data()), 0));
    dos::CopyBlock(dst, 0, src, 300 - n, n);
    EXPECT_EQ(to, expected) << n;
  }
}

TEST(FarPtrHost, WideAccessorsAreLittleEndianAtAnyAlignment) {
  Bytes b = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
  const dos::FarPtr p(b.data(), 1);
  EXPECT_EQ(p.Get64(0), 0x0807060504030201u);
  EXPECT_EQ(p.Get32(4), 0x08070605u);
  p.Put64(1, 0x1122334455667788u);
  EXPECT_EQ(b, (Bytes{0xFF, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  p.Put32(0, 0xA1B2C3D4u);
  EXPECT_EQ(b, (Bytes{0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

}  // namespace
