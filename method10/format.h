// Method-10 stream constants: what the encoder and the decoder both count on.
#ifndef SFX_METHOD10_FORMAT_H
#define SFX_METHOD10_FORMAT_H

#include <cstdint>

namespace method10 {

// Code values: -256..-1 one byte (byte b is ~b), 0 the end, 1..7935 an entry.
inline constexpr unsigned kMaxEntry = 7935;
inline constexpr unsigned kMaxWidth = 13;
inline constexpr unsigned kHistorySlots = 500;    // the last codes the layout looks at
inline constexpr unsigned kPlainThreshold = 375;  // dictionary codes among the last 500
inline constexpr std::uint8_t kEscape = 0x90;
inline constexpr std::uint8_t kWalkCounter = 4;
inline constexpr std::uint8_t kNewCounter = 2;
inline constexpr unsigned kMaxString = kMaxEntry + 1;  // 7,935 suffixes and a first byte

// The low `bits` bits of a field.
inline unsigned Mask(unsigned bits) { return (1u << bits) - 1; }

// The entry number at which the code width W grows, in a layout (1 flagged,
// 0 plain).
inline unsigned GrowLimitFor(unsigned width, unsigned mode) {
  return (1u << width) - (mode ? 0u : 256u);
}

// The layout that a history count gives: 1 flagged, 0 plain.
inline unsigned LayoutFor(unsigned historyCount) {
  return historyCount < kPlainThreshold ? 1u : 0u;
}

}  // namespace method10

#endif
