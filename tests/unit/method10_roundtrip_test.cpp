// Method-10 encoder output through the decoder: round trips on data that
// drives every part of the format, and the property that any split into
// calls and any output space give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "method10/decoder.h"
#include "method10/encoder.h"
#include "method10/state.h"
#include "method10_harness.h"

namespace {

using method10_test::Bytes;
using method10_test::Decoded;
using method10_test::DecodeInPieces;
using method10_test::DecodeWhole;
using method10_test::Field16;
using S = method10::Method10State;

Bytes Encode(const Bytes& data) { return method10::Compress(data); }

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Words drawn with a skewed frequency, like prose.
Bytes Text(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "a", "to", "in", "is", "archive", "member", "decoder", "stream",
      "code", "entry", "byte", "with", "that", "for", "as", "it", "was", "dictionary", "run",
      "output", "input", "table", "counter", "search", "history", "layout", "width"};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.15);
  std::string s;
  while (s.size() < n) {
    s += kWords[std::min<int>(pick(rng), std::size(kWords) - 1)];
    s += rng() % 11 == 0 ? ".\r\n" : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// The test program itself: machine code, tables and strings.
Bytes ThisBinary(std::size_t n) {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (out.size() > n) out.resize(n);
  return out;
}

// Stretches of text, where nearly every code names an entry (the plain
// layout), between stretches of random bytes, which come out as byte codes
// (the flagged layout).
Bytes LayoutSwitching(unsigned seed, unsigned rounds = 4, std::size_t textSize = 12'000) {
  Bytes out;
  for (unsigned round = 0; round < rounds; ++round) {
    const Bytes text = Text(textSize, seed + round);
    const Bytes noise = RandomBytes(1'500, seed + 100 + round);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), noise.begin(), noise.end());
  }
  return out;
}

// Runs of every length, of ordinary bytes and of the escape byte.
Bytes Runs(unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (int i = 0; i < 400; ++i) {
    const std::uint8_t b = rng() % 3 == 0 ? 0x90 : static_cast<std::uint8_t>(rng());
    const std::size_t len = rng() % 4 == 0 ? 1 + rng() % 1200 : 1 + rng() % 6;
    out.insert(out.end(), len, b);
  }
  return out;
}

// A block of random bytes again and again, each copy with one byte changed:
// long matches, which the dictionary learns only a byte longer at a time,
// and where the longest match is seldom the best code.
Bytes RepeatedBlock(std::size_t blockSize, std::size_t copies, unsigned seed) {
  std::mt19937 rng(seed);
  const Bytes block = RandomBytes(blockSize, seed);
  Bytes out;
  for (std::size_t i = 0; i < copies; ++i) {
    out.insert(out.end(), block.begin(), block.end());
    out[out.size() - 1 - rng() % blockSize] = static_cast<std::uint8_t>(rng());
  }
  return out;
}

// Two bytes by turns: no runs for the run-length layer, and matches that
// grow to thousands of bytes.
Bytes Alternating(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 ? 'b' : 'a';
  return out;
}

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  std::vector<Sample> s;
  s.push_back({"empty", {}});
  s.push_back({"one byte", {0x41}});
  s.push_back({"one escape byte", {0x90}});
  s.push_back({"escape and zero", {0x90, 0x00, 0x90, 0x90, 0x01}});
  s.push_back({"random bytes", RandomBytes(120'000, 1)});
  s.push_back({"text", Text(150'000, 2)});
  s.push_back({"this binary", ThisBinary(300'000)});
  s.push_back({"layout switching", LayoutSwitching(3)});
  s.push_back({"runs", Runs(4)});
  s.push_back({"long run of one byte", Bytes(100'000, 'a')});
  s.push_back({"long run of the escape", Bytes(20'000, 0x90)});
  s.push_back({"repeated block", RepeatedBlock(1'500, 150, 8)});
  s.push_back({"alternating bytes", Alternating(200'000)});
  Bytes mixed = Text(8'000, 5);
  const Bytes noise = RandomBytes(3'000, 6);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const Bytes runs = Runs(7);
  mixed.insert(mixed.end(), runs.begin(), runs.begin() + std::min<std::ptrdiff_t>(runs.size(), 6'000));
  s.push_back({"mixed", mixed});
  return s;
}

TEST(Method10RoundTrip, EncoderOutputDecodesToTheInput) {
  for (const Sample& s : Samples()) {
    const Bytes stream = Encode(s.data);
    const Decoded d = DecodeWhole(stream);
    EXPECT_TRUE(d.ended) << s.name;
    EXPECT_TRUE(d.bytes == s.data) << s.name << ": " << d.bytes.size() << " bytes decoded of "
                                   << s.data.size();
    // The same data gives the same stream: archives are reproducible.
    EXPECT_TRUE(Encode(s.data) == stream) << s.name;
  }
}

TEST(Method10RoundTrip, RepetitiveDataCompresses) {
  EXPECT_LT(Encode(Bytes(100'000, 'a')).size(), 1'500u);
  EXPECT_LT(Encode(Text(150'000, 2)).size(), 150'000u / 2);
  // Always taking the longest match leaves these at about 67,000 bytes: each
  // copy is cut into phrases out of step with the last copy's, and the
  // dictionary fills with strings that are never met again.  Looking a code
  // ahead falls into step with the long phrases already learnt.
  EXPECT_LT(Encode(RepeatedBlock(1'500, 150, 8)).size(), 45'000u);
}

// What the decoder went through on a stream, watched between calls.
struct Coverage {
  unsigned maxHighest = 0;
  unsigned searchMoves = 0;       // calls after which searchPos had moved
  unsigned plainCalls = 0;        // calls that ended in the plain layout
  unsigned backToFlagged = 0;     // switches from plain back to flagged
  bool roundTrip = false;
};

Coverage Watch(const Bytes& data) {
  Coverage c;
  const Bytes stream = Encode(data);
  Bytes area;
  unsigned lastSearch = 1;
  bool wasPlain = false;
  pump_harness::Drive drive;
  drive.work = &area;
  drive.space = [] { return 501u; };
  drive.stepped = [&](const PumpStep& step) {
    if (step.ended) return;
    c.maxHighest = std::max(c.maxHighest, Field16(area, S::kHighestCode));
    if (Field16(area, S::kSearchPos) != lastSearch) ++c.searchMoves;
    lastSearch = Field16(area, S::kSearchPos);
    const bool plain = area[S::kMode] == 0;
    c.plainCalls += plain;
    c.backToFlagged += wasPlain && !plain;
    wasPlain = plain;
  };
  const Decoded d = pump_harness::DriveDecoder(method10_test::kDecoder, stream, drive);
  c.roundTrip = d.ended && d.bytes == data;
  return c;
}

TEST(Method10RoundTrip, SamplesReachReuseAndBothLayouts) {
  const Coverage random = Watch(RandomBytes(120'000, 1));
  EXPECT_TRUE(random.roundTrip);
  EXPECT_EQ(random.maxHighest, 7935u);
  EXPECT_GT(random.searchMoves, 10u) << "reuse searches should move on";
  const Coverage layouts = Watch(LayoutSwitching(3));
  EXPECT_TRUE(layouts.roundTrip);
  EXPECT_GT(layouts.plainCalls, 0u);
  EXPECT_GT(layouts.backToFlagged, 0u);
}

Bytes PropertyData() {
  Bytes data = Text(3'000, 11);
  Bytes runs = Runs(13);
  runs.resize(8'000);
  for (const Bytes& m : {RandomBytes(10'000, 12), runs, LayoutSwitching(14, 2, 9'000)})
    data.insert(data.end(), m.begin(), m.end());
  return data;
}

TEST(Method10RoundTrip, PropertyDataReachesReuseAndBothLayouts) {
  const Coverage c = Watch(PropertyData());
  EXPECT_TRUE(c.roundTrip);
  EXPECT_EQ(c.maxHighest, 7935u);
  EXPECT_GT(c.searchMoves, 10u);
  EXPECT_GT(c.plainCalls, 0u);
  EXPECT_GT(c.backToFlagged, 0u);
}

// Any split of the stream into chunks and any output space per call give
// the bytes of one call.  The last split is the pump's own: an output buffer
// of a given size, written out when 500 bytes or fewer are free, offers
// 501 to 4,096 bytes.
TEST(Method10Decoder, AnySplitAndAnySpaceGiveTheSameBytes) {
  const Bytes data = PropertyData();
  const Bytes stream = Encode(data);
  ASSERT_LE(stream.size(), method10_test::kMaxChunk);
  ASSERT_LE(data.size(), 65535u);
  // One call with the whole stream and room for all of it.
  ASSERT_EQ(DecodeWhole(stream, static_cast<unsigned>(data.size())).bytes, data);

  std::mt19937 rng(99);
  auto uniform = [&](unsigned lo, unsigned hi) {
    return static_cast<unsigned>(std::uniform_int_distribution<unsigned>(lo, hi)(rng));
  };
  struct Split {
    const char* name;
    std::function<std::size_t()> chunk;
    std::function<unsigned()> space;
  };
  const std::vector<Split> splits = {
      {"a byte in, a byte out", [] { return 1; }, [] { return 1u; }},
      {"a byte in, any space", [] { return 1; }, [&] { return uniform(1, 700); }},
      {"small chunks, small spaces", [&] { return uniform(1, 5); }, [&] { return uniform(1, 9); }},
      {"any chunks, any spaces", [&] { return uniform(1, 5000); }, [&] { return uniform(1, 5000); }},
      {"whole input, a byte out", [&] { return stream.size(); }, [] { return 1u; }},
  };
  for (const Split& s : splits) {
    const Decoded d = DecodeInPieces(stream, s.chunk, s.space);
    EXPECT_TRUE(d.ended) << s.name;
    EXPECT_TRUE(d.bytes == data) << s.name;
  }

  for (std::uint16_t bufferSize : {1024, 1500, 4096, 4597, 65024}) {
    for (std::uint16_t inputSize : {1024, 3333, 65024}) {
      pump_harness::Drive drive;
      drive.inputSize = inputSize;
      drive.outputSize = bufferSize;
      drive.stepped = [](const PumpStep& step) {
        ASSERT_GE(step.spaceOffered, kSmallestOffer);
        ASSERT_LE(step.spaceOffered, kLargestOffer);
      };
      const Decoded d = pump_harness::DriveDecoder(method10_test::kDecoder, stream, drive);
      EXPECT_TRUE(d.ended);
      EXPECT_TRUE(d.bytes == data) << "buffer " << bufferSize << ", input " << inputSize;
    }
  }
}

}  // namespace
