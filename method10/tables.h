// Method-10 constant tables: the header a stream starts from, and the byte
// lanes of the host's word-wide tricks.
#ifndef SFX_METHOD10_TABLES_H
#define SFX_METHOD10_TABLES_H

#include <cstdint>

#include "method10/format.h"
#include "method10/state.h"

namespace method10 {

// The header after DecoderInit: every field 0 (a stream whose first decoded
// bytes are an escape and a count repeats lastByte 0; any fixed value would
// do) but those that start elsewhere.  The encoder starts its dictionary
// rules from it too.
inline constexpr Header kStartHeader = {.width = 1, .growLimit = 2, .mode = 1, .highestCode = 0,
                                        .firstByte = 0, .prevCode = 0, .curCode = 0,
                                        .searchPos = 1, .depth = 0, .historyCount = 0,
                                        .historyPos = 0, .runPending = 0, .runLeft = 0,
                                        .lastByte = 0, .bitPos = 0, .flagBit = 0,
                                        .bitsNeeded = 0, .state = 0};
static_assert(kStartHeader.growLimit == (1u << kStartHeader.width),
              "the flagged layout's limit for the first width");
static_assert(kStartHeader.searchPos >= 1 && kStartHeader.searchPos <= kMaxEntry);

// One in each byte lane, and the top bit of each.
inline constexpr std::uint64_t kLowBits = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;
inline constexpr std::uint64_t kEscapes = kLowBits * kEscape;
static_assert(kHighBits == kLowBits << 7 && kEscapes == 0x9090909090909090u);

}  // namespace method10

#endif
