// Post-build step of the stubs (build/sfxstub and build/sfxstub.exe): writes
// the stub file's own size into its ArchiveOffset field, so that an archive
// appended to it as it stands (`cat`, or `copy /b` on DOS) self-extracts.
// SelfName keeps what the stub was built with.
#include <cstdio>
#include <fstream>

#include "builder/files.h"
#include "builder/stub_fields.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stubpatch FILE\n");
    return 2;
  }
  auto read = sfxbuild::ReadWholeFile(argv[1]);
  if (!read) {
    std::fprintf(stderr, "stubpatch: %s\n", read.error().c_str());
    return 1;
  }
  std::vector<std::uint8_t>& stub = read->bytes;
  const auto places = sfxbuild::FindStubFields(stub);
  if (!places) {
    std::fprintf(stderr, "stubpatch: %s: neither a single field block nor the delivered DOS stub's layout\n", argv[1]);
    return 1;
  }
  sfxbuild::WriteStubFields(stub, *places, static_cast<std::uint32_t>(stub.size()), std::nullopt);
  std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(places->archiveOffsetAt));
  out.write(reinterpret_cast<const char*>(stub.data() + places->archiveOffsetAt), 4);
  return out ? 0 : 1;
}
