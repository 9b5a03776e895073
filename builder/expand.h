// Expanding member data in host memory through the stub's own decoders and
// the stub's own pump loop (extract/pump_loop.h), for `test` and for the
// check of every member the builder compresses.
#ifndef SFX_BUILDER_EXPAND_H
#define SFX_BUILDER_EXPAND_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sfxbuild {

struct Expansion {
  bool supported = true;   // false: a method the stub does not extract
  bool readError = false;  // the reader failed
  bool stopped = false;    // the sink asked to stop
  std::uint16_t crc = 0;   // CRC-16/ARC of the bytes produced
  std::uint64_t produced = 0;
};

// Fills buffer with up to `size` bytes of member data; the count, 0 at the
// end of the file, or -1 on a read error.
using ChunkReader = std::function<long(std::uint8_t* buffer, std::size_t size)>;
// Takes produced bytes; false stops the expansion.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// Expands compressedSize bytes of member data of the given method (2, 10 or
// 11).  A stream that ends early, or data cut short, ends the expansion as it
// ends the pump's; the CRC decides.
Expansion ExpandMemberData(std::uint8_t method, std::uint32_t compressedSize, const ChunkReader& read,
                           const ByteSink& sink);

// True for the methods the stub extracts.
bool CanExpand(std::uint8_t method);

// The same over data in memory; also checks that the output is exactly
// `original` (for the builder's check of what an encoder made).  `progress`,
// if given, hears the count of bytes checked as the check goes on.
bool ExpandsTo(std::uint8_t method, std::span<const std::uint8_t> stream,
               std::span<const std::uint8_t> original,
               const std::function<void(std::uint64_t checked)>& progress = {});

}  // namespace sfxbuild

#endif
