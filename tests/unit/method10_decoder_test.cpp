// The method-10 decoder step on hand-made streams: the stream rules, the
// resume points, and what a damaged stream may and may not do.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "method10/decoder.h"
#include "method10/state.h"
#include "method10_harness.h"

namespace {

using method10::Method10State;
using method10_test::Bytes;
using method10_test::CodeWriter;
using method10_test::Decoded;
using method10_test::DecodeInPieces;
using method10_test::DecodeWhole;
using method10_test::Field16;
using method10_test::FreshWorkArea;
using method10_test::Step;
using S = Method10State;

const Bytes kExample = {0x82, 0x08, 0x05};

// A random byte other than the escape, so that it is written as it is.
std::uint8_t PlainByte(std::mt19937& rng) {
  for (;;) {
    const auto b = static_cast<std::uint8_t>(rng());
    if (b != 0x90) return b;
  }
}

TEST(Method10Decoder, WorkedExampleInOneCall) {
  Bytes area = FreshWorkArea();
  const auto s = Step(area, kExample, 4096, true);
  EXPECT_EQ(s.out, (Bytes{0x41, 0x42}));
  EXPECT_EQ(s.consumed, 3u);
  EXPECT_EQ(s.result, 1);
}

TEST(Method10Decoder, WorkedExampleStopsWhenTwoBytesOfSpaceAreUsed) {
  Bytes area = FreshWorkArea();
  const auto s = Step(area, kExample, 2, false);
  EXPECT_EQ(s.out, (Bytes{0x41, 0x42}));
  EXPECT_EQ(s.consumed, 2u);  // the third byte is partly used
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(Field16(area, S::kResumeState), 0u);
  EXPECT_EQ(Field16(area, S::kBitPos), 2u);
  EXPECT_EQ(Field16(area, S::kHighestCode), 1u);

  // The partly used byte, offered again, holds the end code.
  const auto rest = Step(area, Bytes{0x05}, 4096, false);
  EXPECT_TRUE(rest.out.empty());
  EXPECT_EQ(rest.consumed, 1u);
  EXPECT_EQ(rest.result, 1);
}

TEST(Method10Decoder, NoSpaceOfferedInsideACodeWritesNothing) {
  // Resumed inside a field that completes a byte code, a call that offers no
  // room must not write that byte.
  Bytes area = FreshWorkArea();
  const auto first = Step(area, Bytes{0x82}, 1, false);
  EXPECT_TRUE(first.out.empty());
  ASSERT_EQ(first.result, 0);
  const auto none = Step(area, Bytes{0x08, 0x05}, 0, true);
  EXPECT_TRUE(none.out.empty());
  EXPECT_EQ(none.consumed, 0u);
  EXPECT_EQ(none.result, 0);
  const auto rest = Step(area, Bytes{0x08, 0x05}, 4096, true);
  EXPECT_EQ(rest.out, (Bytes{0x41, 0x42}));
  EXPECT_EQ(rest.result, 1);
}

TEST(Method10Decoder, NoInput) {
  Bytes area = FreshWorkArea();
  auto s = Step(area, Bytes{}, 4096, true);
  EXPECT_EQ(s.result, 1);
  EXPECT_TRUE(s.out.empty());

  area = FreshWorkArea();
  s = Step(area, Bytes{}, 4096, false);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.consumed, 0u);
  EXPECT_EQ(Field16(area, S::kResumeState), 1u);
}

TEST(Method10Decoder, InitSetsTheHeaderAndClearsTheHistory) {
  Bytes area = FreshWorkArea(0x5A);
  EXPECT_EQ(area.size(), S::kSize);
  EXPECT_EQ(area[S::kCodeWidth], 1);
  EXPECT_EQ(Field16(area, S::kGrowLimit), 2u);
  EXPECT_EQ(area[S::kMode], 1);
  EXPECT_EQ(Field16(area, S::kHighestCode), 0u);
  EXPECT_EQ(Field16(area, S::kPrevCode), 0u);
  EXPECT_EQ(Field16(area, S::kSearchPos), 1u);
  EXPECT_EQ(Field16(area, S::kStackDepth), 0u);
  EXPECT_EQ(Field16(area, S::kHistoryCount), 0u);
  EXPECT_EQ(Field16(area, S::kHistoryPos), 0u);
  EXPECT_EQ(Field16(area, S::kRunPending), 0u);
  EXPECT_EQ(Field16(area, S::kLastByte), 0u);
  EXPECT_EQ(Field16(area, S::kBitPos), 0u);
  EXPECT_EQ(Field16(area, S::kResumeState), 0u);
  for (unsigned i = 0; i < S::kHistorySlots; ++i) ASSERT_EQ(area[S::kHistoryRing + i], 0);
  // Tables are left as they are: an entry is made before any code names it.
  EXPECT_EQ(area[S::kSuffixTable + 1], 0x5A);
}

