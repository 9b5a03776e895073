// Method-10 decoder: an adaptive dictionary coder with a run-length layer.
// It implements the decoder call contract of archive/decoder_contract.h:
// every call decodes as far as the input and output space offered allow and
// keeps all of its state in the work area, which its state fills exactly.
#ifndef SFX_METHOD10_DECODER_H
#define SFX_METHOD10_DECODER_H

#include <cstdint>

#include "archive/decoder_contract.h"

namespace method10 {

// The work area's size is the contract's; this name reaches it too.
using ::DecoderWorkSize;

// Declared through the contract's types, so that a definition whose
// parameters stray from them leaves these undefined and fails the link.
DecoderInitFunction DecoderInit;
DecoderStepFunction DecoderStep;

// The resumable step going byte by byte, as the real-mode build runs it,
// without the host's fast loop.  It gives the same bytes, counts and state
// at every return; the tests hold DecoderStep to it.
DecoderStepFunction DecoderStepReference;

}  // namespace method10

#endif
