// The extraction run: memory, the own file, the pre-scan and the member loop.
#ifndef SFX_STARTUP_RUN_H
#define SFX_STARTUP_RUN_H

#include <cstdint>

#include "archive/process_state.h"
#include "dos/dos.h"

// The run sets the three blocks of archive/process_state.h.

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
