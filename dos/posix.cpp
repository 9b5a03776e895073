// The DOS services with their host meaning on a POSIX system.
//
// Console bytes 80h-FFh, and the control bytes a terminal would act on but a
// DOS console shows, become the UTF-8 form of their code page 437 glyph;
// output is buffered and written out before a key is read, when the buffer
// is full, at exit and when a signal ends the process.  On a terminal a flush
// request (after each progress-bar update) writes it out too; into a pipe or
// a file it goes out at every line end instead, so that a reader gets each
// line as it is finished while the cells of the bar cost no write of their
// own.  A console that can no longer be written (a pipe whose reader has
// gone) is given up quietly: the run goes on, and the files it writes are
// never cut short on its account.  Files opened for reading are read ahead
// into a buffer of their own, so that the small reads and the seeks of the
// header walks cost no system call.  Paths have `\` turned into `/`; a drive
// prefix ("C:") names no host directory and fails as an invalid drive; the
// create of an output file uses the directory its find-first has just
// opened, and the directories below the destination stay open from one
// member to the next.  Memory is a simulated conventional memory of 38,000
// free paragraphs once the program block has been shrunk, each block
// costing one paragraph more than it holds, as DOS's own block headers do.
#include "dos/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "dos/cp437.h"
#include "dos/dos.h"

extern char** environ;

namespace {

std::vector<std::uint8_t> g_commandTail{0x0D};
std::vector<std::uint8_t> g_environment;
std::string g_programPath;
std::string* g_console = nullptr;  // captured console output, when set
dos::FarPtr g_dta;

constexpr std::uint16_t kFreeAfterShrink = 38000;
std::uint16_t g_largestFree = 0;
// The blocks handed out, which live until the process ends, as on DOS.
std::vector<std::vector<std::uint8_t>> g_blocks;

// Console output buffer: bytes before g_outSent have been written, those
// from there to g_outFill are still to go.  The signal handler writes the
// rest, so both only ever grow until the buffer starts again at 0.
char g_out[4096];
volatile std::size_t g_outFill = 0;
volatile std::size_t g_outSent = 0;

// Set once a console write has failed for good (EPIPE and the like): what
// follows is dropped, as nobody can read it any more.
bool g_outGone = false;

void FlushOut() {
  while (g_outSent < g_outFill && !g_outGone) {
    const ssize_t w = ::write(STDOUT_FILENO, g_out + g_outSent, g_outFill - g_outSent);
    if (w < 0) {
      if (errno == EINTR) continue;
      g_outGone = errno != EAGAIN;  // nowhere to report a console that cannot be written
      break;
    }
    g_outSent = g_outSent + static_cast<std::size_t>(w);
  }
  // Sent catches up with fill first: a handler in between finds nothing left.
  g_outSent = g_outFill;
  g_outFill = 0;
  g_outSent = 0;
}

// Whether standard output is a terminal, asked once a run (-1: not yet).
int g_outTerminal = -1;

bool OutIsTerminal() {
  if (g_outTerminal < 0) g_outTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  return g_outTerminal != 0;
}

// A flush request makes the output visible at once on a terminal, where a
// person watches the bar grow.  Into a pipe or a file the output goes at
// line ends (PutUtf8), so a half-drawn bar waits for its line there.
void FlushRequested() {
  if (OutIsTerminal()) FlushOut();
}

void PutUtf8(std::uint32_t cp) {
  char bytes[4];
  std::size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  }
  if (g_outFill + n > sizeof g_out) FlushOut();
  std::memcpy(g_out + g_outFill, bytes, n);
  g_outFill = g_outFill + n;
  // A reader of a pipe or a file gets every line as it ends: a host that
  // writes to standard error after the stub's last line finds that line
  // written out first.
  if (cp == '\n' && !OutIsTerminal()) FlushOut();
}

// Terminal state while a key is read in single-key mode; put back after the
// read, at exit and when a signal ends the process during the read.
struct termios g_savedTerminal;
volatile sig_atomic_t g_terminalRaw = 0;

void RestoreTerminal() {
  if (g_terminalRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalRaw = 0;
  }
}

