// Method-11 encoder, built into the builder only.
#ifndef SFX_METHOD11_ENCODER_H
#define SFX_METHOD11_ENCODER_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace method11 {

struct EncodeOptions {
  // Parses priced with the code lengths of the parse before; 0 keeps the
  // lazy hash-chain parse alone.
  int optimalPasses = 4;
  // Candidates looked at per position, and the length at which the search
  // stops early.
  int maxChain = 96;
  int niceLength = 64;
};

// Compresses data into a method-11 stream.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, const EncodeOptions& options = {});

// The older forms: the first puts Compress's stream in a std::optional that
// always holds it.  The stub's compressed-member test and the benchmark still
// call them; once they call Compress they go.
inline std::optional<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> data) {
  return Compress(data);
}
inline std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data, const EncodeOptions& options) {
  return Compress(data, options);
}

}  // namespace method11

#endif
