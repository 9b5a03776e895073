// Method-10 decoder step.
//
// One call decodes as far as the input and the output space allow.  It stops
// anywhere: inside a code field (resume states 1, 2, 5, 6), inside a string
// (3) or inside a run (4), and the next call carries on from there.  The 32
// header bytes ahead of resumeState are loaded into locals at entry and go
// back to the work area on every return of 0; after the end (result 1) the
// work area is dead until the next DecoderInit, so nothing is written back.
//
// Shape of the work: a code is read, its string is walked onto decodeStack
// (the walk yields the last byte first), the stack is popped through the
// run-length layer into the output, and then the dictionary is updated.  The
// walk never suspends, so a string is always whole on the stack before the
// first of its bytes is written; what does not fit waits there for the next
// call.
//
// The host build adds its own loops for the common case, between codes with
// eight input bytes in hand (RunGrowing while the dictionary grows, RunFull
// once it is full): words of input, output and counters at a time, and the
// string of a code in a local buffer, not on decodeStack.  They stop, with
// the state just as the byte-wise step has it, wherever that step would
// suspend or is needed (a string that does not fit, damage), and hand over
// to it.  The real-mode build, which wants bytes, has the byte-wise step
// alone; DecoderStepByteByByte gives it to the host too, and the tests hold
// the two to each other.
#include "method10/decoder.h"

#include "method10/state.h"

namespace method10 {

namespace {

using S = Method10State;

enum Resume : unsigned {
  kBetweenCodes = 0,  // between two codes, also after DecoderInit: read the next code
  kFlagBit = 1,       // the flag bit of a code is due (flagged layout)
  kFieldStart = 2,    // the first bits of a code field are due
  kStringOut = 3,     // the rest of decodeStack is to be written
  kRunOut = 4,        // runLeft copies of lastByte are owed
  kFieldByte = 5,     // a whole further byte of the field is due
  kFieldTail = 6,     // the last bits of the field are due, from the next byte's low end
};

inline unsigned Mask(unsigned bits) { return (1u << bits) - 1; }

}  // namespace

void DecoderInit(dos::FarPtr workArea) {
  const dos::WorkBlock work(workArea);
  // Every header field 0 (a stream whose first decoded bytes are an escape
  // and a count repeats lastByte 0; any fixed value would do), then those
  // that start elsewhere.
  for (unsigned i = 0; i < S::kHeaderSize; i += 2) work.Put16(i, 0);
  work.Put(S::kCodeWidth, static_cast<std::uint8_t>(kStartState.width));
  work.Put16(S::kGrowLimit, static_cast<std::uint16_t>(kStartState.growLimit));
  work.Put(S::kMode, static_cast<std::uint8_t>(kStartState.mode));
  work.Put16(S::kSearchPos, static_cast<std::uint16_t>(kStartState.searchPos));
  static_assert(kStartState.highestCode == 0 && kStartState.historyCount == 0 &&
                kStartState.historyPos == 0);
  const dos::WorkBlock ring = work + S::kHistoryRing;
  for (unsigned i = 0; i < S::kHistorySlots; ++i) ring.Put(i, 0);
  dos::EndBlockAccess();
}

namespace {

// Eight bytes as one little-endian word.  The accessors go byte by byte; the
// host compiler makes each group of eight a single move.
template <class B>
inline std::uint64_t Get64(const B block, unsigned i) {
  // Constant offsets from one base: an index that could wrap would keep the
  // bytes apart.
  const B p = block + i;
  using W = std::uint64_t;
  return W{p.Get(0)} | W{p.Get(1)} << 8 | W{p.Get(2)} << 16 | W{p.Get(3)} << 24 |
         W{p.Get(4)} << 32 | W{p.Get(5)} << 40 | W{p.Get(6)} << 48 | W{p.Get(7)} << 56;
}

template <class B>
inline void Put64(const B block, unsigned i, std::uint64_t v) {
  const B p = block + i;
  p.Put(0, static_cast<std::uint8_t>(v));
  p.Put(1, static_cast<std::uint8_t>(v >> 8));
  p.Put(2, static_cast<std::uint8_t>(v >> 16));
  p.Put(3, static_cast<std::uint8_t>(v >> 24));
  p.Put(4, static_cast<std::uint8_t>(v >> 32));
  p.Put(5, static_cast<std::uint8_t>(v >> 40));
  p.Put(6, static_cast<std::uint8_t>(v >> 48));
  p.Put(7, static_cast<std::uint8_t>(v >> 56));
}

constexpr std::uint64_t kLowBits = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The lowest 0x80 bit marks the first zero byte of v; bits above it may be
// false alarms, which the callers never look at.
inline std::uint64_t ZeroBytes(std::uint64_t v) { return (v - kLowBits) & ~v & kHighBits; }

// The low `lanes` bytes (1 to 8) of a word.
inline std::uint64_t LaneMask(unsigned lanes) {
  return lanes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * lanes)) - 1;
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
  return work + S::kPrefixTable + k + k;
}

// The rest of a reuse search that has found no counter of 1 before entry
// pos: entry by entry from pos on (after 7,935 comes 1) up to searchPos,
// where it began; `done` when the entries up to there have all been visited
// already.  Then, as ReuseSearch, the first smallest counter.  Out of the
// way of the loop.
[[gnu::noinline]] unsigned ReuseSearchOn(const dos::WorkBlock counters, unsigned& searchPos,
                                         unsigned pos, bool done) {
  const unsigned stop = searchPos;
  while (!done) {
    if (pos > kMaxEntry) pos = 1;
    const unsigned c = counters.Get(pos);
    counters.Put(pos, static_cast<std::uint8_t>(c - 1));
    if (c == 1) {
      counters.Put(pos, kNewCounter);
      searchPos = pos;
      return pos;
    }
    done = pos == stop;
    ++pos;
  }
  // A full circle without a counter of 1: the first smallest, searchPos
  // where it was.
  unsigned best = 256;
  unsigned candidate = 0;
  pos = stop;
  do {
    pos = pos == kMaxEntry ? 1 : pos + 1;
    const unsigned c = counters.Get(pos);
    if (c < best) {
      best = c;
      candidate = pos;
    }
  } while (pos != stop);
  counters.Put(candidate, kNewCounter);
  return candidate;
}

