/*
 * Picks a member's decoder by comparing its method byte with the two known ones.
 */
#include "extract/decoders.h"

#include "archive/format.h"
#include "method10/decoder.h"
#include "method11/decoder.h"

namespace {

constexpr DecoderEntries kMethod10 = {method10::DecoderInit, method10::DecoderStep};
constexpr DecoderEntries kMethod11 = {method11::DecoderInit, method11::DecoderStep};

}  // namespace

const DecoderEntries* DecoderFor(std::uint8_t method) {
  if (method == archive::kMethod10) return &kMethod10;
  if (method == archive::kMethod11) return &kMethod11;
  return nullptr;
}

bool IsSupportedMethod(std::uint8_t method) {
  // Stored is tested apart because DecoderFor gives nullptr for it just as for an unknown method.
  return method == archive::kMethodStored || DecoderFor(method) != nullptr;
}
