// Method-10 state in the work area, and the dictionary rules that the decoder
// and the encoder share.
//
// The encoder runs these same rules code by code, so that every code it writes
// is one that the decoder can read at that moment: whatever the decoder does
// to its dictionary, history, layout and width, the encoder has done too.
#ifndef SFX_METHOD10_STATE_H
#define SFX_METHOD10_STATE_H

#include <cstdint>

#include "dos/farptr.h"
#include "archive/decoder_contract.h"

namespace method10 {

// Byte offsets of the parts of the work area, one behind the other without
// gaps: a 34-byte header, then the stack and the tables.  Header fields are
// little-endian 16-bit words unless noted.
struct Method10State {
  static constexpr unsigned kCodeWidth = 0;                  // 8-bit: W, 1 to 13
  static constexpr unsigned kGrowLimit = kCodeWidth + 1;     // entry number at which W grows
  static constexpr unsigned kMode = kGrowLimit + 2;          // 8-bit: 1 flagged, 0 plain
  static constexpr unsigned kHighestCode = kMode + 1;        // highest entry made
  static constexpr unsigned kFirstByte = kHighestCode + 2;   // first byte of the current string
  static constexpr unsigned kPrevCode = kFirstByte + 2;      // signed code value, 0 for none
  static constexpr unsigned kCurCode = kPrevCode + 2;        // field bits so far, then the code value
  static constexpr unsigned kSearchPos = kCurCode + 2;       // where the last reuse search stopped
  static constexpr unsigned kStackDepth = kSearchPos + 2;    // bytes on decodeStack
  static constexpr unsigned kHistoryCount = kStackDepth + 2; // slots of historyRing holding 1
  static constexpr unsigned kHistoryPos = kHistoryCount + 2; // slot written next
  static constexpr unsigned kRunPending = kHistoryPos + 2;   // an escape awaits its count
  static constexpr unsigned kRunLeft = kRunPending + 2;      // copies of a run still owed
  static constexpr unsigned kLastByte = kRunLeft + 2;        // last ordinary byte written
  static constexpr unsigned kBitPos = kLastByte + 2;         // bits used of the current byte, or
                                                             // bits still missing of a field
  static constexpr unsigned kFlagBit = kBitPos + 2;          // flag of the code being read
  static constexpr unsigned kBitsNeeded = kFlagBit + 2;      // field width, or bits gathered
  static constexpr unsigned kResumeState = kBitsNeeded + 2;  // where the next call carries on
  static constexpr unsigned kHeaderSize = kResumeState + 2;

  static constexpr unsigned kTableEntries = 7936;  // index 0 belongs to no entry
  static constexpr unsigned kHistorySlots = 500;

