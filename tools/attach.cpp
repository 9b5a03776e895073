#include "tools/attach.h"

#include "tools/files.h"
#include "tools/stub_fields.h"

namespace sfxbuild {

bool Attach(const std::filesystem::path& stub, const std::filesystem::path& out,
            const std::filesystem::path& archive, std::string* error) {
  if (SameFile(out, stub) || SameFile(out, archive)) {
    *error = out.string() + ": the output is also an input";
    return false;
  }
  auto stubBytes = ReadWholeFile(stub, error);
  if (!stubBytes) return false;
  auto archiveBytes = ReadWholeFile(archive, error);
  if (!archiveBytes) return false;
  const auto block = FindFieldBlock(*stubBytes);
  if (!block) {
    *error = stub.string() + ": not a stub of ours (no field block found)";
    return false;
  }
  WriteArchiveOffset(*stubBytes, *block, static_cast<std::uint32_t>(stubBytes->size()));
  WriteSelfName(*stubBytes, *block, SelfNameFor(out.string()));
  return WriteFileAtomically(out, {*stubBytes, *archiveBytes}, true, error);
}

}  // namespace sfxbuild
