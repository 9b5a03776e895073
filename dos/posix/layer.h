// What the parts of the POSIX host layer give each other.  Each part keeps
// its own state in its own file; this header is the only way from one part
// to another, so that what a part may touch of another is written here.
//
//   console.cpp      console output, code page 437, the key read, signals
//                    and the partial output file that a signal removes
//   paths.cpp        host paths in buffers of their own, DOS paths in
//                    host form, errno as DOS error codes
//   read_ahead.cpp   the buffers behind the handles of files being read
//   directories.cpp  the link-safe walk to a path's directory and the
//                    directories kept open between walks
//   files.cpp        which file an open or a create may reach, and the
//                    descriptors the layer keeps records of
//   time.cpp         DOS dates and times as host times
//   services.cpp     the DOS services themselves, and the environment
//
// The folder stands beside dos/realmode/, the other implementation of
// dos/dos.h that a program of the project links; dos/posix.h, what only
// host programs call, stays where they include it.
#ifndef SFX_DOS_POSIX_LAYER_H
#define SFX_DOS_POSIX_LAYER_H

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace dos::posix {

// A host path, or a part of one, in a buffer of its own: the layer holds no
// heap string, so that the host stub links with the C library alone.  A
// path as long as the kernel's limit or longer is marked too long, which
// its call reports as the kernel would (ENAMETOOLONG).
class Path {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kCapacity = PATH_MAX;  // with the closing NUL

  Path() { text_[0] = '\0'; }
  // The part of `from` that starts at `at` and runs `length` bytes, or to
  // its end.
  Path(const Path& from, std::size_t at, std::size_t length = npos) : Path() {
    Assign(from, at, length);
  }
  Path(const Path& other) : Path() { *this = other; }
  Path& operator=(const Path& other) {
    if (this != &other) Assign(other, 0);
    return *this;
  }

  void Assign(const Path& from, std::size_t at, std::size_t length = npos);
  void Append(const char* bytes, std::size_t n);
  void push_back(char c) { Append(&c, 1); }
  void clear() {
    size_ = 0;
    tooLong_ = false;
    text_[0] = '\0';
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool TooLong() const { return tooLong_; }
  const char* c_str() const { return text_; }
  char operator[](std::size_t i) const { return text_[i]; }
  char back() const { return text_[size_ - 1]; }
  // Where the first c at or after start is, or npos.
  std::size_t find(char c, std::size_t start) const;
  // Whether the `length` bytes at `at` are the whole of other.
  bool PartIs(std::size_t at, std::size_t length, const Path& other) const;
  // Whether this path begins with the first `length` bytes of other.
  bool BeginsWithPartOf(const Path& other, std::size_t length) const;
  bool operator==(const Path& other) const { return tooLong_ == other.tooLong_ && PartIs(0, size_, other); }
  bool operator!=(const Path& other) const { return !(*this == other); }

 private:
  std::size_t size_ = 0;
  bool tooLong_ = false;
  char text_[kCapacity];
};

// Bytes in a block of the C library's that grows as they are put: false,
// with nothing put, when no memory is left for them.
class GrowingBytes {
 public:
  bool Put(const void* bytes, std::size_t n) {
    if (n > space_ - size_) {
      std::size_t space = space_ == 0 ? 256 : space_;
      while (n > space - size_) space *= 2;
      void* grown = realloc(data_, space);
      if (grown == nullptr) return false;
      data_ = static_cast<std::uint8_t*>(grown);
      space_ = space;
    }
    if (n != 0) memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  // Puts them or ends the process, as a program that runs out of memory on
  // its way in does.
  void PutOrEnd(const void* bytes, std::size_t n) {
    if (!Put(bytes, n)) abort();
  }
  void Take(std::size_t n) { size_ -= n; }
  void Clear() { size_ = 0; }
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t space_ = 0;
};

// --- console.cpp ------------------------------------------------------------

// Writes out the console output buffered so far.
void FlushOut();
// A flush as the stub asks for one: at once on a terminal, at the next line
// end into a pipe or a file.
void FlushRequested();
// Forgets whether standard output is a terminal, so that the next output
// asks again (a new run may have another standard output).
void AskTerminalAgain();
// Buffers a console byte as the UTF-8 form of what a PC console shows.
void ShowByte(std::uint8_t c);
// Puts the terminal on standard input into single-key mode, when it is one.
void EnterKeyMode();
// Reads one byte from standard input and puts the terminal back: the byte,
// or -1 when none can come.
int ReadKeyByte();
// Puts the terminal back if a key read left it in single-key mode.
void RestoreTerminal();
// Lets the signals that end the process remove the partial output file,
// put the terminal back and show the console's rest first; a broken pipe
// and a file too large become failed writes.
void InstallSignalHandlers();

// The output file being written, which this run created: a signal that
// ends the process removes it.  `dir` is the directory it is in, the
// partial file's own to close when `owned`.  False, with no partial file
// left to remove, when the name is too long to keep.
bool SetPartial(int fd, int dir, bool owned, const Path& name);
void ForgetPartial();
bool IsPartial(int fd);
// When the partial file borrows directory descriptor fd, it becomes the
// partial file's own to close and the answer is true.
bool AdoptPartialDirectory(int fd);

// --- paths.cpp --------------------------------------------------------------

// A DOS path in host form: `\` becomes `/`.
Path HostPath(FarPtr path);
// True for a path with a drive prefix ("C:"), which names no host directory.
bool HasDrive(const Path& path);
// The DOS error code for an errno that every kind of call may meet.
std::uint16_t CommonError(int err);
inline Result Fail(std::uint16_t code) { return Result{false, code}; }

// --- read_ahead.cpp ---------------------------------------------------------

// Gives regular file fd, just opened for reading, a read-ahead buffer if
// one is free; other descriptors are read as they come.
void StartReadAhead(int fd, bool regular);
// Forgets fd's buffer, if it has one.
void StopReadAhead(int fd);
// True when fd has a read-ahead buffer; the two calls below take only such.
bool HasReadAhead(int fd);
Result ReadAhead(int fd, std::uint8_t* out, std::uint16_t count);
std::uint32_t MoveReadAhead(int fd, std::uint8_t method, std::uint32_t distance);

// --- directories.cpp --------------------------------------------------------

// A directory descriptor: either one that the directory cache keeps open
// and lends, or one of its own, closed with its scope.
struct Directory {
  Directory() = default;
  Directory(int d, bool own) : fd(d), owned(own) {}
  ~Directory() { Reset(); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&& other) noexcept : fd(other.fd), owned(other.owned) { other.fd = -1; }
  Directory& operator=(Directory&& other) noexcept;
  void Reset();
  int fd = -1;
  bool owned = false;
};

// Where the run extracts to, in host form; also starts the directory cache
// afresh.
void SetDestinationPath(const Path& destination);
// The directory that holds path's last component, opened for the *at
// calls, and that component in *name.  The destination is opened as named;
// every component below it is opened without following a symbolic link.
// An invalid directory with errno set when a component is missing, no
// directory or a link.
Directory OpenParent(const Path& path, Path* name);
// Makes the directory at path, a host path without a drive, and tells the
// cache: true when it was made.
bool MakeDirectory(const Path& path);
// Closes every directory kept open between walks.
void DropDirectoryCache();
// Descriptor fd has been handed out anew: a kept directory of that number
// was closed behind the cache's back.
void ForgetCachedDescriptor(int fd);

// --- files.cpp --------------------------------------------------------------

// Looks for the entry at path, a host path without a drive, as the DOS
// find-first does: true when an entry other than a directory is there.
// The directory looked in, and what was seen at the path, are kept for
// the create that follows.
bool LookFor(const Path& path);
// Forgets the looked directory, which serves only the create right behind
// its look: nothing may have moved in between.
void ForgetLooked();
// Forgets what the last look saw, which holds for the create of its path
// alone, the directories made on the way to it aside.
void ForgetSeen();
// When the looked directory borrows fd, it becomes its own to close and
// the answer is true.
bool AdoptLookedDirectory(int fd);
// Creates the output file at path, a host path without a drive, as the
// DOS create reports it.
Result CreateOutput(const Path& path);
// Opens the file at path, a host path without a drive, for reading, as the
// DOS open reports it.
Result OpenInput(const Path& path);
// The handle names a device rather than a regular file.
bool IsDeviceHandle(int fd);
// The layer lets go of fd, which is about to be closed.
void ForgetHandle(int fd);
// A new run: the names that an earlier one opened files under mean nothing.
void ForgetInputNames();
// A descriptor number the kernel has just handed to the layer: whatever
// the layer still kept under that number was closed behind its back.
void NewDescriptor(int fd);

// --- services.cpp ---------------------------------------------------------

// While `sink` is set, each console byte goes to it with `context` instead
// of to standard output; nullptr puts it back.
void SetConsoleSink(void (*sink)(void* context, std::uint8_t c), void* context);

// --- time.cpp ---------------------------------------------------------------

// Takes the host's time zone as it stands now for the dates that follow.
void ReadTimeZone();
// The instant that DOS packed date and time name in local time, or -1.
time_t HostTime(std::uint16_t time, std::uint16_t date);

}  // namespace dos::posix

#endif
