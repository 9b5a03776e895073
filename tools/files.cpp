#include "tools/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sfxbuild {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::string* error) {
  // Plain descriptors rather than a stream: a stream opens a directory and
  // then throws on the first read, where a clear message is wanted.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path.string() + ": is a directory";
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(done);
  return data;
}

bool WriteFileAtomically(const std::filesystem::path& out,
                         const std::vector<std::vector<std::uint8_t>>& pieces, bool executable,
                         std::string* error) {
  AtomicFile file;
  if (!file.Open(out, error)) return false;
  for (const auto& piece : pieces) {
    if (!file.Write(piece, error)) return false;
  }
  return file.Commit(executable, error);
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

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
    g_pending = 0;
  }
}

bool AtomicFile::Open(const std::filesystem::path& out, std::string* error) {
  Discard();
  out_ = out;
  size_ = 0;
  std::string temp = TemporaryNameFor(out);
  fd_ = mkstemp(temp.data());
  if (fd_ < 0) {
    *error = out.string() + ": cannot create a temporary file: " + std::strerror(errno);
    return false;
  }
  temp_ = temp;
  InstallCleanup(temp_);
  return true;
}

bool AtomicFile::Write(const std::uint8_t* data, std::size_t size, std::string* error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = out_.string() + ": " + (n < 0 ? std::strerror(errno) : "write error");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += size;
  return true;
}

bool AtomicFile::Commit(bool executable, std::string* error) {
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd_, (executable ? 0777 : 0666) & ~mask) == 0 && fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  ok = ok && std::rename(temp_.c_str(), out_.c_str()) == 0;
  if (!ok) {
    *error = out_.string() + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  temp_.clear();
  g_pending = 0;
  return true;
}

}  // namespace sfxbuild
