// Method-10 encoder, built into the builder only.
#ifndef SFX_METHOD10_ENCODER_H
#define SFX_METHOD10_ENCODER_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace method10 {

// Compresses data into a method-10 stream.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data);

// The older form: Compress's stream in a std::optional that always holds it.
// The decoder's round-trip tests, the stub's compressed-member test, the
// benchmark and the fuzz target still call it; once they call Compress it
// goes.
inline std::optional<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> data) {
  return Compress(data);
}

}  // namespace method10

#endif
