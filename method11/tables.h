// Method-11 constant tables: the fixed prefix code of a match distance's
// upper six bits, as a lookup table and as a tree, and the rule for how many
// extra bits follow it.  All are made at compile time and pinned below.
#ifndef SFX_METHOD11_TABLES_H
#define SFX_METHOD11_TABLES_H

#include <cstdint>

#include "dos/farptr.h"

namespace method11 {

// The next eight stream bits index DistanceCodeLookup, which gives the
// distance code; only DistanceCodeLength of that code's bits are then
// consumed.  Distance code for each value of the next eight stream bits
// (first bit in bit 0).  A code of length k is repeated at every index whose
// low k bits are its own, so the bits above it never change the result.
inline constexpr std::uint8_t DistanceCodeLookup[256] = {
    0, 4, 1, 24, 2, 12, 5, 25, 0, 13, 6, 26, 3, 14, 7, 48,
    0, 8, 1, 27, 2, 15, 9, 28, 0, 16, 10, 29, 3, 17, 11, 49,
    0, 4, 1, 30, 2, 18, 5, 31, 0, 19, 6, 32, 3, 20, 7, 50,
    0, 8, 1, 33, 2, 21, 9, 34, 0, 22, 10, 35, 3, 23, 11, 51,
    0, 4, 1, 36, 2, 12, 5, 37, 0, 13, 6, 38, 3, 14, 7, 52,
    0, 8, 1, 39, 2, 15, 9, 40, 0, 16, 10, 41, 3, 17, 11, 53,
    0, 4, 1, 42, 2, 18, 5, 43, 0, 19, 6, 44, 3, 20, 7, 54,
    0, 8, 1, 45, 2, 21, 9, 46, 0, 22, 10, 47, 3, 23, 11, 55,
    0, 4, 1, 24, 2, 12, 5, 25, 0, 13, 6, 26, 3, 14, 7, 56,
    0, 8, 1, 27, 2, 15, 9, 28, 0, 16, 10, 29, 3, 17, 11, 57,
    0, 4, 1, 30, 2, 18, 5, 31, 0, 19, 6, 32, 3, 20, 7, 58,
    0, 8, 1, 33, 2, 21, 9, 34, 0, 22, 10, 35, 3, 23, 11, 59,
    0, 4, 1, 36, 2, 12, 5, 37, 0, 13, 6, 38, 3, 14, 7, 60,
    0, 8, 1, 39, 2, 15, 9, 40, 0, 16, 10, 41, 3, 17, 11, 61,
    0, 4, 1, 42, 2, 18, 5, 43, 0, 19, 6, 44, 3, 20, 7, 62,
    0, 8, 1, 45, 2, 21, 9, 46, 0, 22, 10, 47, 3, 23, 11, 63,
};

inline constexpr std::uint8_t DistanceCodeLength[64] = {
    3,                                               // 0
    4, 4, 4,                                         // 1-3
    5, 5, 5, 5, 5, 5, 5, 5,                          // 4-11
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,              // 12-23
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,              // 24-35
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,              // 36-47
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // 48-63
};

// The same code as a tree, walked one bit at a time: from node n (the root is
// 0), bit b leads to entry 2n + b, which is a node below 64 or a leaf, 64 plus
// the distance code.  The real-mode build walks its 126 bytes in place of the
// tables' 320.
struct DistanceTree {
  std::uint8_t entry[126];
};

constexpr DistanceTree MakeDistanceTree() {
  DistanceTree t{};
  unsigned nodes = 1;  // 0, the root, is no node's child: 0 marks "not yet"
  for (unsigned code = 0; code < 64; ++code) {
    unsigned bits = 0;
    while (DistanceCodeLookup[bits] != code) ++bits;
    const unsigned length = DistanceCodeLength[code];
    unsigned node = 0;
    for (unsigned i = 0; i + 1 < length; ++i) {
      const unsigned e = 2 * node + ((bits >> i) & 1);
      if (t.entry[e] == 0) t.entry[e] = static_cast<std::uint8_t>(nodes++);
      node = t.entry[e];
    }
    t.entry[2 * node + ((bits >> (length - 1)) & 1)] = static_cast<std::uint8_t>(64 + code);
  }
  return t;
}

inline constexpr DistanceTree kDistanceTree = MakeDistanceTree();

// The distance code at the low bits of `bits`, and in *length how many of
// them it takes.
constexpr unsigned WalkDistanceCode(std::uint32_t bits, unsigned* length) {
  unsigned node = 0;
  unsigned n = 0;
  do {
    node = kDistanceTree.entry[2 * node + ((bits >> n) & 1)];
    ++n;
  } while (node < 64);
  *length = n;
  return node - 64;
}

// Both distance fields in one lookup, for the host: for each extra-bit count
// n, one row indexed by the next eight bits, whose entry holds
//   bits 0-3    bits of both fields (the code's and n), where a shift by the
//               whole entry takes them
//   bits 8-11   bits of the code alone, the shift that reaches the extra bits
//   bits 12-17  the distance code
//   bits 18-31  the distance less the extra bits: code << n, plus 1
struct DistanceRows {
  std::uint32_t entry[8][256];
};

constexpr DistanceRows MakeDistanceRows() {
  DistanceRows t{};
  for (unsigned n = 0; n < 8; ++n) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned code = DistanceCodeLookup[i];
      const unsigned length = DistanceCodeLength[code];
      t.entry[n][i] = (length + n) | (length << 8) | (code << 12) | (((code << n) + 1) << 18);
    }
  }
  return t;
}

