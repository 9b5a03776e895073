// Compressed members through the whole stub on the fake DOS: both decoders
// behind the pump, with the largest buffers and with the smallest.
#include <gtest/gtest.h>

#include <random>

#include "method10/encoder.h"
#include "method11/encoder.h"
#include "tests/unit/stub_fixture.h"

namespace {

// The same seed gives the same bytes on each run. About a quarter of the rounds add 40 random
// bytes, which hardly compress, and the others add repeated words, so the encoders meet both kinds
// of data in one stream.
testarc::Bytes Sample(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  testarc::Bytes b;
  while (b.size() < n) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 40; ++i) b.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const std::string words[] = {"alpha ", "beta ", "gamma\r\n", "\x90\x90\x90 ", "      "};
      const std::string& w = words[rng() % 5];
      b.insert(b.end(), w.begin(), w.end());
    }
  }
  // The last piece may run past n, so the surplus is cut off.
  b.resize(n);
  return b;
}

// Any method other than 10 is encoded as method 11. The original data is kept in expanded beside
// the compressed bytes.
testarc::Member Compressed(const std::string& name, std::uint8_t method, const testarc::Bytes& data) {
  testarc::Member m;
  m.name = name;
  m.method = method;
  m.expanded = data;
  m.data = method == 10 ? method10::Compress(data) : method11::Compress(data);
  return m;
}

class CompressedMembers : public StubTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(CompressedMembers, ExpandThroughThePump) {
  // Must be set before Run, because the free memory decides the buffer sizes.
  dos.freeAfterShrink = GetParam();
  // 150,000 bytes exceed even the largest buffer of 65,024, so the big members cannot pass through
  // in one piece with either parameter.
  const testarc::Bytes big = Sample(150000, 1), small = Sample(700, 2);
  testarc::Archive a;
  a.members = {Compressed("BIG10.BIN", 10, big), Compressed("BIG11.BIN", 11, big),
               Compressed("SMALL10.TXT", 10, small), Compressed("SMALL11.TXT", 11, small),
               Compressed("EMPTY10", 10, {}), Compressed("EMPTY11", 11, {})};
  EXPECT_EQ(Run(a), 0) << dos.output;
  EXPECT_EQ(dos.files["BIG10.BIN"].data, big);
  EXPECT_EQ(dos.files["BIG11.BIN"].data, big);
  EXPECT_EQ(dos.files["SMALL10.TXT"].data, small);
  EXPECT_EQ(dos.files["SMALL11.TXT"].data, small);
  EXPECT_TRUE(dos.files["EMPTY10"].data.empty());
  EXPECT_TRUE(dos.files["EMPTY11"].data.empty());
}

// 38,000 free paragraphs give 65,024-byte buffers; 2,515 + 878 the smallest.
INSTANTIATE_TEST_SUITE_P(Memory, CompressedMembers, ::testing::Values(38000, 2515 + 878));

TEST_F(StubTest, DamagedCompressedMemberFailsItsCheck) {
  testarc::Member m = Compressed("A.BIN", 11, Sample(5000, 3));
  // XOR with a nonzero value is certain to change the byte, here in the middle of the stream.
  m.data[m.data.size() / 2] ^= 0x55;
  testarc::Member n = Compressed("B.BIN", 10, Sample(5000, 4));
  n.data[n.data.size() / 2] ^= 0x55;
  testarc::Archive a;
  a.members = {m, n};
  // The damage shows in the exit code, and neither member may leave a file behind.
  EXPECT_EQ(Run(a), 1);
  EXPECT_EQ(dos.files.count("A.BIN"), 0u);
  EXPECT_EQ(dos.files.count("B.BIN"), 0u);
}

}  // namespace
