// The decoder call contract: what the expansion pump promises a decoder and
// what it counts on in return.  Every decoder implements it, every caller
// that drives a decoder (the pump's loop, extract/pump_loop.h, and whatever
// expands or tests outside the stub) obeys it, and the run asks it the work
// area's size.  It includes nothing but dos/, so a decoder that includes it
// sees the contract and nothing else of the pump; it stands in archive/,
// below the decoders, because no folder includes one above it and the pump
// in extract/ is above the decoders it drives.
#ifndef SFX_ARCHIVE_DECODER_CONTRACT_H
#define SFX_ARCHIVE_DECODER_CONTRACT_H

#include <cstdint>

#include "dos/farptr.h"

// Bytes of the work area, the one block that holds a decoder's whole state
// from its DecoderInit to the step that ends the stream.  Every decoder's
// state fits in it; the method-10 state fills it exactly.
constexpr std::uint16_t DecoderWorkSize() { return 40214; }

// Output space offered to one step: from kSmallestOffer to kLargestOffer
// bytes.  The floor is what lets the method-11 decoder place a match of up to
// 255 bytes whole, instead of carrying part of one over to the next step.
constexpr std::uint16_t kSmallestOffer = 501;
constexpr std::uint16_t kLargestOffer = 4096;

// Makes the work area ready for a new stream.  Called once per member, before
// its first step.
using DecoderInitFunction = void(dos::FarPtr workArea);

// Decodes as far as the input and the output space offered allow.
//
// - input, *inputCount: the bytes offered, possibly none.  On return
//   *inputCount is how many of them the step consumed.  Bytes not consumed
//   are offered again, first, to the next step; a new chunk follows only
//   when all of the current one is consumed.
// - output, *outputCount: the space offered (see kSmallestOffer).  On return
//   *outputCount is how many bytes the step wrote from output on.  Neither
//   count grows, and nothing is written past the space offered.  Output of
//   earlier steps may already be gone: any history a decoder needs lives in
//   the work area.
// - workArea: the same block on every step of a stream, touched by nothing
//   else in between.
// - lastInput: 1 when the bytes offered are the end of the member's data,
//   else 0; the same for every step on one chunk.
//
// Returns 1 when the stream has ended; no further step is made for it and
// input left over is ignored.  Returns 0 to be called again, and only after
// progress: the step consumed input or produced output.  It returns 0 only
// when the input offered is used up while lastInput is 0, or when the output
// space is used up as far as the next piece of output allows.  With lastInput
// 1 a step never returns 0 for want of input: it returns 1, at the latest
// when it needs a byte that is not there, so every member ends, also one cut
// short or damaged.
using DecoderStepFunction = std::uint8_t(dos::FarPtr input, std::uint16_t* inputCount,
                                         dos::FarPtr output, std::uint16_t* outputCount,
                                         dos::FarPtr workArea, std::uint16_t lastInput);

// A decoder as the pump calls it.
struct DecoderEntries {
  DecoderInitFunction* init;
  DecoderStepFunction* step;
};

#endif
