// The method-10 step as the host runs it (words of input, output and
// counters at a time, in loops of its own) against the same step byte by
// byte, as the real-mode build runs it: after every call the same result,
// counts, bytes and state, over streams that reach every part of the format
// (intact, damaged and made up) and over every way of offering input and
// space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "method10/decoder.h"
#include "method10/encoder.h"
#include "method10/state.h"
#include "method10_harness.h"
#include "tests/lockstep.h"

namespace {

using method10_test::Bytes;
using method10_test::CodeWriter;
using method10_test::Field16;
using S = method10::Method10State;

// Runs `stream` through the pump's loop in lockstep; returns the first
// difference, or nothing.
std::string Lockstep(std::span<const std::uint8_t> stream, const lockstep::Schedule& schedule) {
  return lockstep::Run<lockstep::Method10>(stream, schedule).failure;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes Prose(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the ",    "of ",         "and ",  "archive ",
                                       "member ", "stream ",     "code ", "entry ",
                                       "byte ",   "dictionary ", "run ",  "\r\n"};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.2);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[std::min<int>(pick(rng), std::size(kWords) - 1)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// Runs of every length of ordinary bytes and of the escape byte, between
// stretches of machine-code-like bytes: strings with escapes and counts in
// them, split across codes.
Bytes Runs(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const std::uint8_t b = rng() % 3 == 0 ? 0x90 : static_cast<std::uint8_t>(rng() % 8);
    out.insert(out.end(), rng() % 4 == 0 ? 1 + rng() % 700 : 1 + rng() % 5, b);
    for (unsigned i = rng() % 40; i != 0; --i) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  out.resize(n);
  return out;
}

// Short runs close together, escapes among them: strings that end in an
// escape or a count, and runs that end exactly where the space does.
Bytes ShortRuns(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const std::uint8_t b = rng() % 4 == 0 ? 0x90 : static_cast<std::uint8_t>('a' + rng() % 3);
    out.insert(out.end(), rng() % 3 == 0 ? 1 : 3 + rng() % 12, b);
  }
  out.resize(n);
  return out;
}

struct Sample {
  std::string name;
  Bytes stream;
};

// Streams that fill the dictionary (the loop for a full one takes over
// there), switch layouts, carry strings longer than eight and sixteen
// bytes, escapes and runs, and damaged and made-up ones with codes above
// highestCode and walks cut short.
std::vector<Sample> Streams() {
  std::vector<Sample> s;
  auto encoded = [&](std::string name, const Bytes& data) {
    s.push_back({std::move(name), method10::Compress(data)});
  };
  encoded("empty", {});
  encoded("prose", Prose(60'000, 1));
  encoded("random bytes", RandomBytes(30'000, 2));
  encoded("runs and escapes", Runs(60'000, 3));
  encoded("short runs", ShortRuns(100'000, 13));
  encoded("one byte repeated", Bytes(40'000, 'a'));  // strings of hundreds of bytes
  Bytes mixed = Prose(20'000, 4);
  for (const Bytes& part : {RandomBytes(6'000, 5), Runs(10'000, 6), Prose(20'000, 7)})
    mixed.insert(mixed.end(), part.begin(), part.end());
  encoded("layouts switching", mixed);

  std::mt19937 rng(8);
  const std::size_t intact = s.size();
  for (std::size_t i = 1; i < intact; ++i) {
    Bytes bent = s[i].stream;
    for (int flips = 0; flips < 3; ++flips) {
      bent[bent.size() / 4 + rng() % (bent.size() * 3 / 4)] ^=
          static_cast<std::uint8_t>(1 + rng() % 255);
    }
    s.push_back({s[i].name + ", bent", bent});
    s.push_back({s[i].name + ", cut",
                 Bytes(s[i].stream.begin(), s[i].stream.begin() + s[i].stream.size() / 2)});
  }
  for (unsigned seed : {9u, 10u})
    s.push_back({"made up " + std::to_string(seed), RandomBytes(25'000, seed)});

  // A full dictionary, then flagged codes above 7,935: they name no entry,
  // and the entries made after them have prefixes that cut later walks.
  CodeWriter w;
  w.Bytes(Prose(7'936, 11));
  for (unsigned c : {8000u, 8191u, 5u, 7936u, 7935u, 100u}) {
    w.Dict(c);
    w.Byte('x');
  }
  w.End();
  s.push_back({"codes above the last entry", w.Stream()});
  return s;
}

struct Offers {
  const char* name;
  std::function<lockstep::Schedule(std::mt19937&)> make;
};

const Offers kOffers[] = {
    {"the pump's own offers", [](std::mt19937&) { return lockstep::Schedule{}; }},
    {"a byte per read, 501 to 4,096 bytes of space",
     [](std::mt19937& rng) {
       lockstep::Schedule d;
       d.chunk = [] { return std::size_t{1}; };
       d.space = [&rng] {
         return static_cast<unsigned>(kSmallestOffer +
                                      rng() % (kLargestOffer - kSmallestOffer + 1));
       };
       return d;
     }},
    {"reads of 1 to 2,000 bytes, 501 to 4,096 bytes of space",
     [](std::mt19937& rng) {
       lockstep::Schedule d;
       d.chunk = [&rng] { return static_cast<std::size_t>(1 + rng() % 2000); };
       d.space = [&rng] {
         return static_cast<unsigned>(kSmallestOffer +
                                      rng() % (kLargestOffer - kSmallestOffer + 1));
       };
       return d;
     }},
    {"reads of 1 to 12 bytes, 1 to 600 bytes of space",
     [](std::mt19937& rng) {
       lockstep::Schedule d;
       d.chunk = [&rng] { return static_cast<std::size_t>(1 + rng() % 12); };
       d.space = [&rng] { return static_cast<unsigned>(1 + rng() % 600); };
       return d;
     }},
    {"whole chunks, 21 to 300 bytes of space",
     [](std::mt19937& rng) {
       lockstep::Schedule d;
       d.space = [&rng] { return static_cast<unsigned>(21 + rng() % 280); };
       return d;
     }},
    {"whole chunks, 1 to 20 bytes of space",
     [](std::mt19937& rng) {
       lockstep::Schedule d;
       d.space = [&rng] { return static_cast<unsigned>(1 + rng() % 20); };
       return d;
     }},
};

TEST(Method10Lockstep, WideStepStopsWhereTheByteWiseStepStops) {
  std::mt19937 rng(31);
  for (const Sample& sample : Streams()) {
    for (const Offers& offers : kOffers) {
      EXPECT_EQ(Lockstep(sample.stream, offers.make(rng)), "")
          << sample.name << ", " << offers.name;
    }
  }
}

// The longest string, 7,935 entries in one chain, and the same chain closed
// into a circle (as a damaged stream can leave reused entries), which the
// walk cuts short at the stack's end.  The tables are bent alike in both
// work areas between two calls.
TEST(Method10Lockstep, LongestChainAndCircle) {
  std::mt19937 rng(37);
  const Bytes data = RandomBytes(7'936, 12);
  for (bool circle : {false, true}) {
    CodeWriter w;
    for (std::uint8_t b : data) w.Byte(b == 0x90 ? 0x91 : b);
    ASSERT_EQ(w.BitCount() % 8, 0u);
    const std::size_t cut = w.BitCount() / 8;
    w.Dict(7935);
    w.Dict(7000);
    w.Byte('q');
    w.End();
    const Bytes stream = w.Stream();

    lockstep::Twins<lockstep::Method10> twins;
    twins.Init();
    auto bend = [&](Bytes& area) {
      for (unsigned k = 2; k <= 7935; ++k) {
        area[S::kPrefixTable + 2 * k] = static_cast<std::uint8_t>(k - 1);
        area[S::kPrefixTable + 2 * k + 1] = static_cast<std::uint8_t>((k - 1) >> 8);
      }
      if (circle) {
        area[S::kPrefixTable + 2] = 7935 & 0xFF;
        area[S::kPrefixTable + 3] = 7935 >> 8;
      }
    };
    std::size_t used = 0;
    bool bent = false, ended = false;
    for (int calls = 0; calls < 10'000 && !ended; ++calls) {
      const std::size_t offer = bent ? 1 + rng() % 3000 : cut - used;
      const auto in = std::span(stream).subspan(used, std::min(offer, stream.size() - used));
      const bool last = used + in.size() == stream.size();
      const unsigned space = 1 + rng() % 4096;
      const auto step = twins.Step(in, space, last);
      ASSERT_EQ(step.difference, "");
      used += step.consumed;
      ended = step.result == 1;
      if (!bent && used == cut) {
        ASSERT_EQ(Field16(twins.fast, S::kHighestCode), 7935u);
        bend(twins.fast);
        bend(twins.twin);
        bent = true;
      }
    }
    EXPECT_TRUE(ended) << (circle ? "circle" : "chain");
  }
}

}  // namespace
