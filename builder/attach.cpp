/*
 * Loads a stub, fills its fields for the output's name and the archive that will follow, and
 * writes stub and archive as one file. Attach runs these steps, and the field places LoadStub
 * finds are the ones FillStubFor writes through.
 */
#include "builder/attach.h"

#include "builder/files.h"
#include "builder/names.h"

namespace sfxbuild {

Result<StubImage> LoadStub(const std::filesystem::path& path) {
  auto file = ReadRegularFile(path);
  if (!file) return std::move(file).TakeError();
  const auto places = FindStubFields(file->bytes);
  if (!places) return Error{path.string() + ": not a stub of ours (no field block found) nor the DOS stub's layout"};
  return StubImage{std::move(file->bytes), *places};
}

void FillStubFor(StubImage& stub, const std::filesystem::path& out) {
  WriteStubFields(stub.bytes, stub.places, static_cast<std::uint32_t>(stub.bytes.size()), SelfNameFor(out.string()));
}

Status Attach(const std::filesystem::path& stub, const std::filesystem::path& out,
              const std::filesystem::path& archive) {
  if (SameFile(out, stub) || SameFile(out, archive)) return Error{out.string() + ": the output is also an input"};
  auto image = LoadStub(stub);
  if (!image) return std::move(image).TakeError();
  auto archiveFile = ReadRegularFile(archive);
  if (!archiveFile) return std::move(archiveFile).TakeError();
  FillStubFor(*image, out);
  // Nothing is written before this, so a stub or archive that cannot be read leaves an existing
  // output as it was.
  return WriteFileAtomically(out, {image->bytes, archiveFile->bytes}, true);
}

}  // namespace sfxbuild
