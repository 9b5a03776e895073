// libFuzzer target for method 10.  The first byte picks a mode:
//   even: the rest is a stream (damaged, as a rule), decoded through the
//         pump's loop with reads and offers whose sizes come from the second
//         byte; the call contract must hold and the decoding must end;
//   odd:  the rest is data, encoded and decoded again, which must give it
//         back.
// The work area and the blocks offered have their exact sizes, so that the
// sanitizers see any step outside them.  The host's word-wise step runs
// beside the byte-wise one, which must give the same result, counts, bytes
// and state after every call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dos/farptr.h"
#include "extract/pump_loop.h"
#include "method10/decoder.h"
#include "method10/encoder.h"
#include "tests/unit/method10_twin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The byte-wise twin's own work area.
Bytes g_twin;

void InitBoth(dos::FarPtr work) {
  g_twin.assign(work.HostAddress(), work.HostAddress() + DecoderWorkSize());
  method10::DecoderInit(work);
  method10::DecoderInit(dos::FarPtr(g_twin.data(), 0));
}

// Runs the step on exact copies of the blocks the loop offers, so that the
// sanitizers see any reach past them, checks its counts, and holds it to
// the byte-wise twin.
std::uint8_t ExactStep(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                       std::uint16_t* outputCount, dos::FarPtr work, std::uint16_t last) {
  const std::uint16_t offeredIn = *inputCount, space = *outputCount;
  Bytes in(input.HostAddress(), input.HostAddress() + offeredIn);
  Bytes out(space), twinOut(space);
  std::uint16_t twinIn = offeredIn, twinProduced = space;
  const std::uint8_t end = method10::DecoderStep(dos::FarPtr(in.data(), 0), inputCount,
                                                 dos::FarPtr(out.data(), 0), outputCount, work, last);
  Check(*inputCount <= offeredIn && *outputCount <= space);
  const std::uint8_t twinEnd =
      method10::DecoderStepByteByByte(dos::FarPtr(in.data(), 0), &twinIn, dos::FarPtr(twinOut.data(), 0),
                                      &twinProduced, dos::FarPtr(g_twin.data(), 0), last);
  Check(end == twinEnd && *inputCount == twinIn && *outputCount == twinProduced);
  Check(std::equal(out.begin(), out.begin() + *outputCount, twinOut.begin()));
  Check(method10_test::StateDifference(work.HostAddress(), g_twin.data(), end == 1).empty());
  std::copy_n(out.begin(), *outputCount, output.HostAddress());
  return end;
}

constexpr DecoderEntries kExactMethod10 = {InitBoth, ExactStep};

// The pump's loop over the data, with reads of at most chunkSize bytes and
// offers of at most `space`.
struct FuzzIo : PumpIoDefaults, PumpBlocks {
  const std::uint8_t* data;
  std::size_t size, read = 0, calls = 0;
  unsigned chunkSize, space;
  Bytes produced;

  bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
    const std::size_t n = std::min<std::size_t>({ask, chunkSize, size - read});
    std::copy_n(data + read, n, buffer.HostAddress());
    read += n;
    *got = static_cast<std::uint16_t>(n);
    return true;
  }
  bool Write(dos::FarPtr area, std::uint16_t count) {
    produced.insert(produced.end(), area.HostAddress(), area.HostAddress() + count);
    return true;
  }
  std::uint16_t Offer(std::uint16_t free) { return static_cast<std::uint16_t>(std::min<unsigned>(space, free)); }
  bool Stepped(const PumpStep& s) {
    if (s.ended) return true;
    // Progress: the space used up, or the input while more is to come.
    Check(s.produced == s.spaceOffered || (s.lastInput == 0 && s.consumed == s.inputOffered));
    // Every input byte yields at most 7,936 output bytes per code, and a
    // code takes at least one bit: a bound no ending stream exceeds.
    Check(++calls < 64 + size * 8 * 7936 / space + size * 16);
    return true;
  }
};

// Returns what the stream decodes to.
Bytes Decode(const std::uint8_t* data, std::size_t size, unsigned chunkSize, unsigned space) {
  Bytes input(65024), output(65535), work(DecoderWorkSize(), 0xA5);
  FuzzIo io;
  io.Place(input.data(), static_cast<std::uint16_t>(input.size()),
           output.data(), static_cast<std::uint16_t>(output.size()), work.data());
  io.data = data;
  io.size = size;
  io.chunkSize = chunkSize;
  io.space = space;
  const PumpEnd end = RunPump(io, &kExactMethod10, static_cast<std::uint32_t>(size));
  Check(end.ended);
  io.Write(PumpOutputArea(io, &kExactMethod10), end.pending);
  return io.produced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool roundTrip = data[0] & 1;
  const unsigned chunkSize = 1 + (data[1] & 0x0F) * (data[1] & 0x0F) * 97;
  const unsigned space = 1 + (data[1] >> 4) * (data[1] >> 4) * 18;
  data += 2;
  size -= 2;
  if (!roundTrip) {
    Decode(data, size, chunkSize, space);
    return 0;
  }
  const Bytes stream = method10::Compress(Bytes(data, data + size));
  const Bytes back = Decode(stream.data(), stream.size(), chunkSize, space);
  Check(back == Bytes(data, data + size));
  return 0;
}