// Streams of byte codes only, so the decoded bytes are exactly those given.
Bytes ByteCodes(const Bytes& decoded) {
  CodeWriter w;
  w.Bytes(decoded);
  w.End();
  return w.Stream();
}

TEST(Method10Decoder, RunLengthLayer) {
  struct Case {
    const char* name;
    Bytes decoded;
    Bytes written;
  };
  const std::vector<Case> cases = {
      {"escaped escape, then a run", {0x41, 0x90, 0x00, 0x42, 0x90, 0x03},
       {0x41, 0x90, 0x42, 0x42, 0x42}},
      {"run after an escaped escape repeats the byte before it", {0x41, 0x90, 0x00, 0x90, 0x03},
       {0x41, 0x90, 0x41, 0x41}},
      {"count 1 writes nothing", {0x41, 0x90, 0x01, 0x42}, {0x41, 0x42}},
      {"count 2", {0x41, 0x90, 0x02}, {0x41, 0x41}},
      {"count 255", {0x41, 0x90, 0xFF}, Bytes(255, 0x41)},
      {"a count of 90h is a count", {0x41, 0x90, 0x90, 0x42}, [] {
         Bytes b(144, 0x41);
         b.push_back(0x42);
         return b;
       }()},
      {"run continued", {0x41, 0x90, 0xFF, 0x90, 0x03}, Bytes(257, 0x41)},
      {"run before any ordinary byte repeats 0", {0x90, 0x03, 0x41}, {0x00, 0x00, 0x41}},
      {"escape as the last byte", {0x41, 0x90}, {0x41}},
  };
  for (const Case& c : cases) {
    const Bytes stream = ByteCodes(c.decoded);
    EXPECT_EQ(DecodeWhole(stream).bytes, c.written) << c.name;
    // A byte of space per call, and a byte of input per chunk.
    const Decoded d = DecodeInPieces(stream, [] { return 1; }, [] { return 1u; });
    EXPECT_TRUE(d.ended) << c.name;
    EXPECT_EQ(d.bytes, c.written) << c.name << ", a byte at a time";
  }
}

TEST(Method10Decoder, RunLongerThanTheSpaceResumesInTheRun) {
  Bytes area = FreshWorkArea();
  const Bytes stream = ByteCodes({0x41, 0x90, 200, 0x42});
  auto s = Step(area, stream, 3, true);
  EXPECT_EQ(s.out, Bytes(3, 0x41));
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(Field16(area, S::kResumeState), 4u);
  EXPECT_EQ(Field16(area, S::kRunLeft), 197u);
  EXPECT_EQ(Field16(area, S::kRunPending), 1u);

  Bytes all = s.out;
  std::size_t used = s.consumed;
  s = Step(area, std::span(stream).subspan(used), 197, true);
  EXPECT_EQ(s.out, Bytes(197, 0x41));
  EXPECT_EQ(s.result, 0);
  // The run ended as the space ran out: runPending is back to 0.
  EXPECT_EQ(Field16(area, S::kRunPending), 0u);
  used += s.consumed;
  s = Step(area, std::span(stream).subspan(used), 100, true);
  EXPECT_EQ(s.out, Bytes{0x42});
  EXPECT_EQ(s.result, 1);
}

TEST(Method10Decoder, StringLongerThanTheSpaceWaitsOnTheStack) {
  CodeWriter w;
  w.Bytes({0x61, 0x62, 0x63});  // entries 1 = "ab", 2 = "bc"
  w.Dict(1);
  w.Dict(2);
  w.End();
  const Bytes stream = w.Stream();
  Bytes area = FreshWorkArea();
  auto s = Step(area, stream, 4, true);
  EXPECT_EQ(s.out, (Bytes{0x61, 0x62, 0x63, 0x61}));
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(Field16(area, S::kResumeState), 3u);
  EXPECT_EQ(Field16(area, S::kStackDepth), 1u);
  s = Step(area, std::span(stream).subspan(s.consumed), 4, true);
  EXPECT_EQ(s.out, (Bytes{0x62, 0x62, 0x63}));
  EXPECT_EQ(s.result, 1);
}

