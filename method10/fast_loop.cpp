// The host's fast loop of the method-10 step, for the common case: code
// after code while eight input bytes are in hand, words of input, output and
// counters at a time, and the string of a code in a local buffer, not on
// decodeStack.  The real-mode build, which wants bytes, has the resumable
// step alone (step.cpp); the tests hold the two to each other.
//
// Entry (FastLoop checks it): between codes, with eight input bytes and some
// output space in hand, a previous code (the stream's first code, which
// makes no entry, goes the byte-wise way), and the layout and growLimit as
// every update leaves them (the layout from the history count, growLimit
// from the width and the layout), so that neither need be carried.  The
// loop runs over the growing dictionary, then, once it is full (W 13), over
// the full one: one template, Run<kFull>.
//
// Exit: at the point where the resumable step would suspend or is needed,
// with the header, the input and the output counts just as that step has
// them there:
// - kByteWise: between codes, with fewer than eight input bytes in hand or
//   the output space used up (the code read ahead goes back unread, as the
//   resumable step would not have read it), or the dictionary just full
//   after the growing run and the full run's conditions not met;
// - kString: a code read whose string is to be written byte-wise (it does
//   not fit in the space rounded up to a word, the run-length layer stops
//   inside it, or the code names no entry or its walk is cut short), the
//   string on decodeStack and the update still to come;
// - kEnd: the end code read.
#include "method10/fast_loop.h"

#include "method10/dictionary.h"
#include "method10/format.h"
#include "method10/state.h"
#include "method10/tables.h"

namespace method10 {

namespace {

using S = Method10State;

// Bytes of host memory, reached as the blocks are: for the word accessors.
struct HostBytes {
  std::uint8_t* p;
  unsigned Get(unsigned i) const { return p[i]; }
  void Put(unsigned i, std::uint8_t v) const { p[i] = v; }
  HostBytes operator+(unsigned i) const { return {p + i}; }
};

// Eight bytes as one little-endian word.  The accessors go byte by byte; the
// host compiler makes each group of eight a single move.  (The blocks' own
// Get64 and Put64, one copy each, made this loop 2 to 3 per cent slower.)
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

// The lowest 0x80 bit marks the first zero byte of v; bits above it may be
// false alarms, which the callers never look at.
inline std::uint64_t ZeroBytes(std::uint64_t v) { return (v - kLowBits) & ~v & kHighBits; }

// The low `lanes` bytes (1 to 8) of a word.
inline std::uint64_t LaneMask(unsigned lanes) {
  return lanes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * lanes)) - 1;
}