// ReuseSearch, with the reused entry's counter already at kNewCounter.
// A search stops after 3.7 entries on average and nine times in ten within
// eight, so the counters are looked at eight at a time, as words, as long
// as a word does not reach past the table's end or the search's: the exit
// of a scan entry by entry, mispredicted about once a search, is then taken
// the first time through.  (The word's store also takes the reused entry's
// new counter, where a byte store behind it would hold up the next search's
// load of the same bytes.)
//
// Between searches every counter is 1 to 4 (made 2, walked 4, and a search
// lowers only counters above 1, but for the one it reuses): a word's
// counters can be lowered by one subtraction, which borrows nothing.
[[gnu::always_inline]] inline unsigned ReuseSearchByWords(const dos::WorkBlock work,
                                                          unsigned& searchPos) {
  const unsigned stop = searchPos;
  unsigned pos = stop == kMaxEntry ? 1 : stop + 1;
  const unsigned last = pos > stop ? kMaxEntry : stop;  // the words' stretch ends here
  while (pos + 7 <= last) {
    const dos::WorkBlock word = At(work, S::kCounterTable, pos);
    const std::uint64_t c = Get64(word, 0);
    const std::uint64_t ones = ZeroBytes(c ^ kLowBits);
    if (ones != 0) [[likely]] {
      // The first counter of 1 (bit 7 of its byte the lowest bit of ones):
      // those before it lowered by one, itself raised to kNewCounter, 2.
      static_assert(kNewCounter == 2);
      const std::uint64_t hit = (ones & (0 - ones)) >> 7;
      Put64(word, 0, c - (kLowBits & (hit - 1)) + hit);
      searchPos = pos + (static_cast<unsigned>(__builtin_ctzll(ones)) >> 3);
      return searchPos;
    }
    Put64(word, 0, c - kLowBits);
    pos += 8;
  }
  return ReuseSearchOn(work + S::kCounterTable, searchPos, pos, last == stop && pos > stop);
}

// NextEntry and MakeEntry in one, with the history count kept without a
// branch and the search by words.
template <class State>
[[gnu::always_inline]] inline void MakeNextEntry(State& s, const dos::WorkBlock workArea,
                                                 bool dictionaryCode, int prefix, unsigned suffix) {
  const dos::WorkBlock ring = workArea + S::kHistoryRing;
  s.historyCount -= ring.Get(s.historyPos) != 0 ? 1 : 0;
  ring.Put(s.historyPos, dictionaryCode ? 1 : 0);
  s.historyCount += dictionaryCode ? 1 : 0;
  s.historyPos = s.historyPos == S::kHistorySlots - 1 ? 0 : s.historyPos + 1;

  const unsigned mode = s.historyCount < kPlainThreshold ? 1 : 0;
  if (mode != s.mode) {
    s.mode = mode;
    s.growLimit = GrowLimitFor(s.width, mode);
  }

  unsigned entry;
  if (s.highestCode < kMaxEntry) {
    entry = ++s.highestCode;
    if (entry >= s.growLimit) {
      ++s.width;
      s.growLimit = GrowLimitFor(s.width, s.mode);
    }
    (workArea + S::kCounterTable).Put(entry, kNewCounter);
  } else {
    unsigned searchPos = s.searchPos;
    entry = ReuseSearchByWords(workArea, searchPos);
    s.searchPos = static_cast<std::uint16_t>(searchPos);
  }
  (workArea + S::kPrefixTable + 2 * entry).Put16(0, static_cast<std::uint16_t>(prefix));
  (workArea + S::kSuffixTable).Put(entry, static_cast<std::uint8_t>(suffix));
}

// The work area's header as the step keeps it during a call, field by field
// at the offsets of Method10State.
struct [[gnu::packed]] HeaderFields {
  std::uint8_t width;
  std::uint16_t growLimit;
  std::uint8_t mode;
  std::uint16_t highestCode;
  std::uint16_t firstByte;
  std::int16_t prevCode;
  std::int16_t curCode;
  std::uint16_t searchPos;
  std::uint16_t depth;
  std::uint16_t historyCount;
  std::uint16_t historyPos;
  std::uint16_t runPending;
  std::uint16_t runLeft;
  std::uint16_t lastByte;
  std::uint16_t bitPos;
  std::uint16_t flagBit;
  std::uint16_t bitsNeeded;
  std::uint16_t state;
};
static_assert(sizeof(HeaderFields) == S::kHeaderSize);
static_assert(__builtin_offsetof(HeaderFields, growLimit) == S::kGrowLimit);
static_assert(__builtin_offsetof(HeaderFields, mode) == S::kMode);
static_assert(__builtin_offsetof(HeaderFields, highestCode) == S::kHighestCode);
static_assert(__builtin_offsetof(HeaderFields, firstByte) == S::kFirstByte);
static_assert(__builtin_offsetof(HeaderFields, prevCode) == S::kPrevCode);
static_assert(__builtin_offsetof(HeaderFields, curCode) == S::kCurCode);
static_assert(__builtin_offsetof(HeaderFields, searchPos) == S::kSearchPos);
static_assert(__builtin_offsetof(HeaderFields, depth) == S::kStackDepth);
static_assert(__builtin_offsetof(HeaderFields, historyCount) == S::kHistoryCount);
static_assert(__builtin_offsetof(HeaderFields, historyPos) == S::kHistoryPos);
static_assert(__builtin_offsetof(HeaderFields, runPending) == S::kRunPending);
static_assert(__builtin_offsetof(HeaderFields, runLeft) == S::kRunLeft);
static_assert(__builtin_offsetof(HeaderFields, lastByte) == S::kLastByte);
static_assert(__builtin_offsetof(HeaderFields, bitPos) == S::kBitPos);
static_assert(__builtin_offsetof(HeaderFields, flagBit) == S::kFlagBit);
static_assert(__builtin_offsetof(HeaderFields, bitsNeeded) == S::kBitsNeeded);
static_assert(__builtin_offsetof(HeaderFields, state) == S::kResumeState);

union StateHeader {
  HeaderFields fields;
  std::uint16_t words[S::kHeaderSize / 2];
};

// What the wide loop takes from the step and gives back: the step's locals
// of the same names.
struct WideCursor {
  CodeState cs;
  unsigned in, bitPos, out, depth, firstByte;
  int prevCode, curCode;
  // The run-length layer.  While lastInOutput is set, lastByte is the last
  // byte written (output byte out - 1), which is then an ordinary one.
  unsigned runPending, runLeft, lastByte;
  bool lastInOutput;
};

enum class WideStop {
  kByteWise,  // between codes, with too little input for a word
  kString,    // a code read and its string on decodeStack, to be written byte-wise
  kEnd,       // the end code read
};

