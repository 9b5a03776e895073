// File helpers of the builder.
#ifndef SFX_BUILDER_FILES_H
#define SFX_BUILDER_FILES_H

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "builder/result.h"

namespace sfxbuild {

// A file descriptor that is closed when it goes, on every path out of a
// function.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  // Closes now; false (errno set) when close fails, which for a file written
  // to may be the first sign that the data did not reach it.
  bool Close();

 private:
  int fd_ = -1;
};

// A file read whole.
struct WholeFile {
  std::vector<std::uint8_t> bytes;
  std::time_t mtime = 0;       // of what was read
  std::uint64_t measured = 0;  // its size when it was opened
  // Why nothing was read, with ReadOptions::regularOnly: what was found is
  // not a regular file (or, not to be followed, a symbolic link), as
  // "a directory", "a symbolic link", "neither a file nor a directory",
  // "another file" (not the one found).
  std::string refused;
};

struct ReadOptions {
  // Reads at most this many bytes and one more, so that a file that has
  // grown beyond it shows; nothing at all when it measures more when opened.
  // The caller tells the two from `measured` and the size of `bytes`.
  std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // Hears the count of bytes read and the measured size after each piece.
  std::function<void(std::uint64_t done, std::uint64_t size)> progress;
  // Takes only a regular file, for a file found earlier that may have been
  // replaced since: the open neither waits (a FIFO) nor follows a symbolic
  // link unless followLinks; anything else comes back as `refused`.
  bool regularOnly = false;
  bool followLinks = true;
  // With regularOnly: the file found earlier, by device and inode (0 for
  // none); another file in its place is refused too.
  std::uint64_t device = 0, inode = 0;
};

// The one way the builder reads a file whole: stubs, raw archives, comment
// files and members.  A directory is refused with a message of its own (a
// stream would open it and then fail on the first read).
Result<WholeFile> ReadWholeFile(const std::filesystem::path& path, const ReadOptions& options = {});

// A regular file whole (a symbolic link to one followed), for the stub and
// the raw archive: a FIFO or a device is refused at once, never waited on.
Result<WholeFile> ReadRegularFile(const std::filesystem::path& path);

// Writes `pieces` into a temporary file beside `out` (an AtomicFile), makes it
// executable when asked, and renames it into place only when complete; an
// existing `out` is never destroyed by a failed write.
Status WriteFileAtomically(const std::filesystem::path& out,
                           const std::vector<std::vector<std::uint8_t>>& pieces, bool executable);

// True for an OUT of "-": standard output.
bool IsStandardOutput(const std::filesystem::path& out);

// An output file written piece by piece into a temporary file beside it and
// renamed into place by Commit, so that a failed or interrupted build leaves
// nothing half-written and never destroys an existing file.  Without Commit
// the temporary file is removed (also when the process is ended by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT while it exists).  From the first Open on,
// SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a file size
// limit fails a write (which the caller reports) rather than ending the
// process with the temporary file in place.  An OUT of "-" is written into
// a file without a name and copied to standard output by Commit.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status Open(const std::filesystem::path& out);
  Status Write(const std::uint8_t* data, std::size_t size);
  Status Write(const std::vector<std::uint8_t>& data) { return Write(data.data(), data.size()); }
  Status Commit(bool executable);
  std::uint64_t size() const { return size_; }

 private:
  void Discard();
  Status CopyToStandardOutput();
  std::filesystem::path out_;
  std::string temp_;  // the temporary file this object owns, empty for none
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// True when a and b name the same existing file.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The directory of the running builder (for the default stub beside it).
std::filesystem::path OwnDirectory();

}  // namespace sfxbuild

#endif
