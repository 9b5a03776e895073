// The link-safe walk to the directory of a path, and the directory cache
// that spares the walks below the destination most of their steps.
//
// The destination is the user's to name, symbolic links and all; below it
// no link is followed: every component is opened with O_NOFOLLOW from the
// directory above it, so that a link there (or one swapped in while the
// stub runs) fails with ELOOP instead of leading elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/posix/layer.h"

namespace dos::posix {

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    Reset();
    fd = other.fd;
    owned = other.owned;
    other.fd = -1;
  }
  return *this;
}

void Directory::Reset() {
  if (owned && fd >= 0) ::close(fd);
  fd = -1;
  owned = false;
}

namespace {

// The destination as the stub was told it, in host form.  Set once a run
// has told the layer where it extracts to; an empty destination is then
// the current directory.
Path g_destination;
bool g_destinationSet = false;

constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool Is(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
};

Identity IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Identity{};
  return Identity{st.st_dev, st.st_ino};
}

// A descriptor the cache lets go of is closed, unless the partial file or
// the last look still uses it: it is then theirs to close.
void LetGo(int fd) {
  if (!AdoptPartialDirectory(fd) && !AdoptLookedDirectory(fd)) ::close(fd);
}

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
class DirectoryCache {
 public:
  // The directory that holds the last component of path, whose part below
  // the destination starts at `below`, and that component in *name: from
  // the cache as far as it holds the path's directories and step by step
  // from there; the new steps join the cache in place of those that the
  // path left.  A failed step leaves the cache with the directories above
  // it, which it has not touched, unless the directory that the step was
  // taken from was the cache's and has gone: the walk is then taken again
  // from the destination, afresh.
  Directory OpenParent(const Path& path, std::size_t below, Path* name);
  // A directory has just been made at the part of path from `below` on: a
  // cached one of that path, if any, had gone, and so had everything cached
  // below it.
  void Made(const Path& path, std::size_t below);
  void Drop() {
    DropLevels(0);
    if (base_ >= 0) LetGo(base_);
    base_ = -1;
  }
  void Forget(int fd);

 private:
  static constexpr int kLevels = 8;
  void DropLevels(int from) {
    while (depth_ > from) LetGo(level_[--depth_]);
  }

  int base_ = -1;
  Identity baseIs_;
  int depth_ = 0;  // levels held below base
  int level_[kLevels];
  Identity levelIs_[kLevels];
  Path name_[kLevels];
};
DirectoryCache g_cache;

// Whether path lies below the destination, and where its part below starts.
bool BelowDestination(const Path& path, std::size_t* start) {
  if (g_destination.empty()) {
    if (!g_destinationSet || path.empty() || path[0] == '/') return false;
    *start = 0;
    return true;
  }
  if (path.size() > g_destination.size() && path.BeginsWithPartOf(g_destination, g_destination.size()) &&
      (g_destination.back() == '/' || path[g_destination.size()] == '/')) {
    *start = g_destination.size();
    return true;
  }
  return false;
}

// Whether a directory that a step has just found a name missing in has gone
// itself (removed since it was opened): then the name is missing there, not
// necessarily at its path.
bool HasGone(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && st.st_nlink == 0;
}

// Whether the first directory of path below the destination, which starts
// at `below`, is the one kept as `is` under `cached`, looked up through the
// destination's name as the user gave it and without following a link at
// the directory itself: one lookup that checks both the destination's name
// and the first level, so that a path below an unmoved first level costs
// no look at the destination of its own.
bool FirstLevelIs(const Path& path, std::size_t below, const Path& cached, const Identity& is) {
  while (below < path.size() && path[below] == '/') ++below;
  const std::size_t slash = path.find('/', below);
  if (slash == Path::npos || !path.PartIs(below, slash - below, cached)) return false;
  Path joined(g_destination, 0);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.Append(cached.c_str(), cached.size());
  struct stat st;
  return !joined.TooLong() && ::fstatat(AT_FDCWD, joined.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode) && is.Is(st);
}

