// Method-11 state: the record at the start of the work area that holds the
// whole decoding state from one step to the next.  The struct below is its
// one field table: the offsets come from it, and the step loads and stores
// its scalar fields through it, on the host and in the real-mode build alike.
#ifndef SFX_METHOD11_STATE_H
#define SFX_METHOD11_STATE_H

#include <cstddef>
#include <cstdint>

#include "archive/decoder_contract.h"
#include "dos/farptr.h"
#include "method11/format.h"

namespace method11 {

// Where the next step goes on (resumePoint).
enum ResumePoint : unsigned {
  kHeadLow = 0,     // at the stream's start: low byte of NodeCount next
  kHeadHigh = 1,    // heldCount = low byte; high byte of NodeCount next
  kHeadWidth = 2,   // heldCount = entries to read; EntryWidth next
  kTable = 3,       // in the node table; bitBuffer = 0-2 saved bytes
  kCode = 4,        // in a symbol's code; heldValue = node reached
  kSymbol = 5,      // between symbols: next code from the root
  kMatchSpace = 6,  // after a match symbol, waiting for output space
  kMatchBits = 7,   // after a match symbol, waiting for the distance byte
  kMatchExtra = 8,  // after the distance code, waiting for extra bits
};

// The fields behind the node table, which a step keeps in locals for the
// length of the call.  They are loaded and stored a 16-bit word at a time,
// by one loop each, where a load and a store of each field would cost a
// move apiece.
struct StateScalars {
  std::uint16_t nodeCount;
  std::uint16_t outputTotal;  // 60 plus the bytes produced, capped at 65,535
  std::uint16_t bitBuffer;
  std::uint16_t heldValue;  // what it holds depends on resumePoint
  std::uint8_t resumePoint;
  std::uint8_t bitCount;
  std::uint16_t heldCount;  // what it holds depends on resumePoint
};

// The record as it lies in the work area, field by field without gaps.  It
// is never made as an object: it gives the offsets.  The rest of the work
// area is left alone.
struct Method11State {
  std::uint8_t historyWindow[kWindowSize];  // oldest first
  std::uint16_t nodeTable[kMaxNodeCount];
  StateScalars scalars;
};

inline constexpr unsigned kStateHistoryWindow = offsetof(Method11State, historyWindow);
inline constexpr unsigned kStateNodeTable = offsetof(Method11State, nodeTable);
inline constexpr unsigned kStateScalars = offsetof(Method11State, scalars);
inline constexpr unsigned kStateNodeCount = kStateScalars + offsetof(StateScalars, nodeCount);
inline constexpr unsigned kStateOutputTotal = kStateScalars + offsetof(StateScalars, outputTotal);
inline constexpr unsigned kStateBitBuffer = kStateScalars + offsetof(StateScalars, bitBuffer);
inline constexpr unsigned kStateHeldValue = kStateScalars + offsetof(StateScalars, heldValue);
inline constexpr unsigned kStateResumePoint = kStateScalars + offsetof(StateScalars, resumePoint);
inline constexpr unsigned kStateBitCount = kStateScalars + offsetof(StateScalars, bitCount);
inline constexpr unsigned kStateHeldCount = kStateScalars + offsetof(StateScalars, heldCount);
inline constexpr unsigned kStateSize = sizeof(Method11State);

// The layout is the stream's contract with every saved work area: pinned
// here so that no change to the struct moves a field unnoticed.
static_assert(kStateHistoryWindow == 0);
static_assert(kStateNodeTable == 8192);
static_assert(kStateNodeCount == 9450);
static_assert(kStateOutputTotal == 9452);
static_assert(kStateBitBuffer == 9454);
static_assert(kStateHeldValue == 9456);
static_assert(kStateResumePoint == 9458);
static_assert(kStateBitCount == 9459);
static_assert(kStateHeldCount == 9460);
static_assert(kStateSize == 9462);
static_assert(sizeof(StateScalars) % 2 == 0, "the scalars go as whole words");
static_assert(kStateSize <= DecoderWorkSize(), "Method11State must fit in the work area");

// A node table entry once the table is complete: a leaf has this bit and
// its symbol below it, a link the number of the node it leads to.
inline constexpr unsigned kLeafFlag = 0x8000;

union StateWords {
  StateScalars f;
  std::uint16_t words[sizeof(StateScalars) / 2];
};

// Inlined before the optimiser's first look, so that the step compiles as if
// the loops were written in it (left to the inliner, the real-mode step's
// code came out scheduled otherwise).
[[gnu::always_inline]] inline void LoadScalars(dos::WorkBlock work, StateWords& state) {
  for (unsigned i = 0; i < sizeof(StateScalars) / 2; ++i) {
    state.words[i] = work.Get16(kStateScalars + 2 * i);
  }
}

[[gnu::always_inline]] inline void StoreScalars(dos::WorkBlock work, const StateWords& state) {
  for (unsigned i = 0; i < sizeof(StateScalars) / 2; ++i) {
    work.Put16(kStateScalars + 2 * i, state.words[i]);
  }
}

}  // namespace method11

#endif
