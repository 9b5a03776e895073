// The extraction run: memory, the own file, the pre-scan and the member loop.
#ifndef SFX_STARTUP_RUN_H
#define SFX_STARTUP_RUN_H

#include <cstdint>

#include "dos/dos.h"

// The three blocks, taken at run start and kept for the life of the process.
extern dos::Segment WorkAreaSegment;
extern dos::Segment InputBufferSegment;
extern std::uint16_t InputBufferSize;
extern dos::Segment OutputBufferSegment;
extern std::uint16_t OutputBufferSize;

inline dos::FarPtr WorkArea() { return dos::FarPtr(WorkAreaSegment, 0); }
inline dos::FarPtr InputBuffer() { return dos::FarPtr(InputBufferSegment, 0); }
inline dos::FarPtr OutputBuffer() { return dos::FarPtr(OutputBufferSegment, 0); }

struct BufferBlock {
  std::uint16_t size;  // bytes; 0 when memory did not suffice (already reported)
  dos::Segment segment;
};

// Sizes a buffer from the largest free block divided by divisor.
BufferBlock AllocateBuffer(std::uint16_t divisor);

void RunExtraction(char* destination);

// What the run does with each member once its header and trailer records
// have been taken and the next header's place fixed: the stub extracts it
// (ExtractMember); the builder's list and test look at it instead, so that
// they walk an archive exactly as the stub does.  To end the walk early an
// action raises ExitCode to 2 or more, as a failing member does.
using MemberAction = void (*)(const char* destination);
void RunMembers(char* destination, MemberAction action);

#endif
