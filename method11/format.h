// Method-11 stream constants, shared by the decoder and the encoder.
#ifndef SFX_METHOD11_FORMAT_H
#define SFX_METHOD11_FORMAT_H

namespace method11 {

inline constexpr unsigned kWindowSize = 8192;      // history reached by matches
inline constexpr unsigned kMaxNodeCount = 629;     // node entries a stream may carry
inline constexpr unsigned kEndSymbol = 256;
inline constexpr unsigned kFirstLengthSymbol = 257;  // match of length 3
inline constexpr unsigned kLastSymbol = 509;         // match of length 255
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 255;
inline constexpr unsigned kInitialOutputTotal = 60;  // start of the extra-bit count

static_assert(kLastSymbol - kFirstLengthSymbol == kMaxMatch - kMinMatch);

}  // namespace method11

#endif