// A code read from a word of input: its code value as the prefix table
// holds it (16 bits; byte codes have the top bit set, 0 is the end code),
// and `bit` moved past it.
inline unsigned ReadCode(const dos::InputBlock input, unsigned& bit, const CodeState& cs,
                         unsigned mask) {
  const std::uint64_t window = Get64(input, bit >> 3) >> (bit & 7);
  if (cs.mode) {
    // Flag 1: a W-bit field; flag 0: a byte, whose code value is its
    // complement.  Masks, not branches: the two come in no order.
    const unsigned dict = 0u - (static_cast<unsigned>(window) & 1);
    const unsigned field = static_cast<unsigned>(window >> 1) & ((mask & dict) | (0xFF & ~dict));
    bit += 9 + ((cs.width - 8) & dict);
    return (field ^ ~dict) & 0xFFFF;
  }
  bit += cs.width;
  return (static_cast<unsigned>(window & mask) - 256) & 0xFFFF;
}

// A string as the wide loops build it: the walk yields its bytes from the
// last one back, and they are stored from the top of the buffer down, so
// that the string lies in output order, its first byte at top - depth + 1.
// The eight bytes above the top are there for word reads that reach past
// the string's end.
struct WalkBuffer {
  static constexpr unsigned kTop = kMaxString - 1;
  std::uint8_t bytes[kMaxString + 8];

  // Eight bytes as a little-endian word, as Get64 and Put64 have them.
  std::uint64_t Word(unsigned i) const {
    const std::uint8_t* p = bytes + i;
    using W = std::uint64_t;
    return W{p[0]} | W{p[1]} << 8 | W{p[2]} << 16 | W{p[3]} << 24 | W{p[4]} << 32 |
           W{p[5]} << 40 | W{p[6]} << 48 | W{p[7]} << 56;
  }
  void PutWord(unsigned i, std::uint64_t w) {
    std::uint8_t* p = bytes + i;
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
    p[4] = static_cast<std::uint8_t>(w >> 32);
    p[5] = static_cast<std::uint8_t>(w >> 40);
    p[6] = static_cast<std::uint8_t>(w >> 48);
    p[7] = static_cast<std::uint8_t>(w >> 56);
  }
  // The first byte of a string of more than eight.
  void Push(unsigned depth, std::uint64_t head, unsigned b) {
    if (depth == 8) PutWord(kTop - 7, head);
    bytes[kTop - depth] = static_cast<std::uint8_t>(b);
  }
  // A walk of up to eight bytes keeps them in `head` alone (Walk): this
  // puts them where a longer walk would have.
  void Materialize(unsigned depth, std::uint64_t head) {
    if (depth <= 8) PutWord(kTop + 1 - depth, head);
  }
  // Puts the string's `depth` bytes on decodeStack, its last byte at the
  // bottom, for the byte-wise step to write.
  void ToStack(const dos::WorkBlock work, unsigned depth, std::uint64_t head) {
    Materialize(depth, head);
    for (unsigned i = 0; i < depth; ++i) work.Put(S::kDecodeStack + i, bytes[kTop - i]);
  }
};

// The walk of a dictionary code, as the byte-wise step makes it, from kFrom
// bytes on (0 or 1).  `head` keeps the last eight bytes pushed, the latest
// lowest, which are the string's first eight in output order: four strings
// in five are no longer, and those are walked in steps unrolled (each exit
// knows its depth), without a store but for the counters.  Longer ones go on
// in `buffer` (its top eight bytes from `head`): read back from memory,
// bytes just stored one by one would hold up the load.  Returns the code
// value in hand where the walk stopped: a byte code (top bit set), or a
// prefix that names no entry made, or any entry when the string has reached
// 7,935 suffixes.
template <unsigned kFrom>
[[gnu::always_inline]] inline unsigned Walk(const dos::WorkBlock work, WalkBuffer& buffer,
                                            unsigned k, const unsigned highestCode,
                                            std::uint64_t& head, unsigned& depth) {
#pragma GCC unroll 8
  for (unsigned n = kFrom; n < 8; ++n) {
    if (!(k - 1 < highestCode)) {
      depth = n;
      return k;
    }
    At(work, S::kCounterTable, k).Put(0, kWalkCounter);
    head = head << 8 | At(work, S::kSuffixTable, k).Get(0);
    k = PrefixOf(work, k).Get16(0);
  }
  depth = 8;
  if (k - 1 < highestCode) [[unlikely]] {
    buffer.PutWord(WalkBuffer::kTop - 7, head);
    do {
      At(work, S::kCounterTable, k).Put(0, kWalkCounter);
      const unsigned suffix = At(work, S::kSuffixTable, k).Get(0);
      buffer.bytes[WalkBuffer::kTop - depth] = static_cast<std::uint8_t>(suffix);
      ++depth;
      head = head << 8 | suffix;
      k = PrefixOf(work, k).Get16(0);
    } while (k - 1 < highestCode && depth != kMaxEntry);
  }
  return k;
}

// Writes the string by words: the last word takes up to seven bytes more,
// which land in the space behind the string (the caller has made sure of
// room) and are written over by what follows.  The bytes of `head` above a
// short string are 0, which the escape test does not take for 90h; those of
// the further words behind the string's end are masked off.  Returns
// nonzero if an escape is among the string's bytes: then the string is to
// be written again, byte by byte.
[[gnu::always_inline]] inline std::uint64_t PutString(const dos::OutputBlock output, unsigned out,
                                                      const WalkBuffer& buffer, unsigned depth,
                                                      std::uint64_t head) {
  constexpr std::uint64_t kEscapes = kLowBits * kEscape;
  std::uint64_t escapes = ZeroBytes(head ^ kEscapes);
  Put64(output, out, head);
  if (depth > 8) [[unlikely]] {
    const unsigned first = WalkBuffer::kTop + 1 - depth;
    for (unsigned j = 8; j < depth; j += 8) {
      const std::uint64_t w = buffer.Word(first + j);
      escapes |= ZeroBytes(w ^ kEscapes) & LaneMask(depth - j);
      Put64(output, out + j, w);
    }
  }
  return escapes;
}

// The string through the run-length layer, for one that holds an escape
// or follows one: returns the new output count, or kNoRoom, having written
// nothing, if the byte-wise step would stop inside it.  That step takes each
// byte only while space is left, even one that writes nothing (an escape, a
// count of 1), and writes the copies of a run while space is left.  As the
// byte-wise step writes it, and leaving runPending, runLeft and lastByte as
// it does.
constexpr unsigned kNoRoom = 0x10000;

