// libFuzzer target for method 10.  The first byte picks a mode:
//   even: the rest is a stream (damaged, as a rule), decoded through the
//         pump's loop with reads and offers whose sizes come from the second
//         byte; the call contract must hold and the decoding must end;
//   odd:  the rest is data, encoded and decoded again, which must give it
//         back.
// The decoding runs in lockstep (tests/lockstep.h): the host's word-wise
// step beside the byte-wise one, which must give the same result, counts,
// bytes and state after every call, each on exact copies of its blocks so
// that the sanitizers see any step outside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "method10/encoder.h"
#include "tests/lockstep.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns what the stream decodes to, in reads of at most chunkSize bytes
// and offers of at most `space`.
Bytes Decode(const std::uint8_t* data, std::size_t size, unsigned chunkSize, unsigned space) {
  lockstep::Schedule schedule;
  schedule.chunk = [=] { return std::size_t{chunkSize}; };
  schedule.space = [=] { return space; };
  // Every input byte yields at most 7,936 output bytes per code, and a code
  // takes at least one bit: a bound no ending stream exceeds.
  schedule.maxCalls = 64 + size * 8 * 7936 / space + size * 16;
  const lockstep::Outcome o = lockstep::Run<lockstep::Method10>({data, size}, schedule);
  if (!o.failure.empty()) {
    std::fprintf(stderr, "method 10 lockstep: %s\n", o.failure.c_str());
    std::abort();
  }
  return o.bytes;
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
  if (back != Bytes(data, data + size)) std::abort();
  return 0;
}
