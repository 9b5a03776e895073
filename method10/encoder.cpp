#include "method10/encoder.h"

namespace method10 {

std::optional<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace method10