[[gnu::noinline]] unsigned PutThroughRuns(const dos::OutputBlock output, unsigned out,
                                          const unsigned outEnd, WalkBuffer& buffer,
                                          const unsigned depth, const std::uint64_t head,
                                          WideCursor& cursor) {
  buffer.Materialize(depth, head);
  const std::uint8_t* const string = buffer.bytes + WalkBuffer::kTop + 1 - depth;
  // No byte writes more than 254, so with that much room for each, and
  // eight more, nothing need be counted first, and runs can be written by
  // words.
  const unsigned room = outEnd - out;
  const bool ample = room >= 254 * depth + 8;
  if (!ample) {
    unsigned size = 0;  // written by the bytes before string[i]
    unsigned pending = cursor.runPending;
    for (unsigned i = 0; i < depth; ++i) {
      if (size >= room) return kNoRoom;
      const unsigned b = string[i];
      if (pending) {
        size += b == 0 ? 1 : b - 1;
        pending = 0;
      } else if (b == kEscape) {
        pending = 1;
      } else {
        ++size;
      }
    }
    if (size > room) return kNoRoom;
  }

  unsigned last = cursor.lastInOutput ? output.Get(out - 1) : cursor.lastByte;
  unsigned pending = cursor.runPending;
  for (unsigned i = 0; i < depth; ++i) {
    const unsigned b = string[i];
    if (pending) {
      if (b == 0) {
        output.Put(out++, kEscape);  // an escaped escape: lastByte stays
      } else {
        const unsigned copies = b - 1;
        if (ample) {
          const std::uint64_t w = kLowBits * last;
          for (unsigned j = 0; j < copies; j += 8) Put64(output, out + j, w);
          out += copies;
        } else {
          for (unsigned n = copies; n != 0; --n) output.Put(out++, static_cast<std::uint8_t>(last));
        }
        cursor.runLeft = 0;
      }
      pending = 0;
    } else if (b == kEscape) {
      pending = 1;
    } else {
      output.Put(out++, static_cast<std::uint8_t>(b));
      last = b;
    }
  }
  cursor.runPending = pending;
  cursor.lastByte = last;
  cursor.lastInOutput = false;
  return out;
}

// One code's walk and its string put out, for both loops: the walk over
// the entries up to `limit`, its first step (step1) read ahead, and the
// string written by words or through the run-length layer.  True where the
// code goes back to the byte-wise step instead, its string on decodeStack.
[[gnu::always_inline]] inline bool WalkAndPut(const dos::WorkBlock work, WalkBuffer& buffer,
                                              const dos::OutputBlock output, const unsigned code,
                                              const unsigned step1, const unsigned limit,
                                              const unsigned outEnd, unsigned& out, unsigned& depth,
                                              unsigned& firstByte, unsigned& runPending, bool& lastInOutput,
                                              WideCursor& cursor) {
  std::uint64_t head = 0;
  unsigned k = code;
  depth = 0;
  if (code - 1 < limit) {
    At(work, S::kCounterTable, code).Put(0, kWalkCounter);
    head = step1 >> 16;
    depth = 1;
    k = Walk<1>(work, buffer, step1 & 0xFFFF, limit, head, depth);
  }
  bool byteWise = false;
  if (!(k & 0x8000)) [[unlikely]] {
    // A code that names no entry (in the full dictionary, a flagged code
    // above 7,935), or a walk cut short: as the byte-wise step has them.
    if (depth == 0) {
      work.Put(S::kDecodeStack, 0xFF);
      depth = 1;
    } else {
      depth = 0;
    }
    firstByte = 0xFF;
    byteWise = true;
  } else {
    firstByte = ~k & 0xFF;
    if (depth >= 8) buffer.Push(depth, head, firstByte);
    ++depth;
    head = head << 8 | firstByte;
    if (outEnd - out < depth + 7) [[unlikely]] {
      byteWise = true;
    } else if ((PutString(output, out, buffer, depth, head) | runPending) == 0) [[likely]] {
      out += depth;
      lastInOutput = true;
    } else {
      cursor.runPending = runPending;
      cursor.lastInOutput = lastInOutput;
      const unsigned o = PutThroughRuns(output, out, outEnd, buffer, depth, head, cursor);
      runPending = cursor.runPending;
      lastInOutput = cursor.lastInOutput;
      byteWise = o == kNoRoom;
      if (!byteWise) out = o;
    }
    if (byteWise) buffer.ToStack(work, depth, head);
  }
  return byteWise;
}

