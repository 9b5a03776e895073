/*
 * Expands a member's data in memory-sized pieces, pulling compressed bytes from a reader callback
 * and pushing expanded ones to a sink, with a running CRC and byte count. Stored data passes
 * straight through, and other methods run through the decoder's step function. The check used when
 * building sits on top: it feeds a stream from memory and compares the output with the original as
 * it appears.
 */
#include "tools/expand.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"
#include "extract/crc16.h"
#include "extract/decoders.h"
#include "method10/decoder.h"

namespace sfxbuild {

namespace {

// Must fit the 16-bit counts handed to the decoder.
constexpr std::size_t kInputSize = 65024;
// The pump never offers more than this, nor 500 or less.
constexpr std::uint16_t kOutputSpace = 4096;

}  // namespace

bool CanExpand(std::uint8_t method) { return IsSupportedMethod(method); }

Expansion ExpandMemberData(std::uint8_t method, std::uint32_t compressedSize, const ChunkReader& read,
                           const ByteSink& sink) {
  Expansion result;
  if (!CanExpand(method)) {
    result.supported = false;
    return result;
  }
  const DecoderEntries* decoder = DecoderFor(method);
  std::vector<std::uint8_t> input(kInputSize);
  std::vector<std::uint8_t> output(kOutputSpace);
  std::vector<std::uint8_t> work;
  // A supported method without a decoder is stored data. Otherwise the work area carries the
  // decoder's state from step to step, so it is set up once per member.
  if (decoder != nullptr) {
    work.assign(method10::DecoderWorkSize(), 0);
    decoder->init(dos::FarPtr(work.data(), 0));
  }
  auto produce = [&](const std::uint8_t* bytes, std::size_t n) {
    // Counted before the sink is asked, so the CRC and total include a piece the sink refuses.
    result.crc = UpdateCrc16(result.crc, bytes, static_cast<std::uint32_t>(n));
    result.produced += n;
    if (n != 0 && !sink(std::span<const std::uint8_t>(bytes, n))) result.stopped = true;
    return !result.stopped;
  };

  std::uint32_t readTotal = 0;
  for (;;) {
    const std::size_t want = std::min<std::size_t>(kInputSize, compressedSize - readTotal);
    long n = 0;
    if (want != 0) {
      n = read(input.data(), want);
      if (n < 0) {
        result.readError = true;
        return result;
      }
    }
    readTotal += static_cast<std::uint32_t>(n);
    // Set with the final piece, or when the reader runs dry early. An empty stream still gets one
    // step, with no input and this flag set.
    const std::uint16_t last = (n == 0 || readTotal == compressedSize) ? 1 : 0;
    if (decoder == nullptr) {
      if (!produce(input.data(), static_cast<std::size_t>(n)) || last) return result;
      continue;
    }
    std::size_t offset = 0;
    std::size_t left = static_cast<std::size_t>(n);
    for (int idle = 0;;) {
      // Both counts go in as limits and come back as the bytes consumed and produced.
      std::uint16_t inCount = static_cast<std::uint16_t>(left);
      std::uint16_t outCount = kOutputSpace;
      const std::uint8_t ended =
          decoder->step(dos::FarPtr(input.data(), static_cast<unsigned>(offset)), &inCount,
                        dos::FarPtr(output.data(), 0), &outCount, dos::FarPtr(work.data(), 0), last);
      if (!produce(output.data(), outCount) || ended) return result;
      // A step that did nothing would be asked again forever; the contract
      // rules it out, but a damaged stream must not hang the builder.
      idle = (inCount == 0 && outCount == 0) ? idle + 1 : 0;
      if (idle > 2) return result;
      offset += inCount;
      left -= inCount;
      if (left == 0) break;
    }
  }
}

bool ExpandsTo(std::uint8_t method, std::span<const std::uint8_t> stream,
               std::span<const std::uint8_t> original, const std::function<void(std::uint64_t)>& progress) {
  std::size_t streamAt = 0;
  std::size_t compared = 0;
  bool same = true;
  const Expansion e = ExpandMemberData(
      method, static_cast<std::uint32_t>(stream.size()),
      [&](std::uint8_t* buffer, std::size_t size) {
        const std::size_t n = std::min(size, stream.size() - streamAt);
        std::memcpy(buffer, stream.data() + streamAt, n);
        streamAt += n;
        return static_cast<long>(n);
      },
      [&](std::span<const std::uint8_t> bytes) {
        // The length is tested first, so the comparison never reads past the original. `compared`
        // never exceeds its size, so the subtraction cannot wrap.
        if (bytes.size() > original.size() - compared ||
            std::memcmp(bytes.data(), original.data() + compared, bytes.size()) != 0) {
          same = false;
          return false;
        }
        compared += bytes.size();
        if (progress) progress(compared);
        return true;
      });
  // Matching pieces are not enough: a stream that yields the first 90 of 100 bytes fails on the
  // final count.
  return e.supported && !e.readError && same && compared == original.size();
}

}  // namespace sfxbuild
