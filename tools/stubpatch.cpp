// Post-build step of the stub: writes the stub file's own size into its
// ArchiveOffset field, so that an archive appended to it as it stands (with
// plain `cat`) self-extracts.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/stub_fields.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stubpatch STUB\n");
    return 2;
  }
  std::vector<std::uint8_t> stub;
  {
    std::ifstream in(argv[1], std::ios::binary);
    stub.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto block = sfxbuild::FindFieldBlock(stub);
  if (!block) {
    std::fprintf(stderr, "stubpatch: %s: no single field block found\n", argv[1]);
    return 1;
  }
  sfxbuild::WriteArchiveOffset(stub, *block, static_cast<std::uint32_t>(stub.size()));
  std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(*block));
  out.write(reinterpret_cast<const char*>(stub.data() + *block), 20);
  return out ? 0 : 1;
}
