// Method-11 encoder, built into the builder only.
#ifndef SFX_METHOD11_ENCODER_H
#define SFX_METHOD11_ENCODER_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace method11 {

struct EncodeOptions {
  // Parses priced with the code of the parse before; 0 keeps the lazy parse
  // alone.
  int optimalPasses = 2;
  // Window positions looked at per search, and the length up to which the
  // search tells matches apart (longer ones are found whole all the same).
  int searchDepth = 32;
  int niceLength = 64;
  // Hears, now and then, how many bytes of data are done of data.size():
  // the search and each parse count as their share of the whole.
  std::function<void(std::uint64_t done, std::uint64_t size)> progress;
};

// Compresses data into a method-11 stream.  The same data and options give
// the same stream.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, const EncodeOptions& options = {});

}  // namespace method11

#endif
