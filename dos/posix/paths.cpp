// DOS paths and DOS error codes on a POSIX host: `\` is the directory
// separator, a drive prefix names no host directory, and the errno values
// that any kind of call may meet map to the DOS codes the stub tells apart.
#include <errno.h>
#include <string.h>

#include "dos/posix/layer.h"

namespace dos::posix {

void Path::Assign(const Path& from, std::size_t at, std::size_t length) {
  const std::size_t rest = from.size_ - at;
  const std::size_t n = length < rest ? length : rest;
  memmove(text_, from.text_ + at, n);
  size_ = n;
  tooLong_ = from.tooLong_;
  text_[size_] = '\0';
}

void Path::Append(const char* bytes, std::size_t n) {
  if (n >= kCapacity - size_) {
    tooLong_ = true;
    n = kCapacity - 1 - size_;
  }
  memcpy(text_ + size_, bytes, n);
  size_ += n;
  text_[size_] = '\0';
}

std::size_t Path::find(char c, std::size_t start) const {
  for (std::size_t i = start; i < size_; ++i) {
    if (text_[i] == c) return i;
  }
  return npos;
}

bool Path::PartIs(std::size_t at, std::size_t length, const Path& other) const {
  return other.size_ == length && at + length <= size_ && memcmp(text_ + at, other.text_, length) == 0;
}

bool Path::BeginsWithPartOf(const Path& other, std::size_t length) const {
  return length <= size_ && length <= other.size_ && memcmp(text_, other.text_, length) == 0;
}

// Taken in pieces rather than a byte at a time: each member's path is made
// twice (its look and its create), and a call to Append a byte was 1 % of
// a stored member's time.
Path HostPath(FarPtr path) {
  Path s;
  char piece[64];
  std::size_t n = 0;
  for (unsigned i = 0;; ++i) {
    const char c = static_cast<char>(path.Get(i));
    if (c == '\0') break;
    piece[n++] = c == '\\' ? '/' : c;
    if (n == sizeof piece) {
      s.Append(piece, n);
      n = 0;
    }
  }
  s.Append(piece, n);
  return s;
}

bool HasDrive(const Path& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::uint16_t CommonError(int err) {
  switch (err) {
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kErrorAccessDenied;
    default:
      return kErrorGeneral;
  }
}

}  // namespace dos::posix
