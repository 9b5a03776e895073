// Finding and filling the field block of a stub file.
#ifndef SFX_TOOLS_STUB_FIELDS_H
#define SFX_TOOLS_STUB_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sfxbuild {

// Offset of the field block's signature when it occurs exactly once.
std::optional<std::size_t> FindFieldBlock(std::span<const std::uint8_t> stub);

void WriteArchiveOffset(std::vector<std::uint8_t>& stub, std::size_t block, std::uint32_t offset);
// Writes the name and its NUL; the rest of the field keeps what stood there.
void WriteSelfName(std::vector<std::uint8_t>& stub, std::size_t block, const std::string& name);

// Where a stub file keeps ArchiveOffset and SelfName: in the field block of
// our stubs, or, for the delivered DOS stub (an MZ executable whose
// ArchiveOffset at A89h holds its own file size), at A89h and A8Dh.
struct StubFieldPlaces {
  std::size_t archiveOffsetAt;
  std::size_t selfNameAt;
};
std::optional<StubFieldPlaces> FindStubFields(std::span<const std::uint8_t> stub);
// Fills both fields; SelfName gets the name and its NUL only.
void WriteStubFields(std::vector<std::uint8_t>& stub, const StubFieldPlaces& places, std::uint32_t offset,
                     const std::string& selfName);

// The DOS 8.3 form, in upper case, of a file's base name: "out.exe" gives
// "OUT.EXE", "my-long-name.exe" gives "MY-LONG-.EXE".
std::string SelfNameFor(const std::string& path);

}  // namespace sfxbuild

#endif