// The file being written, which this run created: a signal that ends the
// process removes it, so that no partial member is left for a whole one.
// Its directory stays open for the unlinkat, the name in a plain array, so
// that the handler needs nothing but async-signal-safe calls.  The
// directory is mostly one that the walk cache keeps open (see WalkCache);
// it is the partial file's own to close only when marked so.  The name and
// the directory are in place before the handle is set, and the handle is
// cleared before either changes, with signal fences between, so that a
// handler never pairs a handle with another file's name.
volatile sig_atomic_t g_partialHandle = -1;
volatile sig_atomic_t g_partialDir = -1;
bool g_partialDirOwned = false;
char g_partialName[NAME_MAX + 1];

void ForgetPartial() {
  g_partialHandle = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_partialDir >= 0 && g_partialDirOwned) ::close(g_partialDir);
  g_partialDir = -1;
  g_partialDirOwned = false;
}

void SetPartial(int fd, int dir, bool owned, const std::string& name) {
  ForgetPartial();
  std::memcpy(g_partialName, name.c_str(), name.size() + 1);
  g_partialDir = dir;
  g_partialDirOwned = owned;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_partialHandle = fd;
}

// The signals that end the process after the partial member is removed;
// each one's handler runs with the others blocked, so that a second signal
// cannot run it again halfway (and show the console's rest twice).
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the process removes the member being written, puts the
// terminal back and shows what was still buffered, then ends the process as
// the signal would have.  The buffered rest is written only where it can go
// at once: a full pipe must not hold the process back from its end.
void OnFatalSignal(int sig) {
  const int partial = g_partialHandle;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (partial >= 0) {
    ::close(partial);
    ::unlinkat(g_partialDir, g_partialName, 0);
  }
  RestoreTerminal();
  const std::size_t sent = g_outSent;
  const std::size_t fill = g_outFill;
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  if (sent < fill && ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0) {
    // write() is safe here; losing a partly added character is no harm.  A
    // pipe that polls writable takes the buffer's at most 4,096 bytes
    // without waiting.
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, g_out + sent, fill - sent);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallSignalHandlers() {
  // A write to a pipe whose reader has gone, or past the file size limit,
  // fails (EPIPE, EFBIG) instead of ending the process: a member cut short
  // is then reported and removed like one on a full disk, and the console
  // given up without taking the member's file down with it.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // what the parent ignores stays ignored
    sigaction(sig, &sa, nullptr);
  }
}

std::string HostPath(dos::FarPtr path) {
  std::string s;
  for (unsigned i = 0;; ++i) {
    const char c = static_cast<char>(path.Get(i));
    if (c == '\0') break;
    s.push_back(c == '\\' ? '/' : c);
  }
  return s;
}

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::uint16_t CommonError(int err) {
  switch (err) {
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos::kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return dos::kErrorAccessDenied;
    default:
      return dos::kErrorGeneral;
  }
}

dos::Result Fail(std::uint16_t code) { return dos::Result{false, code}; }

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
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kDirectRead = kReadAhead / 2;  // from here on a read is large
constexpr int kReadAheadHandles = 4;                  // the stub needs two

struct ReadAhead {
  int fd = -1;              // -1: free
  off_t position = 0;       // the handle's file position
  off_t start = 0;          // the file position of data[0]
  std::size_t held = 0;     // bytes of data that hold the file from start on
  std::uint8_t data[kReadAhead];
};
ReadAhead g_readAhead[kReadAheadHandles];

