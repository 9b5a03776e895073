#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sfxbuild {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) {
    *error = path.string() + ": read error";
    return std::nullopt;
  }
  return data;
}

bool WriteFileAtomically(const std::filesystem::path& out,
                         const std::vector<std::vector<std::uint8_t>>& pieces, bool executable,
                         std::string* error) {
  const std::filesystem::path dir = out.has_parent_path() ? out.parent_path() : ".";
  std::string temp = (dir / ("." + out.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = out.string() + ": cannot create a temporary file: " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (const auto& piece : pieces) {
    std::size_t done = 0;
    while (ok && done < piece.size()) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = out.string() + ": " + std::strerror(errno);
        ok = false;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
  }
  const mode_t mask = umask(0);
  umask(mask);
  if (ok && fchmod(fd, (executable ? 0777 : 0666) & ~mask) != 0) {
    *error = out.string() + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && fsync(fd) != 0) {
    *error = out.string() + ": " + std::strerror(errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *error = out.string() + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), out.c_str()) != 0) {
    *error = out.string() + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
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
