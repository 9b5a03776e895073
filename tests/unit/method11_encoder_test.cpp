// Round trips through the method-11 encoder and decoder, and the shape of the
// streams the encoder writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "method11/decoder.h"
#include "method11/format.h"
#include "method11/encoder.h"
#include "tests/unit/pump_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes through the pump's loop, with exactly-sized blocks: reads of at
// most `chunk` input bytes, at most `space` bytes of output per call.
Bytes Expand(const Bytes& stream, unsigned chunk = 65024, unsigned space = 4096) {
  pump_harness::Drive drive;
  drive.chunk = [=] { return std::size_t{chunk}; };
  drive.space = [=] { return space; };
  drive.outputSize = 65535;
  drive.spaceLeftAllowed = method11::kMaxMatch;
  drive.maxCalls = 10000000;
  const pump_harness::Decoded d = pump_harness::DriveDecoder(
      pump_harness::kExactBlocks<method11::DecoderInit, method11::DecoderStep>, stream, drive);
  EXPECT_TRUE(d.ended) << "the stream did not end";
  return d.bytes;
}

Bytes Encode(const Bytes& data, const method11::EncodeOptions& options = {}) {
  return method11::Compress(data, options);
}

void ExpectRoundTrip(const Bytes& data, const char* what) {
  for (int passes : {0, 4}) {
    method11::EncodeOptions options;
    options.optimalPasses = passes;
    const Bytes stream = Encode(data, options);
    ASSERT_GE(stream.size(), 3u);
    const unsigned nodeCount = stream[0] | (stream[1] << 8);
    EXPECT_GE(nodeCount, 2u) << what;
    EXPECT_LE(nodeCount, 629u) << what;
    EXPECT_EQ(Expand(stream), data) << what << " passes " << passes;
  }
}

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes SampleText(std::size_t size) {
  static const char* words[] = {"the ",  "method ", "window ", "of ",     "spaces ", "archive ",
                                "and ",  "match ",  "length ", "code\n",  "tree ",   "a ",
                                "node ", "stub ",   "DOS ",    "prefix ", "bits, ",  "history. "};
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < size) s += words[rng() % (sizeof words / sizeof *words)];
  s.resize(size);
  return FromString(s);
}

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(Method11Encode, EmptyInputIsATreeAndTheEnd) {
  const Bytes stream = Encode({});
  EXPECT_EQ(stream[0] | (stream[1] << 8), 2);
  EXPECT_TRUE(Expand(stream).empty());
  EXPECT_LE(stream.size(), 6u);
}

