// The method-10 dictionary rules that the decoder and the encoder share.
//
// The encoder runs these same rules code by code, so that every code it writes
// is one that the decoder can read at that moment: whatever the decoder does
// to its dictionary, history, layout and width, the encoder has done too.
#ifndef SFX_METHOD10_DICTIONARY_H
#define SFX_METHOD10_DICTIONARY_H

#include <cstdint>

#include "dos/farptr.h"
#include "method10/format.h"
#include "method10/state.h"

namespace method10 {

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
//
// ReuseSearchFrom carries on a search that has found no counter of 1 before
// entry pos (after 7,935 comes 1, so pos may be 7,936); `done` when the
// entries up to searchPos, where it began, have all been visited already.
inline unsigned ReuseSearchFrom(const dos::WorkBlock counters, unsigned& searchPos, unsigned pos,
                                bool done) {
  const unsigned stop = searchPos;
  while (!done) {
    if (pos > kMaxEntry) pos = 1;
    const unsigned c = counters.Get(pos);
    counters.Put(pos, static_cast<std::uint8_t>(c - 1));
    if (c == 1) {
      searchPos = pos;
      return pos;
    }
    done = pos == stop;
    ++pos;
  }
  std::uint16_t best = 256;
  unsigned candidate = 0;
  pos = stop;
  do {
    pos = pos == kMaxEntry ? 1 : pos + 1;
    const unsigned c = counters.Get(pos);
    if (c < best) {
      best = static_cast<std::uint16_t>(c);
      candidate = pos;
    }
  } while (pos != stop);
  return candidate;
}

inline unsigned ReuseSearch(const dos::WorkBlock counters, unsigned& searchPos) {
  return ReuseSearchFrom(counters, searchPos, searchPos + 1, false);
}

// The history count once a code is in the ring at historyPos (which holds
// only 0s and 1s): the slot's old code leaves, this one comes.
inline unsigned HistoryCountAfter(const dos::WorkBlock workArea, unsigned historyCount,
                                  unsigned historyPos, unsigned dictionaryCode) {
  return historyCount - At(workArea, Method10State::kHistoryRing, historyPos).Get(0) +
         dictionaryCode;
}

// Puts the code in the ring and moves on to the next slot.
inline unsigned PushHistory(const dos::WorkBlock workArea, unsigned historyPos,
                            unsigned dictionaryCode) {
  At(workArea, Method10State::kHistoryRing, historyPos).Put(0, static_cast<std::uint8_t>(dictionaryCode));
  return historyPos == kHistorySlots - 1 ? 0 : historyPos + 1;
}

// The entry's string: its prefix code and its last byte.
inline void FillEntry(const dos::WorkBlock workArea, unsigned entry, int prefix, unsigned suffix) {
  PrefixOf(workArea, entry).Put16(0, static_cast<std::uint16_t>(prefix));
  At(workArea, Method10State::kSuffixTable, entry).Put(0, static_cast<std::uint8_t>(suffix));
}

// The update after a code that had a previous code: history, layout, width,
// and the number of the entry to be made (a new one or a reused one; the
// caller tells them apart by highestCode before the call).  The caller then
// fills the entry with MakeEntry.
inline unsigned NextEntry(Header& s, const dos::WorkBlock workArea, bool dictionaryCode) {
  const unsigned dictionary = dictionaryCode ? 1 : 0;
  s.historyCount =
      static_cast<std::uint16_t>(HistoryCountAfter(workArea, s.historyCount, s.historyPos, dictionary));
  s.historyPos = static_cast<std::uint16_t>(PushHistory(workArea, s.historyPos, dictionary));

  const unsigned mode = LayoutFor(s.historyCount);
  if (mode != s.mode) {
    s.mode = static_cast<std::uint8_t>(mode);
    s.growLimit = static_cast<std::uint16_t>(GrowLimitFor(s.width, mode));
  }

  if (s.highestCode < kMaxEntry) {
    const unsigned entry = ++s.highestCode;
    // W never passes 13: 7,935 stays below both limits that W = 13 gives.
    if (entry >= s.growLimit) {
      ++s.width;
      s.growLimit = static_cast<std::uint16_t>(GrowLimitFor(s.width, s.mode));
    }
    return entry;
  }
  unsigned searchPos = s.searchPos;
  const unsigned entry = ReuseSearch(workArea + Method10State::kCounterTable, searchPos);
  s.searchPos = static_cast<std::uint16_t>(searchPos);
  return entry;
}

inline void MakeEntry(const dos::WorkBlock workArea, unsigned entry, int prefix, unsigned suffix) {
  FillEntry(workArea, entry, prefix, suffix);
  At(workArea, Method10State::kCounterTable, entry).Put(0, kNewCounter);
}

}  // namespace method10

#endif