// Width and entries after a number of byte codes: the first code makes no
// entry, the second makes entry 1, entry 2 widens W to 2 and entry 4 to 3.
TEST(Method10Decoder, WidthGrowsWithTheEntries) {
  struct Case {
    unsigned codes, highest, width;
  };
  for (const Case c : {Case{1, 0, 1}, Case{2, 1, 1}, Case{3, 2, 2}, Case{4, 3, 2}, Case{5, 4, 3},
                       Case{8, 7, 3}, Case{9, 8, 4}}) {
    CodeWriter w;
    for (unsigned i = 0; i < c.codes; ++i) w.Byte(static_cast<std::uint8_t>(i));
    Bytes area = FreshWorkArea();
    const auto s = Step(area, w.Stream(), 4096, false);  // no end code: input runs out
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(Field16(area, S::kHighestCode), c.highest) << c.codes << " codes";
    EXPECT_EQ(area[S::kCodeWidth], c.width) << c.codes << " codes";
    EXPECT_EQ(Field16(area, S::kHistoryCount), 0u);
    EXPECT_EQ(Field16(area, S::kHistoryPos), c.codes > 1 ? c.codes - 1 : 0);
  }
}

// 375 dictionary codes among the last 500 switch to plain codes; when the
// count falls to 374 the flag comes back.
struct LayoutStream {
  Bytes stream;
  Bytes expected;
};

LayoutStream SwitchToPlainAndBack(bool backToFlagged) {
  CodeWriter w;
  Bytes expected;
  w.Byte('A');
  w.Byte('B');  // entry 1 = "AB"; the history now holds one byte code
  expected = {'A', 'B'};
  for (int i = 0; i < 374; ++i) {
    w.Dict(1);
    expected.insert(expected.end(), {'A', 'B'});
  }
  EXPECT_TRUE(w.Flagged());
  w.Dict(1);
  expected.insert(expected.end(), {'A', 'B'});
  EXPECT_FALSE(w.Flagged()) << "the 375th dictionary code switches";
  // Plain codes: the field values 0 and 255 are the bytes FFh and 00h.
  w.Bytes({0xFF, 0x00});
  w.Dict(300);
  expected.insert(expected.end(), {0xFF, 0x00});
  // Entry 300 was made after the 301st code, a Dict(1) that followed one.
  expected.insert(expected.end(), {'A', 'B', 'A'});
  if (backToFlagged) {
    // The ring's slots 378..499 still hold their starting zeros and slot 0
    // the byte code 'B'; the byte code that lands on slot 1 drops the count.
    for (int i = 0; i < 122; ++i) {
      w.Byte(static_cast<std::uint8_t>('a' + i % 26));
      expected.push_back(static_cast<std::uint8_t>('a' + i % 26));
    }
    EXPECT_FALSE(w.Flagged());
    w.Byte('x');
    w.Byte('y');
    expected.insert(expected.end(), {'x', 'y'});
    EXPECT_TRUE(w.Flagged());
    w.Byte('z');
    w.Dict(1);
    expected.insert(expected.end(), {'z', 'A', 'B'});
  }
  w.End();
  return {w.Stream(), expected};
}

TEST(Method10Decoder, SwitchesToPlainCodesAndBack) {
  for (bool back : {false, true}) {
    const LayoutStream ls = SwitchToPlainAndBack(back);
    const auto d = DecodeWhole(ls.stream);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.bytes, ls.expected) << (back ? "and back" : "ending in plain codes");
    const auto pieces = DecodeInPieces(ls.stream, [] { return 1; }, [] { return 1u; });
    EXPECT_EQ(pieces.bytes, ls.expected);
  }
}

