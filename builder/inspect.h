// Reading archives for `list`, `test` and `extract`: finding the archive in a
// self-extracting file or a raw archive (inspect.cpp), and walking its
// headers and trailer records with the stub's own code (walk.cpp).
#ifndef SFX_BUILDER_INSPECT_H
#define SFX_BUILDER_INSPECT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "builder/files.h"
#include "builder/result.h"

namespace sfxbuild {

// A file read by position.  Positions are 32-bit, as the stub's are.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  Status Open(const std::filesystem::path& path);
  // Up to size bytes from pos; fewer at the end of the file, -1 on an error
  // (its text in lastError()).
  long Read(std::uint32_t pos, std::uint8_t* buffer, std::size_t size);
  std::uint64_t size() const { return size_; }
  const std::string& lastError() const { return lastError_; }

 private:
  long ReadDirect(std::uint64_t pos, std::uint8_t* buffer, std::size_t size);
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> cache_;
  std::uint64_t cacheAt_ = 0;
  std::string path_;
  std::string lastError_;
};

// A FILE of "-": standard input, copied whole the first time into a file
// in memory, since the walk reads by position; the path that opens the copy
// (a pipe cannot be read at places).
Result<std::filesystem::path> StandardInputPath();
// How messages name PATH: "standard input" for that copy.
std::string FileLabel(const std::filesystem::path& path);

struct ArchiveLocation {
  std::uint32_t offset = 0;  // of the first member header
  std::string kind;          // what the file was recognised as
};

// True when the file begins with a valid member header, as a raw archive
// does (a header cut short by the end of the file is none).
bool StartsWithValidHeader(ArchiveFile& file);

// A raw archive (starting with a valid header), a file of one of our stubs
// (its field block's ArchiveOffset), or the delivered DOS stub's layout (an
// MZ executable whose 32-bit value at A89h points at a valid header inside
// the file); otherwise why there is none.
Result<ArchiveLocation> LocateArchive(ArchiveFile& file);

// LocateArchive's reason for a stub with nothing appended (its ArchiveOffset
// names its own size): extract then runs the stub's code there, so that it
// says what running the bare stub says.
inline constexpr char kBareStubReason[] = "no archive found: a stub with no archive appended";

struct MemberView {
  std::uint32_t dataAt = 0;  // file position of the member data
  std::uint8_t method = 0;
  std::string name;          // up to the NUL of the 13-byte field
  std::uint32_t compressedSize = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t crc = 0;
  std::uint32_t expandedSize = 0;
  std::string storedPath;    // from its stored-path record, if any
  std::vector<std::vector<std::uint8_t>> comments;
};

struct WalkCallbacks {
  // The lines the stub prints while it walks (damage, a read error), where
  // it prints them.
  std::function<void(const std::string&)> message;
  // Each comment record of entry 0.
  std::function<void(const std::vector<std::uint8_t>&)> archiveComment;
  // Each member, after its trailer records have been taken.  False ends the
  // walk.
  std::function<bool(const MemberView&)> member;
};

struct WalkResult {
  bool readError = false;  // the stub met a read error (its line was a message)
  unsigned damage = 0;     // damaged headers and records met
};

// Walks the archive in `file` from `offset` with the stub's own code, over
// the host's DOS layer: its quiet pre-scan to the end mark, the archive's own
// records, then every member header with its records, by the stub's member
// loop, with every rule it has for damage and for chains that lead nowhere.
WalkResult WalkArchive(const std::filesystem::path& file, std::uint32_t offset,
                       const WalkCallbacks& callbacks);

}  // namespace sfxbuild

#endif
