// The process-wide state of one run of the stub: what the entry and the run
// set up and the archive readers and the extraction below them work with.
// Everything here lives for the whole process and is read from offset 0 or
// as a plain value; it is declared in archive/, the lowest folder that reads
// any of it, so that nothing below startup/ has to reach up for it.
#ifndef SFX_ARCHIVE_RUN_STATE_H
#define SFX_ARCHIVE_RUN_STATE_H

#include <cstdint>

#include "dos/dos.h"
#include "dos/farptr.h"

// The run's configuration, from the command line: the switches, 0 or 1.
extern std::uint8_t AlwaysOverwrite;   // /W: replace existing files unasked
extern std::uint8_t UseStoredPaths;    // /P: put members under their stored paths
extern std::uint8_t NoContinuePrompt;  // /N: no "Continue?" after the comment

// The three blocks, taken at run start and kept for the life of the process;
// each is used from offset 0.  The work area is DecoderWorkSize() bytes and
// belongs to the running decoder; the input buffer takes member data, and
// comment text between members; the output buffer takes decoded bytes.
extern dos::Segment WorkAreaSegment;
extern dos::Segment InputBufferSegment;
extern std::uint16_t InputBufferSize;
extern dos::Segment OutputBufferSegment;
extern std::uint16_t OutputBufferSize;

inline dos::FarPtr WorkArea() { return dos::FarPtr(WorkAreaSegment, 0); }
inline dos::FarPtr InputBuffer() { return dos::FarPtr(InputBufferSegment, 0); }
inline dos::FarPtr OutputBuffer() { return dos::FarPtr(OutputBufferSegment, 0); }

// Two read-only handles on the program's own file: the members are walked
// and their data read with ArchiveHandle; TrailerHandle stands in the
// trailer behind the end mark, a record ahead of the member walk.
extern dos::Handle ArchiveHandle;
extern dos::Handle TrailerHandle;
// The file being written, from its create to its close.
extern dos::Handle OutputHandle;

// The current member's stored path, at most 79 bytes and a NUL; empty when
// the member has none.
constexpr unsigned kStoredPathSize = 80;
extern char StoredPath[kStoredPathSize];

#endif
