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

#endif
