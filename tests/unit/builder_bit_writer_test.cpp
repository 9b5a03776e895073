// The encoders' bit writer: least significant bit first, bytes filled from
// their lowest bit up, the last one padded with 0 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "archive/bit_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<std::pair<std::uint32_t, unsigned>>;  // value, bits

Bytes Written(const Fields& fields) {
  encoders::BitWriter w;
  for (const auto& [value, bits] : fields) w.Put(value, bits);
  return w.Finish();
}

TEST(BitWriter, FieldsPackFromTheLowestBitUp) {
  const struct {
    Fields fields;
    Bytes bytes;
  } cases[] = {
      {{}, {}},
      {{{1, 1}}, {0x01}},
      {{{0, 1}, {0xFF, 8}}, {0xFE, 0x01}},
      {{{5, 3}, {0x1F, 5}}, {0xFD}},
      {{{1, 7}, {1, 7}}, {0x81, 0x00}},            // a field across a byte boundary
      {{{0x1234, 16}}, {0x34, 0x12}},
      {{{0xABCDEF, 24}, {1, 1}}, {0xEF, 0xCD, 0xAB, 0x01}},
      {{{0xFFFFFFFF, 32}, {0, 4}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {{{0x7F, 7}, {0xFFFFFFFF, 32}}, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},  // 32 bits behind 7
      {{{0x2, 2}, {0x0, 0}, {0x3, 2}}, {0x0E}},    // a field of no bits adds nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.fields), c.bytes) << c.fields.size() << " fields";
  }
}

TEST(BitWriter, FinishLeavesItEmpty) {
  encoders::BitWriter w;
  w.Put(0x5, 3);
  EXPECT_EQ(w.Finish(), (Bytes{0x05}));
  EXPECT_EQ(w.Finish(), Bytes{});
  w.Put(0xA, 4);
  EXPECT_EQ(w.Finish(), (Bytes{0x0A}));
}

}  // namespace
