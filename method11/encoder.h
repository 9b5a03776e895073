// Method-11 encoder, built into the builder only.
#ifndef SFX_METHOD11_ENCODER_H
#define SFX_METHOD11_ENCODER_H

#include <cstdint>
#include <functional>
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
  // Hears, now and then, how many bytes of data are done of data.size():
  // each parse over the data counts as its share of the whole.
  std::function<void(std::uint64_t done, std::uint64_t size)> progress;
};

// Compresses data into a method-11 stream.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, const EncodeOptions& options = {});


}  // namespace method11

#endif
