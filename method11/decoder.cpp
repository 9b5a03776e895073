#include "method11/decoder.h"

namespace method11 {

// Placeholder until the decoder lands: the pump does not hand method-11
// members over while kDecoderReady is false.
void DecoderInit(dos::FarPtr) {}

std::uint8_t DecoderStep(dos::FarPtr, std::uint16_t* inputCount, dos::FarPtr,
                         std::uint16_t* outputCount, dos::FarPtr, std::uint16_t) {
  *inputCount = 0;
  *outputCount = 0;
  return 1;
}

}  // namespace method11
