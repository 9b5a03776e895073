// Method-10 decoder: an adaptive dictionary coder with a run-length layer.
// Resumable: every call decodes as far as the input and output space offered
// allow and keeps all of its state in the work area.
#ifndef SFX_METHOD10_DECODER_H
#define SFX_METHOD10_DECODER_H

#include <cstdint>

#include "dos/farptr.h"

namespace method10 {

// Size in bytes of the work area that the run allocates for either decoder.
std::uint16_t DecoderWorkSize();

void DecoderInit(dos::FarPtr workArea);

// Call contract: input/inputCount give the bytes offered (on return: bytes
// consumed), output/outputCount the space offered (on return: bytes written).
// Returns 1 when the member's stream has ended, 0 to be called again.
std::uint8_t DecoderStep(dos::FarPtr input, std::uint16_t* inputCount,
                         dos::FarPtr output, std::uint16_t* outputCount,
                         dos::FarPtr workArea, std::uint16_t lastInput);

}  // namespace method10

#endif