ReadAhead* ReadAheadOf(int fd) {
  for (ReadAhead& r : g_readAhead) {
    if (r.fd == fd) return &r;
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

// A read on a handle with read-ahead.  It fails exactly when reading its own
// bytes fails: a failure met while reading ahead past them only ends the
// read-ahead there, and the request that needs those bytes meets it itself.
dos::Result ReadBuffered(ReadAhead& r, std::uint8_t* out, std::uint16_t count) {
  std::size_t done = 0;
  if (r.position >= r.start && r.position < r.start + static_cast<off_t>(r.held)) {
    const std::size_t offset = static_cast<std::size_t>(r.position - r.start);
    done = std::min<std::size_t>(count, r.held - offset);
    std::memcpy(out, r.data + offset, done);
    r.position += static_cast<off_t>(done);
  }
  if (done == count) return dos::Result{true, count};

  if (count < kDirectRead) {
    // The buffer is filled from here: the rest of this request and what
    // follows it.
    r.start = r.position;
    const bool failed = ReadAt(r.fd, r.data, kReadAhead, r.start, &r.held) < 0;
    const std::size_t take = std::min(count - done, r.held);
    std::memcpy(out + done, r.data, take);
    r.position += static_cast<off_t>(take);
    done += take;
    // Short of the request without a failure: the file ends there.  After a
    // failure the request's own bytes are read once more below, so that it
    // fails only when they cannot be read.
    if (done == count || !failed) return dos::Result{true, static_cast<std::uint16_t>(done)};
  }
  std::size_t got = 0;
  const bool failed = ReadAt(r.fd, out + done, count - done, r.position, &got) < 0;
  r.position += static_cast<off_t>(got);
  if (failed) return Fail(CommonError(errno));
  return dos::Result{true, static_cast<std::uint16_t>(done + got)};
}

// The destination as the stub was told it, in host form: the user's to
// name, symbolic links and all.  Below it no link is followed.  Set once a
// run has told the layer where it extracts to; an empty destination is then
// the current directory.
std::string g_destination;
bool g_destinationSet = false;

// A directory descriptor from a walk: either one that the walk cache keeps
// open for later walks, or one of its own, closed with its scope.
struct Directory {
  Directory() = default;
  Directory(int d, bool own) : fd(d), owned(own) {}
  ~Directory() { Reset(); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&& other) noexcept : fd(other.fd), owned(other.owned) { other.fd = -1; }
  Directory& operator=(Directory&& other) noexcept {
    if (this != &other) {
      Reset();
      fd = other.fd;
      owned = other.owned;
      other.fd = -1;
    }
    return *this;
  }
  void Reset() {
    if (owned && fd >= 0) ::close(fd);
    fd = -1;
    owned = false;
  }
  int fd = -1;
  bool owned = false;
};

// The directory that FindFirst looked in last, kept for a CreateFile of the
// same path right behind it (the stub looks before it creates each output
// file), so that the path is walked once for both.  Only the very next call
// of the kind may use it: any other call that takes a path, and a key read
// (a person may rearrange directories while asked), forget it.  The create
// then happens where the look happened a moment before, as it would have had
// nothing moved in between.
struct Looked {
  Directory dir;
  std::string name;  // the path's last component, the one looked for in dir
};
Looked g_looked;

void ForgetLooked() { g_looked.dir.Reset(); }

// What the last look found at its path, which decides what the create of
// that path may open: where nothing was there (nor, perhaps, the directories
// on the way), only a file made afresh; where something was, that entry,
// which the question (or /W) has since allowed.  It outlives the question
// and the directories made for the path, and no other call of the path
// kind: a create without a look makes only a new file.
enum class Seen { kNothing, kAbsent, kPresent };
std::string g_seenPath;
Seen g_seen = Seen::kNothing;

void ForgetSeen() {
  g_seen = Seen::kNothing;
  g_seenPath.clear();
}

// The regular files open for reading (the stub's own file above all), by
// device and inode, so that no output file is one of them, and by the name
// they were opened under in this run, so that opening that name again
// gives the same file even if another has been put under it since.
struct Reading {
  int fd;
  dev_t device;
  ino_t inode;
  std::string path;  // empty once a new run has started
};
std::vector<Reading> g_reading;

void StopReading(int fd) {
  std::erase_if(g_reading, [fd](const Reading& r) { return r.fd == fd; });
}

bool IsBeingRead(const struct stat& st) {
  return std::any_of(g_reading.begin(), g_reading.end(), [&st](const Reading& r) {
    return r.device == st.st_dev && r.inode == st.st_ino;
  });
}

// The output file this run created afresh (O_EXCL), known to be a regular
// file without asking again; -1 when there is none.
int g_createdRegular = -1;

// The directories that the last walks below the destination went through,
// kept open so that the next walk starts from the longest part of its path
// already walked: members come in the order of their directories, and most
// share theirs with the member before.  `base` is the destination, opened as
// named; level[i] is the directory that name[i] led to from the one above
// it, opened without following a symbolic link like every step of a walk.
// A cached directory that is replaced by a link later still names the
// directory that was opened, so no link is followed through the cache
// either.  The cache holds a fixed few descriptors; a path deeper than that
// walks its further levels afresh.  It is dropped when a run starts, at a
// key read (a person asked may rearrange the directories) and at exit; and
// where a cached directory turns out to have gone (removed since it was
// opened: a name is missing in it, a create or a mkdir there fails) the
// path is walked again afresh, as it would have been without the cache.  A
// directory made where a cached one was means that one has gone too.
//
// A cached directory may also have been moved away since (and something
// else, a link even, put under its name): each walk checks every cached
// level it goes through against what its name leads to now, without
// following a link, and walks afresh from the first one that differs.
constexpr int kCachedLevels = 8;
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool Is(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};
struct WalkCache {
  int base = -1;
  Identity baseIs;
  int depth = 0;  // levels held below base
  int level[kCachedLevels];
  Identity levelIs[kCachedLevels];
  std::string name[kCachedLevels];
};
WalkCache g_walk;

Identity IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Identity{};
  return Identity{st.st_dev, st.st_ino};
}

constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor the cache lets go of is closed, unless the partial file or
// the last look still uses it: it is then theirs to close.
void LetGo(int fd) {
  if (fd == g_partialDir && !g_partialDirOwned) {
    g_partialDirOwned = true;
  } else if (fd == g_looked.dir.fd && !g_looked.dir.owned) {
    g_looked.dir.owned = true;
  } else {
    ::close(fd);
  }
}

void DropLevels(int from) {
  while (g_walk.depth > from) LetGo(g_walk.level[--g_walk.depth]);
}

void DropWalkCache() {
  DropLevels(0);
  if (g_walk.base >= 0) LetGo(g_walk.base);
  g_walk.base = -1;
}

// A descriptor number the kernel has just handed to the layer: whatever the
// layer still kept under that number was closed behind its back, and a
// cached directory of that number is gone with everything cached below it.
void NewDescriptor(int fd) {
  if (ReadAhead* r = ReadAheadOf(fd)) r->fd = -1;
  StopReading(fd);
  if (fd == g_createdRegular) g_createdRegular = -1;
  if (fd == g_walk.base) {
    g_walk.base = -1;
    DropWalkCache();
    return;
  }
  for (int i = 0; i < g_walk.depth; ++i) {
    if (g_walk.level[i] == fd) {
      DropLevels(i + 1);
      g_walk.depth = i;  // the number is no longer this level's to close
      return;
    }
  }
}

// Whether path lies below the destination, and where its part below starts.
bool BelowDestination(const std::string& path, std::size_t* start) {
  if (g_destination.empty()) {
    if (!g_destinationSet || path.empty() || path[0] == '/') return false;
    *start = 0;
    return true;
  }
  if (path.size() > g_destination.size() && path.compare(0, g_destination.size(), g_destination) == 0 &&
      (g_destination.back() == '/' || path[g_destination.size()] == '/')) {
    *start = g_destination.size();
    return true;
  }
  return false;
}

// True for the destination itself and the directories on the way to it.
bool OwnedByTheUser(const std::string& path) {
  return g_destination.compare(0, path.size(), path) == 0 &&
         (g_destination.size() == path.size() || g_destination[path.size()] == '/');
}

// Whether a directory that a step has just found a name missing in has gone
// itself (removed since it was opened): then the name is missing there, not
// necessarily at its path.
bool HasGone(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && st.st_nlink == 0;
}

// The walk below the destination, from the cache as far as it holds the
// path's directories and step by step from there; the new steps join the
// cache in place of those that the path left.  A failed step leaves the
// cache with the directories above it, which it has not touched, unless the
// directory that the step was taken from was the cache's and has gone: the
// walk is then taken again from the destination, afresh.
Directory WalkBelowDestination(const std::string& path, std::size_t below, std::string* name) {
  const char* const destination = g_destination.empty() ? "." : g_destination.c_str();
  if (g_walk.base >= 0) {
    struct stat st;
    if (::stat(destination, &st) != 0 || !g_walk.baseIs.Is(st)) DropWalkCache();
  }
  for (bool again = true;; again = false) {
    bool fromCache = true;  // dir was open before this walk
    if (g_walk.base < 0) {
      const int d = ::open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d < 0) return Directory();
      NewDescriptor(d);
      g_walk.base = d;
      g_walk.baseIs = IdentityOf(d);
      fromCache = false;
    }
    Directory dir(g_walk.base, false);
    int level = 0;        // levels of the cache that the path has gone through
    bool onCache = true;  // every step so far was one of the cache's
    std::size_t start = below;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) {
        name->assign(path, start, std::string::npos);
        return dir;
      }
      const std::size_t at = start;
      const std::size_t length = slash - at;
      start = slash + 1;
      if (length == 0) continue;
      if (onCache && level < g_walk.depth && g_walk.name[level].size() == length &&
          path.compare(at, length, g_walk.name[level]) == 0) {
        // Still the directory that its name leads to, and no link?
        struct stat st;
        if (::fstatat(dir.fd, g_walk.name[level].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && g_walk.levelIs[level].Is(st)) {
          dir = Directory(g_walk.level[level++], false);
          continue;
        }
      }
      if (onCache) {
        DropLevels(level);  // the path leaves the cached ones here
        onCache = false;
      }
      const std::string component(path, at, length);
      const int next = ::openat(dir.fd, component.c_str(), kStepFlags);
      if (next < 0) {
        const int saved = errno;
        if (saved == ENOENT && fromCache && again && HasGone(dir.fd)) break;
        dir.Reset();
        errno = saved;
        return Directory();
      }
      NewDescriptor(next);
      fromCache = false;
      if (level == g_walk.depth && level < kCachedLevels) {
        g_walk.level[level] = next;
        g_walk.levelIs[level] = IdentityOf(next);
        g_walk.name[level] = component;
        g_walk.depth = ++level;
        dir = Directory(next, false);
      } else {
        dir = Directory(next, true);
      }
    }
    DropWalkCache();
  }
}

