// The stub's decoders by method, each behind the call contract of
// archive/decoder_contract.h: one table, which the pump and the builder's
// expansion both choose from.
#ifndef SFX_EXTRACT_DECODERS_H
#define SFX_EXTRACT_DECODERS_H

#include <cstdint>

#include "archive/decoder_contract.h"

// The decoder for a method, or nullptr when there is none (stored members
// need none, and methods other than 10 and 11 are not supported).
const DecoderEntries* DecoderFor(std::uint8_t method);

// True for the methods the stub extracts.
bool IsSupportedMethod(std::uint8_t method);

#endif
