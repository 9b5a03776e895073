// Fuzzes the whole stub on the fake DOS.  The input's first eight bytes set
// the run up: the switches and whether a destination is given, the keys
// typed, the memory free, and one injected DOS fault (which call, the how
// many-th, a DOS error or a short write); the rest is the archive behind the
// stub image.  Whatever the bytes, the stub must neither crash, nor hang,
// nor touch memory outside its blocks, nor write outside the destination.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/fields.h"
#include "tests/fake_dos.h"

namespace {

constexpr std::size_t kSetUp = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSetUp) return 0;
  fake::FakeDos& dos = fake::Dos();
  dos.Reset();
  const std::uint8_t flags = data[0];
  std::string tail = flags & 0x01 ? "OUT" : "";
  if (flags & 0x02) tail += " /P";
  if (flags & 0x04) tail += " /W";
  if (flags & 0x08) tail += " /N";
  dos.commandTail = tail;
  if (flags & 0x10) dos.directories = {"OUT"};
  // An existing file in the way, for the overwrite question.
  if (flags & 0x20) dos.files["OUT\\A.TXT"].data = {'o', 'l', 'd'};
  // Keys: y or n by the bits of the second byte, then the input closes.
  for (int i = 0; i < 8; ++i) dos.keys.push_back(data[1] >> i & 1 ? 'y' : 'n');
  dos.keys.push_back(-1);
  // Free memory around the edges of the sizing rule, or plenty.
  const unsigned memory = data[2] | data[3] << 8;
  dos.freeAfterShrink = static_cast<std::uint16_t>(memory < 0x8000 ? 2515 + 400 + memory % 5000 : 38000);
  // One fault: a read, write, create, open, directory or find-first call.
  if (data[4] & 0x80) {
    static const fake::Call kCalls[] = {fake::Call::kRead,  fake::Call::kWrite, fake::Call::kCreate,
                                        fake::Call::kOpen,  fake::Call::kCreateDirectory,
                                        fake::Call::kFindFirst};
    fake::Fault f;
    f.call = kCalls[data[4] % 6];
    f.nth = 1 + data[5] % 32;
    static const std::uint16_t kErrors[] = {0, 2, 3, 4, 5, 15, 31, 101};
    f.error = kErrors[data[6] % 8];
    f.shortBy = static_cast<std::uint16_t>(1 + data[7]);
    if (f.error == 0 && f.call != fake::Call::kWrite) f.error = 5;
    dos.faults.push_back(f);
  }
  dos.files[dos.programPath].data.assign(data + kSetUp, data + size);
  SetArchiveOffset(0);
  dos.RunStub();
  // With a destination nothing lands elsewhere; without one, the members go
  // below the current directory, never to a drive, the root or above.
  for (const auto& [path, file] : dos.files) {
    if (path == dos.programPath) continue;
    if ((flags & 0x01) && path.rfind("OUT\\", 0) != 0) __builtin_trap();
    if (path.find(':') != std::string::npos || path[0] == '\\') __builtin_trap();
    for (std::size_t start = 0;;) {
      const std::size_t end = path.find('\\', start);
      if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
        __builtin_trap();
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return 0;
}
