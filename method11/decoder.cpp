#include "method11/decoder.h"

namespace method11 {

using dos::FarPtr;

namespace {

// Where the next call goes on (resumePoint).
enum Mode : unsigned {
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

constexpr unsigned kLeafFlag = 0x8000;
constexpr unsigned kSpace = 0x20;

// The host's shortcuts, made only where dos::kRealMode is false: there the
// time counts, in real mode the bytes.  They are templates over the block
// types so that the real-mode build, which never makes them, needs none of
// the host's wide accessors.
//
// The code table: where the next kFastBits bits lead from the root, one
// 32-bit entry per value of them, in the part of the work area behind
// Method11State, which the state leaves alone.  It is built once, when the
// node table is complete, and holds until the step that ends the stream.  An
// entry either settles the code (a leaf: its symbol and its length) or
// gives the node reached after all kFastBits bits of a longer code.
//   bits 0-5    bits of the code (kFastBits for a node), where a shift
//               by the whole entry takes them
//   bits 6-7    kEntryLeaf, kEntryLiteral
//   bits 8-17   the symbol or the node
// Ten bits keep the table at 4 KB, which stays in the first-level cache
// beside the window and the output, and builds quickly for small members;
// larger ones, and entries for two literals at once, measured no faster.
constexpr unsigned kFastBits = 10;
constexpr unsigned kFastSize = 1u << kFastBits;
constexpr unsigned kFastTable = 9472;  // the first 64-byte line behind the state
constexpr std::uint32_t kEntryLeaf = 1u << 6;
constexpr std::uint32_t kEntryLiteral = 1u << 7;
static_assert(kFastTable >= kStateSize && kFastTable + 4 * kFastSize <= DecoderWorkSize());

constexpr unsigned EntryBits(std::uint32_t e) { return e & 63; }
constexpr unsigned EntryValue(std::uint32_t e) { return e >> 8; }

template <class In>
std::uint64_t Load64(const In& input, unsigned at) {
  return input.Get64(at);
}

template <class Work>
std::uint32_t FastEntry(const Work& work, unsigned index) {
  return work.Get32(kFastTable + 4 * index);
}

template <class Work>
void FillFastTable(const Work& work, unsigned node, unsigned depth, unsigned prefix) {
  for (unsigned b = 0; b < 2; ++b) {
    const unsigned entry = work.Get16(kStateNodeTable + 2 * (node + b));
    const unsigned index = prefix | (b << depth);
    const unsigned d = depth + 1;
    if (entry & kLeafFlag) {
      const unsigned symbol = entry & ~kLeafFlag;
      const std::uint32_t v = (symbol << 8) | d | kEntryLeaf | (symbol < 256 ? kEntryLiteral : 0);
      for (unsigned i = index; i < kFastSize; i += 1u << d) work.Put32(kFastTable + 4 * i, v);
    } else if (d == kFastBits) {
      work.Put32(kFastTable + 4 * index, (entry << 8) | d);
    } else {
      FillFastTable(work, entry, d, index);
    }
  }
}

// The distance code and its length in one lookup: length | code << 8, the
// length in the low bits again.
struct DistanceEntries {
  std::uint16_t entry[256];
};
constexpr DistanceEntries MakeDistanceEntries() {
  DistanceEntries t{};
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned code = DistanceCodeLookup[i];
    t.entry[i] = static_cast<std::uint16_t>(DistanceCodeLength[code] | (code << 8));
  }
  return t;
}
constexpr DistanceEntries kDistanceEntries = MakeDistanceEntries();

// Match copies with the room to write whole eight-byte words, some of them
// past the match's end: bytes that later symbols overwrite, all inside the
// space offered.  A source in the same block lies at least eight bytes
// back, so every word reads bytes already written.
template <class To, class From>
void CopyWords(To to, unsigned at, From from, unsigned source, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) to.Put64(at + i, from.Get64(source + i));
}

// Two words at a time, for a source at least sixteen bytes back or in
// another block, with room for sixteen bytes past the match's end.
template <class To, class From>
void CopyWordPairs(To to, unsigned at, From from, unsigned source, unsigned length) {
  for (unsigned i = 0; i < length; i += 16) {
    const std::uint64_t a = from.Get64(source + i), b = from.Get64(source + i + 8);
    to.Put64(at + i, a);
    to.Put64(at + i + 8, b);
  }
}

// The same for a source 1 to 7 bytes back, which repeats: the first word is
// the repeated bytes themselves (read as a word, of which the bytes not yet
// written are masked off), and from there on a word lies a whole number of
// repeats back, 8 to 14 bytes.
template <class Out>
void RepeatWords(Out output, unsigned at, unsigned distance, unsigned length) {
  static constexpr std::uint8_t kStep[8] = {0, 8, 8, 9, 8, 10, 12, 14};
  std::uint64_t v = output.Get64(at - distance) & (~std::uint64_t{0} >> (64 - 8 * distance));
  v |= v << (8 * distance);
  if (distance < 4) v |= v << (16 * distance);
  if (distance < 2) v |= v << 32;
  output.Put64(at, v);
  CopyWords(output, at + 8, output, at + 8 - kStep[distance], length > 8 ? length - 8 : 0);
}

// Where the fast loop handed over to the careful path: before a symbol,
// after a code (the end symbol, or a match with too little room behind it),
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

// Symbols, as many as the input and output certainly hold, through a 64-bit
// accumulator that reads eight bytes at a time.  It reads ahead of the walk
// one bit at a time, which takes two bytes whenever it runs out of bits (one
// for a distance field): `held` follows how many bits that walk would hold
// at each point, so that on the way out the consumed count and bitBuffer are
// exactly the walk's, with the bytes read ahead left unconsumed.  It hands
// over before a symbol when fewer than eight input bytes are left, when the
// output space is used up, or when a code is too long for the bits in hand;
// after a code for the end symbol and for a match without room behind it;
// and with a decoded match that is too close to the end of the space for
// whole words, or that repeats bytes from both sides of the call's start.
// It calls nothing, so that its state stays in registers, and is no part of
// the careful path's function for the same reason.
template <class In, class Out, class Work>
__attribute__((noinline)) FastExit FastSymbols(In input, unsigned inAvail, Out output,
                                               unsigned outAvail, Work work,
                                               std::uint32_t totalBefore, FastState* st) {
  std::uint64_t acc = st->bitBuffer;
  unsigned accBits = st->bitCount;
  unsigned read = st->inPos;  // bytes taken into acc
  unsigned held = st->bitCount;
  unsigned out = st->outPos;
  FastExit how = FastExit::kBeforeSymbol;
  auto drop = [&](unsigned n) {
    acc >>= n;
    accBits -= n;
  };

  while (read + 8 <= inAvail && out < outAvail) {
    // At least 56 bits in hand: a code of kFastBits and both distance
    // fields (8 and 7 bits) take at most 25.
    acc |= input.Get64(read) << accBits;
    read += (63 - accBits) >> 3;
    accBits |= 56;

    std::uint32_t e = FastEntry(work, static_cast<unsigned>(acc) & (kFastSize - 1));
    unsigned bits;
    unsigned sym;
    if (e & kEntryLiteral) {
      // Literals one after another without a refill, as long as the bits
      // in hand hold the next code and a match's distance fields.
      bool refill;
      do {
        output.Put(out++, static_cast<std::uint8_t>(EntryValue(e)));
        bits = EntryBits(e);
        drop(bits);
        // The walk's loads come in sixteen bits, so it holds what is left
        // of them, modulo 16.
        held = (held - bits) & 15;
        refill = accBits < kFastBits + 15 || out == outAvail;
        if (refill) break;
        e = FastEntry(work, static_cast<unsigned>(acc) & (kFastSize - 1));
      } while (e & kEntryLiteral);
      if (refill) continue;
    }
    if (e & kEntryLeaf) {
      sym = EntryValue(e);
      bits = EntryBits(e);
    } else {
      // A code longer than the table: on from its node, a bit at a time,
      // as long as enough bits stay in hand for the distance fields.
      unsigned node = EntryValue(e);
      std::uint64_t rest = acc >> kFastBits;
      bits = kFastBits;
      for (;;) {
        if (accBits - bits < 32) goto handOver;
        const unsigned entry = work.Get16(kStateNodeTable + 2 * (node + (rest & 1)));
        rest >>= 1;
        ++bits;
        if (entry & kLeafFlag) {
          sym = entry & ~kLeafFlag;
          break;
        }
        node = entry;
      }
    }
    drop(bits);
    held = (held - bits) & 15;
    if (sym < 256) {
      output.Put(out++, static_cast<std::uint8_t>(sym));
      continue;
    }
    const unsigned length = sym - (kFirstLengthSymbol - kMinMatch);
    if (sym == kEndSymbol || length >= outAvail - out) {
      st->symbol = sym;
      how = FastExit::kAfterCode;
      goto handOver;
    }

    // The distance fields, each of which the walk takes one byte for when
    // it holds too few bits.
    if (held < 8) held += 8;
    const unsigned dist = kDistanceEntries.entry[acc & 0xFF];
    drop(dist & 63);
    held -= dist & 63;
    const std::uint32_t total = totalBefore + out;
    const unsigned extra =
        total >= 8192 ? 7 : 31 - static_cast<unsigned>(__builtin_clz(total >> 5));
    if (held < extra) held += 8;
    held -= extra;
    const unsigned distance =
        ((dist >> 8) << extra) + (static_cast<unsigned>(acc) & ((1u << extra) - 1)) + 1;
    drop(extra);
    st->heldValue = dist >> 8;
    st->heldCount = length | (extra << 8);

    if (outAvail - out >= length + 16) {
      if (distance <= out) {
        if (distance >= 16) {
          CopyWordPairs(output, out, output, out - distance, length);
        } else if (distance >= 8) {
          CopyWords(output, out, output, out - distance, length);
        } else {
          RepeatWords(output, out, distance, length);
        }
        out += length;
        continue;
      }
      // From historyWindow, which ends where its field ends: the work area
      // goes on, so whole words may read past it.
      const unsigned back = distance - out;
      const unsigned from = kStateHistoryWindow + kWindowSize - back;
      if (length <= back) {
        CopyWordPairs(output, out, work, from, length);
        out += length;
        continue;
      }
      if (distance >= 8) {
        CopyWords(output, out, work, from, back);
        CopyWords(output, out + back, output, 0, length - back);
        out += length;
        continue;
      }
    }
    st->length = length;
    st->distance = distance;
    how = FastExit::kMatch;
    break;
  }

handOver:
  // The walk has taken the bytes up to the end of the bits it holds, which
  // are all still in acc.
  st->inPos = static_cast<std::uint16_t>((8 * read - accBits + held) / 8);
  st->bitBuffer = static_cast<std::uint32_t>(acc) & ((1u << held) - 1);
  st->bitCount = held;
  st->outPos = static_cast<std::uint16_t>(out);
  return how;
}

template <bool kFast>
std::uint8_t Step(dos::InputBlock input, std::uint16_t* inputCount, dos::OutputBlock output,
                  std::uint16_t* outputCount, dos::WorkBlock workArea, std::uint16_t lastInput);

template <bool kFast>
std::uint8_t StepOnBlocks(FarPtr input, std::uint16_t* inputCount, FarPtr output,
                          std::uint16_t* outputCount, FarPtr workArea, std::uint16_t lastInput) {
  const std::uint8_t ended = Step<kFast>(dos::InputBlock(input), inputCount, dos::OutputBlock(output),
                                         outputCount, dos::WorkBlock(workArea), lastInput);
  dos::EndBlockAccess();
  return ended;
}

}  // namespace

