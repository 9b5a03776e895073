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

// The DOS 8.3 form, in upper case, of a file's base name: "out.exe" gives
// "OUT.EXE", "my-long-name.exe" gives "MY-LONG-.EXE".
std::string SelfNameFor(const std::string& path);

}  // namespace sfxbuild

#endif
