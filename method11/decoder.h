// Method-11 decoder: a sliding-window coder whose prefix code travels in the
// stream as a tree of nodes.
// It implements the decoder call contract of archive/decoder_contract.h:
// every call decodes as far as the input and output space offered allow and
// keeps all of its state in the work area.
#ifndef SFX_METHOD11_DECODER_H
#define SFX_METHOD11_DECODER_H

#include <cstdint>

#include "archive/decoder_contract.h"

namespace method11 {

// Stream constants shared with the encoder.
inline constexpr unsigned kWindowSize = 8192;      // history reached by matches
inline constexpr unsigned kMaxNodeCount = 629;     // node entries a stream may carry
inline constexpr unsigned kEndSymbol = 256;
inline constexpr unsigned kFirstLengthSymbol = 257;  // match of length 3
inline constexpr unsigned kLastSymbol = 509;         // match of length 255
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 255;
inline constexpr unsigned kInitialOutputTotal = 60;  // start of the extra-bit count

// Method11State: where each field lives in the work area, in field order.
// The rest of the work area is left alone.
inline constexpr unsigned kStateHistoryWindow = 0;  // 8,192 bytes, oldest first
inline constexpr unsigned kStateNodeTable = kStateHistoryWindow + kWindowSize;  // 629 x u16
inline constexpr unsigned kStateNodeCount = kStateNodeTable + 2 * kMaxNodeCount;  // u16
inline constexpr unsigned kStateOutputTotal = kStateNodeCount + 2;  // u16
inline constexpr unsigned kStateBitBuffer = kStateOutputTotal + 2;  // u16
inline constexpr unsigned kStateHeldValue = kStateBitBuffer + 2;    // u16
inline constexpr unsigned kStateResumePoint = kStateHeldValue + 2;  // u8
inline constexpr unsigned kStateBitCount = kStateResumePoint + 1;   // u8
inline constexpr unsigned kStateHeldCount = kStateBitCount + 1;     // u16
inline constexpr unsigned kStateSize = kStateHeldCount + 2;

static_assert(kStateNodeTable == 8192);
static_assert(kStateNodeCount == 9450);
static_assert(kStateOutputTotal == 9452);
static_assert(kStateBitBuffer == 9454);
static_assert(kStateHeldValue == 9456);
static_assert(kStateResumePoint == 9458);
static_assert(kStateBitCount == 9459);
static_assert(kStateHeldCount == 9460);
static_assert(kStateSize == 9462);
static_assert(kStateSize <= DecoderWorkSize(), "Method11State must fit in the work area");

// The fixed prefix code of the upper six bits of a match distance: the next
// eight stream bits index DistanceCodeLookup, which gives the distance code;
// only DistanceCodeLength of that code's bits are then consumed.
// Distance code for each value of the next eight stream bits (first bit in
// bit 0).  A code of length k is repeated at every index whose low k bits are
// its own, so the bits above it never change the result.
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
// tables' 320; the tests hold the two to each other.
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
inline unsigned WalkDistanceCode(std::uint32_t bits, unsigned* length) {
  unsigned node = 0;
  unsigned n = 0;
  do {
    node = kDistanceTree.entry[2 * node + ((bits >> n) & 1)];
    ++n;
  } while (node < 64);
  *length = n;
  return node - 64;
}

// Extra bits that follow a distance code, from 60 plus the bytes produced
// before the match (capped at 65,535).
inline constexpr unsigned ExtraBitCount(std::uint32_t outputTotal) {
  if (outputTotal >= 8192) return 7;
  unsigned q = static_cast<unsigned>(outputTotal >> 5);
  unsigned n = 0;
  while (q >> (n + 1)) ++n;
  return n;
}

// Declared through the contract's types, so that a definition whose
// parameters stray from them leaves these undefined and fails the link.
DecoderInitFunction DecoderInit;
DecoderStepFunction DecoderStep;

// The same step with every code walked one bit at a time, without the
// lookup-table shortcut.  It gives the same bytes, counts and state at every
// return; the tests hold DecoderStep to it.
DecoderStepFunction DecoderStepBitByBit;

}  // namespace method11

#endif
