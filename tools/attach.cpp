/*
 * Joins a stub and an archive into one self-extracting file. The stub is read and its field block
 * located, the fields are patched in memory, and the archive's bytes are then written straight
 * behind the patched image.
 */
#include "tools/attach.h"

#include "tools/files.h"

namespace sfxbuild {

std::optional<StubImage> LoadStub(const std::filesystem::path& path, std::string* error) {
  auto bytes = ReadWholeFile(path, error);
  if (!bytes) return std::nullopt;
  const auto places = FindStubFields(*bytes);
  if (!places) {
    *error = path.string() + ": not a stub of ours (no field block found) nor the DOS stub's layout";
    return std::nullopt;
  }
  return StubImage{std::move(*bytes), *places};
}

void FillStubFor(StubImage& stub, const std::filesystem::path& out) {
  // The archive starts where the stub ends, so a stub of 20000 bytes records the offset 20000.
  // Call it while stub.bytes still holds the whole image.
  WriteStubFields(stub.bytes, stub.places, static_cast<std::uint32_t>(stub.bytes.size()), SelfNameFor(out.string()));
}

bool Attach(const std::filesystem::path& stub, const std::filesystem::path& out,
            const std::filesystem::path& archive, std::string* error) {
  if (SameFile(out, stub) || SameFile(out, archive)) {
    *error = out.string() + ": the output is also an input";
    return false;
  }
  auto image = LoadStub(stub, error);
  if (!image) return false;
  auto archiveBytes = ReadWholeFile(archive, error);
  if (!archiveBytes) return false;
  FillStubFor(*image, out);
  return WriteFileAtomically(out, {image->bytes, *archiveBytes}, true, error);
}

}  // namespace sfxbuild
