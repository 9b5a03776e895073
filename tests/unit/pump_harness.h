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
#include "tests/lockstep.h"

namespace pump_harness {

using Bytes = std::vector<std::uint8_t>;

// Runs Step on copies of what the loop offers, in blocks of exactly the sizes
// offered, so that the sanitizers see a step that reads or writes past either.
template <DecoderStepFunction* Step>
std::uint8_t ExactBlocksStep(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                             std::uint16_t* outputCount, dos::FarPtr work, std::uint16_t last) {
  Bytes out;
  const std::uint8_t r =
      lockstep::StepOnExactBlocks(Step, std::span(input.HostAddress(), *inputCount), inputCount,
                                  out, outputCount, work.HostAddress(), last);
  std::copy(out.begin(), out.end(), output.HostAddress());
  return r;
}

template <DecoderInitFunction* Init, DecoderStepFunction* Step>
inline constexpr DecoderEntries kExactBlocks = {Init, ExactBlocksStep<Step>};

// The reads and offers (chunk, space) and the most calls (maxCalls) are the
// lockstep harness's schedule.
struct Drive : lockstep::Schedule {
  // More checks of each step, after the contract's.
  std::function<void(const PumpStep&)> stepped;
  std::uint16_t inputSize = 65024;
  std::uint16_t outputSize = 65024;
  // The most output space a step may leave unused when it returns 0 with
  // input in hand: 0 for a decoder that fills the space to the byte.
  unsigned spaceLeftAllowed = 0;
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

// The contract's checks of one step, a breach reported as a test failure.
inline bool HoldsToTheContract(const PumpStep& s, unsigned spaceLeftAllowed, std::size_t call) {
  const std::string breach = lockstep::ContractBreach(s, spaceLeftAllowed);
  if (breach.empty()) return true;
  ADD_FAILURE() << "call " << call << " " << breach;
  return false;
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

  struct Io : lockstep::ScheduledIo {
    const Drive* drive;
    Decoded* d;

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
  io.schedule = &drive;
  io.sink = &d.bytes;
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
