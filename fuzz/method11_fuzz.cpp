// libFuzzer target for method 11: the input is a stream (damaged, as a
// rule), decoded through the pump's loop with reads and offers whose sizes
// come from its first bytes (offers within the contract's bounds).  Two decodings run in step: the
// step the loop calls is the host's lookup walk, and beside it the walk one
// bit at a time gets the same input, offer and last-input flag in a work
// area of its own.  After every call their results, counts, output and
// whole state must be the same, and the decoding must end.  Each step sees
// exact copies of its blocks, so that the sanitizers catch any reach past
// them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/farptr.h"
#include "extract/pump_loop.h"
#include "method11/decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The bit-by-bit walk's work area, in step with the loop's.
Bytes g_twin;

std::uint8_t TwinStep(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                      std::uint16_t* outputCount, dos::FarPtr work, std::uint16_t last) {
  const std::uint16_t offeredIn = *inputCount, space = *outputCount;
  Bytes in(input.HostAddress(), input.HostAddress() + offeredIn);
  Bytes out(space), twinOut(space);
  std::uint16_t twinIn = offeredIn, twinSpace = space;
  const std::uint8_t end = method11::DecoderStep(dos::FarPtr(in.data(), 0), inputCount,
                                                 dos::FarPtr(out.data(), 0), outputCount, work, last);
  const std::uint8_t twinEnd =
      method11::DecoderStepBitByBit(dos::FarPtr(in.data(), 0), &twinIn, dos::FarPtr(twinOut.data(), 0),
                                    &twinSpace, dos::FarPtr(g_twin.data(), 0), last);
  Check(end == twinEnd && *inputCount == twinIn && *outputCount == twinSpace);
  Check(*inputCount <= offeredIn && *outputCount <= space);
  Check(std::memcmp(out.data(), twinOut.data(), *outputCount) == 0);
  // After the end the work area is dead until the next init.
  if (!end) Check(std::memcmp(work.HostAddress(), g_twin.data(), method11::kStateSize) == 0);
  std::copy_n(out.begin(), *outputCount, output.HostAddress());
  return end;
}

void TwinInit(dos::FarPtr work) {
  method11::DecoderInit(work);
  method11::DecoderInit(dos::FarPtr(g_twin.data(), 0));
}

constexpr DecoderEntries kTwinMethod11 = {TwinInit, TwinStep};

// Sizes from the input's first bytes, over and over.
struct Sizes {
  const std::uint8_t* seed;
  std::size_t n, i = 0;
  unsigned Next(unsigned lo, unsigned hi) {
    unsigned v = 0;
    if (n != 0) {
      v = seed[i % n] | seed[(i + 1) % n] << 8;
      i += 2;
    }
    return lo + v % (hi - lo + 1);
  }
};

struct FuzzIo : PumpIoDefaults, PumpBlocks {
  const std::uint8_t* data;
  std::size_t size, read = 0, calls = 0;
  Sizes sizes;

  bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
    const std::size_t n = std::min<std::size_t>({ask, sizes.Next(1, 4096), size - read});
    std::copy_n(data + read, n, buffer.HostAddress());
    read += n;
    *got = static_cast<std::uint16_t>(n);
    return true;
  }
  bool Write(dos::FarPtr, std::uint16_t) { return true; }
  std::uint16_t Offer(std::uint16_t free) {
    const unsigned want = sizes.Next(kSmallestOffer, kLargestOffer);
    return static_cast<std::uint16_t>(std::min<unsigned>(want, free));
  }
  bool Stepped(const PumpStep& s) {
    if (s.ended) return true;
    // A step that makes no progress at all is a fault.
    Check(s.consumed != 0 || s.produced != 0 || (s.lastInput == 0 && s.consumed == s.inputOffered));
    // A match takes at least two bits and gives at most 255 bytes: a bound
    // no ending stream exceeds.
    Check(++calls < 64 + size * 4 * 255 + size * 16);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t seedSize = data[0] % 16;
  if (size < 1 + seedSize) return 0;
  Bytes input(65024), output(65535), work(DecoderWorkSize(), 0xA5);
  g_twin.assign(DecoderWorkSize(), 0xA5);
  FuzzIo io;
  io.Place(input.data(), static_cast<std::uint16_t>(input.size()),
           output.data(), static_cast<std::uint16_t>(output.size()), work.data());
  io.sizes = Sizes{data + 1, seedSize};
  io.data = data + 1 + seedSize;
  io.size = size - 1 - seedSize;
  const PumpEnd end = RunPump(io, &kTwinMethod11, static_cast<std::uint32_t>(io.size));
  Check(end.ended);
  return 0;
}
