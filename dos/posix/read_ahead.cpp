// Read-ahead for the files opened for reading: the stub walks its own file
// with two handles, in headers of 29 bytes, records of 8 and a seek before
// nearly every one, which would cost a system call each.  A handle on a
// regular file gets a buffer and a position of its own; seeks only move the
// position, reads are served from the buffer where it holds the bytes and
// fill it from the position otherwise, with pread, so that the kernel's file
// offset never matters.  A large read (the pump's chunks) goes straight into
// the caller's block once the buffer has given what it holds.  Other
// handles (devices, pipes, files being written) are read and moved as they
// come, and so is a handle opened while every buffer is taken.
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include "dos/posix/layer.h"

namespace dos::posix {
namespace {

constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kDirectRead = kReadAhead / 2;  // from here on a read is large
constexpr int kReadAheadHandles = 4;                  // the stub needs two

// A walk that seeks over most of the file (the quiet header walk before the
// members, a header every few kilobytes) would read the whole file into
// full buffers and use a few bytes of each: where the reads have lately
// begun further than kSparseFrom past the end of the one before, a buffer
// is filled with a page, which costs hardly more than the system call.
constexpr std::size_t kSparseFill = 4 * 1024;
constexpr std::size_t kSparseFrom = 4 * 1024;

struct Buffer {
  int fd = -1;              // -1: free
  off_t position = 0;       // the handle's file position
  off_t start = 0;          // the file position of data[0]
  std::size_t held = 0;     // bytes of data that hold the file from start on
  off_t lastEnd = 0;        // where the last read ended
  std::size_t skipped = 0;  // a running average of how far reads begin past that
  std::uint8_t data[kReadAhead];
};
Buffer g_buffers[kReadAheadHandles];

Buffer* BufferOf(int fd) {
  for (Buffer& b : g_buffers) {
    if (b.fd == fd) return &b;
  }
  return nullptr;
}

// Reads `count` bytes at `at` into p until they are all there or the file
// ends, as one read of them would: the result is the number of bytes read,
// or -1 with errno set when a read failed, with *got the bytes read before
// the failure.
ssize_t ReadAt(int fd, std::uint8_t* p, std::size_t count, off_t at, std::size_t* got) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, p + done, count - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *got = done;
  return static_cast<ssize_t>(done);
}

}  // namespace

void StartReadAhead(int fd, bool regular) {
  Buffer* b = BufferOf(-1);
  if (b != nullptr && regular) {
    b->fd = fd;
    b->position = 0;
    b->start = 0;
    b->held = 0;
    b->lastEnd = 0;
    b->skipped = 0;
  } else if (b != nullptr) {
    b->fd = -1;
  }
}

void StopReadAhead(int fd) {
  if (Buffer* b = BufferOf(fd)) b->fd = -1;
}

bool HasReadAhead(int fd) { return BufferOf(fd) != nullptr; }

namespace {

// It fails exactly when reading its own bytes fails: a failure met while
// reading ahead past them only ends the read-ahead there, and the request
// that needs those bytes meets it itself.
Result ReadFrom(Buffer& r, std::uint8_t* out, std::uint16_t count) {
  std::size_t done = 0;
  if (r.position >= r.start && r.position < r.start + static_cast<off_t>(r.held)) {
    const std::size_t offset = static_cast<std::size_t>(r.position - r.start);
    const std::size_t there = r.held - offset;
    done = count < there ? count : there;
    memcpy(out, r.data + offset, done);
    r.position += static_cast<off_t>(done);
  }
  if (done == count) return Result{true, count};

  if (count < kDirectRead) {
    // The buffer is filled from here: the rest of this request and what
    // follows it.
    r.start = r.position;
    // Never less than the request: a fill that comes short of it has met
    // the file's end.
    const std::size_t rest = count - done;
    const std::size_t fill = r.skipped <= kSparseFrom ? kReadAhead : rest > kSparseFill ? rest : kSparseFill;
    const bool failed = ReadAt(r.fd, r.data, fill, r.start, &r.held) < 0;
    const std::size_t take = count - done < r.held ? count - done : r.held;
    memcpy(out + done, r.data, take);
    r.position += static_cast<off_t>(take);
    done += take;
    // Short of the request without a failure: the file ends there.  After a
    // failure the request's own bytes are read once more below, so that it
    // fails only when they cannot be read.
    if (done == count || !failed) return Result{true, static_cast<std::uint16_t>(done)};
  }
  std::size_t got = 0;
  const bool failed = ReadAt(r.fd, out + done, count - done, r.position, &got) < 0;
  r.position += static_cast<off_t>(got);
  if (failed) return Fail(CommonError(errno));
  return Result{true, static_cast<std::uint16_t>(done + got)};
}

}  // namespace

Result ReadAhead(int fd, std::uint8_t* out, std::uint16_t count) {
  Buffer& r = *BufferOf(fd);
  constexpr off_t kFar = 1 << 20;  // as far as the average is concerned
  const off_t skip = r.position > r.lastEnd ? r.position - r.lastEnd : 0;
  r.skipped = (3 * r.skipped + static_cast<std::size_t>(skip < kFar ? skip : kFar)) / 4;
  const Result result = ReadFrom(r, out, count);
  r.lastEnd = r.position;
  return result;
}

std::uint32_t MoveReadAhead(int fd, std::uint8_t method, std::uint32_t distance) {
  Buffer& r = *BufferOf(fd);
  // As lseek moves it: anywhere from the start on, past the end too; a
  // move before the start leaves the position where it was.
  const off_t to = method == kSeekFromStart ? static_cast<off_t>(distance)
                                            : r.position + static_cast<std::int32_t>(distance);
  if (to >= 0) r.position = to;
  return static_cast<std::uint32_t>(r.position);
}

}  // namespace dos::posix