Directory DirectoryCache::OpenParent(const Path& path, std::size_t below, Path* name) {
  const char* const destination = g_destination.empty() ? "." : g_destination.c_str();
  // The first level, where the path goes through it, is checked here, and
  // the destination itself only where it is not.
  bool firstChecked = base_ >= 0 && depth_ > 0 && FirstLevelIs(path, below, name_[0], levelIs_[0]);
  if (base_ >= 0 && !firstChecked) {
    struct stat st;
    if (::stat(destination, &st) != 0 || !baseIs_.Is(st)) Drop();
  }
  for (bool again = true;; again = false) {
    bool fromCache = true;  // dir was open before this walk
    if (base_ < 0) {
      const int d = ::open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d < 0) return Directory();
      NewDescriptor(d);
      base_ = d;
      baseIs_ = IdentityOf(d);
      fromCache = false;
    }
    Directory dir(base_, false);
    int level = 0;        // levels of the cache that the path has gone through
    bool onCache = true;  // every step so far was one of the cache's
    std::size_t start = below;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == Path::npos) {
        name->Assign(path, start);
        return dir;
      }
      const std::size_t at = start;
      const std::size_t length = slash - at;
      start = slash + 1;
      if (length == 0) continue;
      if (onCache && level < depth_ && path.PartIs(at, length, name_[level])) {
        // Still the directory that its name leads to, and no link?
        struct stat st;
        if ((level == 0 && firstChecked) ||
            (::fstatat(dir.fd, name_[level].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
             levelIs_[level].Is(st))) {
          dir = Directory(level_[level++], false);
          continue;
        }
      }
      if (onCache) {
        DropLevels(level);  // the path leaves the cached ones here
        onCache = false;
      }
      const Path component(path, at, length);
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
      if (level == depth_ && level < kLevels) {
        level_[level] = next;
        levelIs_[level] = IdentityOf(next);
        name_[level] = component;
        depth_ = ++level;
        dir = Directory(next, false);
      } else {
        dir = Directory(next, true);
      }
    }
    Drop();
    firstChecked = false;
  }
}

void DirectoryCache::Made(const Path& path, std::size_t start) {
  int level = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    if (end == Path::npos) end = path.size();
    const std::size_t length = end - start;
    if (length != 0) {
      if (level == depth_ || !path.PartIs(start, length, name_[level])) {
        return;
      }
      ++level;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  if (level > 0) DropLevels(level - 1);
}

// A cached directory of a number handed out anew is gone with everything
// cached below it.
void DirectoryCache::Forget(int fd) {
  if (fd == base_) {
    base_ = -1;
    Drop();
    return;
  }
  for (int i = 0; i < depth_; ++i) {
    if (level_[i] == fd) {
      DropLevels(i + 1);
      depth_ = i;  // the number is no longer this level's to close
      return;
    }
  }
}

// True for the destination itself and the directories on the way to it.
bool OwnedByTheUser(const Path& path) {
  return g_destination.BeginsWithPartOf(path, path.size()) &&
         (g_destination.size() == path.size() || g_destination[path.size()] == '/');
}

// A directory has just been made at path: a cached one of that path, if
// any, had gone, and so had everything cached below it.
void MadeDirectory(const Path& path) {
  if (OwnedByTheUser(path)) {
    g_cache.Drop();
    return;
  }
  std::size_t start = 0;
  if (BelowDestination(path, &start)) g_cache.Made(path, start);
}

}  // namespace

void SetDestinationPath(const Path& destination) {
  g_cache.Drop();
  g_destination = destination;
  g_destinationSet = true;
}

Directory OpenParent(const Path& path, Path* name) {
  std::size_t start = 0;
  if (BelowDestination(path, &start)) return g_cache.OpenParent(path, start, name);
  int dir = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    if (dir < 0) return Directory();
    NewDescriptor(dir);
    const std::size_t slash = path.find('/', start);
    if (slash == Path::npos) {
      name->Assign(path, start);
      return Directory(dir, true);
    }
    const Path component(path, start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    const int next = ::openat(dir, component.c_str(), kStepFlags);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    dir = next;
  }
}

bool MakeDirectory(const Path& p) {
  bool made;
  if (OwnedByTheUser(p)) {
    made = ::mkdir(p.c_str(), 0777) == 0;
  } else {
    Path name;
    Directory parent = OpenParent(p, &name);
    made = parent.fd >= 0 && ::mkdirat(parent.fd, name.c_str(), 0777) == 0;
    if (!made && errno == ENOENT && parent.fd >= 0 && !parent.owned) {
      // The cached directory has gone since it was opened (in one that is
      // there a plain name is never missing): the path is walked afresh.
      parent = Directory();
      g_cache.Drop();
      parent = OpenParent(p, &name);
      made = parent.fd >= 0 && ::mkdirat(parent.fd, name.c_str(), 0777) == 0;
    }
  }
  if (made) MadeDirectory(p);
  return made;
}

void DropDirectoryCache() { g_cache.Drop(); }

void ForgetCachedDescriptor(int fd) { g_cache.Forget(fd); }

}  // namespace dos::posix