// The host's decoding loop while the dictionary grows, with a previous code
// (the stream's first code, which makes no entry, goes the byte-wise way),
// code after code while eight input bytes are in hand.  A code is read from
// one word of input, its string walked and written out by words when no
// escape is in it and the space holds it rounded up to a word (or through
// the run-length layer, PutThroughRuns), and the update follows.  Whatever
// else comes up goes back to the byte-wise step at the same point, with the
// string on decodeStack.  Stops when the dictionary is full, for RunFull to
// go on.
//
// The layout always follows the history count (the update sets it so after
// every code) and growLimit the width and the layout, so neither is carried.
// The walk is a chain of loads that ends in a mispredicted branch, so the
// loop does what it can ahead of it: the layout and the width that the
// update after the current code leaves (none of which depends on the walk),
// the next code in them, and the first step of the next code's walk, its
// suffix and prefix, which the next turn uses unless the current code's new
// entry took their place.  The update is made only once the code is
// written; when the code goes back to the byte-wise step, the next code is
// put back.
[[gnu::noinline]] WideStop RunGrowing(const dos::InputBlock input, const unsigned inEnd,
                                      const dos::OutputBlock output, const unsigned outEnd,
                                      const dos::WorkBlock work, WideCursor& cursor) {
  constexpr unsigned kNoCode = 0x10000;  // no next code read: too little input
  WalkBuffer buffer;
  buffer.PutWord(WalkBuffer::kTop + 1, 0);
  unsigned historyCount = cursor.cs.historyCount;
  unsigned historyPos = cursor.cs.historyPos;
  unsigned highestCode = cursor.cs.highestCode;
  unsigned width = cursor.cs.width;
  unsigned bit = 8 * cursor.in + cursor.bitPos;
  const unsigned bitLimit = 8 * (inEnd - 7);  // bit >> 3 <= inEnd - 8: a whole word in hand
  unsigned out = cursor.out;
  unsigned prev = static_cast<unsigned>(cursor.prevCode) & 0xFFFF;
  unsigned depth = 0;
  unsigned firstByte = cursor.firstByte;
  unsigned runPending = cursor.runPending;
  bool lastInOutput = cursor.lastInOutput;
  WideStop stop = WideStop::kByteWise;

  // A code in the layout that `count` gives and of width w: its code value
  // as the prefix table holds it (16 bits; byte codes have the top bit set,
  // 0 is the end code), with `bit` moved past it.
  auto read = [&](unsigned count, unsigned w) {
    const std::uint64_t window = Get64(input, bit >> 3) >> (bit & 7);
    if (count < kPlainThreshold) {
      // Flag 1: a W-bit field; flag 0: a byte, whose code value is its
      // complement.  Masks, not branches: the two come in no order.
      const unsigned dict = 0u - (static_cast<unsigned>(window) & 1);
      const unsigned field = static_cast<unsigned>(window >> 1) & ((Mask(w) & dict) | (0xFF & ~dict));
      bit += 9 + ((w - 8) & dict);  // (modulo 2^32 for W below 8)
      return (field ^ ~dict) & 0xFFFF;
    }
    bit += w;
    return (static_cast<unsigned>(window & Mask(w)) - 256) & 0xFFFF;
  };
  // The bits that read() took for `code`.
  auto bitsOf = [](unsigned code, unsigned count, unsigned w) {
    return count >= kPlainThreshold ? w : code & 0x8000 ? 9 : w + 1;
  };
  // The first step of a walk, read ahead: the suffix in the high half, the
  // prefix in the low.  Indexes are cut to 13 bits, which keeps the reads
  // inside the work area.
  auto firstStep = [&](unsigned k) {
    k &= 0x1FFF;
    return unsigned{At(work, S::kSuffixTable, k).Get(0)} << 16 | PrefixOf(work, k).Get16(0);
  };

  unsigned code = read(historyCount, width);
  unsigned step1 = firstStep(code);
  for (;;) {
    if (code == 0) [[unlikely]] {
      stop = WideStop::kEnd;
      break;
    }
    // The update's history, layout, entry number and width, ahead.
    const unsigned dictionaryCode = code & 0x8000 ? 0 : 1;
    const unsigned count =
        historyCount - At(work, S::kHistoryRing, historyPos).Get(0) + dictionaryCode;
    const unsigned entry = highestCode + 1;
    const unsigned nextWidth =
        width + (entry >= GrowLimitFor(width, count < kPlainThreshold ? 1 : 0) ? 1 : 0);
    // The next code, read ahead.
    unsigned next = kNoCode, step2 = 0;
    if (bit < bitLimit) {
      next = read(count, nextWidth);
      step2 = firstStep(next);
    }

    // The walk, over the entries made so far, its first step read ahead.
    const bool byteWise = WalkAndPut(work, buffer, output, code, step1, highestCode, outEnd, out, depth,
                                     firstByte, runPending, lastInOutput, cursor);
    if (byteWise) [[unlikely]] {
      // Back to where the code was read, with its string on decodeStack.
      if (next != kNoCode) bit -= bitsOf(next, count, nextWidth);
      stop = WideStop::kString;
      break;
    }
    depth = 0;

    // The update, made: the history (the ring holds only 0s and 1s), the
    // entry.
    At(work, S::kHistoryRing, historyPos).Put(0, static_cast<std::uint8_t>(dictionaryCode));
    historyCount = count;
    historyPos = historyPos == S::kHistorySlots - 1 ? 0 : historyPos + 1;
    highestCode = entry;
    width = nextWidth;
    At(work, S::kCounterTable, entry).Put(0, kNewCounter);
    PrefixOf(work, entry).Put16(0, static_cast<std::uint16_t>(prev));
    At(work, S::kSuffixTable, entry).Put(0, static_cast<std::uint8_t>(firstByte));
    // The next code's first step was read before this entry was made.  (A
    // byte code, kNoCode or a code above 7,935 is no entry's number.)
    if (entry == next) [[unlikely]] step2 = firstStep(next);
    prev = code;
    if (next == kNoCode) [[unlikely]] break;
    code = next;
    step1 = step2;
    if (out == outEnd || highestCode == kMaxEntry) [[unlikely]] {
      // The space is used up, and the byte-wise step would not have read the
      // code read ahead; or the dictionary is full, and RunFull reads it.
      bit -= bitsOf(code, historyCount, width);
      code = prev;
      break;
    }
  }

  cursor.runPending = runPending;
  cursor.lastInOutput = lastInOutput;
  cursor.cs.historyCount = historyCount;
  cursor.cs.historyPos = historyPos;
  cursor.cs.highestCode = highestCode;
  cursor.cs.width = width;
  cursor.cs.mode = historyCount < kPlainThreshold ? 1 : 0;
  cursor.cs.growLimit = GrowLimitFor(width, cursor.cs.mode);
  cursor.in = bit >> 3;
  cursor.bitPos = bit & 7;
  cursor.out = out;
  cursor.depth = depth;
  cursor.firstByte = firstByte;
  cursor.prevCode = static_cast<std::int16_t>(prev);
  cursor.curCode = static_cast<std::int16_t>(code);
  return stop;
}

