#ifndef SFX_TOOLS_ATTACH_H
#define SFX_TOOLS_ATTACH_H

#include <filesystem>
#include <string>

namespace sfxbuild {

// Makes the self-extracting file `out` from a stub and a raw archive: the
// stub's copy gets ArchiveOffset (the stub's size) and SelfName (out's 8.3
// name), the archive follows it.  False with a message in *error.
bool Attach(const std::filesystem::path& stub, const std::filesystem::path& out,
            const std::filesystem::path& archive, std::string* error);

}  // namespace sfxbuild

#endif
