// The expansion pump's loop: member data in chunks, through a decoder (or
// straight through, for a stored member), into an output area that is
// written out as it fills, with the CRC of every byte produced.  This is the
// one place that makes the offers of the decoder call contract
// (archive/decoder_contract.h).
//
// It serves the stub, over the archive file and the output file, and every
// host caller that expands a member as the stub does, over host memory.
// Freestanding, like the rest of the stub.
//
// The loop reaches its blocks and the world through an Io object, a template
// parameter, so that in the stub every call is a direct one and every block
// is read from the run's globals, which costs the real-mode image nothing
// over a loop written for it alone:
//
//   dos::FarPtr Input(), Output(), Work(); std::uint16_t InputSize(), OutputSize()
//       The blocks, each used from offset 0; the work area is
//       DecoderWorkSize() bytes.  PumpBlocks holds them for host callers.
//   bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got)
//       Reads up to `ask` bytes of member data into `buffer`; *got is the
//       count, fewer than asked (0 included) at the end of the data.  False
//       after a failure, which stops the loop.
//   bool Write(dos::FarPtr area, std::uint16_t count)
//       Takes `count` produced bytes from `area` (possibly none).  False
//       stops the loop.
//   std::uint16_t Offer(std::uint16_t space)
//       The output space to offer the next step out of `space` free bytes,
//       never more than `space`.  PumpIoDefaults makes the contract's offer;
//       a test may offer other amounts to push a decoder harder.
//   bool Stepped(const PumpStep& step)
//       Hears each step, after its bytes went into the CRC.  False stops the
//       loop.  PumpIoDefaults goes on.
#ifndef SFX_EXTRACT_PUMP_LOOP_H
#define SFX_EXTRACT_PUMP_LOOP_H

#include <cstdint>

#include "dos/farptr.h"
#include "extract/crc16.h"
#include "archive/decoder_contract.h"

// One step as the loop made it: what was offered and what came of it.  For a
// stored member a step is one whole chunk, consumed and produced at once.
struct PumpStep {
  std::uint16_t inputOffered;
  std::uint16_t consumed;
  std::uint16_t spaceOffered;
  std::uint16_t produced;
  std::uint16_t lastInput;
  bool ended;
  dos::FarPtr output;  // where the step's bytes begin
};

struct PumpEnd {
  bool ended;             // false: the Io stopped the loop
  std::uint16_t crc;      // CRC-16/ARC of every byte produced
  std::uint16_t pending;  // bytes at the output area's start not yet written
};

// The contract's offer out of `space` free bytes: all of it, up to the largest.
constexpr std::uint16_t PumpOffer(std::uint16_t space) {
  return space < kLargestOffer ? space : kLargestOffer;
}

struct PumpIoDefaults {
  std::uint16_t Offer(std::uint16_t space) { return PumpOffer(space); }
  bool Stepped(const PumpStep&) { return true; }
};

// The blocks as values, for an Io on the host side.
struct PumpBlocks {
  dos::FarPtr input;
  std::uint16_t inputSize;
  dos::FarPtr output;
  std::uint16_t outputSize;
  dos::FarPtr work;

  dos::FarPtr Input() const { return input; }
  std::uint16_t InputSize() const { return inputSize; }
  dos::FarPtr Output() const { return output; }
  std::uint16_t OutputSize() const { return outputSize; }
  dos::FarPtr Work() const { return work; }

  // Each block from offset 0 of its segment.
  void Place(dos::Segment in, std::uint16_t inSize, dos::Segment out, std::uint16_t outSize,
             dos::Segment workArea) {
    input = dos::FarPtr(in, 0);
    inputSize = inSize;
    output = dos::FarPtr(out, 0);
    outputSize = outSize;
    work = dos::FarPtr(workArea, 0);
  }
};

// Where the produced bytes gather: stored data goes from the input block
// straight out, without a copy.
template <class Io>
dos::FarPtr PumpOutputArea(Io& io, const DecoderEntries* decoder) {
  return decoder == nullptr ? io.Input() : io.Output();
}

// Expands compressedSize bytes of member data with `decoder`, or copies them
// when it is nullptr.  Ends when the decoder ends the stream or, for stored
// data, with the last chunk.  The output still pending then is the caller's
// to write from PumpOutputArea, or not: the stub writes it only when the CRC
// matches.
template <class Io>
PumpEnd RunPump(Io& io, const DecoderEntries* decoder, std::uint32_t compressedSize) {
  // PumpOutputArea, spelled out: through the call, g++ -m16 inlines the loop
  // into the stub less well, at 150 bytes of the image.
  const dos::FarPtr outputArea = decoder == nullptr ? io.Input() : io.Output();
  if (decoder != nullptr) decoder->init(io.Work());
  std::uint16_t crc = 0;
  std::uint16_t fill = 0;  // bytes at the output area's start not yet written
  std::uint32_t readTotal = 0;

  bool ended = false;
  while (!ended) {
    // The next chunk: the block's size, or what is left of the member.
    const std::uint32_t remaining = compressedSize - readTotal;
    const std::uint16_t ask =
        remaining < io.InputSize() ? static_cast<std::uint16_t>(remaining) : io.InputSize();
    std::uint16_t chunkLeft;
    if (!io.Read(io.Input(), ask, &chunkLeft)) return {false, crc, fill};
    readTotal += chunkLeft;
    std::uint16_t inputOffset = 0;
    const std::uint16_t lastInput = (chunkLeft == 0 || readTotal == compressedSize) ? 1 : 0;

    do {
      dos::FarPtr stepOutput = outputArea + fill;
      std::uint16_t offered;
      std::uint16_t consumed;
      std::uint16_t produced;
      if (decoder == nullptr) {
        if (!io.Write(outputArea, chunkLeft)) return {false, crc, fill};
        offered = consumed = produced = chunkLeft;
        ended = lastInput != 0;
      } else {
        // Written out only when too little is free for an offer, so that the
        // output reaches the file in blocks as large as the area allows.
        std::uint16_t space = static_cast<std::uint16_t>(io.OutputSize() - fill);
        if (space < kSmallestOffer) {
          if (!io.Write(outputArea, fill)) return {false, crc, fill};
          fill = 0;
          space = io.OutputSize();
          stepOutput = outputArea;
        }
        offered = io.Offer(space);
        consumed = chunkLeft;
        produced = offered;
        ended = decoder->step(io.Input() + inputOffset, &consumed, stepOutput, &produced,
                              io.Work(), lastInput) != 0;
        fill = static_cast<std::uint16_t>(fill + produced);
        inputOffset = static_cast<std::uint16_t>(inputOffset + consumed);
      }
      crc = UpdateCrc16(crc, stepOutput, produced);
      const PumpStep step = {chunkLeft, consumed, offered, produced, lastInput, ended, stepOutput};
      if (!io.Stepped(step)) return {false, crc, fill};
      chunkLeft = static_cast<std::uint16_t>(chunkLeft - consumed);
    } while (!ended && chunkLeft != 0);
  }
  return {true, crc, fill};
}

#endif
