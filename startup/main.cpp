// The host entry: hands the process's arguments to the DOS layer, which makes
// a command tail and an environment block of them, and starts the stub.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dos/posix.h"
#include "startup/entry.h"

namespace {

// The command line is read as DOS reads it, so that a DOS user's batch
// files work: a word that begins with '/' is a switch, and a Unix path such
// as /tmp/dest is ignored.  Standard error says so, and the way out; what
// the run does stays as it is.
void WarnOfIgnoredPaths(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    struct stat st;
    if (word[0] != '/' || (std::strchr(word + 1, '/') == nullptr && (stat(word, &st) != 0 || !S_ISDIR(st.st_mode)))) {
      continue;
    }
    const char* parts[] = {"ignored: ", word,
                           " is not a switch; on this host a destination is a relative path, or use sfxbuild "
                           "extract -d\n"};
    for (const char* part : parts) {
      if (write(STDERR_FILENO, part, std::strlen(part)) < 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  dos::host::KeepStandardStreamsOpen();
  WarnOfIgnoredPaths(argc, argv);
  dos::host::Start(argc, argv);
  StubMain();
}
