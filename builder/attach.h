// A stub made ready for a self-extracting file, and `attach`, which puts a
// raw archive behind it.
#ifndef SFX_BUILDER_ATTACH_H
#define SFX_BUILDER_ATTACH_H

#include <cstdint>
#include <filesystem>
#include <vector>

#include "builder/result.h"
#include "builder/stub_fields.h"

namespace sfxbuild {

// A stub file's bytes and where its fields are.
struct StubImage {
  std::vector<std::uint8_t> bytes;
  StubFieldPlaces places{};
};

// Reads a stub (ours, host or DOS, or one in the delivered DOS stub's
// layout) and finds its fields.
Result<StubImage> LoadStub(const std::filesystem::path& path);

// Fills the stub's fields for the self-extracting file `out`: ArchiveOffset
// the stub's own size (the archive follows it), SelfName out's 8.3 name.
void FillStubFor(StubImage& stub, const std::filesystem::path& out);

// Makes the self-extracting file `out` from a stub and a raw archive.
Status Attach(const std::filesystem::path& stub, const std::filesystem::path& out,
              const std::filesystem::path& archive);

}  // namespace sfxbuild

#endif