// The directory that holds path's last component, opened for the *at calls,
// and that component in *name.  The destination is opened as named; every
// component below it is opened without following a symbolic link, so that
// a link there (or one swapped in while the stub runs) fails with ELOOP
// instead of leading elsewhere.  An invalid directory with errno set when a
// component is missing, no directory or a link.
Directory OpenParent(const std::string& path, std::string* name) {
  std::size_t start = 0;
  if (BelowDestination(path, &start)) return WalkBelowDestination(path, start, name);
  int dir = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    if (dir < 0) return Directory();
    NewDescriptor(dir);
    const std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      name->assign(path, start, std::string::npos);
      return Directory(dir, true);
    }
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    const int next = ::openat(dir, component.c_str(), kStepFlags);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    dir = next;
  }
}

// A directory has just been made at path: a cached one of that path, if
// any, had gone, and so had everything cached below it.
void MadeDirectory(const std::string& path) {
  if (OwnedByTheUser(path)) {
    DropWalkCache();
    return;
  }
  std::size_t start = 0;
  if (!BelowDestination(path, &start)) return;
  int level = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::size_t length = end - start;
    if (length != 0) {
      if (level == g_walk.depth || g_walk.name[level].size() != length ||
          path.compare(start, length, g_walk.name[level]) != 0) {
        return;
      }
      ++level;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  if (level > 0) DropLevels(level - 1);
}

bool SameFields(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// mktime of a local time with tm_isdst -1, without mktime's look at the
// zone file at every call (a stat of /etc/localtime per file when TZ is
// unset; localtime_r looks once).  Where the zone's offset is the same a
// day before, at and a day after the time read as UTC, the local time
// names exactly one instant, the one mktime gives, and reading it back
// proves it.  Fields out of range and times near a change of offset are
// left to mktime itself.
time_t LocalToTime(struct tm local) {
  struct tm utc = local;
  const time_t u = timegm(&utc);
  if (u != static_cast<time_t>(-1) && SameFields(utc, local)) {
    const time_t dayBefore = u - 86400, dayAfter = u + 86400;
    struct tm before, at, after;
    if (localtime_r(&dayBefore, &before) != nullptr && localtime_r(&u, &at) != nullptr &&
        localtime_r(&dayAfter, &after) != nullptr && before.tm_gmtoff == at.tm_gmtoff &&
        after.tm_gmtoff == at.tm_gmtoff) {
      const time_t t = u - at.tm_gmtoff;
      struct tm back;
      if (localtime_r(&t, &back) != nullptr && SameFields(back, local)) return t;
    }
  }
  return std::mktime(&local);
}

void BuildEnvironment() {
  g_environment.clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (**e == '\0') continue;  // an empty string would end the block early
    g_environment.insert(g_environment.end(), *e, *e + std::strlen(*e) + 1);
  }
  if (g_environment.empty()) g_environment.push_back(0);
  g_environment.push_back(0);  // the second NUL ends the strings
  g_environment.push_back(1);  // one string follows: the program's path
  g_environment.push_back(0);
  g_environment.insert(g_environment.end(), g_programPath.begin(), g_programPath.end());
  g_environment.push_back(0);
}

}  // namespace

