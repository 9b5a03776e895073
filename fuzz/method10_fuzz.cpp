// libFuzzer target for method 10.  The first byte picks a mode:
//   even: the rest is a stream (damaged, as a rule), decoded in pieces whose
//         input and output sizes come from the second byte; the call
//         contract must hold and the decoding must end;
//   odd:  the rest is data, encoded and decoded again, which must give it
//         back.
// The work area and the blocks offered have their exact sizes, so that the
// sanitizers see any step outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dos/farptr.h"
#include "method10/decoder.h"
#include "method10/encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Returns what the stream decodes to.
Bytes Decode(const std::uint8_t* data, std::size_t size, unsigned chunkSize, unsigned space) {
  Bytes area(method10::DecoderWorkSize(), 0xA5);
  method10::DecoderInit(dos::FarPtr(area.data(), 0));
  Bytes produced;
  std::size_t read = 0;
  std::size_t calls = 0;
  for (;;) {
    const std::size_t n = std::min<std::size_t>(chunkSize, size - read);
    const bool last = read + n == size;
    std::size_t offset = 0;
    do {
      Bytes in(data + read + offset, data + read + n);
      Bytes out(space);
      std::uint16_t inCount = static_cast<std::uint16_t>(in.size());
      std::uint16_t outCount = static_cast<std::uint16_t>(space);
      const std::uint8_t end = method10::DecoderStep(dos::FarPtr(in.data(), 0), &inCount,
                                                     dos::FarPtr(out.data(), 0), &outCount,
                                                     dos::FarPtr(area.data(), 0), last ? 1 : 0);
      Check(inCount <= in.size() && outCount <= space);
      produced.insert(produced.end(), out.begin(), out.begin() + outCount);
      offset += inCount;
      if (end) return produced;
      // Progress: the space used up, or the input while more is to come.
      Check(outCount == space || (!last && offset == n));
      // Every input byte yields at most 7,936 output bytes per code, and a
      // code takes at least one bit: a bound no ending stream exceeds.
      Check(++calls < 64 + size * 8 * 7936 / space + size * 16);
    } while (offset < n);
    read += n;
  }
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
  const auto stream = method10::Encode(Bytes(data, data + size));
  Check(stream.has_value());
  const Bytes back = Decode(stream->data(), stream->size(), chunkSize, space);
  Check(back == Bytes(data, data + size));
  return 0;
}
