// libarchive behind ArchiveReader.
#include "builder/archive_reader.h"

#ifdef SFX_HAVE_LIBARCHIVE
#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>

#include <string>
#endif

namespace sfxbuild {

#ifdef SFX_HAVE_LIBARCHIVE

#define SFX_ARCHIVE_FUNCTIONS(X) \
  X(read_new) \
  X(read_free) \
  X(read_support_filter_all) \
  X(read_support_format_7zip) \
  X(read_support_format_ar) \
  X(read_support_format_cab) \
  X(read_support_format_cpio) \
  X(read_support_format_iso9660) \
  X(read_support_format_lha) \
  X(read_support_format_rar) \
  X(read_support_format_rar5) \
  X(read_support_format_tar) \
  X(read_support_format_warc) \
  X(read_support_format_xar) \
  X(read_support_format_zip) \
  X(read_open_fd) \
  X(error_string) \
  X(read_next_header) \
  X(entry_pathname) \
  X(entry_hardlink) \
  X(entry_filetype) \
  X(entry_size_is_set) \
  X(entry_size) \
  X(entry_mtime_is_set) \
  X(entry_mtime) \
  X(read_data)

namespace {

// libarchive is loaded when an archive is first opened, not linked: every
// other run of the builder starts without it and what it pulls in (ICU,
// libxml2: tens of megabytes mapped), and a builder installed without it
// still runs.  The header gives the functions' types.
struct Library {
#define SFX_ARCHIVE_FUNCTION(name) decltype(&::archive_##name) name = nullptr;
  SFX_ARCHIVE_FUNCTIONS(SFX_ARCHIVE_FUNCTION)
#undef SFX_ARCHIVE_FUNCTION
  std::string error;  // why it could not be loaded
};

constexpr char kLibrary[] = "libarchive.so." SFX_ARCHIVE_SOVERSION;

const Library& L() {
  static const Library library = [] {
    Library l;
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      l.error = std::string("create --from needs libarchive (") + kLibrary + "), which cannot be loaded: " + dlerror();
      return l;
    }
#define SFX_ARCHIVE_FUNCTION(name)                                                          \
  l.name = reinterpret_cast<decltype(&::archive_##name)>(dlsym(handle, "archive_" #name)); \
  if (!l.name && l.error.empty()) l.error = std::string(kLibrary) + " lacks archive_" #name;
    SFX_ARCHIVE_FUNCTIONS(SFX_ARCHIVE_FUNCTION)
#undef SFX_ARCHIVE_FUNCTION
    return l;
  }();
  return library;
}

}  // namespace


bool ArchiveReader::BuiltIn() { return true; }

struct ArchiveReader::Handle {
  archive* a = nullptr;
  int fd = -1;
  ~Handle() {
    if (a) L().read_free(a);
    if (fd >= 0) close(fd);
  }
};

ArchiveReader::ArchiveReader() : handle_(std::make_unique<Handle>()) {}
ArchiveReader::~ArchiveReader() = default;

namespace {
std::string ErrorOf(archive* a) {
  const char* s = L().error_string(a);
  return s ? s : "cannot be read";
}
}  // namespace

bool ArchiveReader::Open(const std::string& path) {
  if (!L().error.empty()) {
    error_ = L().error;
    return false;
  }
  handle_->a = L().read_new();
  if (!handle_->a) {
    error_ = "out of memory";
    return false;
  }
  L().read_support_filter_all(handle_->a);
  // Every format that holds its members' data, but not mtree, whose
  // entries name files on this machine to be read (any text file passes
  // for one), nor the raw and empty pseudo-formats.
  for (int (*support)(archive*) :
       {L().read_support_format_7zip, L().read_support_format_ar, L().read_support_format_cab,
        L().read_support_format_cpio, L().read_support_format_iso9660, L().read_support_format_lha,
        L().read_support_format_rar, L().read_support_format_rar5, L().read_support_format_tar,
        L().read_support_format_warc, L().read_support_format_xar, L().read_support_format_zip}) {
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
  if (L().read_open_fd(handle_->a, handle_->fd, 64 * 1024) != ARCHIVE_OK) {
    error_ = ErrorOf(handle_->a);
    return false;
  }
  return true;
}

ArchiveReader::Next ArchiveReader::NextEntry(Entry& entry) {
  archive_entry* e = nullptr;
  error_.clear();
  const int r = L().read_next_header(handle_->a, &e);
  if (r == ARCHIVE_EOF) return Next::kEnd;
  if (r < ARCHIVE_WARN) {
    error_ = ErrorOf(handle_->a);
    return Next::kError;
  }
  if (r == ARCHIVE_WARN) error_ = ErrorOf(handle_->a);
  const char* path = L().entry_pathname(e);
  entry.path = path ? path : "";
  entry.what.clear();
  entry.kind = Kind::kOther;
  entry.link.clear();
  const char* hardlink = L().entry_hardlink(e);
  if (hardlink && !(L().entry_size_is_set(e) && L().entry_size(e) > 0)) {
    // (One that carries data of its own is read as a file.)
    entry.kind = Kind::kHardLink;
    entry.link = hardlink;
  } else {
    switch (L().entry_filetype(e)) {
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
  entry.sizeKnown = L().entry_size_is_set(e) != 0;
  entry.size = entry.sizeKnown ? static_cast<std::uint64_t>(L().entry_size(e)) : 0;
  entry.mtimeKnown = L().entry_mtime_is_set(e) != 0;
  entry.mtime = entry.mtimeKnown ? L().entry_mtime(e) : 0;
  return Next::kEntry;
}

long ArchiveReader::Read(std::uint8_t* buffer, std::size_t size) {
  const la_ssize_t n = L().read_data(handle_->a, buffer, size);
  if (n < 0) {
    error_ = ErrorOf(handle_->a);
    return -1;
  }
  return static_cast<long>(n);
}

#else  // made without libarchive: every archive fails to open

bool ArchiveReader::BuiltIn() { return false; }
struct ArchiveReader::Handle {};
ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;
bool ArchiveReader::Open(const std::string&) {
  error_ = "reading archives is not built into this sfxbuild (made without libarchive)";
  return false;
}
ArchiveReader::Next ArchiveReader::NextEntry(Entry&) { return Next::kError; }
long ArchiveReader::Read(std::uint8_t*, std::size_t) { return -1; }

#endif

}  // namespace sfxbuild
