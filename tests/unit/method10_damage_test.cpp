// Damaged method-10 streams: a walk never leaves the entry tables, never
// reads an entry not yet made, never overfills decodeStack and always ends.
// Such a walk is cut short: the code writes nothing, and the update after it
// goes on as for a code that names no entry (suffix FFh for the new entry).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "method10/decoder.h"
#include "method10/state.h"
#include "method10_harness.h"

namespace {

using method10_test::Bytes;
using method10_test::CodeWriter;
using method10_test::DecodeWhole;
using method10_test::Field16;
using method10_test::FreshWorkArea;
using method10_test::Step;
using S = method10::Method10State;

constexpr std::uint8_t kJunk = 0xA5;

// Random bytes that pass the run-length layer unchanged and differ from the
// junk that the work area starts with.
Bytes PlainBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const auto b = static_cast<std::uint8_t>(rng());
    if (b != 0x90 && b != kJunk) out.push_back(b);
  }
  return out;
}

void SetPrefix(Bytes& area, unsigned entry, int prefix) {
  area[S::kPrefixTable + 2 * entry] = static_cast<std::uint8_t>(prefix);
  area[S::kPrefixTable + 2 * entry + 1] = static_cast<std::uint8_t>(prefix >> 8);
}

// Decodes the first `cut` bytes with more input to come, lets `bend` change
// the work area, then decodes the rest.
template <class Bend>
Bytes DecodeAroundABend(const Bytes& stream, std::size_t cut, Bend bend) {
  Bytes area = FreshWorkArea(kJunk);
  auto first = Step(area, std::span(stream).first(cut), 65535, false);
  EXPECT_EQ(first.consumed, cut);
  EXPECT_EQ(first.result, 0);
  bend(area);
  Bytes out = first.out;
  std::size_t used = cut;
  for (int calls = 0; calls < 100; ++calls) {
    auto s = Step(area, std::span(stream).subspan(used), 65535, true);
    out.insert(out.end(), s.out.begin(), s.out.end());
    used += s.consumed;
    if (s.result == 1) {
      // The decoder's own bookkeeping stayed inside its own regions.
      EXPECT_EQ(area[S::kPrefixTable], kJunk) << "decodeStack overran";
      EXPECT_EQ(area[S::kPrefixTable + 1], kJunk) << "decodeStack overran";
      return out;
    }
  }
  ADD_FAILURE() << "no end";
  return out;
}

// The history ring holds only 0s and 1s and their count: a counter written
// at entry 8,191 would land in it.
void ExpectHistoryIntact(const Bytes& area) {
  unsigned ones = 0;
  for (unsigned i = 0; i < S::kHistorySlots; ++i) {
    ASSERT_LE(area[S::kHistoryRing + i], 1) << "slot " << i;
    ones += area[S::kHistoryRing + i];
  }
  EXPECT_EQ(ones, Field16(area, S::kHistoryCount));
}

// With W = 13 in the flagged layout a code can name 8,191; as a prefix it
// lies past the tables' end.
TEST(Method10Damage, PrefixAboveTheLastEntryCutsTheWalkShort) {
  CodeWriter w;
  const Bytes data = PlainBytes(4097, 1);
  w.Bytes(data);
  ASSERT_EQ(w.Width(), 13u);
  ASSERT_TRUE(w.Flagged());
  w.Dict(8191);  // FFh; entry 4097 = last byte, FFh
  w.Byte('x');   // entry 4098 = 8191, 'x'
  w.Dict(4098);  // walks 4098, then meets 8191: nothing written
  w.Byte('y');   // the cut code made entry 4099 = 'x', FFh
  w.Dict(4099);
  Bytes expected = data;
  expected.insert(expected.end(), {0xFF, 'x', 'y', 'x', 0xFF});

  Bytes area = FreshWorkArea(kJunk);
  const Bytes open = w.Stream();
  const auto s = Step(area, open, 65535, false);
  EXPECT_EQ(s.out, expected);
  ExpectHistoryIntact(area);
  EXPECT_EQ(area[S::kSuffixTable + 4099], 0xFF);
  EXPECT_EQ(area[S::kCounterTable + 4098], method10::kWalkCounter);

  w.End();
  EXPECT_EQ(DecodeWhole(w.Stream()).bytes, expected);
}

// A code above highestCode becomes the prefix of the next entry; a walk that
// reaches it before that number is made must not read it.
TEST(Method10Damage, PrefixNeverMadeCutsTheWalkShort) {
  CodeWriter w;
  w.Bytes({'a', 'b', 'c', 'd', 'e'});  // entries 1 to 4, W = 3
  w.Dict(7);                           // FFh; entry 5 = 'e', FFh
  w.Byte('f');                         // entry 6 = 7, 'f'
  w.Dict(6);                           // 7 not made yet: nothing; entry 7 = 'f', FFh
  w.Byte('z');
  w.Dict(6);  // now entry 7 exists: 'f' FFh 'f'
  w.End();
  // Unmade entries hold junk: prefix A5A5h would read as a byte.
  Bytes area = FreshWorkArea(kJunk);
  const Bytes stream = w.Stream();
  const auto s = Step(area, stream, 4096, true);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.out, (Bytes{'a', 'b', 'c', 'd', 'e', 0xFF, 'f', 'z', 'f', 0xFF, 'f'}));
}

// A reused entry can take a prefix that descends from itself.  The tables
// are bent here into such a circle, as a damaged stream would leave them.
TEST(Method10Damage, CircleOfPrefixesCutsTheWalkShort) {
  CodeWriter w;
  w.Bytes({'a', 'b', 'c', 'd', 'e', 'f'});
  const std::size_t cut = w.BitCount() / 8;  // the first five codes whole
  w.Dict(2);                                 // 2 -> 3 -> 2 -> ...: nothing
  w.Byte('q');
  w.Dict(6);  // entry 6 = 'f', FFh
  w.Dict(1);
  w.End();
  const Bytes out = DecodeAroundABend(w.Stream(), cut, [](Bytes& area) {
    ASSERT_EQ(Field16(area, S::kHighestCode), 4u);
    SetPrefix(area, 2, 3);
    SetPrefix(area, 3, 2);
  });
  EXPECT_EQ(out, (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'q', 'f', 0xFF, 'a', 'b'}));
}

// The longest string: 7,935 entries in one chain and a first byte fill
// decodeStack exactly.  Closing the chain into a circle of all 7,935 entries
// makes the walk stop at the stack's end.
TEST(Method10Damage, LongestChainFillsTheStackAndACircleOfAllEntriesStopsThere) {
  const Bytes data = PlainBytes(7936, 2);
  for (bool circle : {false, true}) {
    CodeWriter w;
    w.Bytes(data);
    ASSERT_EQ(w.BitCount() % 8, 0u);
    const std::size_t cut = w.BitCount() / 8;
    w.Dict(7935);
    w.Byte('q');
    w.End();
    const Bytes out = DecodeAroundABend(w.Stream(), cut, [&](Bytes& area) {
      ASSERT_EQ(Field16(area, S::kHighestCode), 7935u);
      for (unsigned k = 2; k <= 7935; ++k) SetPrefix(area, k, static_cast<int>(k - 1));
      if (circle) SetPrefix(area, 1, 7935);
    });
    Bytes expected = data;
    if (!circle) {
      // Entry k ends in data[k]; entry 1 starts with data[0].
      expected.insert(expected.end(), data.begin(), data.end());
    }
    expected.push_back('q');
    EXPECT_EQ(out, expected) << (circle ? "circle" : "chain");
  }
}

}  // namespace
