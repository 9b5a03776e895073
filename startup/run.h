// The extraction run: memory, the own file, the pre-scan and the member loop.
#ifndef SFX_STARTUP_RUN_H
#define SFX_STARTUP_RUN_H

#include <cstdint>

#include "archive/run_state.h"
#include "dos/dos.h"

// How a run ended.  What happened to the members is in ExitCode.
enum RunEnd : std::uint8_t {
  kRunDone,                // the member loop ran to its end
  kRunDeclined,            // the answer to "Continue?" was No
  kRunDestinationTooLong,  // the destination word did not fit: nothing ran
};

struct BufferBlock {
  std::uint16_t size;  // bytes; 0 when memory did not suffice (already reported)
  dos::Segment segment;
};

// Sizes a buffer from the largest free block divided by divisor.
BufferBlock AllocateBuffer(std::uint16_t divisor);

// Takes the three blocks and the two handles of archive/run_state.h, walks
// the archive to its trailer and hands every member to hooks::TakeMember
// with the destination.
RunEnd RunExtraction(char* destination);

#endif
