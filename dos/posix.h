// Host-side controls of the POSIX implementation of the DOS layer.
#ifndef SFX_DOS_POSIX_H
#define SFX_DOS_POSIX_H

// The host stub is built without the C++ library, and so without <string>;
// what takes a string here is for the other host programs.
#if __has_include(<string>)
#include <string>
#define SFX_HOST_STRINGS 1
#endif

namespace dos::host {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the program opens later takes a standard stream's number (and gets
// console text written into it).  Every program of the project calls it
// before it opens anything.
void KeepStandardStreamsOpen();

// The command line is read as DOS reads it, so that a DOS user's batch files
// work: a word that begins with '/' is a switch, and a Unix path such as
// /tmp/dest is ignored.  This says so on standard error, with the way out,
// for each such word that holds a second '/' or names a directory; what the
// run does stays as it is.
void WarnOfIgnoredPaths(int argc, char** argv);

// Makes the command tail of the arguments (joined by single blanks, ended by
// 0Dh) and the environment block with the running program's path behind it.
void Start(int argc, char** argv);
// Points the program path that DOS records behind the environment at another
// file (the builder's extract command runs the stub on an archive this way).
void SetProgramPath(const char* path);
#ifdef SFX_HOST_STRINGS
// While `into` is set, console output goes there as the stub's raw bytes
// instead of to standard output (the builder's list and test read the
// stub's messages this way); nullptr puts it back.
void CaptureConsole(std::string* into);
#endif

}  // namespace dos::host

#endif
