// Method-11 decoder: a sliding-window coder whose prefix code travels in the
// stream as a tree of nodes.
// It implements the decoder call contract of archive/decoder_contract.h:
// every call decodes as far as the input and output space offered allow and
// keeps all of its state in the work area (method11/state.h).
#ifndef SFX_METHOD11_DECODER_H
#define SFX_METHOD11_DECODER_H

#include "archive/decoder_contract.h"

namespace method11 {

// Declared through the contract's types, so that a definition whose
// parameters stray from them leaves these undefined and fails the link.
DecoderInitFunction DecoderInit;
DecoderStepFunction DecoderStep;

// The resumable step as the real-mode build runs it, every code walked one
// bit at a time, without the host's shortcuts.  It gives the same bytes,
// counts and state at every return; the tests hold DecoderStep to it.
DecoderStepFunction DecoderStepReference;

}  // namespace method11

#endif
