// File helpers of the builder.
#ifndef SFX_TOOLS_FILES_H
#define SFX_TOOLS_FILES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sfxbuild {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::string* error);

// Writes a temporary file beside `out` with `writer`, makes it executable when
// asked, and renames it into place only when complete; an existing `out` is
// never destroyed by a failed write.
bool WriteFileAtomically(const std::filesystem::path& out,
                         const std::vector<std::vector<std::uint8_t>>& pieces, bool executable,
                         std::string* error);

// True when a and b name the same existing file.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The directory of the running builder (for the default stub beside it).
std::filesystem::path OwnDirectory();

}  // namespace sfxbuild

#endif
