#include "method10/decoder.h"

namespace method10 {

namespace {
constexpr std::uint16_t kWorkSize = 40214;
}

std::uint16_t DecoderWorkSize() { return kWorkSize; }

// Placeholder until the decoder lands: the pump does not hand method-10
// members over while kDecoderReady is false.
void DecoderInit(dos::FarPtr) {}

std::uint8_t DecoderStep(dos::FarPtr, std::uint16_t* inputCount, dos::FarPtr,
                         std::uint16_t* outputCount, dos::FarPtr, std::uint16_t) {
  *inputCount = 0;
  *outputCount = 0;
  return 1;
}

}  // namespace method10
