// Method-10 state in the work area: one record, the header, whose fields are
// listed once below; the offsets, the record the step keeps during a call,
// its load and store, and the offsets the tests compare all come from that
// list.  Behind the header lie the stack and the tables.
#ifndef SFX_METHOD10_STATE_H
#define SFX_METHOD10_STATE_H

#include <cstdint>

#include "archive/decoder_contract.h"
#include "dos/farptr.h"
#include "method10/format.h"

namespace method10 {

// The header's fields in work-area order, without gaps: the offset's name,
// the field's name and its type (the width).  Words are little-endian.
#define SFX_METHOD10_HEADER_FIELDS(X)                                                           \
  X(kCodeWidth, width, std::uint8_t)         /* W, 1 to 13 */                                   \
  X(kGrowLimit, growLimit, std::uint16_t)    /* entry number at which W grows */                \
  X(kMode, mode, std::uint8_t)               /* 1 flagged, 0 plain */                           \
  X(kHighestCode, highestCode, std::uint16_t) /* highest entry made */                          \
  X(kFirstByte, firstByte, std::uint16_t)    /* first byte of the current string */             \
  X(kPrevCode, prevCode, std::int16_t)       /* code value, 0 for none */                       \
  X(kCurCode, curCode, std::int16_t)         /* field bits so far, then the code value */       \
  X(kSearchPos, searchPos, std::uint16_t)    /* where the last reuse search stopped */          \
  X(kStackDepth, depth, std::uint16_t)       /* bytes on decodeStack */                         \
  X(kHistoryCount, historyCount, std::uint16_t) /* slots of historyRing holding 1 */            \
  X(kHistoryPos, historyPos, std::uint16_t)  /* slot written next */                            \
  X(kRunPending, runPending, std::uint16_t)  /* an escape awaits its count */                   \
  X(kRunLeft, runLeft, std::uint16_t)        /* copies of a run still owed */                   \
  X(kLastByte, lastByte, std::uint16_t)      /* last ordinary byte written */                   \
  X(kBitPos, bitPos, std::uint16_t)          /* bits used of the current byte, or bits still */ \
                                             /* missing of a field */                           \
  X(kFlagBit, flagBit, std::uint16_t)        /* flag of the code being read */                  \
  X(kBitsNeeded, bitsNeeded, std::uint16_t)  /* field width, or bits gathered */                \
  X(kResumeState, state, std::uint16_t)      /* where the next call carries on */

// The header as the decoder keeps it during a call, and as the encoder runs
// the dictionary rules on it.
struct [[gnu::packed]] Header {
#define SFX_METHOD10_FIELD(offset, name, type) type name;
  SFX_METHOD10_HEADER_FIELDS(SFX_METHOD10_FIELD)
#undef SFX_METHOD10_FIELD
};

// Byte offsets of the parts of the work area, one behind the other without
// gaps: the header, then the stack and the tables.
struct Method10State {
#define SFX_METHOD10_FIELD(offset, name, type) \
  static constexpr unsigned offset = __builtin_offsetof(Header, name);
  SFX_METHOD10_HEADER_FIELDS(SFX_METHOD10_FIELD)
#undef SFX_METHOD10_FIELD
  static constexpr unsigned kHeaderSize = sizeof(Header);

  static constexpr unsigned kTableEntries = 7936;  // index 0 belongs to no entry
  static constexpr unsigned kHistorySlots = method10::kHistorySlots;

  static constexpr unsigned kDecodeStack = kHeaderSize;
  static constexpr unsigned kPrefixTable = kDecodeStack + kTableEntries;  // signed 16-bit
  static constexpr unsigned kSuffixTable = kPrefixTable + 2 * kTableEntries;
  static constexpr unsigned kCounterTable = kSuffixTable + kTableEntries;
  static constexpr unsigned kHistoryRing = kCounterTable + kTableEntries;
  static constexpr unsigned kSize = kHistoryRing + kHistorySlots;
};

// The same list as data, for whatever names a field by its place (a
// comparison of two work areas, say).
struct HeaderField {
  const char* name;
  unsigned offset, width;
};
inline constexpr HeaderField kHeaderFields[] = {
#define SFX_METHOD10_FIELD(offset, name, type) {#name, Method10State::offset, sizeof(type)},
    SFX_METHOD10_HEADER_FIELDS(SFX_METHOD10_FIELD)
#undef SFX_METHOD10_FIELD
};

// Bytes or words, one behind the other, filling the header.
constexpr bool HeaderFieldsTile() {
  unsigned next = 0;
  for (const HeaderField& f : kHeaderFields) {
    if (f.offset != next || (f.width != 1 && f.width != 2)) return false;
    next += f.width;
  }
  return next == Method10State::kHeaderSize;
}
static_assert(HeaderFieldsTile());
static_assert(Method10State::kResumeState == 32, "32 header bytes lie ahead of resumeState");
static_assert(Method10State::kHeaderSize == 34 && Method10State::kHeaderSize % 2 == 0);
static_assert(Method10State::kDecodeStack == 34);
static_assert(Method10State::kPrefixTable == 7970);
static_assert(Method10State::kSuffixTable == 23842);
static_assert(Method10State::kCounterTable == 31778);
static_assert(Method10State::kHistoryRing == 39714);
static_assert(Method10State::kSize == DecoderWorkSize(), "the work area both decoders share");
static_assert(Method10State::kTableEntries == kMaxEntry + 1);

// The header in one piece, loaded and stored word by word: one loop each,
// where a load and a store of each field cost a move apiece.
union HeaderWords {
  Header fields;
  std::uint16_t words[Method10State::kHeaderSize / 2];
};

inline void LoadHeader(const dos::WorkBlock work, HeaderWords& header) {
  for (unsigned i = 0; i < Method10State::kHeaderSize / 2; ++i) header.words[i] = work.Get16(2 * i);
}

inline void StoreHeader(const dos::WorkBlock work, const HeaderWords& header) {
  for (unsigned i = 0; i < Method10State::kHeaderSize / 2; ++i) work.Put16(2 * i, header.words[i]);
}

// Byte `index` of the work area's part at `offset`.  Added in two steps, so
// that the host compiler takes the offset as a displacement from the work
// area's base and the index (an entry number, at most 16 bits) as it is:
// one register for all of the work area.
inline dos::WorkBlock At(const dos::WorkBlock work, unsigned offset, unsigned index) {
  return work + offset + index;
}

// The prefix of entry k, so added that the compiler scales k in the load
// itself: on the walk's chain of loads, that is one step fewer each time.
inline dos::WorkBlock PrefixOf(const dos::WorkBlock work, unsigned k) {
  return work + Method10State::kPrefixTable + k + k;
}

}  // namespace method10

#endif
