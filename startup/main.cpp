// The host entry: hands the process's arguments to the DOS layer, which makes
// a command tail and an environment block of them, and starts the stub.
#include "dos/posix.h"
#include "startup/entry.h"

int main(int argc, char** argv) {
  dos::host::KeepStandardStreamsOpen();
  dos::host::WarnOfIgnoredPaths(argc, argv);
  dos::host::Start(argc, argv);
  StubMain();
}
