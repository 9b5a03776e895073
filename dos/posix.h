// Host-side controls of the POSIX implementation of the DOS layer.
#ifndef SFX_DOS_POSIX_H
#define SFX_DOS_POSIX_H

#include <cstdint>

namespace dos::host {

// Makes the command tail of the arguments (joined by single blanks, ended by
// 0Dh) and the environment block with the running program's path behind it.
void Start(int argc, char** argv);
// Points the program path that DOS records behind the environment at another
// file (the builder's extract command runs the stub on an archive this way).
void SetProgramPath(const char* path);

}  // namespace dos::host

#endif