void DecoderInit(FarPtr workArea) {
  const dos::WorkBlock work(workArea);
  work.Put(kStateResumePoint, kHeadLow);
  work.Put(kStateBitCount, 0);
  work.Put16(kStateHeldCount, 0);
  work.Put16(kStateNodeCount, 0);
  work.Put16(kStateOutputTotal, kInitialOutputTotal);
  dos::EndBlockAccess();
}

// The host takes the lookup table; in real mode its kilobyte of stack and the
// code that fills it cost more than the speed is worth.
std::uint8_t DecoderStep(FarPtr input, std::uint16_t* inputCount, FarPtr output,
                         std::uint16_t* outputCount, FarPtr workArea, std::uint16_t lastInput) {
  return StepOnBlocks<!dos::kRealMode>(input, inputCount, output, outputCount, workArea, lastInput);
}

std::uint8_t DecoderStepBitByBit(FarPtr input, std::uint16_t* inputCount, FarPtr output,
                                 std::uint16_t* outputCount, FarPtr workArea,
                                 std::uint16_t lastInput) {
  return StepOnBlocks<false>(input, inputCount, output, outputCount, workArea, lastInput);
}

namespace {

// The state's fields behind the node table, as the step keeps them during a
// call: loaded and stored by one loop each, where a load and a store of
// each field cost a move apiece.
struct StateFields {
  std::uint16_t nodeCount;
  std::uint16_t outputTotal;
  std::uint16_t bitBuffer;
  std::uint16_t heldValue;
  std::uint8_t resumePoint;
  std::uint8_t bitCount;
  std::uint16_t heldCount;
};
static_assert(sizeof(StateFields) == kStateSize - kStateNodeCount);
static_assert(kStateNodeCount + __builtin_offsetof(StateFields, outputTotal) == kStateOutputTotal);
static_assert(kStateNodeCount + __builtin_offsetof(StateFields, bitBuffer) == kStateBitBuffer);
static_assert(kStateNodeCount + __builtin_offsetof(StateFields, heldValue) == kStateHeldValue);
static_assert(kStateNodeCount + __builtin_offsetof(StateFields, resumePoint) == kStateResumePoint);
static_assert(kStateNodeCount + __builtin_offsetof(StateFields, bitCount) == kStateBitCount);
static_assert(kStateNodeCount + __builtin_offsetof(StateFields, heldCount) == kStateHeldCount);

union StateWords {
  StateFields f;
  std::uint16_t words[sizeof(StateFields) / 2];
};

template <bool kFast>
std::uint8_t Step(dos::InputBlock input, std::uint16_t* inputCount, dos::OutputBlock output,
                  std::uint16_t* outputCount, dos::WorkBlock workArea, std::uint16_t lastInput) {
  const std::uint16_t inAvail = *inputCount;
  const std::uint16_t outAvail = *outputCount;
  const bool last = lastInput == 1;
  const dos::WorkBlock nodes = workArea + kStateNodeTable;
  const dos::WorkBlock window = workArea + kStateHistoryWindow;

  // The state, for the length of the call.
  StateWords state;
  for (unsigned i = 0; i < sizeof(StateFields) / 2; ++i) {
    state.words[i] = workArea.Get16(kStateNodeCount + 2 * i);
  }
  std::uint8_t& mode = state.f.resumePoint;
  std::uint16_t& nodeCount = state.f.nodeCount;
  const std::uint32_t totalBefore = state.f.outputTotal;
  std::uint32_t bitBuffer = state.f.bitBuffer;  // bits above bitCount are 0
  std::uint8_t& bitCount = state.f.bitCount;
  std::uint16_t& heldValue = state.f.heldValue;
  std::uint16_t& heldCount = state.f.heldCount;

  std::uint16_t inPos = 0;   // bytes consumed
  std::uint16_t outPos = 0;  // bytes produced
  std::uint8_t result = 0;

  // Locals of a match in progress.
  unsigned node = 0;
  unsigned length = 0;
  unsigned distCode = 0;
  unsigned extra = 0;
  unsigned distance = 0;

  // With the last-input flag set, a missing byte of a match's distance fields
  // reads as zeros.  Those zeros are not put into bitBuffer: bitCount only
  // counts real bits, and a drop that goes past them leaves it at 0.  So the
  // made-up bits serve this one match, and a later code that would need them
  // finds the input used up and ends the stream.
  auto drop = [&](unsigned n) {
    bitBuffer >>= n;
    bitCount = bitCount > n ? bitCount - n : 0;
  };

  // A caller that offers no room at all gets nothing done where the next
  // action would be to write (a code in progress may end in a literal).
  if (mode == kCode && outAvail == 0) goto leave;

  for (;;) {
    switch (mode) {
      case kHeadLow:
        if (inPos == inAvail) goto inputEnds;
        heldCount = input.Get(inPos++);
        mode = kHeadHigh;
        [[fallthrough]];

      case kHeadHigh:
        if (inPos == inAvail) goto inputEnds;
        nodeCount = heldCount | (static_cast<unsigned>(input.Get(inPos++)) << 8);
        // Above 629 entries the table would not fit; fewer than two leave no
        // root node.
        if (nodeCount > kMaxNodeCount || nodeCount < 2) goto streamEnds;
        heldCount = nodeCount;
        mode = kHeadWidth;
        [[fallthrough]];

      case kHeadWidth: {
        if (inPos == inAvail) goto inputEnds;
        const unsigned width = input.Get(inPos++);
        if (width == 0 || width > 16) goto streamEnds;
        heldValue = width << 8;  // no bytes saved yet
        bitCount = 0;            // entries start at bit 0 of the next byte
        bitBuffer = 0;
        mode = kTable;
      }
        [[fallthrough]];

      case kTable: {
        // The bytes saved by the last call stand in front of the new input;
        // `cur` counts bytes of that joined sequence, `used` the bits of the
        // current one already taken.
        const std::uint16_t width = heldValue >> 8;
        const std::uint16_t saved = heldValue & 0xFF;
        const unsigned joined = saved + (inAvail - inPos);
        const std::uint32_t savedBits = bitBuffer;
        auto byteAt = [=](unsigned j) -> std::uint32_t {
          if (j < saved) return (savedBits >> (8 * j)) & 0xFF;
          return input.Get(inPos + (j - saved));
        };
        unsigned cur = 0;
        unsigned used = bitCount;
        const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
        while (heldCount > 0) {
          if constexpr (kFast) {
            // Past the saved bytes and eight bytes short of the input's end:
            // the entry, at most 16 bits from bit 7, lies in one word.
            if (cur >= saved && inPos + (cur - saved) + 8 <= inAvail) {
              const std::uint64_t word = Load64(input, inPos + (cur - saved));
              const auto v = static_cast<std::uint16_t>((word >> used) & mask);
              nodes.Put16(2 * (nodeCount - heldCount), v);
              --heldCount;
              used += width;
              cur += used >> 3;
              used &= 7;
              continue;
            }
          }
          if (8 * (joined - cur) - used < width) {
            // Not enough bits for the entry: keep the rest (at most two
            // bytes, as 16 bits always hold an entry) for the next call.
            const unsigned keep = joined - cur;
            std::uint32_t kept = 0;
            for (unsigned j = 0; j < keep; ++j) kept |= byteAt(cur + j) << (8 * j);
            bitBuffer = kept;
            bitCount = used;
            heldValue = (width << 8) | keep;
            inPos = inAvail;
            goto inputEnds;
          }
          std::uint32_t v = byteAt(cur) >> used;
          unsigned have = 8 - used;
          for (unsigned j = cur + 1; have < width; ++j, have += 8) v |= byteAt(j) << have;
          nodes.Put16(2 * (nodeCount - heldCount), static_cast<std::uint16_t>(v & mask));
          --heldCount;
          used += width;
          cur += used >> 3;
          used &= 7;
        }

        // Every entry read.  Reject what no walk could use safely before the
        // leaf conversion, so that a large value cannot wrap into a link.
        // A rejected table still counts the bytes its entries took.
        bool usable = true;
        for (unsigned i = 0; usable && i < nodeCount; ++i) {
          unsigned v = nodes.Get16(2 * i);
          if (v < nodeCount) {
            usable = v + 1 < nodeCount;  // else the node would leave the table
          } else {
            v -= nodeCount;
            usable = v <= kLastSymbol;
            if (usable) nodes.Put16(2 * i, static_cast<std::uint16_t>(kLeafFlag | v));
          }
        }
        if (!usable) {
          const unsigned taken = cur + (used != 0 ? 1 : 0);
          if (taken > saved) inPos += taken - saved;
          goto streamEnds;
        }
        for (unsigned i = 0; i < kWindowSize; ++i) window.Put(i, kSpace);
        if constexpr (kFast) FillFastTable(workArea, nodeCount - 2, 0, 0);

        // The symbols start at the next unread bit.  The table ends inside a
        // byte, or on a boundary, where the next byte is taken whole if it
        // is there.
        bitBuffer = 0;
        bitCount = 0;
        if (used != 0 || cur < joined) {
          bitBuffer = byteAt(cur) >> used;
          bitCount = 8 - used;
          ++cur;
        }
        inPos += cur - saved;  // the entry that ended here began in a saved byte or later
        mode = kSymbol;
        break;
      }

      case kSymbol:
        if constexpr (kFast) {
          if (inAvail - inPos >= 8 && outPos < outAvail) {
            FastState st;
            st.inPos = inPos;
            st.outPos = outPos;
            st.bitBuffer = bitBuffer;
            st.bitCount = bitCount;
            st.heldValue = heldValue;
            st.heldCount = heldCount;
            const FastExit how =
                FastSymbols(input, inAvail, output, outAvail, workArea, totalBefore, &st);
            inPos = st.inPos;
            outPos = st.outPos;
            bitBuffer = st.bitBuffer;
            bitCount = st.bitCount;
            heldValue = st.heldValue;
            heldCount = st.heldCount;
            if (how == FastExit::kAfterCode) {
              node = st.symbol;
              goto haveSymbol;
            }
            if (how == FastExit::kMatch) {
              length = st.length;
              distance = st.distance;
              goto copyMatch;
            }
          }
        }
        if (outPos == outAvail) goto stop;
        if constexpr (kFast) {
          // Peek with the bytes that the walk would load once bitBuffer runs
          // empty: two, or the last one.  They count as taken only if the
          // code reaches into them, just as when the walk loads them.
          std::uint32_t look = bitBuffer;
          unsigned avail = bitCount;
          unsigned loadBytes = 0;
          if (bitCount < kFastBits) {
            const unsigned left = inAvail - inPos;
            if (left >= 2) {
              look |= (input.Get(inPos) | (static_cast<std::uint32_t>(input.Get(inPos + 1)) << 8))
                      << bitCount;
              avail += 16;
              loadBytes = 2;
            } else if (left == 1) {
              look |= static_cast<std::uint32_t>(input.Get(inPos)) << bitCount;
              avail += 8;
              loadBytes = 1;
            }
          }
          const std::uint32_t f = FastEntry(workArea, look & (kFastSize - 1));
          const unsigned need = EntryBits(f);
          if (need <= avail) {
            if (need > bitCount) {
              inPos += loadBytes;
              bitBuffer = look >> need;
              bitCount = avail - need;
            } else {
              bitBuffer >>= need;
              bitCount -= need;
            }
            if (f & kEntryLeaf) {
              node = EntryValue(f);
              goto haveSymbol;
            }
            node = EntryValue(f);
            goto walk;
          }
        }
        node = nodeCount - 2;
        goto walk;

      case kCode:
        node = heldValue;
      walk:
        for (;;) {
          if (bitCount == 0) {
            const std::uint16_t avail = inAvail - inPos;
            if (avail == 0) {
              heldValue = node;
              mode = kCode;
              goto inputEnds;
            }
            if (avail >= 2) {
              bitBuffer = input.Get(inPos) | (static_cast<std::uint32_t>(input.Get(inPos + 1)) << 8);
              inPos += 2;
              bitCount = 16;
            } else {
              bitBuffer = input.Get(inPos++);
              bitCount = 8;
            }
          }
          const unsigned entry = nodes.Get16(2 * (node + (bitBuffer & 1)));
          bitBuffer >>= 1;
          --bitCount;
          if (entry & kLeafFlag) {
            node = entry & ~kLeafFlag;  // the symbol
            goto haveSymbol;
          }
          node = entry;
        }
      haveSymbol:
        if (node < 256) {
          output.Put(outPos++, static_cast<std::uint8_t>(node));
          mode = kSymbol;
          break;
        }
        if (node == kEndSymbol) goto streamEnds;
        heldValue = node - (kFirstLengthSymbol - kMinMatch);
        mode = kMatchBits;
        [[fallthrough]];

      case kMatchSpace:
      case kMatchBits:
        // Eight bits for the distance code's peek.  (At a stop for space they
        // are already there, unless made-up zeros stood in for them.)
        length = heldValue;
        if (bitCount < 8) {
          if (inPos < inAvail) {
            bitBuffer |= static_cast<std::uint32_t>(input.Get(inPos++)) << bitCount;
            bitCount += 8;
          } else if (!last) {
            mode = kMatchBits;
            goto stop;
          }
        }
        // A match is placed only with room for at least one byte behind it,
        // so that a literal after it can be written before its space test.
        if (static_cast<unsigned>(outAvail - outPos) <= length) {
          mode = kMatchSpace;
          goto stop;
        }
        if constexpr (dos::kRealMode) {
          unsigned codeLength;
          distCode = static_cast<std::uint16_t>(WalkDistanceCode(bitBuffer, &codeLength));
          drop(codeLength);
        } else {
          distCode = DistanceCodeLookup[bitBuffer & 0xFF];
          drop(DistanceCodeLength[distCode]);
        }
        extra = ExtraBitCount(totalBefore + outPos);
        heldValue = distCode;
        heldCount = length | (extra << 8);
        mode = kMatchExtra;
        goto extraBits;

      case kMatchExtra:
        distCode = heldValue;
        length = heldCount & 0xFF;
        extra = heldCount >> 8;
        // The caller must offer room for the whole match; without it, wait.
        if (static_cast<unsigned>(outAvail - outPos) < length) goto stop;
      extraBits: {
        if (bitCount < extra) {
          if (inPos < inAvail) {
            bitBuffer |= static_cast<std::uint32_t>(input.Get(inPos++)) << bitCount;
            bitCount += 8;
          } else if (!last) {
            goto stop;
          }
        }
        const unsigned e = bitBuffer & ((1u << extra) - 1);
        drop(extra);
        distance = (distCode << extra) + e + 1;
        goto copyMatch;  // where the fast loop hands over its matches, too
      }
      copyMatch: {
        // Copied as if byte by byte, so that a source overlapping the bytes
        // being written repeats them.  A source before this call's output
        // starts in historyWindow and may run on into the output.
        if (distance > outPos) {
          const unsigned back = distance - outPos;  // at most 8,192
          const unsigned fromWindow = length < back ? length : back;
          dos::CopyBlock(output, outPos, window, kWindowSize - back, fromWindow);
          dos::CopyBlock(output, outPos + fromWindow, output, 0, length - fromWindow);
        } else {
          dos::CopyBlock(output, outPos, output, outPos - distance, length);
        }
        outPos += length;
        // A match resumed with only its own room left stops here, at the
        // point between symbols, through the space check there.
        mode = kSymbol;
        break;
      }

      default:  // a work area not set up by DecoderInit
        goto streamEnds;
    }
  }

inputEnds:
  // The offered input is used up at the current mode.
  if (!last) goto stop;
streamEnds:
  result = 1;
  goto leave;
stop:
  result = 0;
leave: {
  *inputCount = static_cast<std::uint16_t>(inPos);
  *outputCount = static_cast<std::uint16_t>(outPos);
  std::uint32_t total = totalBefore + outPos;
  if (total > 0xFFFF) total = 0xFFFF;
  state.f.outputTotal = static_cast<std::uint16_t>(total);
  state.f.bitBuffer = static_cast<std::uint16_t>(bitBuffer);
  for (unsigned i = 0; i < sizeof(StateFields) / 2; ++i) {
    workArea.Put16(kStateNodeCount + 2 * i, state.words[i]);
  }

  if (result == 0 && outPos != 0) {
    // Bring the window up to the end of this call's output.
    if (outPos < kWindowSize) {
      const unsigned keep = kWindowSize - outPos;
      dos::CopyBlock(window, 0, window, outPos, keep);
      dos::CopyBlock(window, keep, output, 0, outPos);
    } else {
      dos::CopyBlock(window, 0, output, outPos - kWindowSize, kWindowSize);
    }
  }
  return result;
}
}

}  // namespace

}  // namespace method11