// ReuseSearchFrom, with the reused entry's counter at kNewCounter.  Out of
// the way of the loop.
[[gnu::noinline]] unsigned ReuseSearchOn(const dos::WorkBlock counters, unsigned& searchPos,
                                         unsigned pos, bool done) {
  const unsigned entry = ReuseSearchFrom(counters, searchPos, pos, done);
  counters.Put(entry, kNewCounter);
  return entry;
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

// A string as the fast loop builds it: the walk yields its bytes from the
// last one back, and they are stored from the top of the buffer down, so
// that the string lies in output order, its first byte at top - depth + 1.
// The eight bytes above the top are there for word reads that reach past
// the string's end.
struct WalkBuffer {
  static constexpr unsigned kTop = kMaxString - 1;
  std::uint8_t bytes[kMaxString + 8];

  std::uint64_t Word(unsigned i) { return Get64(HostBytes{bytes}, i); }
  void PutWord(unsigned i, std::uint64_t w) { Put64(HostBytes{bytes}, i, w); }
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
// it) and are written over by what follows.  The bytes of `head` above a
// short string are 0, which the escape test does not take for 90h; those of
// the further words behind the string's end are masked off.  Returns
// nonzero if an escape is among the string's bytes: then the string is to
// be written again, byte by byte.
[[gnu::always_inline]] inline std::uint64_t PutString(const dos::OutputBlock output, unsigned out,
                                                      WalkBuffer& buffer, unsigned depth,
                                                      std::uint64_t head) {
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

// The run-length layer between codes, as the fast loop keeps it.  While
// lastInOutput is set, lastByte is the last byte written (output byte out -
// 1), which is then an ordinary one.
struct Runs {
  unsigned pending, left, lastByte;
  bool lastInOutput;
};

// The string through the run-length layer, for one that holds an escape
// or follows one: returns the new output count, or kNoSpace, having written
// nothing, if the byte-wise step would stop inside it.  That step takes each
// byte only while space is left, even one that writes nothing (an escape, a
// count of 1), and writes the copies of a run while space is left.  As the
// byte-wise step writes it, and leaving the layer as it does.
constexpr unsigned kNoSpace = 0x10000;

[[gnu::noinline]] unsigned PutThroughRuns(const dos::OutputBlock output, unsigned out,
                                          const unsigned outEnd, WalkBuffer& buffer,
                                          const unsigned depth, const std::uint64_t head,
                                          Runs& runs) {
  // The common case, a short string with one escape and its count inside
  // it, from its words: the bytes ahead of the escape are out already
  // (PutString), the run follows them, then the bytes behind the count.
  const std::uint64_t v = head ^ kEscapes;
  const std::uint64_t exact = ~(((v & ~kHighBits) + ~kHighBits) | v) & kHighBits & LaneMask(depth);
  if (depth <= 8 && runs.pending == 0 && exact != 0 && (exact & (exact - 1)) == 0 &&
      outEnd - out >= 254 + 16) {
    const unsigned e = static_cast<unsigned>(__builtin_ctzll(exact)) >> 3;  // the escape's lane
    if (e + 1 < depth) {
      const unsigned b = static_cast<unsigned>(head >> (8 * e + 8)) & 0xFF;
      unsigned last = e != 0                ? static_cast<unsigned>(head >> (8 * e - 8)) & 0xFF
                      : runs.lastInOutput ? output.Get(out - 1)
                                          : runs.lastByte;
      out += e;
      if (b == 0) {
        output.Put(out++, kEscape);  // an escaped escape: lastByte stays
      } else {
        const std::uint64_t w = kLowBits * last;
        for (unsigned j = 0; j < b - 1; j += 8) Put64(output, out + j, w);
        out += b - 1;
        runs.left = 0;
      }
      const unsigned tail = depth - e - 2;
      if (tail != 0) {
        Put64(output, out, head >> (8 * e + 16));
        out += tail;
        last = static_cast<unsigned>(head >> (8 * depth - 8)) & 0xFF;
      }
      runs.lastByte = last;
      runs.lastInOutput = false;
      return out;
    }
  }
  buffer.Materialize(depth, head);
  const std::uint8_t* const string = buffer.bytes + WalkBuffer::kTop + 1 - depth;
  // No byte writes more than 254, so with that much space for each, and
  // eight more, nothing need be counted first, and runs can be written by
  // words.
  const unsigned space = outEnd - out;
  const bool ample = space >= 254 * depth + 8;
  if (!ample) {
    unsigned size = 0;  // written by the bytes before string[i]
    unsigned pending = runs.pending;
    for (unsigned i = 0; i < depth; ++i) {
      if (size >= space) return kNoSpace;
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
    if (size > space) return kNoSpace;
  }

  unsigned last = runs.lastInOutput ? output.Get(out - 1) : runs.lastByte;
  unsigned pending = runs.pending;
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
        runs.left = 0;
      }
      pending = 0;
    } else if (b == kEscape) {
      pending = 1;
    } else {
      output.Put(out++, static_cast<std::uint8_t>(b));
      last = b;
    }
  }
  runs.pending = pending;
  runs.lastByte = last;
  runs.lastInOutput = false;
  return out;
}

// One code's walk and its string put out: the walk over the entries up to
// `limit`, its first step (step1) read ahead, and the string written by
// words or through the run-length layer.  True where the code goes back to
// the byte-wise step instead, its string on decodeStack.  runPending and
// lastInOutput are the loop's copies of those in `runs`, kept in registers.
[[gnu::always_inline]] inline bool WalkAndPut(const dos::WorkBlock work, WalkBuffer& buffer,
                                              const dos::OutputBlock output, const unsigned code,
                                              const unsigned step1, const unsigned limit,
                                              const unsigned outEnd, unsigned& out, unsigned& depth,
                                              unsigned& firstByte, unsigned& runPending,
                                              bool& lastInOutput, Runs& runs) {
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
      runs.pending = runPending;
      runs.lastInOutput = lastInOutput;
      const unsigned o = PutThroughRuns(output, out, outEnd, buffer, depth, head, runs);
      runPending = runs.pending;
      lastInOutput = runs.lastInOutput;
      byteWise = o == kNoSpace;
      if (!byteWise) out = o;
    }
    if (byteWise) buffer.ToStack(work, depth, head);
  }
  return byteWise;
}