// RunGrowing once the dictionary is full (W is 13 and no longer grows), and
// with a previous code, which is how the dictionary came to be full.  Then
// the layout always follows the history count (the update sets it so after
// every code), and growLimit the layout: neither is carried.
//
// The walk is a chain of loads that ends in a mispredicted branch, so the
// loop does what it can ahead of it: the layout that the update after the
// current code leaves (from the history, none of which depends on the
// walk), the next code in that layout, and the first step of the next
// code's walk, its suffix and prefix, which the next turn uses unless the
// current code's new entry took their place.  When the current code goes
// back to the byte-wise step, the next code is put back.
[[gnu::noinline]] WideStop RunFull(const dos::InputBlock input, const unsigned inEnd,
                                   const dos::OutputBlock output, const unsigned outEnd,
                                   const dos::WorkBlock work, WideCursor& cursor) {
  constexpr unsigned kNoCode = 0x10000;  // no next code read: too little input
  WalkBuffer buffer;
  buffer.PutWord(WalkBuffer::kTop + 1, 0);
  unsigned historyCount = cursor.cs.historyCount;
  unsigned historyPos = cursor.cs.historyPos;
  unsigned searchPos = cursor.cs.searchPos;
  unsigned bit = 8 * cursor.in + cursor.bitPos;
  const unsigned bitLimit = 8 * (inEnd - 7);  // bit >> 3 <= inEnd - 8: a whole word in hand
  unsigned out = cursor.out;
  unsigned prev = static_cast<unsigned>(cursor.prevCode) & 0xFFFF;
  unsigned depth = 0;
  unsigned firstByte = cursor.firstByte;
  unsigned runPending = cursor.runPending;
  bool lastInOutput = cursor.lastInOutput;
  WideStop stop = WideStop::kByteWise;

  // A code in the layout that `count` gives: its code value as the prefix
  // table holds it (16 bits; byte codes have the top bit set, 0 is the end
  // code), with `bit` moved past it.
  auto read = [&](unsigned count) {
    const std::uint64_t window = Get64(input, bit >> 3) >> (bit & 7);
    if (count < kPlainThreshold) {
      // Flag 1: a 13-bit field; flag 0: a byte, whose code value is its
      // complement.  Masks, not branches: the two come in no order.
      const unsigned dict = 0u - (static_cast<unsigned>(window) & 1);
      const unsigned field = static_cast<unsigned>(window >> 1) & (0xFF | (0x1FFF & dict));
      bit += 9 + ((kMaxWidth - 8) & dict);
      return (field ^ ~dict) & 0xFFFF;
    }
    bit += kMaxWidth;
    return (static_cast<unsigned>(window & 0x1FFF) - 256) & 0xFFFF;
  };
  // The bits that read() took for `code`.
  auto bitsOf = [](unsigned code, unsigned count) {
    return count >= kPlainThreshold ? kMaxWidth : code & 0x8000 ? 9 : kMaxWidth + 1;
  };
  // The first step of a walk, read ahead: the suffix in the high half, the
  // prefix in the low.  Indexes of byte codes are cut to 13 bits, which keeps
  // the reads inside the work area.
  auto firstStep = [&](unsigned k) {
    k &= 0x1FFF;
    return unsigned{At(work, S::kSuffixTable, k).Get(0)} << 16 |
           PrefixOf(work, k).Get16(0);
  };

  unsigned code = read(historyCount);
  unsigned step1 = firstStep(code);
  for (;;) {
    if (code == 0) [[unlikely]] {
      stop = WideStop::kEnd;
      break;
    }
    // The history count after the update, which gives the next layout.
    const unsigned dictionaryCode = code & 0x8000 ? 0 : 1;
    const unsigned count =
        historyCount - At(work, S::kHistoryRing, historyPos).Get(0) + dictionaryCode;
    // The next code, read ahead.
    unsigned next = kNoCode, step2 = 0;
    if (bit < bitLimit) {
      next = read(count);
      step2 = firstStep(next);
    }

    // The walk, its first step read ahead.
    const bool byteWise = WalkAndPut(work, buffer, output, code, step1, kMaxEntry, outEnd, out, depth,
                                     firstByte, runPending, lastInOutput, cursor);
    if (byteWise) [[unlikely]] {
      // Back to where the code was read, with its string on decodeStack.
      if (next != kNoCode) bit -= bitsOf(next, count);
      stop = WideStop::kString;
      break;
    }
    depth = 0;

    // The update: history (the ring holds only 0s and 1s), then the entry,
    // in the place the search finds.
    At(work, S::kHistoryRing, historyPos).Put(0, static_cast<std::uint8_t>(dictionaryCode));
    historyCount = count;
    historyPos = historyPos == S::kHistorySlots - 1 ? 0 : historyPos + 1;
    const unsigned entry = ReuseSearchByWords(work, searchPos);
    PrefixOf(work, entry).Put16(0, static_cast<std::uint16_t>(prev));
    At(work, S::kSuffixTable, entry).Put(0, static_cast<std::uint8_t>(firstByte));
    // The next code's first step was read before this entry was made.  (A
    // byte code, kNoCode or a code above 7,935 is no entry's number.)  A
    // branch, not a select: the next walk goes on without waiting for the
    // search.
    if (entry == next) [[unlikely]] step2 = firstStep(next);
    prev = code;
    if (next == kNoCode) [[unlikely]] break;
    code = next;
    step1 = step2;
    if (out == outEnd) [[unlikely]] {
      // The space is used up: the code read ahead goes back unread, as the
      // byte-wise step would not have read it.
      bit -= bitsOf(code, historyCount);
      code = prev;
      break;
    }
  }

  cursor.cs.historyCount = historyCount;
  cursor.cs.historyPos = historyPos;
  cursor.runPending = runPending;
  cursor.lastInOutput = lastInOutput;
  cursor.cs.mode = historyCount < kPlainThreshold ? 1 : 0;
  cursor.cs.growLimit = GrowLimitFor(kMaxWidth, cursor.cs.mode);
  cursor.cs.searchPos = searchPos;
  cursor.in = bit >> 3;
  cursor.bitPos = bit & 7;
  cursor.out = out;
  cursor.depth = depth;
  cursor.firstByte = firstByte;
  cursor.prevCode = static_cast<std::int16_t>(prev);
  cursor.curCode = static_cast<std::int16_t>(code);
  return stop;
}