inline constexpr DistanceRows kDistanceRows = MakeDistanceRows();

constexpr unsigned RowFieldBits(std::uint32_t e) { return e & 15; }
constexpr unsigned RowCodeBits(std::uint32_t e) { return (e >> 8) & 15; }
constexpr unsigned RowCode(std::uint32_t e) { return (e >> 12) & 63; }
constexpr unsigned RowBase(std::uint32_t e) { return e >> 18; }

// Extra bits that follow a distance code, from 60 plus the bytes produced
// before the match (capped at 65,535): the highest set bit of a 32nd of it,
// and 7 from 8,192 on.  The host finds the bit in one instruction; the
// real-mode build counts, in fewer bytes.
constexpr unsigned ExtraBitCount(std::uint32_t outputTotal) {
  if (outputTotal >= 8192) return 7;
  const unsigned q = static_cast<unsigned>(outputTotal >> 5);
  if constexpr (!dos::kRealMode) return 31 - static_cast<unsigned>(__builtin_clz(q | 1));
  unsigned n = 0;
  while (q >> (n + 1)) ++n;
  return n;
}

// Pins: each code of length k sits at every index whose low k bits are its
// own; the tree, the lookup and the host's rows give the same code and
// length for every eight bits; the extra-bit count steps where it should.
constexpr bool LookupRepeatsEachCode() {
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned code = DistanceCodeLookup[i];
    const unsigned low = (1u << DistanceCodeLength[code]) - 1;
    for (unsigned j = 0; j < 256; ++j) {
      if ((j & low) == (i & low) && DistanceCodeLookup[j] != code) return false;
    }
  }
  return true;
}

constexpr bool TreeAndEntriesAgreeWithLookup() {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned length = 0;
    const unsigned code = WalkDistanceCode(i, &length);
    if (code != DistanceCodeLookup[i] || length != DistanceCodeLength[code]) return false;
    for (unsigned n = 0; n < 8; ++n) {
      const std::uint32_t e = kDistanceRows.entry[n][i];
      if (RowCode(e) != code || RowCodeBits(e) != length || RowFieldBits(e) != length + n ||
          RowBase(e) != (code << n) + 1)
        return false;
    }
  }
  return true;
}

// One more extra bit at each of 64, 128, ... 4,096, and no more from there.
constexpr bool ExtraBitsStepAtPowersOfTwo() {
  if (ExtraBitCount(0) != 0) return false;
  for (unsigned n = 1; n <= 7; ++n) {
    if (ExtraBitCount((32u << n) - 1) != n - 1 || ExtraBitCount(32u << n) != n) return false;
  }
  return ExtraBitCount(8191) == 7 && ExtraBitCount(8192) == 7 && ExtraBitCount(65535) == 7;
}

static_assert(LookupRepeatsEachCode());
static_assert(TreeAndEntriesAgreeWithLookup());
static_assert(ExtraBitsStepAtPowersOfTwo());

}  // namespace method11

#endif