TEST(Method10Decoder, InputRunningOutBetweenCodes) {
  // Eight byte codes are 72 bits: nine whole bytes, the flag is due next.
  CodeWriter w;
  for (int i = 0; i < 8; ++i) w.Byte(static_cast<std::uint8_t>(i));
  ASSERT_EQ(w.BitCount(), 72u);
  w.Byte(8);
  w.End();
  const Bytes stream = w.Stream();
  Bytes area = FreshWorkArea();
  auto s = Step(area, std::span(stream).first(9), 4096, false);
  EXPECT_EQ(s.consumed, 9u);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(Field16(area, S::kResumeState), 1u);

  // Seven byte codes and the next flag are 64 bits: the field is due next.
  CodeWriter v;
  for (int i = 0; i < 7; ++i) v.Byte(static_cast<std::uint8_t>(i));
  v.Byte(7);
  ASSERT_EQ(v.BitCount(), 72u);
  const Bytes flagged = v.Stream();
  area = FreshWorkArea();
  s = Step(area, std::span(flagged).first(8), 4096, false);
  EXPECT_EQ(s.consumed, 8u);
  EXPECT_EQ(Field16(area, S::kResumeState), 2u);
  EXPECT_EQ(Field16(area, S::kFlagBit), 0u);
  s = Step(area, std::span(flagged).subspan(8), 4096, false);
  EXPECT_EQ(s.out, Bytes{7});

  // In plain codes there is no flag: a code boundary on a byte boundary
  // leaves the field due.
  CodeWriter p;
  p.Byte('A');
  p.Byte('B');
  for (int i = 0; i < 375; ++i) p.Dict(1);
  ASSERT_FALSE(p.Flagged());
  while (p.BitCount() % 8 != 0) p.Byte('C');
  const std::size_t cut = p.BitCount() / 8;
  p.Byte('D');
  p.End();
  const Bytes plain = p.Stream();
  area = FreshWorkArea();
  s = Step(area, std::span(plain).first(cut), 4096, false);
  EXPECT_EQ(s.consumed, cut);
  EXPECT_EQ(Field16(area, S::kResumeState), 2u);
  EXPECT_EQ(area[S::kMode], 0);
  s = Step(area, std::span(plain).subspan(cut), 4096, true);
  EXPECT_EQ(s.out, Bytes{'D'});
  EXPECT_EQ(s.result, 1);
}

// A 10-bit field whose first bit is the last bit of a byte spans three bytes.
TEST(Method10Decoder, FieldOverThreeBytesOfferedAByteAPerCall) {
  CodeWriter w;
  Bytes expected;
  std::mt19937 rng(7);
  while (w.Width() < 10 || w.BitCount() % 8 != 6) {
    const auto b = PlainByte(rng);
    w.Byte(b);
    expected.push_back(b);
  }
  const std::size_t flagByte = w.BitCount() / 8;
  w.Dict(300);  // flag at bit 6, field from bit 7 of that byte to bit 0 two bytes on
  expected.push_back(expected[299]);
  expected.push_back(expected[300]);
  w.Byte('!');
  expected.push_back('!');
  w.End();
  const Bytes stream = w.Stream();

  Bytes area = FreshWorkArea();
  auto s = Step(area, std::span(stream).first(flagByte + 1), 4096, false);
  EXPECT_EQ(s.consumed, flagByte + 1);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(Field16(area, S::kResumeState), 5u);
  EXPECT_EQ(Field16(area, S::kBitPos), 9u);      // bits still missing
  EXPECT_EQ(Field16(area, S::kBitsNeeded), 1u);  // bits gathered
  Bytes out = s.out;

  s = Step(area, std::span(stream).subspan(flagByte + 1, 1), 4096, false);
  EXPECT_EQ(s.consumed, 1u);
  EXPECT_TRUE(s.out.empty());
  EXPECT_EQ(Field16(area, S::kResumeState), 6u);
  EXPECT_EQ(Field16(area, S::kBitPos), 1u);
  EXPECT_EQ(Field16(area, S::kBitsNeeded), 9u);

  s = Step(area, std::span(stream).subspan(flagByte + 2, 1), 4096, false);
  out.insert(out.end(), s.out.begin(), s.out.end());
  const auto rest = Step(area, std::span(stream).subspan(flagByte + 2 + s.consumed), 4096, true);
  out.insert(out.end(), rest.out.begin(), rest.out.end());
  EXPECT_EQ(rest.result, 1);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(DecodeWhole(stream).bytes, expected);
}

TEST(Method10Decoder, CodeAboveHighestCodeWritesFF) {
  CodeWriter w;
  w.Bytes({'a', 'b', 'c'});  // entries 1 and 2, W = 2
  w.Dict(3);                 // names no entry yet
  Bytes area = FreshWorkArea();
  auto s = Step(area, w.Stream(), 4096, false);
  EXPECT_EQ(s.out, (Bytes{'a', 'b', 'c', 0xFF}));
  EXPECT_EQ(static_cast<std::int16_t>(Field16(area, S::kPrevCode)), 3);
  EXPECT_EQ(Field16(area, S::kHistoryCount), 1u);  // it counts as a dictionary code
  EXPECT_EQ(Field16(area, S::kHighestCode), 3u);
  // The entry made after it: the previous byte code and FFh.
  EXPECT_EQ(static_cast<std::int16_t>(Field16(area, S::kPrefixTable + 2 * 3)), -('c' + 1));
  EXPECT_EQ(area[S::kSuffixTable + 3], 0xFF);

  w.Dict(3);
  w.End();
  EXPECT_EQ(DecodeWhole(w.Stream()).bytes, (Bytes{'a', 'b', 'c', 0xFF, 'c', 0xFF}));
}

