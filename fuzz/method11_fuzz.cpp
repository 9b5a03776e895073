// libFuzzer target for method 11: the input is a stream (damaged, as a
// rule), decoded through the pump's loop with reads and offers whose sizes
// come from its first bytes (offers within the contract's bounds).  The
// decoding runs in lockstep (tests/lockstep.h): the host's lookup walk beside
// the walk one bit at a time, which must give the same result, counts,
// output and state after every call, each on exact copies of its blocks so
// that the sanitizers catch any reach past them; every step holds to the
// call contract, and the decoding must end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/lockstep.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t seedSize = data[0] % 16;
  if (size < 1 + seedSize) return 0;
  Sizes sizes{data + 1, seedSize};
  const std::size_t streamSize = size - 1 - seedSize;
  lockstep::Schedule schedule;
  schedule.chunk = [&] { return std::size_t{sizes.Next(1, 4096)}; };
  schedule.space = [&] { return sizes.Next(kSmallestOffer, kLargestOffer); };
  // A match takes at least two bits and gives at most 255 bytes: a bound no
  // ending stream exceeds.
  schedule.maxCalls = 64 + streamSize * 4 * 255 + streamSize * 16;
  const lockstep::Outcome o =
      lockstep::Run<lockstep::Method11>({data + 1 + seedSize, streamSize}, schedule);
  if (!o.failure.empty()) {
    std::fprintf(stderr, "method 11 lockstep: %s\n", o.failure.c_str());
    std::abort();
  }
  return 0;
}
