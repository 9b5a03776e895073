// DOS paths and DOS error codes on a POSIX host: `\` is the directory
// separator, a drive prefix names no host directory, and the errno values
// that any kind of call may meet map to the DOS codes the stub tells apart.
#include <errno.h>

#include "dos/posix/layer.h"

namespace dos::posix {

Path HostPath(FarPtr path) {
  Path s;
  for (unsigned i = 0;; ++i) {
    const char c = static_cast<char>(path.Get(i));
    if (c == '\0') break;
    s.push_back(c == '\\' ? '/' : c);
  }
  return s;
}

bool HasDrive(const Path& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::uint16_t CommonError(int err) {
  switch (err) {
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kErrorAccessDenied;
    default:
      return kErrorGeneral;
  }
}

}  // namespace dos::posix