// The step proper, over the three blocks as loaded for this call.  kWide
// adds the host's shortcuts (words of input, output and counters at a time);
// without it the step goes byte by byte, as the real-mode build does.  Both
// give the same bytes, counts and state at every return.
template <bool kWide>
inline std::uint8_t Step(const dos::InputBlock input, std::uint16_t* inputCount,
                         const dos::OutputBlock output, std::uint16_t* outputCount,
                         const dos::WorkBlock workArea, std::uint16_t lastInput) {
  const unsigned inEnd = *inputCount;
  const unsigned outEnd = *outputCount;
  unsigned in = 0;   // first input byte not wholly used
  unsigned out = 0;  // bytes written

  // Callers offer at least one byte of space.  One that offers none gets
  // nothing done: resumed inside a code, the step would write its byte first.
  if (outEnd == 0) {
    *inputCount = 0;
    return 0;
  }

  const dos::WorkBlock stack = workArea + S::kDecodeStack;
  const dos::WorkBlock prefixes = workArea + S::kPrefixTable;
  const dos::WorkBlock suffixes = workArea + S::kSuffixTable;
  const dos::WorkBlock counters = workArea + S::kCounterTable;

  // The header in one piece for the call, word by word from the work area
  // and back on suspending: one loop each, where a load and a store of each
  // field cost a move apiece.
  StateHeader header;
  for (unsigned i = 0; i < S::kHeaderSize / 2; ++i) header.words[i] = workArea.Get16(2 * i);
  HeaderFields& h = header.fields;
  h.lastByte &= 0xFF;

  std::uint16_t field = 0;  // the code field just read
  std::uint16_t b = 0;      // a byte in hand
  std::uint16_t flag = 0;   // the code's flag, 1 in the plain layout

  switch (h.state) {
    case kFlagBit: goto flag_bit;
    case kFieldStart: goto field_start;
    case kStringOut: goto string_out;
    case kRunOut: goto run_out;
    case kFieldByte: goto field_byte;
    case kFieldTail: goto field_tail;
    default: break;
  }

between_codes:
  // Input is read only as a code needs it: once the space is used up the
  // call stops without touching the next code.
  if (out == outEnd) goto space_used_up;

  if constexpr (kWide) {
    if (inEnd - in >= 8) {
      WideCursor c = {{h.width, h.growLimit, h.mode, h.highestCode, h.searchPos, h.historyCount,
                       h.historyPos},
                      in, h.bitPos, out, h.depth, h.firstByte, h.prevCode, h.curCode,
                      h.runPending, h.runLeft, h.lastByte, false};
      WideStop stop = WideStop::kByteWise;
      // Both loops take the layout from the history count and growLimit
      // from the width and the layout, as every update leaves them.
      const bool consistent = h.mode == (h.historyCount < kPlainThreshold ? 1u : 0u) &&
                              h.growLimit == GrowLimitFor(h.width, h.mode);
      if (consistent && h.highestCode < kMaxEntry && h.prevCode != 0) {
        stop = RunGrowing(input, inEnd, output, outEnd, workArea, c);
      }
      if (consistent && stop == WideStop::kByteWise && c.cs.highestCode == kMaxEntry &&
          c.cs.width == kMaxWidth && c.prevCode != 0 && c.in + 8 <= inEnd && c.out != outEnd) {
        stop = RunFull(input, inEnd, output, outEnd, workArea, c);
      }
      h.width = static_cast<std::uint8_t>(c.cs.width);
      h.growLimit = static_cast<std::uint16_t>(c.cs.growLimit);
      h.mode = static_cast<std::uint8_t>(c.cs.mode);
      h.highestCode = static_cast<std::uint16_t>(c.cs.highestCode);
      h.searchPos = static_cast<std::uint16_t>(c.cs.searchPos);
      h.historyCount = static_cast<std::uint16_t>(c.cs.historyCount);
      h.historyPos = static_cast<std::uint16_t>(c.cs.historyPos);
      in = c.in;
      h.bitPos = static_cast<std::uint16_t>(c.bitPos);
      out = c.out;
      h.depth = static_cast<std::uint16_t>(c.depth);
      h.firstByte = static_cast<std::uint16_t>(c.firstByte);
      h.prevCode = static_cast<std::int16_t>(c.prevCode);
      h.curCode = static_cast<std::int16_t>(c.curCode);
      h.runPending = static_cast<std::uint16_t>(c.runPending);
      h.runLeft = static_cast<std::uint16_t>(c.runLeft);
      h.lastByte = static_cast<std::uint16_t>(c.lastInOutput ? output.Get(out - 1) : c.lastByte);
      if (stop == WideStop::kEnd) goto end_of_stream;
      if (stop == WideStop::kString) goto string_out;
      if (out == outEnd) goto space_used_up;
    }
  }

  // Fast path.  A flag and a 13-bit field starting at bit 7 end by bit 20, so
  // three bytes in hand hold any code whole and none of the resumable
  // gathering below is needed.
  if (inEnd - in >= 3) {
    std::uint32_t window =
        (static_cast<std::uint32_t>(input.Get(in)) |
         static_cast<std::uint32_t>(input.Get(in + 1)) << 8 |
         static_cast<std::uint32_t>(input.Get(in + 2)) << 16) >> h.bitPos;
    unsigned width = h.width;
    flag = 1;
    if (h.mode) {
      // Flag 0: a byte.
      flag = window & 1;
      window >>= 1;
      ++h.bitPos;
      if (!flag) width = 8;
    }
    field = static_cast<std::uint16_t>(window & Mask(width));
    h.bitPos += width;
    in += h.bitPos >> 3;
    h.bitPos &= 7;
    goto code_value;
  }

  // Slow path: the code is gathered bit field by bit field and may stop for
  // want of input at any byte boundary.  While a field is spread over bytes,
  // bitPos counts its bits still missing, bitsNeeded those gathered (the
  // shift for the next ones) and curCode holds them.
  if (!h.mode) {
    h.bitsNeeded = h.width;
    goto field_start;
  }
flag_bit:
  if (in == inEnd) {
    h.state = kFlagBit;
    goto input_used_up;
  }
  h.flagBit = (input.Get(in) >> h.bitPos) & 1;
  if (++h.bitPos == 8) {
    h.bitPos = 0;
    ++in;
  }
  h.bitsNeeded = h.flagBit ? h.width : 8;
field_start:
  if (in == inEnd) {
    h.state = kFieldStart;
    goto input_used_up;
  }
  {
    const unsigned free = 8 - h.bitPos;
    b = input.Get(in) >> h.bitPos;
    if (free > h.bitsNeeded) {
      field = b & Mask(h.bitsNeeded);
      h.bitPos += h.bitsNeeded;
      goto have_field;
    }
    ++in;
    h.curCode = static_cast<int>(b);
    const unsigned missing = h.bitsNeeded - free;
    if (missing == 0) {
      h.bitPos = 0;
      field = b;
      goto have_field;
    }
    h.bitPos = missing;
    h.bitsNeeded = free;
    if (missing < 8) goto field_tail;
  }
field_byte:
  if (in == inEnd) {
    h.state = kFieldByte;
    goto input_used_up;
  }
  h.curCode |= static_cast<int>(input.Get(in) << h.bitsNeeded);
  ++in;
  h.bitsNeeded += 8;
  h.bitPos -= 8;
  if (h.bitPos == 0) {
    field = static_cast<unsigned>(h.curCode);
    goto have_field;
  }
field_tail:
  if (in == inEnd) {
    h.state = kFieldTail;
    goto input_used_up;
  }
  // The missing bits are the low bits of this byte, so their number is also
  // the number of its bits now used: bitPos stays as it is.
  h.curCode |= static_cast<int>((input.Get(in) & Mask(h.bitPos)) << h.bitsNeeded);
  field = static_cast<unsigned>(h.curCode);

have_field:
  flag = h.flagBit;
code_value:
  if (h.mode) {
    if (!flag) {
      h.curCode = -static_cast<int>(field + 1);
    } else {
      h.curCode = static_cast<int>(field);
      if (h.curCode == 0) goto end_of_stream;
    }
  } else {
    h.curCode = static_cast<int>(field) - 256;
    if (h.curCode == 0) goto end_of_stream;
  }

  if (h.curCode < 0) {
    h.firstByte = static_cast<unsigned>(~h.curCode) & 0xFF;
    // Most byte codes are plain bytes with room for them: they skip the
    // stack.  (Between codes the stack is empty and the space is not used
    // up, so only the run-length layer can stand in the way.)
    if (!h.runPending && h.firstByte != kEscape) {
      output.Put(out++, static_cast<std::uint8_t>(h.firstByte));
      h.lastByte = h.firstByte;
      goto update;
    }
    stack.Put(0, static_cast<std::uint8_t>(h.firstByte));
    h.depth = 1;
  } else if (static_cast<unsigned>(h.curCode) > h.highestCode) {
    // Names no entry (only a damaged stream does this): the byte FFh.
    h.firstByte = 0xFF;
    stack.Put(0, 0xFF);
    h.depth = 1;
  } else {
    // The walk: suffixes from the last byte back, each entry's counter to 4,
    // until the prefix is a byte, which is the string's first byte.
    //
    // A damaged stream can leave a prefix that names no entry made (a code
    // read above highestCode becomes the prefix of the next entry; in the
    // flagged layout it can even lie above 7,935, where the tables end), or
    // a circle of prefixes through reused entries.  Every prefix is
    // therefore checked to lie in 1..highestCode (all of which have been
    // made in this stream), and a walk that would push more than 7,935
    // suffixes must be going round a circle, since the dictionary has no
    // more entries than that.  Such a walk is cut short: the bytes pushed so
    // far are dropped and the code writes nothing.  Everything else goes on
    // as for a code that names no entry: counters set to 4 on the way stay
    // so, the code counts as a dictionary code in the history, the update
    // makes its entry with the suffix FFh, and the code becomes prevCode.
    // The dictionary thus keeps growing in step with the stream's writer, so
    // codes behind the damage are still read at the right width.
    unsigned k = static_cast<unsigned>(h.curCode);
    unsigned d = 0;
    for (;;) {
      counters.Put(k, kWalkCounter);
      stack.Put(d++, suffixes.Get(k));
      const unsigned prefix = prefixes.Get16(2 * k);
      if (prefix & 0x8000) {
        h.firstByte = ~prefix & 0xFF;
        stack.Put(d++, static_cast<std::uint8_t>(h.firstByte));
        break;
      }
      if (prefix - 1 >= h.highestCode || d == kMaxEntry) {
        d = 0;
        h.firstByte = 0xFF;
        break;
      }
      k = prefix;
    }
    h.depth = static_cast<std::uint16_t>(d);
  }
  goto string_out;

run_out:
  // The copies of a run; lastByte is the byte before the escape.
  while (h.runLeft != 0) {
    if (out == outEnd) {
      h.state = kRunOut;
      goto suspend;
    }
    output.Put(out++, static_cast<std::uint8_t>(h.lastByte));
    --h.runLeft;
  }
  h.runPending = 0;

string_out:
  // Pop the string, first byte first, through the run-length layer.  Escape,
  // count and the byte before them may come from different codes and calls:
  // runPending and lastByte carry the layer across.
  while (h.depth != 0) {
    if (out == outEnd) {
      h.state = kStringOut;
      goto suspend;
    }
    if (!h.runPending) {
      // Ordinary bytes go straight through, as many as stack and space
      // allow, without a space test per byte.
      // (In locals: the header's fields are memory.)
      unsigned d = h.depth;
      unsigned last = h.lastByte;
      unsigned n = d < outEnd - out ? d : outEnd - out;
      do {
        b = stack.Get(--d);
        if (b == kEscape) {
          h.runPending = 1;
          break;
        }
        output.Put(out++, static_cast<std::uint8_t>(b));
        last = b;
      } while (--n != 0);
      h.depth = static_cast<std::uint16_t>(d);
      h.lastByte = static_cast<std::uint16_t>(last);
      continue;
    }
    b = stack.Get(--h.depth);
    if (b == 0) {
      // An escaped escape byte; lastByte stays as it was.
      output.Put(out++, kEscape);
      h.runPending = 0;
      continue;
    }
    // A count n: n - 1 further copies, so that the byte stands n times.
    h.runLeft = b - 1;
    goto run_out;
  }

update:
  // Update after the code: the first code of a stream makes no entry and
  // leaves the history alone.
  if (h.prevCode != 0) {
    if constexpr (kWide) {
      MakeNextEntry(h, workArea, h.curCode > 0, h.prevCode, h.firstByte);
    } else {
      MakeEntry(workArea, NextEntry(h, workArea, h.curCode > 0), h.prevCode, h.firstByte);
    }
  }
  h.prevCode = h.curCode;
  goto between_codes;

space_used_up:
  if (in == inEnd && lastInput) goto stream_ended;
  h.state = kBetweenCodes;
  goto suspend;

input_used_up:
  // The bits of an unfinished code are dropped when no more input comes.
  if (lastInput) goto stream_ended;

suspend:
  for (unsigned i = 0; i < S::kHeaderSize / 2; ++i) workArea.Put16(2 * i, header.words[i]);
  *inputCount = static_cast<std::uint16_t>(in);
  *outputCount = static_cast<std::uint16_t>(out);
  return 0;

end_of_stream:
  // Whatever follows the end code counts as consumed.
  in = inEnd;
stream_ended:
  *inputCount = static_cast<std::uint16_t>(in);
  *outputCount = static_cast<std::uint16_t>(out);
  return 1;
}

}  // namespace

std::uint8_t DecoderStep(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                         std::uint16_t* outputCount, dos::FarPtr workArea,
                         std::uint16_t lastInput) {
  const std::uint8_t ended =
      Step<!dos::kRealMode>(dos::InputBlock(input), inputCount, dos::OutputBlock(output),
                            outputCount, dos::WorkBlock(workArea), lastInput);
  dos::EndBlockAccess();
  return ended;
}

std::uint8_t DecoderStepByteByByte(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                                   std::uint16_t* outputCount, dos::FarPtr workArea,
                                   std::uint16_t lastInput) {
  const std::uint8_t ended =
      Step<false>(dos::InputBlock(input), inputCount, dos::OutputBlock(output), outputCount,
                  dos::WorkBlock(workArea), lastInput);
  dos::EndBlockAccess();
  return ended;
}

}  // namespace method10
