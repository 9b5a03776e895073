// The state that start-up sets once for the whole process and the rooms below
// it read: the three memory blocks the run takes, and the command line's
// switch flags.  Declared in archive/, the lowest room that reads them, so
// that neither archive/ nor extract/ has to reach up into startup/ for them.
//
// Used by: startup/ (which sets everything here), archive/ (the trailer shows
// comment text through the InputBuffer and heeds /N), extract/ (the pump's
// blocks, /W and /P).
#ifndef SFX_ARCHIVE_PROCESS_STATE_H
#define SFX_ARCHIVE_PROCESS_STATE_H

#include <cstdint>

#include "dos/farptr.h"

// The three blocks, taken at run start and kept for the life of the process;
// each is used from offset 0.  The work area is DecoderWorkSize() bytes.
extern dos::Segment WorkAreaSegment;
extern dos::Segment InputBufferSegment;
extern std::uint16_t InputBufferSize;
extern dos::Segment OutputBufferSegment;
extern std::uint16_t OutputBufferSize;

inline dos::FarPtr WorkArea() { return dos::FarPtr(WorkAreaSegment, 0); }
inline dos::FarPtr InputBuffer() { return dos::FarPtr(InputBufferSegment, 0); }
inline dos::FarPtr OutputBuffer() { return dos::FarPtr(OutputBufferSegment, 0); }

// The switches, 0 or 1.
extern std::uint8_t AlwaysOverwrite;   // /W: replace existing files unasked
extern std::uint8_t UseStoredPaths;    // /P: put members under their stored paths
extern std::uint8_t NoContinuePrompt;  // /N: no "Continue?" after the comment

#endif
