// Method-10 encoder, built into the builder only.
#ifndef SFX_METHOD10_ENCODER_H
#define SFX_METHOD10_ENCODER_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace method10 {

// Compresses data into a method-10 stream.
// `progress`, if given, hears now and then how many bytes of data are done
// of data.size().
std::vector<std::uint8_t> Compress(
    std::span<const std::uint8_t> data,
    const std::function<void(std::uint64_t done, std::uint64_t size)>& progress = {});


}  // namespace method10

#endif
