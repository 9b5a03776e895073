// File helpers of the builder.
#ifndef SFX_TOOLS_FILES_H
#define SFX_TOOLS_FILES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sfxbuild {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::string* error);

// Writes `pieces` into a temporary file beside `out` (an AtomicFile), makes it
// executable when asked, and renames it into place only when complete; an
// existing `out` is never destroyed by a failed write.
bool WriteFileAtomically(const std::filesystem::path& out,
                         const std::vector<std::vector<std::uint8_t>>& pieces, bool executable,
                         std::string* error);

// An output file written piece by piece into a temporary file beside it and
// renamed into place by Commit, so that a failed or interrupted build leaves
// nothing half-written and never destroys an existing file.  Without Commit
// the temporary file is removed (also when the process is ended by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT while it exists).  From the first Open on,
// SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a file size
// limit fails a write (which the caller reports) rather than ending the
// process with the temporary file in place.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool Open(const std::filesystem::path& out, std::string* error);
  bool Write(const std::uint8_t* data, std::size_t size, std::string* error);
  bool Write(const std::vector<std::uint8_t>& data, std::string* error) {
    return Write(data.data(), data.size(), error);
  }
  bool Commit(bool executable, std::string* error);
  std::uint64_t size() const { return size_; }

 private:
  void Discard();
  std::filesystem::path out_;
  std::string temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// True when a and b name the same existing file.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The directory of the running builder (for the default stub beside it).
std::filesystem::path OwnDirectory();

}  // namespace sfxbuild

#endif
