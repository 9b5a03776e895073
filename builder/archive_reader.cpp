// libarchive behind ArchiveReader.
#include "builder/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

namespace sfxbuild {

struct ArchiveReader::Handle {
  archive* a = nullptr;
  ~Handle() {
    if (a) archive_read_free(a);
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
  archive_read_support_format_all(handle_->a);
  if (archive_read_open_filename(handle_->a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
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
