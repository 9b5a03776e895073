// The two entries of a decoder, as the pump calls them.
#ifndef SFX_EXTRACT_DECODERS_H
#define SFX_EXTRACT_DECODERS_H

#include <cstdint>

#include "dos/farptr.h"

struct DecoderEntries {
  void (*init)(dos::FarPtr workArea);
  std::uint8_t (*step)(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                       std::uint16_t* outputCount, dos::FarPtr workArea,
                       std::uint16_t lastInput);
};

// The decoder for a method, or nullptr when there is none (stored members
// need none, and methods other than 10 and 11 are not supported).
const DecoderEntries* DecoderFor(std::uint8_t method);

// True for the methods the stub extracts.
bool IsSupportedMethod(std::uint8_t method);

// Expands the current member with the given decoder, or copies it when the
// decoder is nullptr.  ExpandMember picks the decoder by the member's method;
// tests drive the pump's side of the call contract through here.
std::uint8_t ExpandMemberWith(const DecoderEntries* decoder);

#endif
