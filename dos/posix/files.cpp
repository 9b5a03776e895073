// Which file an open or a create may reach on a POSIX host, and the records
// the layer keeps of its descriptors.
//
// The stub looks for each output file (find-first) before it creates it:
// the create uses the directory the look has just opened, and is allowed to
// open no more than the look saw there.  The files open for reading (the
// stub's own above all) are never output files, and opening one of their
// names again gives the file that the first open found.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/posix/layer.h"

namespace dos::posix {
namespace {

// The directory that FindFirst looked in last, kept for a CreateFile of the
// same path right behind it (the stub looks before it creates each output
// file), so that the path is walked once for both.  Only the very next call
// of the kind may use it: any other call that takes a path, and a key read
// (a person may rearrange directories while asked), forget it.  The create
// then happens where the look happened a moment before, as it would have had
// nothing moved in between.
struct Looked {
  Directory dir;
  Path name;  // the path's last component, the one looked for in dir
};
Looked g_looked;

// What the last look found at its path, which decides what the create of
// that path may open: where nothing was there (nor, perhaps, the directories
// on the way), only a file made afresh; where something was, that entry,
// which the question (or /W) has since allowed.  It outlives the question
// and the directories made for the path, and no other call of the path
// kind: a create without a look makes only a new file.
enum class Seen { kNothing, kAbsent, kPresent };
Path g_seenPath;
Seen g_seen = Seen::kNothing;

// The regular files open for reading (the stub's own file above all), by
// device and inode, so that no output file is one of them, and by the name
// they were opened under in this run, so that opening that name again
// gives the same file even if another has been put under it since.
// Each record has its name in a block of its own.
struct Reading {
  int fd;
  dev_t device;
  ino_t inode;
  char* path;  // nullptr once a new run has started
};
GrowingBytes g_readings;
Reading* g_reading = nullptr;  // the records in g_readings
std::size_t g_readingCount = 0;

// Records fd, just opened under path: false when no memory is left for
// the record, and the file, which no output may then be kept from, is not
// to be read.
bool StartReading(int fd, const struct stat& st, const Path& path) {
  const Reading r{fd, st.st_dev, st.st_ino, strdup(path.c_str())};
  if (r.path == nullptr) return false;
  if (!g_readings.Put(&r, sizeof r)) {
    free(r.path);
    return false;
  }
  g_reading = reinterpret_cast<Reading*>(g_readings.data());
  ++g_readingCount;
  return true;
}

void StopReading(int fd) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < g_readingCount; ++i) {
    if (g_reading[i].fd == fd) {
      free(g_reading[i].path);
    } else {
      g_reading[kept++] = g_reading[i];
    }
  }
  g_readings.Take((g_readingCount - kept) * sizeof(Reading));
  g_readingCount = kept;
}

bool IsBeingRead(const struct stat& st) {
  for (std::size_t i = 0; i < g_readingCount; ++i) {
    if (g_reading[i].device == st.st_dev && g_reading[i].inode == st.st_ino) return true;
  }
  return false;
}

// The output file this run created afresh (O_EXCL), known to be a regular
// file without asking again; -1 when there is none.
int g_createdRegular = -1;

// Creates name in dir.  Where the look found the name absent, or none was
// made, only a new regular file will do (*created): a file that has come in
// since was put there by someone else, after the question that would have
// guarded it, so it is refused rather than truncated.  Where the look found
// an entry, that entry is opened once the question has allowed it, and
// truncated only if it is a plain file of a single link that is not being
// read: a FIFO or a device is no output file (and opening a FIFO could wait
// forever), a second link may lead anywhere, and the file being read is the
// archive itself.  Neither a symbolic link in the output file's place nor
// one on the way to it below the destination is followed: writing through
// it would put the member outside the destination.
int CreateIn(int dir, const Path& name, Seen seen, bool* created) {
  *created = false;
  if (dir < 0) return -1;
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  if (seen != Seen::kPresent) {
    const int fd = ::openat(dir, name.c_str(), kNew, 0666);
    *created = fd >= 0;
    return fd;
  }
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    // Gone since the look: a new file in its place is this run's own.
    fd = ::openat(dir, name.c_str(), kNew, 0666);
    *created = fd >= 0;
    return fd;
  }
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || IsBeingRead(st)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  *created = true;  // a regular file, as a new one is
  return fd;
}