namespace dos::host {

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      if (got >= 0) ::close(got);
      std::_Exit(126);  // nothing safe to write to, and nothing written yet
    }
  }
}

void Start(int argc, char** argv) {
  KeepStandardStreamsOpen();
  std::atexit([] {
    FlushOut();
    RestoreTerminal();
    ForgetLooked();
    DropWalkCache();
  });
  InstallSignalHandlers();
  ForgetLooked();
  DropWalkCache();
  g_outTerminal = -1;
  g_commandTail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) g_commandTail.push_back(' ');
    g_commandTail.insert(g_commandTail.end(), argv[i], argv[i] + std::strlen(argv[i]));
  }
  g_commandTail.push_back(0x0D);

  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    SetProgramPath(std::string(self, static_cast<std::size_t>(n)).c_str());
  } else {
    SetProgramPath(argc > 0 ? argv[0] : "");
  }
}

void SetProgramPath(const char* path) {
  g_programPath = path;
  BuildEnvironment();
}

void CaptureConsole(std::string* into) { g_console = into; }

}  // namespace dos::host

namespace dos {

int ReadKeyWithEcho() {
  // Single-key mode comes first, then the prompt: a key typed as soon as the
  // prompt shows must not meet the terminal's line mode and its echo.
  const bool terminal = isatty(STDIN_FILENO) != 0;
  if (terminal && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
    struct termios raw = g_savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  FlushOut();
  ForgetLooked();
  DropWalkCache();
  unsigned char c;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  RestoreTerminal();
  if (n != 1) return -1;
  DisplayChar(c);
  FlushOut();
  return c;
}

void DisplayChar(std::uint8_t c) {
  if (g_console != nullptr) {
    g_console->push_back(static_cast<char>(c));
  } else {
    PutUtf8(cp437::ToConsole(c));
  }
}

void FlushConsole() { FlushRequested(); }

void SetDta(FarPtr area) { g_dta = area; }
FarPtr GetDta() { return g_dta; }

std::uint8_t GetVersionMajor() { return 5; }

void SetDestination(FarPtr destination) {
  ForgetLooked();
  ForgetSeen();
  DropWalkCache();
  g_destination = HostPath(destination);
  g_destinationSet = true;
  // A new run: the names of the files an earlier one opened (the builder
  // walks one archive after another) are no longer the ones it means.
  for (Reading& r : g_reading) r.path.clear();
  // The zone as it stands when the run begins serves the whole run's dates
  // (LocalToTime reads it with localtime_r, which does not look again).
  tzset();
}

bool CreateDirectory(FarPtr path) {
  ForgetLooked();
  const std::string p = HostPath(path);
  if (HasDrive(p) || p.empty()) return false;
  bool made;
  if (OwnedByTheUser(p)) {
    made = ::mkdir(p.c_str(), 0777) == 0;
  } else {
    std::string name;
    Directory parent = OpenParent(p, &name);
    made = parent.fd >= 0 && ::mkdirat(parent.fd, name.c_str(), 0777) == 0;
    if (!made && errno == ENOENT && parent.fd >= 0 && !parent.owned) {
      // The cached directory has gone since it was opened (in one that is
      // there a plain name is never missing): the path is walked afresh.
      parent = Directory();
      DropWalkCache();
      parent = OpenParent(p, &name);
      made = parent.fd >= 0 && ::mkdirat(parent.fd, name.c_str(), 0777) == 0;
    }
  }
  if (made) MadeDirectory(p);
  return made;
}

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
int CreateIn(int dir, const std::string& name, Seen seen, bool* created) {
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

Result CreateFile(FarPtr path) {
  const std::string p = HostPath(path);
  // The directory that FindFirst has just looked in for this very path.
  std::string name;
  const Seen seen = g_seenPath == p ? g_seen : Seen::kNothing;
  Directory parent;
  if (g_looked.dir.fd >= 0 && seen != Seen::kNothing) {
    parent = std::move(g_looked.dir);
    name.swap(g_looked.name);
  }
  ForgetLooked();
  if (HasDrive(p)) return Fail(kErrorInvalidDrive);
  if (parent.fd < 0) parent = OpenParent(p, &name);
  g_createdRegular = -1;
  bool regular;
  int fd = CreateIn(parent.fd, name, seen, &regular);
  if (fd < 0 && errno == ENOENT && parent.fd >= 0 && !parent.owned) {
    // The cached directory has gone since it was opened (in one that is
    // there a plain name is never missing): the path is walked afresh, as
    // it would have been without the cache.
    parent = Directory();
    DropWalkCache();
    parent = OpenParent(p, &name);
    fd = CreateIn(parent.fd, name, seen, &regular);
  }
  if (fd >= 0) {
    // What the look saw is used up: the same path created again (a member
    // of the same name) is looked for again first.
    ForgetSeen();
    ForgetPartial();
    if (name.size() < sizeof g_partialName) {
      SetPartial(fd, parent.fd, parent.owned, name);
      parent.fd = -1;
    }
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

// Opening a name that this run has open for reading already gives the file
// that the first open found, not whatever has been put under the name since
// (the stub opens its own file twice, with a question in between).
int OpenAgain(const std::string& p) {
  for (const Reading& r : g_reading) {
    if (r.path.empty() || r.path != p) continue;
    const std::string proc = "/proc/self/fd/" + std::to_string(r.fd);
    int fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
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

Result OpenFile(FarPtr path) {
  ForgetLooked();
  ForgetSeen();
  const std::string p = HostPath(path);
  if (HasDrive(p)) return Fail(kErrorInvalidDrive);
  int fd = OpenAgain(p);
  if (fd < 0) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    NewDescriptor(fd);
    ReadAhead* r = ReadAheadOf(-1);
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) g_reading.push_back(Reading{fd, st.st_dev, st.st_ino, p});
    if (r != nullptr && regular) {
      r->fd = fd;
      r->position = 0;
      r->start = 0;
      r->held = 0;
    } else if (r != nullptr) {
      r->fd = -1;
    }
    return Result{true, static_cast<std::uint16_t>(fd)};
  }
  if (errno == ENOENT) return Fail(kErrorFileNotFound);
  return Fail(CommonError(errno));
}

bool IsDevice(Handle h) {
  if (h == g_createdRegular) return false;
  struct stat st;
  return ::fstat(h, &st) == 0 && !S_ISREG(st.st_mode);
}

void CloseFile(Handle h) {
  if (h == g_partialHandle) ForgetPartial();
  if (h == g_createdRegular) g_createdRegular = -1;
  if (ReadAhead* r = ReadAheadOf(h)) r->fd = -1;
  StopReading(h);
  ::close(h);
}

Result ReadFile(Handle h, FarPtr buffer, std::uint16_t count) {
  if (count == 0) return Result{true, 0};
  if (ReadAhead* r = ReadAheadOf(h)) return ReadBuffered(*r, buffer.HostAddress(), count);
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(h, buffer.HostAddress() + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(CommonError(errno));
    }
    if (n == 0) break;
    done = static_cast<std::uint16_t>(done + n);
  }
  return Result{true, done};
}

Result WriteFile(Handle h, FarPtr buffer, std::uint16_t count) {
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(h, buffer.HostAddress() + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk stores fewer bytes than asked; the caller reports that.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return Fail(CommonError(errno));
    }
    if (n == 0) break;  // no progress: report the short write
    done = static_cast<std::uint16_t>(done + n);
  }
  return Result{true, done};
}

void DeleteFile(FarPtr path) {
  ForgetLooked();
  ForgetSeen();
  const std::string p = HostPath(path);
  if (HasDrive(p)) return;
  std::string name;
  const Directory parent = OpenParent(p, &name);
  if (parent.fd >= 0) ::unlinkat(parent.fd, name.c_str(), 0);
}

std::uint32_t MoveFilePointer(Handle h, std::uint8_t method, std::uint32_t distance) {
  if (ReadAhead* r = ReadAheadOf(h)) {
    // As lseek moves it: anywhere from the start on, past the end too; a
    // move before the start leaves the position where it was.
    const off_t to = method == kSeekFromStart
                         ? static_cast<off_t>(distance)
                         : r->position + static_cast<std::int32_t>(distance);
    if (to >= 0) r->position = to;
    return static_cast<std::uint32_t>(r->position);
  }
  off_t result;
  if (method == kSeekFromStart) {
    result = ::lseek(h, static_cast<off_t>(distance), SEEK_SET);
  } else {
    result = ::lseek(h, static_cast<off_t>(static_cast<std::int32_t>(distance)), SEEK_CUR);
  }
  if (result < 0) result = ::lseek(h, 0, SEEK_CUR);
  return static_cast<std::uint32_t>(result);
}

Allocation AllocateMemory(std::uint16_t paragraphs) {
  if (paragraphs > g_largestFree) return Allocation{false, nullptr, g_largestFree};
  // Allocated at their exact size, so that a sanitizer build catches any
  // access past a block's end.
  g_blocks.emplace_back(paragraphs * 16u);
  std::uint8_t* block = g_blocks.back().data();
  g_largestFree = paragraphs < g_largestFree
                      ? static_cast<std::uint16_t>(g_largestFree - paragraphs - 1)
                      : 0;
  return Allocation{true, block, 0};
}

void ResizeProgramBlock(std::uint16_t) {
  // The program starts: what an earlier run in this process took (the
  // builder walks one archive after another) is free again.
  g_blocks.clear();
  g_largestFree = kFreeAfterShrink;
}

void Terminate(std::uint8_t exitCode) {
  FlushOut();
  RestoreTerminal();
  ForgetLooked();
  DropWalkCache();
  std::_Exit(exitCode);
}

bool FindFirst(FarPtr path, std::uint16_t) {
  ForgetLooked();
  ForgetSeen();
  const std::string p = HostPath(path);
  if (HasDrive(p)) return false;
  // Any entry but a directory counts, a symbolic link (even a dangling one)
  // included, so that replacing it is asked about.
  std::string name;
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
  g_looked.name.swap(name);
  g_looked.dir = std::move(parent);
  return found && !S_ISDIR(st.st_mode);
}

void SetFileDateTime(Handle h, std::uint16_t time, std::uint16_t date) {
  struct tm local {};
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  const time_t t = LocalToTime(local);
  if (t == static_cast<time_t>(-1)) return;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = t;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::futimens(h, times);
}

FarPtr CommandTail() { return FarPtr::FromNear(g_commandTail.data()); }

FarPtr EnvironmentBlock() { return FarPtr::FromNear(g_environment.data()); }

}  // namespace dos
