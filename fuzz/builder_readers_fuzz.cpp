// libFuzzer target for the builder's readers: `list`, `test` and an
// extraction (the stub's own code over the host's DOS layer, as `extract`
// runs it) on arbitrary bytes, found as a raw archive, behind a stub with our
// field block, or in the delivered DOS stub's layout, as the first byte
// picks.  None may crash, hang or write outside its destination.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/fields.h"
#include "extract/output.h"
#include "startup/command_line.h"
#include "builder/inspect.h"
#include "builder/report.h"
#include "builder/stub_fields.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A scratch directory of this process, made once.
const fs::path& Scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sfx-readers-fuzz." + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// What stands in front of the archive: nothing, a stub of ours (its field
// block's ArchiveOffset naming the place right behind it, or, with the top
// bit of `kind`, the place `elsewhere`), or the delivered DOS stub's layout
// (an MZ file whose value at A89h is its own size).
Bytes Front(std::uint8_t kind, std::uint16_t elsewhere) {
  Bytes front;
  std::size_t field = 0;
  if (kind % 3 == 1) {
    front.assign(64, 0x90);
    const std::size_t block = front.size();
    front.insert(front.end(), kFieldSignature, kFieldSignature + kFieldSignatureSize);
    front.resize(block + kSelfNameAt + kSelfNameSize + 11, 0);
    field = block + kArchiveOffsetAt;
  } else if (kind % 3 == 2) {
    front.assign(sfxbuild::kDosStubSelfNameAt + 13 + 16, 0);
    front[0] = 'M';
    front[1] = 'Z';
    field = sfxbuild::kDosStubArchiveOffsetAt;
  } else {
    return front;
  }
  const std::uint32_t offset = (kind & 0x80) && kind % 3 == 1 ? elsewhere : front.size();
  for (int i = 0; i < 4; ++i) front[field + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  return front;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Bytes file = Front(data[0], static_cast<std::uint16_t>(data[1] | data[2] << 8));
  file.insert(file.end(), data + 3, data + size);
  const fs::path path = Scratch() / "input.exe";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));

  std::ostringstream out, err;
  sfxbuild::ListArchive(path, out, err);
  sfxbuild::TestArchive(path, out, err);

  sfxbuild::ArchiveFile archive;
  if (!archive.Open(path)) return 0;
  const auto where = sfxbuild::LocateArchive(archive);
  if (!where) return 0;
  const fs::path dest = Scratch() / "out";
  fs::remove_all(dest);
  fs::create_directory(dest);
  const std::string destination = dest.string() + "/";
  sfxbuild::WalkCallbacks cb;
  cb.member = [&](const sfxbuild::MemberView&) {
    UseStoredPaths = 1;
    AlwaysOverwrite = 1;
    ExtractMember(destination.c_str());
    return true;
  };
  sfxbuild::WalkArchive(path, where->offset, cb);
  for (const auto& e : fs::directory_iterator(Scratch())) {
    const std::string name = e.path().filename().string();
    if (name != "input.exe" && name != "out") std::abort();  // written outside the destination
  }
  return 0;
}
