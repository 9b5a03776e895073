// Drives a decoder through the stub's own pump loop (extract/pump_loop.h)
// over a stream in memory, with the input split and the output offers a test
// chooses, and holds every step to the decoder call contract.  The decoder
// tests, the contract test and the pump's tests all decode this way, so what
// they check is what the stub runs.
#ifndef SFX_TESTS_UNIT_PUMP_HARNESS_H
#define SFX_TESTS_UNIT_PUMP_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dos/farptr.h"
#include "archive/decoder_contract.h"
#include "extract/pump_loop.h"

namespace pump_harness {

using Bytes = std::vector<std::uint8_t>;

// Runs Step on copies of what the loop offers, in blocks of exactly the sizes
// offered, so that the sanitizers see a step that reads or writes past either.
template <DecoderStepFunction* Step>
std::uint8_t ExactBlocksStep(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                             std::uint16_t* outputCount, dos::FarPtr work, std::uint16_t last) {
  const std::uint16_t space = *outputCount;
  Bytes in(input.HostAddress(), input.HostAddress() + *inputCount);
  Bytes out(space);
  const std::uint8_t r = Step(dos::FarPtr(in.data(), 0), inputCount, dos::FarPtr(out.data(), 0),
                              outputCount, work, last);
  std::copy_n(out.begin(), std::min(*outputCount, space), output.HostAddress());
  return r;
}

template <DecoderInitFunction* Init, DecoderStepFunction* Step>
inline constexpr DecoderEntries kExactBlocks = {Init, ExactBlocksStep<Step>};

struct Drive {
  // The most bytes the next read brings (at least 1); empty: all it asks for.
  std::function<std::size_t()> chunk;
  // The next offer, cut to the space free; empty: the pump's own offer.
  std::function<unsigned()> space;
  // More checks of each step, after the contract's.
  std::function<void(const PumpStep&)> stepped;
  std::uint16_t inputSize = 65024;
  std::uint16_t outputSize = 65024;
  // The most output space a step may leave unused when it returns 0 with
  // input in hand: 0 for a decoder that fills the space to the byte.
  unsigned spaceLeftAllowed = 0;
  std::size_t maxCalls = 50'000'000;
  // The work area, filled with junk before the loop's DecoderInit so that
  // nothing leans on memory that DecoderInit leaves alone; empty: a fresh one.
  Bytes* work = nullptr;
};

struct Decoded {
  Bytes bytes;
  bool ended = false;
  std::size_t calls = 0;
  std::uint16_t crc = 0;
};

// What the loop offered and what came back, against the contract: the counts
// never grow, and a step that returns 0 has made progress and has either used
// up its input while more is to come, or its space as far as it may.
inline bool HoldsToTheContract(const PumpStep& s, unsigned spaceLeftAllowed, std::size_t call) {
  if (s.consumed > s.inputOffered || s.produced > s.spaceOffered) {
    ADD_FAILURE() << "call " << call << " counts grew: " << s.consumed << " of " << s.inputOffered
                  << " in, " << s.produced << " of " << s.spaceOffered << " out";
    return false;
  }
  if (s.ended) return true;
  if (s.consumed == 0 && s.produced == 0) {
    ADD_FAILURE() << "call " << call << " returned 0 without progress";
    return false;
  }
  const bool inputUsedUp = s.consumed == s.inputOffered;
  const bool spaceUsedUp = static_cast<unsigned>(s.spaceOffered - s.produced) <= spaceLeftAllowed;
  if (!spaceUsedUp && !(inputUsedUp && s.lastInput == 0)) {
    ADD_FAILURE() << "call " << call << " returned 0 without reason: " << s.consumed << " of "
                  << s.inputOffered << " in (last " << s.lastInput << "), " << s.produced << " of "
                  << s.spaceOffered << " out";
    return false;
  }
  return true;
}

// Expands `stream` as member data of compressedSize bytes (the stream's size
// unless a test claims more) with `decoder` through RunPump.
inline Decoded DriveDecoder(const DecoderEntries& decoder, std::span<const std::uint8_t> stream,
                            const Drive& drive = {}, std::uint32_t compressedSize = 0xFFFFFFFF) {
  if (compressedSize == 0xFFFFFFFF) compressedSize = static_cast<std::uint32_t>(stream.size());
  Bytes input(drive.inputSize), output(drive.outputSize), ownWork;
  Bytes& work = drive.work != nullptr ? *drive.work : ownWork;
  work.assign(DecoderWorkSize(), 0xA5);
  Decoded d;

  struct Io : PumpIoDefaults, PumpBlocks {
    std::span<const std::uint8_t> stream;
    std::size_t readAt = 0;
    const Drive* drive;
    Decoded* d;

    bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
      std::size_t n = std::min<std::size_t>(ask, stream.size() - readAt);
      if (drive->chunk) n = std::min(n, std::max<std::size_t>(drive->chunk(), 1));
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(readAt), n, buffer.HostAddress());
      readAt += n;
      *got = static_cast<std::uint16_t>(n);
      return true;
    }
    bool Write(dos::FarPtr area, std::uint16_t count) {
      d->bytes.insert(d->bytes.end(), area.HostAddress(), area.HostAddress() + count);
      return true;
    }
    std::uint16_t Offer(std::uint16_t space) {
      if (!drive->space) return PumpOffer(space);
      return static_cast<std::uint16_t>(std::min<unsigned>(drive->space(), space));
    }
    bool Stepped(const PumpStep& step) {
      ++d->calls;
      if (!HoldsToTheContract(step, drive->spaceLeftAllowed, d->calls)) return false;
      if (drive->stepped) drive->stepped(step);
      if (d->calls > drive->maxCalls) {
        ADD_FAILURE() << "no end after " << d->calls << " calls";
        return false;
      }
      return !::testing::Test::HasFatalFailure();
    }
  } io;
  io.Place(input.data(), drive.inputSize, output.data(), drive.outputSize, work.data());
  io.stream = stream;
  io.drive = &drive;
  io.d = &d;

  const PumpEnd end = RunPump(io, &decoder, compressedSize);
  if (end.ended) io.Write(PumpOutputArea(io, &decoder), end.pending);
  d.ended = end.ended;
  d.crc = end.crc;
  return d;
}

}  // namespace pump_harness

#endif
