// The host's fast loop of the method-10 step (fast_loop.cpp), as the step
// calls it between codes.  Only host builds have it.
#ifndef SFX_METHOD10_FAST_LOOP_H
#define SFX_METHOD10_FAST_LOOP_H

#include "dos/farptr.h"
#include "method10/state.h"

namespace method10 {

enum class FastStop {
  kByteWise,  // between codes, for the resumable step to go on
  kString,    // a code read and its string on decodeStack, to be written byte-wise
  kEnd,       // the end code read
};

// Decodes code after code from input byte `in` and output byte `out`, with
// the header `h` as the step keeps it, and leaves all three as the step
// would have them at the same point.
FastStop FastLoop(dos::InputBlock input, unsigned inEnd, dos::OutputBlock output, unsigned outEnd,
                  dos::WorkBlock work, Header& h, unsigned& in, unsigned& out);

}  // namespace method10

#endif
