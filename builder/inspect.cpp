#include "builder/inspect.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "archive/fields.h"
#include "archive/format.h"
#include "builder/stub_fields.h"

namespace sfxbuild {

namespace {

constexpr std::size_t kCacheSize = 65536;

// Reads 29 header bytes at pos over the reset pattern (as the stub does), so
// that a header cut short by the end of the file fails the validity rule.
bool ValidHeaderAt(ArchiveFile& file, std::uint32_t pos) {
  std::uint8_t h[archive::kEntryHeaderSize];
  h[0] = 0;
  std::fill(h + 1, h + sizeof h, 0xFF);
  if (file.Read(pos, h, sizeof h) < 0) return false;
  return archive::IsValidHeaderBytes(h);
}

std::filesystem::path& CopyPath() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

Result<std::filesystem::path> StandardInputPath() {
  if (!CopyPath().empty()) return CopyPath();
  // Never closed: the stub's own code opens the copy by its path.
  const int fd = ::memfd_create("standard input", 0);
  if (fd < 0) return Error{std::string("standard input: ") + std::strerror(errno)};
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("standard input: ") + std::strerror(errno)};
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error{std::string("standard input: ") + std::strerror(errno)};
      done += w;
    }
  }
  CopyPath() = "/proc/self/fd/" + std::to_string(fd);
  return CopyPath();
}

std::string FileLabel(const std::filesystem::path& path) {
  return !CopyPath().empty() && path == CopyPath() ? "standard input" : path.string();
}

Status ArchiveFile::Open(const std::filesystem::path& path) {
  path_ = FileLabel(path);
  // Without waiting: a FIFO would hold the open until a writer came, and
  // could not be read at places anyway.
  fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd_.valid() || fstat(fd_.get(), &st) != 0) return Error{path_ + ": " + std::strerror(errno)};
  if (S_ISDIR(st.st_mode)) return Error{path_ + ": is a directory"};
  if (!S_ISREG(st.st_mode)) {
    fd_.Reset();
    return Error{path_ + ": neither a file nor a directory"};
  }
  ::fcntl(fd_.get(), F_SETFL, O_RDONLY);
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

long ArchiveFile::ReadDirect(std::uint64_t pos, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_.get(), buffer + done, size - done, static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lastError_ = path_ + ": " + std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

long ArchiveFile::Read(std::uint32_t pos, std::uint8_t* buffer, std::size_t size) {
  // Small reads (the header scan reads byte by byte) come from a window of
  // the file held in memory.
  if (size > kCacheSize / 2) return ReadDirect(pos, buffer, size);
  if (cache_.empty() || pos < cacheAt_ || pos + size > cacheAt_ + cache_.size()) {
    cache_.resize(kCacheSize);
    const long n = ReadDirect(pos, cache_.data(), kCacheSize);
    if (n < 0) {
      cache_.clear();
      return -1;
    }
    cache_.resize(static_cast<std::size_t>(n));
    cacheAt_ = pos;
  }
  const std::uint64_t from = pos - cacheAt_;
  const std::size_t n = from >= cache_.size() ? 0 : std::min<std::size_t>(size, cache_.size() - from);
  std::memcpy(buffer, cache_.data() + from, n);
  return static_cast<long>(n);
}

bool StartsWithValidHeader(ArchiveFile& file) { return ValidHeaderAt(file, 0); }

Result<ArchiveLocation> LocateArchive(ArchiveFile& file) {
  if (ValidHeaderAt(file, 0)) return ArchiveLocation{0, "raw archive"};

  // The first field block whose ArchiveOffset points at a valid header; if
  // none does, the first one pointing at a place where an archive could have
  // been appended (its first header may be damaged, which the walk then
  // reports).  That place lies behind the block, for the block is part of the
  // stub, and before the end of the file: an ArchiveOffset equal to the
  // file's size is a stub with nothing appended, and one of 0 or one
  // pointing back into the stub is a field never filled in (or a copy of the
  // signature in some other program, the builder itself among them).
  std::optional<std::uint32_t> fallback;
  std::optional<std::uint32_t> found;
  bool bareStub = false;
  std::vector<std::uint8_t> chunk(kCacheSize + kFieldSignatureSize + kSelfNameAt);
  const std::uint8_t* sig = kFieldSignature;
  for (std::uint64_t base = 0; base < file.size() && !found; base += kCacheSize) {
    if (base > 0xFFFFFFFFu) break;
    const long n = file.Read(static_cast<std::uint32_t>(base), chunk.data(), chunk.size());
    if (n < 0) return Error{file.lastError()};
    const auto end = chunk.begin() + n;
    for (auto it = chunk.begin(); !found;) {
      it = std::search(it, end, sig, sig + kFieldSignatureSize);
      if (it == end || static_cast<std::size_t>(it - chunk.begin()) >= kCacheSize) break;
      if (end - it >= static_cast<long>(kArchiveOffsetAt + 4)) {
        const std::uint32_t offset = archive::Load32(&*it + kArchiveOffsetAt);
        const std::uint64_t blockEnd = base + static_cast<std::uint64_t>(it - chunk.begin()) + kSelfNameAt + kSelfNameSize;
        if (offset < file.size()) {
          if (ValidHeaderAt(file, offset)) found = offset;
          if (!fallback && offset >= blockEnd) fallback = offset;
        } else if (offset == file.size()) {
          bareStub = true;
        }
      }
      ++it;
    }
  }
  if (found) return ArchiveLocation{*found, "self-extracting file"};

  std::uint8_t mz[2];
  std::uint8_t field[4];
  if (file.Read(0, mz, 2) == 2 && mz[0] == 'M' && mz[1] == 'Z' &&
      file.Read(kDosStubArchiveOffsetAt, field, 4) == 4) {
    const std::uint32_t offset = archive::Load32(field);
    if (offset < file.size() && ValidHeaderAt(file, offset)) {
      return ArchiveLocation{offset, "self-extracting file (DOS stub layout)"};
    }
    if (offset == file.size() && !fallback) bareStub = true;
  }
  if (fallback) return ArchiveLocation{*fallback, "self-extracting file"};
  return Error{bareStub ? kBareStubReason
                       : "no archive found: neither a raw archive nor a self-extracting file of a known stub"};
}


}  // namespace sfxbuild
