// The host's shortcuts of the method-11 step, made only where dos::kRealMode
// is false: there the time counts, in real mode the bytes.  The step reaches
// them only from code that the real-mode build never instantiates, so it
// needs none of the host's wide accessors and links no fast_loop.cpp.
#ifndef SFX_METHOD11_FAST_LOOP_H
#define SFX_METHOD11_FAST_LOOP_H

#include <cstdint>

#include "dos/farptr.h"
#include "method11/state.h"

namespace method11 {

// The code table: where the next kFastBits bits lead from the root, one
// 32-bit entry per value of them, in the part of the work area behind
// Method11State, which the state leaves alone.  It is built once, when the
// node table is complete, and holds until the step that ends the stream.  An
// entry either settles the code (a leaf: its symbol and its length) or
// gives the node reached after all kFastBits bits of a longer code.
//   bits 0-5    bits of the code (kFastBits for a node), where a shift
//               by the whole entry takes them
//   bits 6-7    kEntryLeaf, kEntryLiteral
//   bits 8-15   a literal's byte, a match's length (0 for the end symbol)
//   bits 16-25  the symbol or the node
// Eleven bits keep the table at 8 KB, which stays in the first-level cache
// beside the window and the output, and, built by doubling, quickly for
// small members; ten and twelve bits measured no faster.  Nor did entries
// for two literals at once (both bytes and the summed length, where both
// codes fit): with them in every table the loop's own time stayed the same,
// as a literal's lookup is not what it waits for, while the pass over the
// table that pairs them costs about a third of the loop's time on a tree of
// small files, and even made only from 16 KB into a stream it left the loop
// slower than without.
inline constexpr unsigned kFastBits = 11;
inline constexpr unsigned kFastSize = 1u << kFastBits;
inline constexpr unsigned kFastTable = 9472;  // the first 64-byte line behind the state
inline constexpr std::uint32_t kEntryLeaf = 1u << 6;
inline constexpr std::uint32_t kEntryLiteral = 1u << 7;
static_assert(kFastTable >= kStateSize && kFastTable + 4 * kFastSize <= DecoderWorkSize());

constexpr unsigned EntryBits(std::uint32_t e) { return e & 63; }
constexpr unsigned EntryValue(std::uint32_t e) { return e >> 16; }
constexpr unsigned EntryByte(std::uint32_t e) { return (e >> 8) & 0xFF; }

// Templates over the block types, so that the real-mode build, which has no
// 32- and 64-bit accessors, compiles the step's discarded host branches.
template <class In>
std::uint64_t Load64(const In& input, unsigned at) {
  return input.Get64(at);
}

template <class Work>
std::uint32_t FastEntry(const Work& work, unsigned index) {
  return work.Get32(kFastTable + 4 * index);
}

// Builds the code table from the converted node table of nodeCount entries.
void FillFastTable(dos::WorkBlock work, unsigned nodeCount);

// Where the fast loop handed over to the careful path: before a symbol,
// after a code (the end symbol, or a match with too little space behind it),
// or with a match decoded whose copy the careful path makes.
enum class FastExit { kBeforeSymbol, kAfterCode, kMatch };

// What the fast loop takes over from the careful path and gives back.
struct FastState {
  std::uint16_t inPos, outPos;
  std::uint32_t bitBuffer;
  unsigned bitCount;
  unsigned heldValue, heldCount;  // what a match leaves in them
  unsigned symbol, length, distance;
};

// Symbols between symbols (resume point kSymbol), from st's positions and
// bits; see its head in fast_loop.cpp for when it may be entered and where
// it hands over.
FastExit FastLoop(dos::InputBlock input, unsigned inAvail, dos::OutputBlock output,
                  unsigned outAvail, dos::WorkBlock work, std::uint32_t totalBefore,
                  FastState* st);

}  // namespace method11

#endif
