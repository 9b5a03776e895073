#include "method11/encoder.h"

namespace method11 {

std::optional<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace method11
