// The command line: its switches (archive/run_state.h) and the destination.
#ifndef SFX_STARTUP_COMMAND_LINE_H
#define SFX_STARTUP_COMMAND_LINE_H

#include <cstdint>

#include "archive/run_state.h"
#include "dos/farptr.h"

// Empty, or the last destination word typed, ending in a backslash or colon.
constexpr unsigned kDestinationSize = 80;
extern char DestinationDir[kDestinationSize];

// Parses the command tail (ended by 0Dh) into the switches, which it sets
// and never clears, and DestinationDir.  False when the last destination
// word does not fit DestinationDir; it then holds as much of the word as fits.
bool ParseCommandTail(dos::FarPtr tail);

#endif