// The work area after decoding a stream that has no end code: the input runs
// out and the step writes its state back.
Bytes StateAfter(const CodeWriter& w) {
  Bytes area = FreshWorkArea();
  const Bytes stream = w.Stream();
  const auto s = Step(area, stream, 65535, false);
  EXPECT_EQ(s.result, 0);
  return area;
}

// 7,936 byte codes fill the dictionary with entries of counter 2.  A code of
// entry 2 then sets its counter to 4, and its update makes the first reuse
// search: entries 2 to 7,935 and then 1, all lowered, the first visited with
// the smallest counter (entry 3) reused, searchPos left at 1.  The second
// search begins at entry 2 again and stops at entry 4, the first whose
// counter was 1; the third goes on from there.
TEST(Method10Decoder, FirstReuseSearches) {
  CodeWriter w;
  Bytes data;
  std::mt19937 rng(11);
  for (unsigned i = 0; i < 7936; ++i) data.push_back(PlainByte(rng));
  w.Bytes(data);
  ASSERT_EQ(w.Entries(), 7935u);
  ASSERT_EQ(w.Width(), 13u);
  auto counter = [](const Bytes& area, unsigned k) { return area[S::kCounterTable + k]; };
  auto prefix = [](const Bytes& area, unsigned k) {
    return static_cast<std::int16_t>(Field16(area, S::kPrefixTable + 2 * k));
  };
  auto suffix = [](const Bytes& area, unsigned k) { return area[S::kSuffixTable + k]; };
  auto byteCode = [](std::uint8_t b) { return static_cast<std::int16_t>(-(b + 1)); };

  Bytes area = StateAfter(w);
  EXPECT_EQ(Field16(area, S::kHighestCode), 7935u);
  EXPECT_EQ(area[S::kCodeWidth], 13);
  EXPECT_EQ(Field16(area, S::kSearchPos), 1u);
  for (unsigned k = 1; k <= 7935; ++k) ASSERT_EQ(counter(area, k), 2) << k;

  w.Dict(2);  // the string data[1] data[2]
  area = StateAfter(w);
  EXPECT_EQ(Field16(area, S::kHighestCode), 7935u);
  EXPECT_EQ(area[S::kCodeWidth], 13);
  EXPECT_EQ(Field16(area, S::kSearchPos), 1u);
  EXPECT_EQ(counter(area, 2), 3);
  EXPECT_EQ(counter(area, 3), 2);
  EXPECT_EQ(prefix(area, 3), byteCode(data[7935]));
  EXPECT_EQ(suffix(area, 3), data[1]);
  EXPECT_EQ(counter(area, 1), 1);
  for (unsigned k = 4; k <= 7935; ++k) ASSERT_EQ(counter(area, k), 1) << k;

  w.Byte(0x33);
  area = StateAfter(w);
  EXPECT_EQ(Field16(area, S::kSearchPos), 4u);
  EXPECT_EQ(counter(area, 2), 2);
  EXPECT_EQ(counter(area, 3), 1);
  EXPECT_EQ(counter(area, 4), 2);
  EXPECT_EQ(prefix(area, 4), 2);
  EXPECT_EQ(suffix(area, 4), 0x33);
  EXPECT_EQ(counter(area, 5), 1);

  w.Dict(3);  // entry 3 as reused: data[7935] data[1]
  area = StateAfter(w);
  EXPECT_EQ(Field16(area, S::kSearchPos), 5u);
  EXPECT_EQ(counter(area, 3), 4);
  EXPECT_EQ(prefix(area, 5), byteCode(0x33));
  EXPECT_EQ(suffix(area, 5), data[7935]);

  w.Dict(4);  // entry 4 = entry 2 and 33h
  w.End();
  Bytes expected = data;
  expected.insert(expected.end(), {data[1], data[2], 0x33, data[7935], data[1], data[1], data[2],
                                   0x33});
  EXPECT_EQ(DecodeWhole(w.Stream()).bytes, expected);
}

}  // namespace
