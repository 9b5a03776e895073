// Method-11 decoder: a sliding-window coder whose prefix code travels in the
// stream as a tree of nodes.
// Resumable: every call decodes as far as the input and output space offered
// allow and keeps all of its state in the work area.
#ifndef SFX_METHOD11_DECODER_H
#define SFX_METHOD11_DECODER_H

#include <cstdint>

#include "dos/farptr.h"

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
static_assert(kStateSize <= 40214, "Method11State must fit in the work area");

// The fixed prefix code of the upper six bits of a match distance: the next
// eight stream bits index DistanceCodeLookup, which gives the distance code;
// only DistanceCodeLength of that code's bits are then consumed.
extern const std::uint8_t DistanceCodeLookup[256];
extern const std::uint8_t DistanceCodeLength[64];

// Extra bits that follow a distance code, from 60 plus the bytes produced
// before the match (capped at 65,535).
inline constexpr unsigned ExtraBitCount(std::uint32_t outputTotal) {
  if (outputTotal >= 8192) return 7;
  unsigned q = static_cast<unsigned>(outputTotal >> 5);
  unsigned n = 0;
  while (q >> (n + 1)) ++n;
  return n;
}

void DecoderInit(dos::FarPtr workArea);

// Call contract: input/inputCount give the bytes offered (on return: bytes
// consumed), output/outputCount the space offered (on return: bytes written).
// Returns 1 when the member's stream has ended, 0 to be called again.
std::uint8_t DecoderStep(dos::FarPtr input, std::uint16_t* inputCount,
                         dos::FarPtr output, std::uint16_t* outputCount,
                         dos::FarPtr workArea, std::uint16_t lastInput);

// The same step with every code walked one bit at a time, without the
// lookup-table shortcut.  It gives the same bytes, counts and state at every
// return; the tests hold DecoderStep to it.
std::uint8_t DecoderStepBitByBit(dos::FarPtr input, std::uint16_t* inputCount,
                                 dos::FarPtr output, std::uint16_t* outputCount,
                                 dos::FarPtr workArea, std::uint16_t lastInput);

}  // namespace method11

#endif
