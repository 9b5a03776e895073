// Fuzzes the whole stub on the fake DOS: the input is the archive behind the
// stub image.  Whatever the bytes, the stub must neither crash, nor hang, nor
// touch memory outside its blocks, nor write outside the destination.
#include <cstddef>
#include <cstdint>

#include "archive/fields.h"
#include "tests/fake_dos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fake::FakeDos& dos = fake::Dos();
  dos.Reset();
  dos.files[dos.programPath].data.assign(data, data + size);
  dos.commandTail = "OUT /P /W";
  dos.directories = {"OUT"};
  for (int i = 0; i < 8; ++i) dos.keys.push_back('y');
  SetArchiveOffset(0);
  dos.RunStub();
  for (const auto& [path, file] : dos.files) {
    if (path != dos.programPath && path.rfind("OUT\\", 0) != 0) __builtin_trap();
  }
  return 0;
}