TEST(Method11Encode, RoundTrips) {
  ExpectRoundTrip({}, "empty");
  ExpectRoundTrip({'x'}, "one byte");
  ExpectRoundTrip({' '}, "one space");
  ExpectRoundTrip({0, 0}, "two bytes");
  {
    Bytes all;
    for (int r = 0; r < 3; ++r)
      for (unsigned v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
    ExpectRoundTrip(all, "all byte values");
  }
  ExpectRoundTrip(Bytes(100000, 'a'), "long run");
  ExpectRoundTrip(Bytes(70000, ' '), "run of spaces");
  ExpectRoundTrip(SampleText(200000), "text");
  ExpectRoundTrip(Random(50000, 1), "random");
  {
    // Binary: structured records with all byte values, runs and random parts.
    Bytes bin;
    std::mt19937 rng(9);
    while (bin.size() < 150000) {
      const unsigned kind = rng() % 4;
      const unsigned n = 1 + rng() % 300;
      for (unsigned i = 0; i < n; ++i)
        bin.push_back(kind == 0   ? 0
                      : kind == 1 ? static_cast<std::uint8_t>(rng())
                      : kind == 2 ? static_cast<std::uint8_t>(i * 4)
                                  : static_cast<std::uint8_t>(0x90 + (i & 3)));
    }
    ExpectRoundTrip(bin, "binary");
  }
  {
    // Random blocks repeated at distances up to the whole window.
    Bytes rep;
    std::mt19937 rng(4);
    for (unsigned d : {64u, 65u, 500u, 4095u, 4096u, 8000u, 8191u, 8192u}) {
      Bytes block = Random(d, d);
      rep.insert(rep.end(), block.begin(), block.end());
      rep.insert(rep.end(), block.begin(), block.end());
    }
    ExpectRoundTrip(rep, "repeats at distances up to 8,192");
  }
  {
    // Matches that reach into the initial spaces from the first byte on.
    Bytes sp = FromString("    indented   text      with spaces");
    Bytes more(300, ' ');
    sp.insert(sp.end(), more.begin(), more.end());
    ExpectRoundTrip(sp, "spaces at the start");
  }
}

TEST(Method11Encode, RepeatsAtTheLargestDistanceAreMatches) {
  // 8,192 random bytes twice: the second copy costs little only if the
  // encoder reaches back the whole window once seven extra bits apply.
  const Bytes block = Random(8192, 77);
  Bytes data = block;
  data.insert(data.end(), block.begin(), block.end());
  const Bytes stream = Encode(data);
  EXPECT_EQ(Expand(stream), data);
  EXPECT_LT(stream.size(), 8192u + 8192u / 8);
}

TEST(Method11Encode, ManyLengthsStayWithinTheNodeTable) {
  // All 256 literals and matches of every length 3 to 255: more symbols than
  // the table can hold, so some lengths must be split.
  std::mt19937 rng(21);
  Bytes data = Random(4096, 3);
  while (data.size() < 300000) {
    const unsigned len = 3 + rng() % 253;
    const unsigned dist = 1 + rng() % 8000;
    const std::size_t from = data.size() - std::min<std::size_t>(dist, data.size());
    for (unsigned i = 0; i < len; ++i) data.push_back(data[from + i]);
    data.push_back(static_cast<std::uint8_t>(rng()));
  }
  for (int passes : {0, 3}) {
    method11::EncodeOptions options;
    options.optimalPasses = passes;
    const Bytes stream = Encode(data, options);
    EXPECT_LE(stream[0] | (stream[1] << 8), 629);
    EXPECT_EQ(Expand(stream), data);
  }
}

TEST(Method11Encode, InputsBeyondOneSegmentShareOneCode) {
  // Past 1 MiB the input is searched and parsed piece by piece under one
  // code: the lengths a later piece wants must fit beside those the earlier
  // ones use, and runs and matches that reach across a boundary must come
  // out whole.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::mt19937 rng(33);
  Bytes data = Random(4096, 8);
  auto grow = [&](std::size_t until, unsigned longest) {
    while (data.size() < until) {
      const unsigned len = 3 + rng() % (longest - 2);
      const std::size_t from = data.size() - std::min<std::size_t>(1 + rng() % 8000, data.size());
      for (unsigned i = 0; i < len; ++i) data.push_back(data[from + i]);
      data.push_back(static_cast<std::uint8_t>(rng()));
    }
  };
  grow(kPiece - 1500, 40);  // the first piece wants short lengths only
  data.insert(data.end(), 3000, 'x');
  grow(kPiece + 200000, 255);  // the second one every length
  for (int passes : {0, 2}) {
    method11::EncodeOptions options;
    options.optimalPasses = passes;
    const Bytes stream = Encode(data, options);
    EXPECT_LE(stream[0] | (stream[1] << 8), 629) << passes;
    EXPECT_EQ(Expand(stream), data) << passes;
  }
}

TEST(Method11Encode, TheSameInputGivesTheSameStream) {
  // Nothing of one call may leak into the next, nor may listening to the
  // progress change what is written.
  const Bytes text = SampleText(40000);
  const Bytes first = Encode(text);
  Encode(Random(20000, 6));
  method11::EncodeOptions heard;
  std::uint64_t calls = 0;
  heard.progress = [&](std::uint64_t, std::uint64_t) { ++calls; };
  EXPECT_EQ(Encode(text), first);
  EXPECT_EQ(Encode(text, heard), first);
  EXPECT_GT(calls, 0u);
}

TEST(Method11Encode, EntryWidthIsTheSmallestThatHoldsEveryEntry) {
  for (const Bytes& data : {Bytes{}, Bytes{'a'}, SampleText(5000), Random(3000, 2)}) {
    const Bytes stream = Encode(data);
    const unsigned nodeCount = stream[0] | (stream[1] << 8);
    const unsigned width = stream[2];
    std::uint32_t top = 0;
    std::uint64_t acc = 0;
    unsigned have = 0;
    std::size_t at = 3;
    for (unsigned i = 0; i < nodeCount; ++i) {
      while (have < width) {
        acc |= static_cast<std::uint64_t>(stream[at++]) << have;
        have += 8;
      }
      top = std::max<std::uint32_t>(top, static_cast<std::uint32_t>(acc & ((1u << width) - 1)));
      acc >>= width;
      have -= width;
    }
    EXPECT_GE(top, 1u << (width - 1));
  }
}

TEST(Method11Encode, OptimalParseIsNotLargerThanLazy) {
  const Bytes text = SampleText(100000);
  method11::EncodeOptions lazy;
  lazy.optimalPasses = 0;
  const Bytes a = Encode(text, lazy);
  const Bytes b = Encode(text);
  EXPECT_LE(b.size(), a.size());
  EXPECT_LT(b.size(), text.size() / 3);
}

TEST(Method11Encode, SmallPiecesDecodeTheSame) {
  const Bytes text = SampleText(30000);
  const Bytes stream = Encode(text);
  EXPECT_EQ(Expand(stream, 1, 501), text);
  EXPECT_EQ(Expand(stream, 3, 256), text);
}

}  // namespace