// The loop over the growing dictionary (kFull false; it stops when the
// dictionary is full) or the full one (W 13, and the update reuses entries).
// A code is read from one word of input, its string walked and written out
// by words when no escape is in it and the space holds it rounded up to a
// word (or through the run-length layer, PutThroughRuns), and the update
// follows.
//
// The walk is a chain of loads that ends in a mispredicted branch, so the
// loop does what it can ahead of it: the layout and the width that the
// update after the current code leaves (none of which depends on the walk),
// the next code in them, and the first step of the next code's walk, its
// suffix and prefix, which the next turn uses unless the current code's new
// entry took their place.  The update is made only once the code is
// written; when the code goes back to the byte-wise step, the next code is
// put back.
template <bool kFull>
[[gnu::noinline]] FastStop Run(const dos::InputBlock input, const unsigned inEnd,
                               const dos::OutputBlock output, const unsigned outEnd,
                               const dos::WorkBlock work, Header& h, unsigned& in, unsigned& outCount,
                               Runs& runs) {
  constexpr unsigned kNoCode = 0x10000;  // no next code read: too little input
  WalkBuffer buffer;
  buffer.PutWord(WalkBuffer::kTop + 1, 0);
  unsigned historyCount = h.historyCount;
  unsigned historyPos = h.historyPos;
  unsigned highestCode = kFull ? kMaxEntry : h.highestCode;
  unsigned width = kFull ? kMaxWidth : h.width;
  unsigned searchPos = h.searchPos;
  unsigned bit = 8 * in + h.bitPos;
  const unsigned bitLimit = 8 * (inEnd - 7);  // bit >> 3 <= inEnd - 8: a whole word in hand
  unsigned out = outCount;
  unsigned prev = static_cast<unsigned>(h.prevCode) & 0xFFFF;
  unsigned depth = 0;
  unsigned firstByte = h.firstByte;
  unsigned runPending = runs.pending;
  bool lastInOutput = runs.lastInOutput;
  FastStop stop = FastStop::kByteWise;

  // A code in the layout that `count` gives and of width w: its code value
  // as the prefix table holds it (16 bits; byte codes have the top bit set,
  // 0 is the end code), with `bit` moved past it.
  auto read = [&](unsigned count, unsigned w) {
    const std::uint64_t window = Get64(input, bit >> 3) >> (bit & 7);
    if (LayoutFor(count)) {
      // Flag 1: a W-bit field; flag 0: a byte, whose code value is its
      // complement.  Masks, not branches: the two come in no order.
      const unsigned dict = 0u - (static_cast<unsigned>(window) & 1);
      const unsigned mask = kFull ? 0xFF | (Mask(kMaxWidth) & dict) : (Mask(w) & dict) | (0xFF & ~dict);
      const unsigned field = static_cast<unsigned>(window >> 1) & mask;
      bit += 9 + ((w - 8) & dict);  // (modulo 2^32 for W below 8)
      return (field ^ ~dict) & 0xFFFF;
    }
    bit += w;
    return (static_cast<unsigned>(window & Mask(w)) - 256) & 0xFFFF;
  };
  // The bits that read() took for `code`.
  auto bitsOf = [](unsigned code, unsigned count, unsigned w) {
    return !LayoutFor(count) ? w : code & 0x8000 ? 9 : w + 1;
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
      stop = FastStop::kEnd;
      break;
    }
    // The update's history, layout, entry number and width, ahead.
    const unsigned dictionaryCode = code & 0x8000 ? 0 : 1;
    const unsigned count = HistoryCountAfter(work, historyCount, historyPos, dictionaryCode);
    const unsigned entry = highestCode + 1;
    const unsigned nextWidth =
        kFull ? kMaxWidth : width + (entry >= GrowLimitFor(width, LayoutFor(count)) ? 1 : 0);
    // The next code, read ahead.
    unsigned next = kNoCode, step2 = 0;
    if (bit < bitLimit) {
      next = read(count, nextWidth);
      step2 = firstStep(next);
    }

    // The walk, over the entries made so far, its first step read ahead.
    const bool byteWise = WalkAndPut(work, buffer, output, code, step1, highestCode, outEnd, out,
                                     depth, firstByte, runPending, lastInOutput, runs);
    if (byteWise) [[unlikely]] {
      // Back to where the code was read, with its string on decodeStack.
      if (next != kNoCode) bit -= bitsOf(next, count, nextWidth);
      stop = FastStop::kString;
      break;
    }
    depth = 0;

    // The update, made: the history, then the entry, a new one or, in the
    // full dictionary, the one the search finds.
    historyPos = PushHistory(work, historyPos, dictionaryCode);
    historyCount = count;
    unsigned made = entry;
    if constexpr (kFull) {
      made = ReuseSearchByWords(work, searchPos);
    } else {
      highestCode = entry;
      width = nextWidth;
      At(work, S::kCounterTable, entry).Put(0, kNewCounter);
    }
    FillEntry(work, made, static_cast<int>(prev), firstByte);
    // The next code's first step was read before this entry was made.  (A
    // byte code, kNoCode or a code above 7,935 is no entry's number.)  A
    // branch, not a select: the next walk goes on without waiting for the
    // search.
    if (made == next) [[unlikely]] step2 = firstStep(next);
    prev = code;
    if (next == kNoCode) [[unlikely]] break;
    code = next;
    step1 = step2;
    if (out == outEnd || (!kFull && highestCode == kMaxEntry)) [[unlikely]] {
      // The space is used up, and the byte-wise step would not have read the
      // code read ahead; or the dictionary is full, and the full run reads it.
      bit -= bitsOf(code, historyCount, width);
      code = prev;
      break;
    }
  }

  runs.pending = runPending;
  runs.lastInOutput = lastInOutput;
  h.historyCount = static_cast<std::uint16_t>(historyCount);
  h.historyPos = static_cast<std::uint16_t>(historyPos);
  h.highestCode = static_cast<std::uint16_t>(highestCode);
  h.width = static_cast<std::uint8_t>(width);
  h.mode = static_cast<std::uint8_t>(LayoutFor(historyCount));
  h.growLimit = static_cast<std::uint16_t>(GrowLimitFor(width, h.mode));
  h.searchPos = static_cast<std::uint16_t>(searchPos);
  in = bit >> 3;
  h.bitPos = static_cast<std::uint16_t>(bit & 7);
  outCount = out;
  h.depth = static_cast<std::uint16_t>(depth);
  h.firstByte = static_cast<std::uint16_t>(firstByte);
  h.prevCode = static_cast<std::int16_t>(prev);
  h.curCode = static_cast<std::int16_t>(code);
  return stop;
}

}  // namespace

