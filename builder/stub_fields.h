// Finding and filling the two fields of a stub file: ArchiveOffset and
// SelfName.  The builder's `create` and `attach` and the stub's post-build
// step `stubpatch` all go through these two functions.
#ifndef SFX_BUILDER_STUB_FIELDS_H
#define SFX_BUILDER_STUB_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sfxbuild {

// The delivered DOS stub's ArchiveOffset and SelfName, by file offset.
constexpr std::size_t kDosStubArchiveOffsetAt = 0xA89;
constexpr std::size_t kDosStubSelfNameAt = 0xA8D;

// Where a stub file keeps ArchiveOffset and SelfName: in the field block of
// our stubs (host and DOS alike; its signature occurs exactly once in the
// file), or, for the delivered DOS stub (an MZ executable whose
// ArchiveOffset at A89h holds its own file size), at A89h and A8Dh.
struct StubFieldPlaces {
  std::size_t archiveOffsetAt;
  std::size_t selfNameAt;
};
std::optional<StubFieldPlaces> FindStubFields(std::span<const std::uint8_t> stub);

// Writes ArchiveOffset and, when given, SelfName: the name and its NUL only,
// the rest of the field keeps what stood there.
void WriteStubFields(std::vector<std::uint8_t>& stub, const StubFieldPlaces& places, std::uint32_t offset,
                     const std::optional<std::string>& selfName);

}  // namespace sfxbuild

#endif
