// libarchive behind ArchiveReader.
#include "builder/archive_reader.h"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>

namespace sfxbuild {

struct ArchiveReader::Handle {
  archive* a = nullptr;
  int fd = -1;
  ~Handle() {
    if (a) archive_read_free(a);
    if (fd >= 0) close(fd);
  }
};

ArchiveReader::ArchiveReader() : handle_(std::make_unique<Handle>()) {}
ArchiveReader::~ArchiveReader() = default;

namespace {
std::string ErrorOf(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "cannot be read";
}
}  // namespace

bool ArchiveReader::Open(const std::string& path) {
  handle_->a = archive_read_new();
  if (!handle_->a) {
    error_ = "out of memory";
    return false;
  }
  archive_read_support_filter_all(handle_->a);
  // Every format that holds its members' data, but not mtree, whose
  // entries name files on this machine to be read (any text file passes
  // for one), nor the raw and empty pseudo-formats.
  for (int (*support)(archive*) :
       {archive_read_support_format_7zip, archive_read_support_format_ar, archive_read_support_format_cab,
        archive_read_support_format_cpio, archive_read_support_format_iso9660, archive_read_support_format_lha,
        archive_read_support_format_rar, archive_read_support_format_rar5, archive_read_support_format_tar,
        archive_read_support_format_warc, archive_read_support_format_xar, archive_read_support_format_zip}) {
    support(handle_->a);
  }
  // Opened here, so that a file that cannot be opened says why as the
  // system says it, and what is no archive file (a directory, a FIFO that
  // would be waited on) is refused before libarchive reads it.
  handle_->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (handle_->fd < 0 || fstat(handle_->fd, &st) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error_ = "is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error_ = "not a regular file";
    return false;
  }
  fcntl(handle_->fd, F_SETFL, fcntl(handle_->fd, F_GETFL) & ~O_NONBLOCK);
  if (archive_read_open_fd(handle_->a, handle_->fd, 64 * 1024) != ARCHIVE_OK) {
    error_ = ErrorOf(handle_->a);
    return false;
  }
  return true;
}

ArchiveReader::Next ArchiveReader::NextEntry(Entry& entry) {
  archive_entry* e = nullptr;
  error_.clear();
  const int r = archive_read_next_header(handle_->a, &e);
  if (r == ARCHIVE_EOF) return Next::kEnd;
  if (r < ARCHIVE_WARN) {
    error_ = ErrorOf(handle_->a);
    return Next::kError;
  }
  if (r == ARCHIVE_WARN) error_ = ErrorOf(handle_->a);
  const char* path = archive_entry_pathname(e);
  entry.path = path ? path : "";
  entry.what.clear();
  entry.kind = Kind::kOther;
  if (archive_entry_hardlink(e)) {
    entry.what = "a hard link";
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG: entry.kind = Kind::kFile; break;
      case AE_IFDIR: entry.kind = Kind::kDirectory; break;
      case AE_IFLNK: entry.what = "a symbolic link"; break;
      case AE_IFIFO: entry.what = "a FIFO"; break;
      case AE_IFCHR: entry.what = "a character device"; break;
      case AE_IFBLK: entry.what = "a block device"; break;
      case AE_IFSOCK: entry.what = "a socket"; break;
      default: entry.what = "neither a file nor a directory"; break;
    }
  }
  entry.sizeKnown = archive_entry_size_is_set(e) != 0;
  entry.size = entry.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  entry.mtimeKnown = archive_entry_mtime_is_set(e) != 0;
  entry.mtime = entry.mtimeKnown ? archive_entry_mtime(e) : 0;
  return Next::kEntry;
}

long ArchiveReader::Read(std::uint8_t* buffer, std::size_t size) {
  const la_ssize_t n = archive_read_data(handle_->a, buffer, size);
  if (n < 0) {
    error_ = ErrorOf(handle_->a);
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace sfxbuild
