#include "method11/decoder.h"

namespace method11 {

using dos::FarPtr;

// Distance code for each value of the next eight stream bits (first bit in
// bit 0).  A code of length k is repeated at every index whose low k bits are
// its own, so the bits above it never change the result.
const std::uint8_t DistanceCodeLookup[256] = {
    0, 4, 1, 24, 2, 12, 5, 25, 0, 13, 6, 26, 3, 14, 7, 48,
    0, 8, 1, 27, 2, 15, 9, 28, 0, 16, 10, 29, 3, 17, 11, 49,
    0, 4, 1, 30, 2, 18, 5, 31, 0, 19, 6, 32, 3, 20, 7, 50,
    0, 8, 1, 33, 2, 21, 9, 34, 0, 22, 10, 35, 3, 23, 11, 51,
    0, 4, 1, 36, 2, 12, 5, 37, 0, 13, 6, 38, 3, 14, 7, 52,
    0, 8, 1, 39, 2, 15, 9, 40, 0, 16, 10, 41, 3, 17, 11, 53,
    0, 4, 1, 42, 2, 18, 5, 43, 0, 19, 6, 44, 3, 20, 7, 54,
    0, 8, 1, 45, 2, 21, 9, 46, 0, 22, 10, 47, 3, 23, 11, 55,
    0, 4, 1, 24, 2, 12, 5, 25, 0, 13, 6, 26, 3, 14, 7, 56,
    0, 8, 1, 27, 2, 15, 9, 28, 0, 16, 10, 29, 3, 17, 11, 57,
    0, 4, 1, 30, 2, 18, 5, 31, 0, 19, 6, 32, 3, 20, 7, 58,
    0, 8, 1, 33, 2, 21, 9, 34, 0, 22, 10, 35, 3, 23, 11, 59,
    0, 4, 1, 36, 2, 12, 5, 37, 0, 13, 6, 38, 3, 14, 7, 60,
    0, 8, 1, 39, 2, 15, 9, 40, 0, 16, 10, 41, 3, 17, 11, 61,
    0, 4, 1, 42, 2, 18, 5, 43, 0, 19, 6, 44, 3, 20, 7, 62,
    0, 8, 1, 45, 2, 21, 9, 46, 0, 22, 10, 47, 3, 23, 11, 63,
};

const std::uint8_t DistanceCodeLength[64] = {
    3,                                               // 0
    4, 4, 4,                                         // 1-3
    5, 5, 5, 5, 5, 5, 5, 5,                          // 4-11
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,              // 12-23
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,              // 24-35
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,              // 36-47
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // 48-63
};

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

// The code walk's shortcut: a table, built in the call's own locals, of where
// the next kFastBits bits lead from the root.  An entry is either a leaf
// (kLeafFlag, its depth in bits 9-12, the symbol in bits 0-8) or the node
// reached after all kFastBits bits.  The walk one bit at a time stays for
// everything the table cannot settle: codes near the end of the input, and
// the bits behind the first kFastBits of a long code.
constexpr unsigned kFastBits = 9;
constexpr unsigned kFastSize = 1u << kFastBits;

void FillFast(dos::WorkBlock nodes, std::uint16_t* fast, unsigned node, unsigned depth, unsigned prefix) {
  for (unsigned b = 0; b < 2; ++b) {
    const unsigned entry = nodes.Get16(2 * (node + b));
    const unsigned index = prefix | (b << depth);
    const unsigned d = depth + 1;
    if (entry & kLeafFlag) {
      const auto v = static_cast<std::uint16_t>(kLeafFlag | (d << 9) | (entry & 0x1FF));
      for (unsigned i = index; i < kFastSize; i += 1u << d) fast[i] = v;
    } else if (d == kFastBits) {
      fast[index] = static_cast<std::uint16_t>(entry);
    } else {
      FillFast(nodes, fast, entry, d, index);
    }
  }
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

template <bool kFast>
std::uint8_t Step(dos::InputBlock input, std::uint16_t* inputCount, dos::OutputBlock output,
                  std::uint16_t* outputCount, dos::WorkBlock workArea, std::uint16_t lastInput) {
  const std::uint16_t inAvail = *inputCount;
  const std::uint16_t outAvail = *outputCount;
  const bool last = lastInput == 1;
  const dos::WorkBlock nodes = workArea + kStateNodeTable;
  const dos::WorkBlock window = workArea + kStateHistoryWindow;

  // The state, in locals for the length of the call.
  unsigned mode = workArea.Get(kStateResumePoint);
  unsigned nodeCount = workArea.Get16(kStateNodeCount);
  const std::uint32_t totalBefore = workArea.Get16(kStateOutputTotal);
  std::uint32_t bitBuffer = workArea.Get16(kStateBitBuffer);  // bits above bitCount are 0
  unsigned bitCount = workArea.Get(kStateBitCount);
  unsigned heldValue = workArea.Get16(kStateHeldValue);
  unsigned heldCount = workArea.Get16(kStateHeldCount);

  std::uint16_t inPos = 0;   // bytes consumed
  std::uint16_t outPos = 0;  // bytes produced
  std::uint8_t result = 0;

  // Locals of a match in progress.
  unsigned node = 0;
  unsigned length = 0;
  unsigned distCode = 0;
  unsigned extra = 0;

  std::uint16_t fast[kFast ? kFastSize : 1];
  bool fastBuilt = false;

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
        const unsigned width = heldValue >> 8;
        const unsigned saved = heldValue & 0xFF;
        const unsigned joined = saved + (inAvail - inPos);
        const std::uint32_t savedBits = bitBuffer;
        auto byteAt = [&](unsigned j) -> std::uint32_t {
          if (j < saved) return (savedBits >> (8 * j)) & 0xFF;
          return input.Get(inPos + (j - saved));
        };
        unsigned cur = 0;
        unsigned used = bitCount;
        const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
        while (heldCount > 0) {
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
        if (outPos == outAvail) goto stop;
        if constexpr (kFast) {
          if (!fastBuilt) {
            FillFast(nodes, fast, nodeCount - 2, 0, 0);
            fastBuilt = true;
          }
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
          const unsigned f = fast[look & (kFastSize - 1)];
          const unsigned need = (f & kLeafFlag) ? (f >> 9) & 0xF : kFastBits;
          if (need <= avail) {
            if (need > bitCount) {
              inPos += loadBytes;
              bitBuffer = look >> need;
              bitCount = avail - need;
            } else {
              bitBuffer >>= need;
              bitCount -= need;
            }
            if (f & kLeafFlag) {
              node = f & 0x1FF;
              goto haveSymbol;
            }
            node = f;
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
            const unsigned avail = inAvail - inPos;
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
        distCode = DistanceCodeLookup[bitBuffer & 0xFF];
        drop(DistanceCodeLength[distCode]);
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
        const unsigned distance = (distCode << extra) + e + 1;

        // Copy byte by byte, so that a source overlapping the bytes being
        // written repeats them.  A source before this call's output starts in
        // historyWindow and may run on into the output.
        unsigned i = 0;
        if (distance > outPos) {
          const unsigned back = distance - outPos;  // at most 8,192
          const unsigned fromWindow = length < back ? length : back;
          for (; i < fromWindow; ++i) output.Put(outPos + i, window.Get(kWindowSize - back + i));
          for (; i < length; ++i) output.Put(outPos + i, output.Get(i - fromWindow));
        } else {
          const unsigned from = outPos - distance;
          for (; i < length; ++i) output.Put(outPos + i, output.Get(from + i));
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
  workArea.Put16(kStateOutputTotal, static_cast<std::uint16_t>(total));
  workArea.Put16(kStateNodeCount, static_cast<std::uint16_t>(nodeCount));
  workArea.Put16(kStateBitBuffer, static_cast<std::uint16_t>(bitBuffer));
  workArea.Put16(kStateHeldValue, static_cast<std::uint16_t>(heldValue));
  workArea.Put(kStateResumePoint, static_cast<std::uint8_t>(mode));
  workArea.Put(kStateBitCount, static_cast<std::uint8_t>(bitCount));
  workArea.Put16(kStateHeldCount, static_cast<std::uint16_t>(heldCount));

  if (result == 0 && outPos != 0) {
    // Bring the window up to the end of this call's output.
    if (outPos < kWindowSize) {
      const unsigned keep = kWindowSize - outPos;
      for (unsigned i = 0; i < keep; ++i) window.Put(i, window.Get(i + outPos));
      for (unsigned i = 0; i < outPos; ++i) window.Put(keep + i, output.Get(i));
    } else {
      const unsigned from = outPos - kWindowSize;
      for (unsigned i = 0; i < kWindowSize; ++i) window.Put(i, output.Get(from + i));
    }
  }
  return result;
}
}

}  // namespace

}  // namespace method11