// Opening a name that this run has open for reading already gives the file
// that the first open found, not whatever has been put under the name since
// (the stub opens its own file twice, with a question in between).
int OpenAgain(const Path& p) {
  for (std::size_t i = 0; i < g_readingCount; ++i) {
    const Reading& r = g_reading[i];
    if (r.path == nullptr || strcmp(r.path, p.c_str()) != 0) continue;
    char proc[32] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(r.fd); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    char* at = proc + strlen(proc);
    while (n > 0) *at++ = digits[--n];
    *at = '\0';
    int fd = ::open(proc, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && st.st_dev == r.device && st.st_ino == r.inode) return fd;
      ::close(fd);
    }
    // Without /proc: the same open file, whose offset is shared (the
    // read-ahead reads with pread at a position of its own).
    fd = ::fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) return fd;
  }
  return -1;
}

}  // namespace

void ForgetLooked() { g_looked.dir.Reset(); }

void ForgetSeen() {
  g_seen = Seen::kNothing;
  g_seenPath.clear();
}

bool AdoptLookedDirectory(int fd) {
  if (fd != g_looked.dir.fd || g_looked.dir.owned) return false;
  g_looked.dir.owned = true;
  return true;
}

// Any entry but a directory counts, a symbolic link (even a dangling one)
// included, so that replacing it is asked about.
bool LookFor(const Path& p) {
  Path name;
  Directory parent = OpenParent(p, &name);
  if (parent.fd < 0) {
    // A directory on the way is missing: so is the file, which the create
    // behind the directories made for it makes afresh.
    if (errno == ENOENT) {
      g_seen = Seen::kAbsent;
      g_seenPath = p;
    }
    return false;
  }
  struct stat st;
  const bool found = ::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (found || errno == ENOENT) {
    g_seen = found ? Seen::kPresent : Seen::kAbsent;
    g_seenPath = p;
  }
  g_looked.name = name;
  g_looked.dir = static_cast<Directory&&>(parent);
  return found && !S_ISDIR(st.st_mode);
}

Result CreateOutput(const Path& p) {
  // The directory that FindFirst has just looked in for this very path.
  Path name;
  const Seen seen = g_seenPath == p ? g_seen : Seen::kNothing;
  Directory parent;
  if (g_looked.dir.fd >= 0 && seen != Seen::kNothing) {
    parent = static_cast<Directory&&>(g_looked.dir);
    name = g_looked.name;
  }
  ForgetLooked();
  if (parent.fd < 0) parent = OpenParent(p, &name);
  g_createdRegular = -1;
  bool regular;
  int fd = CreateIn(parent.fd, name, seen, &regular);
  if (fd < 0 && errno == ENOENT && parent.fd >= 0 && !parent.owned) {
    // The cached directory has gone since it was opened (in one that is
    // there a plain name is never missing): the path is walked afresh, as
    // it would have been without the cache.
    parent = Directory();
    DropDirectoryCache();
    parent = OpenParent(p, &name);
    fd = CreateIn(parent.fd, name, seen, &regular);
  }
  if (fd >= 0) {
    // What the look saw is used up: the same path created again (a member
    // of the same name) is looked for again first.
    ForgetSeen();
    if (SetPartial(fd, parent.fd, parent.owned, name)) parent.fd = -1;
    NewDescriptor(fd);
    if (regular) g_createdRegular = fd;
    return Result{true, static_cast<std::uint16_t>(fd)};
  }
  // A path not found keeps what the look saw, for the create that follows
  // the directories made for it.
  if (errno == ENOENT || errno == ENOTDIR) return Fail(kErrorPathNotFound);
  // ENXIO: a FIFO without a reader, a socket.
  if (errno == ELOOP || errno == EEXIST || errno == ENXIO || errno == EOPNOTSUPP) return Fail(kErrorAccessDenied);
  return Fail(CommonError(errno));
}

Result OpenInput(const Path& p) {
  int fd = OpenAgain(p);
  if (fd < 0) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    NewDescriptor(fd);
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && !StartReading(fd, st, p)) {
      ::close(fd);
      return Fail(kErrorTooManyOpenFiles);
    }
    StartReadAhead(fd, regular);
    return Result{true, static_cast<std::uint16_t>(fd)};
  }
  if (errno == ENOENT) return Fail(kErrorFileNotFound);
  return Fail(CommonError(errno));
}

bool IsDeviceHandle(int fd) {
  if (fd == g_createdRegular) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

void ForgetHandle(int fd) {
  if (IsPartial(fd)) ForgetPartial();
  if (fd == g_createdRegular) g_createdRegular = -1;
  StopReadAhead(fd);
  StopReading(fd);
}

void ForgetInputNames() {
  for (std::size_t i = 0; i < g_readingCount; ++i) {
    free(g_reading[i].path);
    g_reading[i].path = nullptr;
  }
}

void NewDescriptor(int fd) {
  StopReadAhead(fd);
  StopReading(fd);
  if (fd == g_createdRegular) g_createdRegular = -1;
  ForgetCachedDescriptor(fd);
}

}  // namespace dos::posix