FastStop FastLoop(const dos::InputBlock input, const unsigned inEnd, const dos::OutputBlock output,
                  const unsigned outEnd, const dos::WorkBlock work, Header& h, unsigned& in,
                  unsigned& out) {
  const bool consistent = h.mode == LayoutFor(h.historyCount) &&
                          h.growLimit == GrowLimitFor(h.width, h.mode);
  if (inEnd - in < 8 || out == outEnd || !consistent || h.prevCode == 0) return FastStop::kByteWise;
  Runs runs = {h.runPending, h.runLeft, h.lastByte, false};
  FastStop stop = FastStop::kByteWise;
  if (h.highestCode < kMaxEntry) stop = Run<false>(input, inEnd, output, outEnd, work, h, in, out, runs);
  if (stop == FastStop::kByteWise && h.highestCode == kMaxEntry && h.width == kMaxWidth &&
      in + 8 <= inEnd && out != outEnd) {
    stop = Run<true>(input, inEnd, output, outEnd, work, h, in, out, runs);
  }
  h.runPending = static_cast<std::uint16_t>(runs.pending);
  h.runLeft = static_cast<std::uint16_t>(runs.left);
  h.lastByte = static_cast<std::uint16_t>(runs.lastInOutput ? output.Get(out - 1) : runs.lastByte);
  return stop;
}

}  // namespace method10
