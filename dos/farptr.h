// Far pointers into the three DOS memory blocks (work area, input and output
// buffers), into the environment block, or into the program's own data.
//
// Code that reaches block memory does so only through the types here, one
// byte (or one little-endian word) at a time, so that the real-mode build can
// give them a segment:offset meaning without touching the callers.  On a host
// they are plain pointers and the accessors compile to ordinary loads and
// stores.
//
// Two kinds of pointer:
// - FarPtr names any far byte.  In real mode each access loads the segment
//   afresh, which suits the few places that touch far memory now and then
//   (DOS calls, comment text, the environment).
// - Block<R> is for loops over a block: it loads its segment register once
//   when made, and every access after that is a single prefixed move.  The
//   decoders and the CRC make one per block at the start of a call.  Between
//   making a Block and its last use, a function makes no DOS call and no
//   FarPtr access (both may reuse the registers), and it ends its accesses
//   with EndBlockAccess(), which puts back what the compiler's own code
//   expects of ES.
//
// A loop that walks a block may count its position as the segment register
// does: from b.offset() on in b.FromSegment(), which reaches the same bytes
// (b.Get(i) is b.FromSegment().Get(b.offset() + i)).  In real mode each
// access then needs the position alone, with no block offset to add from
// memory; on a host the two are the same block and offset() is 0.
#ifndef SFX_DOS_FARPTR_H
#define SFX_DOS_FARPTR_H

#include <cstddef>
#include <cstdint>

namespace dos {

// The three segment registers that blocks are reached through.
enum class SegReg { kFs, kGs, kEs };

}  // namespace dos

#ifdef SFX_REAL_MODE
#include "dos/realmode/farptr_real.h"
#else
#include "dos/farptr_host.h"
#endif

namespace dos {

// The blocks as the decoders see them during a call.
using InputBlock = Block<SegReg::kFs>;
using OutputBlock = Block<SegReg::kGs>;
using WorkBlock = Block<SegReg::kEs>;

}  // namespace dos

#endif
