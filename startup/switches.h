// The command line's switches and destination, set once at start-up.
#ifndef SFX_STARTUP_SWITCHES_H
#define SFX_STARTUP_SWITCHES_H

#include <cstdint>

#include "archive/process_state.h"
#include "dos/farptr.h"

// Start-up sets the switch flags of archive/process_state.h.

// Empty, or the last destination word typed, ending in a backslash or colon.
constexpr unsigned kDestinationSize = 80;
extern char DestinationDir[kDestinationSize];

// Parses the command tail (ended by 0Dh) into the switches and DestinationDir.
// False when the last destination word does not fit DestinationDir; it then
// holds as much of the word as fits.
bool ParseCommandTail(dos::FarPtr tail);

// The program's own file name: the path DOS records behind the environment
// strings, or SelfName before DOS 3.0.
dos::FarPtr FindOwnFileName();

// The program entry: parse, shrink memory, run, exit with ExitCode.
[[noreturn]] void StubMain();

#endif