  static constexpr unsigned kDecodeStack = kHeaderSize;
  static constexpr unsigned kPrefixTable = kDecodeStack + kTableEntries;     // signed 16-bit
  static constexpr unsigned kSuffixTable = kPrefixTable + 2 * kTableEntries;
  static constexpr unsigned kCounterTable = kSuffixTable + kTableEntries;
  static constexpr unsigned kHistoryRing = kCounterTable + kTableEntries;
  static constexpr unsigned kSize = kHistoryRing + kHistorySlots;
};

static_assert(Method10State::kResumeState == 32, "32 header bytes lie ahead of resumeState");
static_assert(Method10State::kHeaderSize == 34);
static_assert(Method10State::kDecodeStack == 34);
static_assert(Method10State::kPrefixTable == 7970);
static_assert(Method10State::kSuffixTable == 23842);
static_assert(Method10State::kCounterTable == 31778);
static_assert(Method10State::kHistoryRing == 39714);
static_assert(Method10State::kSize == DecoderWorkSize(), "the work area both decoders share");

// Code values: -256..-1 one byte (byte b is ~b), 0 the end, 1..7935 an entry.
inline constexpr unsigned kMaxEntry = 7935;
inline constexpr unsigned kMaxWidth = 13;
inline constexpr unsigned kPlainThreshold = 375;  // dictionary codes among the last 500
inline constexpr std::uint8_t kEscape = 0x90;
inline constexpr std::uint8_t kWalkCounter = 4;
inline constexpr std::uint8_t kNewCounter = 2;
inline constexpr unsigned kMaxString = kMaxEntry + 1;  // 7,935 suffixes and a first byte

// The part of the decoding state that decides layout, width and where the
// next entry goes.  The decoder keeps it in locals during a call.
struct CodeState {
  unsigned width;
  unsigned growLimit;
  unsigned mode;  // 1 flagged, 0 plain
  unsigned highestCode;
  unsigned searchPos;
  unsigned historyCount;
  unsigned historyPos;
};

inline constexpr CodeState kStartState = {1, 2, 1, 0, 1, 0, 0};

inline unsigned GrowLimitFor(unsigned width, unsigned mode) {
  return (1u << width) - (mode ? 0u : 256u);
}

// Finds the entry that a new string replaces once the dictionary is full.
// From the entry after searchPos on, every counter visited drops by one; the
// first visited with the smallest counter wins; the search stops at a
// counter that reaches 0, or after a full circle back at searchPos, and
// searchPos becomes the entry where it stopped.
//
// Between searches no counter is 0: all 7,935 entries are made (counter 2)
// before the first search, counters are otherwise only set to 2 or 4, and
// the one entry that a search lowers to 0 is the one it reuses, which goes
// back to 2.  So a search that stops early stops at the first counter of 1,
// which is also the smallest, and its entry is the one reused: the scan need
// not keep track of a best counter, which in a hot loop costs a
// mispredicted branch per search.  Only a search that goes full circle
// looks for the smallest counter, in a second pass (all counters dropped by
// one alike, so the first smallest is the same entry as before).
inline unsigned ReuseSearch(dos::WorkBlock counters, unsigned& searchPos) {
  const unsigned stop = searchPos;
  unsigned pos = stop;
  do {
    pos = pos == kMaxEntry ? 1 : pos + 1;
    const unsigned c = counters.Get(pos);
    counters.Put(pos, static_cast<std::uint8_t>(c - 1));
    if (c == 1) {
      searchPos = pos;
      return pos;
    }
  } while (pos != stop);
  std::uint16_t best = 256;
  unsigned candidate = 0;
  do {
    pos = pos == kMaxEntry ? 1 : pos + 1;
    const unsigned c = counters.Get(pos);
    if (c < best) {
      best = c;
      candidate = pos;
    }
  } while (pos != stop);
  return candidate;
}

// The update after a code that had a previous code: history, layout, width,
// and the number of the entry to be made (a new one or a reused one; the
// caller tells them apart by highestCode before the call).  The caller then
// fills the entry with MakeEntry.
// State is CodeState, or any with fields of the same names.
template <class State>
inline unsigned NextEntry(State& s, dos::WorkBlock workArea, bool dictionaryCode) {
  const dos::WorkBlock ring = workArea + Method10State::kHistoryRing;
  if (ring.Get(s.historyPos) != 0) --s.historyCount;
  ring.Put(s.historyPos, dictionaryCode ? 1 : 0);
  s.historyCount += dictionaryCode ? 1 : 0;
  s.historyPos = s.historyPos == Method10State::kHistorySlots - 1 ? 0 : s.historyPos + 1;

  const unsigned mode = s.historyCount < kPlainThreshold ? 1 : 0;
  if (mode != s.mode) {
    s.mode = mode;
    s.growLimit = GrowLimitFor(s.width, mode);
  }

  if (s.highestCode < kMaxEntry) {
    const unsigned entry = ++s.highestCode;
    // W never passes 13: 7,935 stays below both limits that W = 13 gives.
    if (entry >= s.growLimit) {
      ++s.width;
      s.growLimit = GrowLimitFor(s.width, s.mode);
    }
    return entry;
  }
  unsigned searchPos = s.searchPos;
  const unsigned entry = ReuseSearch(workArea + Method10State::kCounterTable, searchPos);
  s.searchPos = static_cast<decltype(s.searchPos)>(searchPos);
  return entry;
}

inline void MakeEntry(dos::WorkBlock workArea, unsigned entry, int prefix, unsigned suffix) {
  (workArea + Method10State::kPrefixTable).Put16(2 * entry, static_cast<std::uint16_t>(prefix));
  (workArea + Method10State::kSuffixTable).Put(entry, static_cast<std::uint8_t>(suffix));
  (workArea + Method10State::kCounterTable).Put(entry, kNewCounter);
}

}  // namespace method10

#endif
