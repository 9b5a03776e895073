#include "builder/expand.h"

#include <algorithm>
#include <cstring>

#include "extract/decoders.h"
#include "extract/pump_loop.h"

namespace sfxbuild {

namespace {

// The input block is the largest the stub takes.  The output block holds one
// largest offer, so that the sink (and the check's progress) hears the output
// in pieces of about that size; the stub's smallest is 1,024 bytes.
constexpr std::uint16_t kInputSize = 65024;
constexpr std::uint16_t kOutputSize = kLargestOffer;

// The three blocks, one set for each thread that expands, kept from member
// to member: an expansion relies on none of their contents, and a test of
// an archive of small members spent more on making and clearing 110 KB of
// blocks for each than on decoding it.
struct Blocks {
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kInputSize);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kOutputSize);
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(DecoderWorkSize());
};

Blocks& ThreadBlocks() {
  thread_local Blocks blocks;
  return blocks;
}

// The loop's Io over host memory: member data from a ChunkReader, output to
// a ByteSink.
struct ReaderToSink : PumpIoDefaults, PumpBlocks {
  ReaderToSink(const ChunkReader& read, const ByteSink& sink, Expansion* result)
      : read_(read), sink_(sink), result_(result) {
    Blocks& b = ThreadBlocks();
    Place(b.input.data(), kInputSize, b.output.data(), kOutputSize, b.work.data());
  }

  bool Read(dos::FarPtr buffer, std::uint16_t ask, std::uint16_t* got) {
    *got = 0;
    if (ask == 0) return true;
    const long n = read_(buffer.HostAddress(), ask);
    if (n < 0) {
      result_->readError = true;
      return false;
    }
    *got = static_cast<std::uint16_t>(n);
    return true;
  }

  bool Write(dos::FarPtr area, std::uint16_t count) {
    result_->produced += count;
    if (count != 0 && !sink_(std::span<const std::uint8_t>(area.HostAddress(), count))) {
      result_->stopped = true;
      return false;
    }
    return true;
  }

  // A step that did nothing would be asked again forever.  The contract
  // rules it out, but a damaged stream must not hang the builder.
  bool Stepped(const PumpStep& step) {
    idle_ = (step.consumed == 0 && step.produced == 0) ? idle_ + 1 : 0;
    return idle_ <= 2;
  }

 private:
  const ChunkReader& read_;
  const ByteSink& sink_;
  Expansion* result_;
  int idle_ = 0;
};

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
  ReaderToSink io(read, sink, &result);
  const PumpEnd end = RunPump(io, decoder, compressedSize);
  result.crc = end.crc;
  if (end.ended) io.Write(PumpOutputArea(io, decoder), end.pending);
  return result;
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
        if (bytes.size() > original.size() - compared ||
            std::memcmp(bytes.data(), original.data() + compared, bytes.size()) != 0) {
          same = false;
          return false;
        }
        compared += bytes.size();
        if (progress) progress(compared);
        return true;
      });
  return e.supported && !e.readError && same && compared == original.size();
}

}  // namespace sfxbuild
