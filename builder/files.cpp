#include "builder/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sfxbuild {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  const int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0;
}

namespace {

// Reads go in pieces of this size, so that progress within a large member
// shows.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

Result<WholeFile> ReadWholeFile(const std::filesystem::path& path, const ReadOptions& options) {
  // Plain descriptors rather than a stream: a stream opens a directory and
  // then throws on the first read, where a clear message is wanted.
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.regularOnly) flags |= O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW);
  const UniqueFd fd(::open(path.c_str(), flags));
  WholeFile file;
  if (!fd.valid() && options.regularOnly && !options.followLinks && errno == ELOOP) {
    file.refused = "a symbolic link";
    return file;
  }
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return Error{path.string() + ": " + std::strerror(errno)};
  if (options.regularOnly && !S_ISREG(st.st_mode)) {
    file.refused = S_ISDIR(st.st_mode) ? "a directory" : "neither a file nor a directory";
    return file;
  }
  // A file put in its place, or reached through a directory swapped for a
  // link on the way, is not the one that was found.
  if (options.regularOnly && options.inode != 0 &&
      (static_cast<std::uint64_t>(st.st_dev) != options.device || static_cast<std::uint64_t>(st.st_ino) != options.inode)) {
    file.refused = "another file";
    return file;
  }
  if (S_ISDIR(st.st_mode)) return Error{path.string() + ": is a directory"};
  // A regular file reads alike with or without O_NONBLOCK; cleared all the
  // same, so that no read can be cut short by it.
  if ((flags & O_NONBLOCK) != 0) ::fcntl(fd.get(), F_SETFL, O_RDONLY);
  file.measured = static_cast<std::uint64_t>(st.st_size);
  file.mtime = st.st_mtim.tv_sec;
  if (file.measured > options.largest) return file;
  // Room for as much as was measured and one byte more, so that a file that
  // has grown since shows; then twice as much each time, up to one byte
  // beyond the largest.
  const std::uint64_t cap = options.largest == std::numeric_limits<std::uint64_t>::max() ? options.largest
                                                                                         : options.largest + 1;
  std::vector<std::uint8_t>& data = file.bytes;
  data.resize(static_cast<std::size_t>(
      std::min<std::uint64_t>(S_ISREG(st.st_mode) ? file.measured + 1 : 65536, cap)));
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) {
      if (done > options.largest) break;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::uint64_t{done} * 2)));
    }
    const ssize_t n = ::read(fd.get(), data.data() + done, std::min(kPiece, data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{path.string() + ": " + std::strerror(errno)};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (options.progress) options.progress(done, file.measured);
  }
  data.resize(done);
  return file;
}

Result<WholeFile> ReadRegularFile(const std::filesystem::path& path) {
  ReadOptions options;
  options.regularOnly = true;
  auto file = ReadWholeFile(path, options);
  if (file && !file->refused.empty()) {
    // Said as it always was for a directory.
    return Error{path.string() + ": " + (file->refused == "a directory" ? "is a directory" : file->refused)};
  }
  return file;
}

Status WriteFileAtomically(const std::filesystem::path& out, const std::vector<std::vector<std::uint8_t>>& pieces,
                           bool executable) {
  AtomicFile file;
  if (Status s = file.Open(out); !s) return s;
  for (const auto& piece : pieces) {
    if (Status s = file.Write(piece); !s) return s;
  }
  return file.Commit(executable);
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

std::filesystem::path OwnDirectory() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace sfxbuild

namespace sfxbuild {

namespace {

// The temporary file in the making, for the signal handler.  One at a time.
char g_pendingTemp[4096];
volatile sig_atomic_t g_pending = 0;

// Ended by these, the process removes the temporary file first.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnSignal(int sig) {
  if (g_pending) ::unlink(g_pendingTemp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallCleanup(const std::string& temp) {
  static bool installed = false;
  if (temp.size() >= sizeof g_pendingTemp) return;
  std::memcpy(g_pendingTemp, temp.c_str(), temp.size() + 1);
  g_pending = 1;
  if (installed) return;
  installed = true;
  for (int sig : kCleanupSignals) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  // A closed pipe on standard output and a file size limit would end the
  // process in the middle of a write; ignored, they fail the write instead
  // (EPIPE, EFBIG), and the failure takes the path that removes the
  // temporary file and keeps an existing OUT.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// ".NAME.XXXXXX" beside `out`, NAME cut short where the whole would be too
// long a file name for the directory.
std::string TemporaryNameFor(const std::filesystem::path& out) {
  const std::filesystem::path dir = out.has_parent_path() ? out.parent_path() : ".";
  long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = 255;
  const std::size_t room = static_cast<std::size_t>(std::max(nameMax - 8, 1L));
  std::string name = out.filename().string();
  if (name.size() > room) name.resize(room);
  return (dir / ("." + name + ".XXXXXX")).string();
}

}  // namespace

bool IsStandardOutput(const std::filesystem::path& out) { return out == "-"; }

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  fd_.Reset();
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
    g_pending = 0;
  }
}

Status AtomicFile::Open(const std::filesystem::path& out) {
  Discard();
  out_ = out;
  size_ = 0;
  if (IsStandardOutput(out)) {
    // Written whole before the first byte goes out, so that a failed build
    // writes nothing; the copy has no name to leave behind.
    const char* dir = std::getenv("TMPDIR");
    std::string temp = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/sfxbuild-XXXXXX";
    fd_.Reset(mkstemp(temp.data()));
    if (!fd_.valid()) {
      return Error{"standard output: cannot create a temporary file: " + std::string(std::strerror(errno))};
    }
    ::unlink(temp.c_str());
    ::signal(SIGPIPE, SIG_IGN);
    return {};
  }
  std::string temp = TemporaryNameFor(out);
  fd_.Reset(mkstemp(temp.data()));
  if (!fd_.valid()) return Error{out.string() + ": cannot create a temporary file: " + std::strerror(errno)};
  temp_ = temp;
  InstallCleanup(temp_);
  return {};
}

Status AtomicFile::Write(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{out_.string() + ": " + (n < 0 ? std::strerror(errno) : "write error")};
    done += static_cast<std::size_t>(n);
  }
  size_ += size;
  return {};
}

Status AtomicFile::CopyToStandardOutput() {
  std::vector<std::uint8_t> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("standard output: ") + std::strerror(errno)};
    if (n == 0) break;
    at += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error{std::string("standard output: ") + std::strerror(errno)};
      done += w;
    }
  }
  fd_.Reset();
  return {};
}

Status AtomicFile::Commit(bool executable) {
  if (IsStandardOutput(out_)) return CopyToStandardOutput();
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd_.get(), (executable ? 0777 : 0666) & ~mask) == 0 && fsync(fd_.get()) == 0;
  ok = fd_.Close() && ok;
  ok = ok && std::rename(temp_.c_str(), out_.c_str()) == 0;
  if (!ok) {
    Error error{out_.string() + ": " + std::strerror(errno)};
    Discard();
    return error;
  }
  temp_.clear();
  g_pending = 0;
  return {};
}

}  // namespace sfxbuild
