/*
 * Locates the two patchable fields of a stub image in memory and overwrites them in place.
 * FindStubFields tries the signed field block first and the fixed MZ layout second.
 * WriteStubFields indexes with the places it is given, so they must come from a search of the same
 * buffer.
 */
#include "builder/stub_fields.h"

#include <algorithm>

#include "archive/fields.h"

namespace sfxbuild {

namespace {

// Offset of the field block's signature when it occurs exactly once.
std::optional<std::size_t> FindFieldBlock(std::span<const std::uint8_t> stub) {
  const std::span<const std::uint8_t> sig(kFieldSignature, kFieldSignatureSize);
  const auto first = std::search(stub.begin(), stub.end(), sig.begin(), sig.end());
  if (first == stub.end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(first - stub.begin());
  if (at + kSelfNameAt + kSelfNameSize > stub.size()) return std::nullopt;
  // Searching from one byte on also catches an overlapping repeat; with two matches nothing tells
  // which block is the real one.
  if (std::search(first + 1, stub.end(), sig.begin(), sig.end()) != stub.end()) return std::nullopt;
  return at;
}

}  // namespace

std::optional<StubFieldPlaces> FindStubFields(std::span<const std::uint8_t> stub) {
  if (const auto block = FindFieldBlock(stub)) {
    return StubFieldPlaces{*block + kArchiveOffsetAt, *block + kSelfNameAt};
  }
  if (stub.size() >= kDosStubSelfNameAt + kSelfNameSize && stub[0] == 'M' && stub[1] == 'Z') {
    std::uint32_t offset = 0;
    // The field is stored low byte first, so the loop starts at the top byte: 34 12 00 00 gives
    // 1234h.
    for (int i = 3; i >= 0; --i) offset = (offset << 8) | stub[kDosStubArchiveOffsetAt + static_cast<std::size_t>(i)];
    if (offset == stub.size()) return StubFieldPlaces{kDosStubArchiveOffsetAt, kDosStubSelfNameAt};
  }
  return std::nullopt;
}

void WriteStubFields(std::vector<std::uint8_t>& stub, const StubFieldPlaces& places, std::uint32_t offset,
                     const std::optional<std::string>& selfName) {
  for (std::size_t i = 0; i < 4; ++i) stub[places.archiveOffsetAt + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  if (!selfName) return;
  // One byte is kept back for the NUL, so a longer name is cut.
  const std::size_t n = std::min<std::size_t>(selfName->size(), kSelfNameSize - 1);
  std::copy_n(selfName->begin(), n, stub.begin() + static_cast<std::ptrdiff_t>(places.selfNameAt));
  stub[places.selfNameAt + n] = 0;
}

}  // namespace sfxbuild
