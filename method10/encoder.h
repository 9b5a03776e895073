// Method-10 encoder, built into the builder only.
#ifndef SFX_METHOD10_ENCODER_H
#define SFX_METHOD10_ENCODER_H

#include <cstdint>
#include <span>
#include <vector>

namespace method10 {

// Compresses data into a method-10 stream.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data);


}  // namespace method10

#endif
