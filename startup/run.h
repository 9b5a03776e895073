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

#endif
