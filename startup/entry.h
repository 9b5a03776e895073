// The program's entry and the one run it starts: the command tail makes the
// run's configuration, the run does its work, and only the entry ends the
// process.
#ifndef SFX_STARTUP_ENTRY_H
#define SFX_STARTUP_ENTRY_H

#include "dos/farptr.h"
#include "startup/run.h"

// One run as a command tail configures it: the switches cleared and then set
// from the tail with DestinationDir, the program's memory shrunk to its own
// block, ExitCode set to 0, and the run.  A destination word too long for
// DestinationDir is reported ("Could not open " and the shortened word) and
// runs nothing.  The host's builder runs its commands through this too.
RunEnd RunCommandTail(dos::FarPtr tail);

// The process exit code after a run that ended so: 0 after a No to
// "Continue?", else ExitCode.
std::uint8_t ExitCodeAfter(RunEnd end);

// The program's own file name: the path DOS records behind the environment
// strings, or SelfName before DOS 3.0.
dos::FarPtr FindOwnFileName();

// The program entry: the run of the command tail, then the process ends.
[[noreturn]] void StubMain();

#endif
