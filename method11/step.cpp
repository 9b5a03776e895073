// The method-11 step: the resumable walk that the real-mode build runs as
// it is, and that the host runs with its shortcuts (fast_loop.h) wherever
// their entry conditions hold.  All state between calls lives in the work
// area's Method11State (state.h).
#include "method11/decoder.h"

#include "method11/fast_loop.h"
#include "method11/format.h"
#include "method11/state.h"
#include "method11/tables.h"

namespace method11 {

using dos::FarPtr;

namespace {

constexpr unsigned kSpace = 0x20;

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
  work.Put16(kStateResumePoint, kHeadLow);  // and bitCount, the byte behind it, 0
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

std::uint8_t DecoderStepReference(FarPtr input, std::uint16_t* inputCount, FarPtr output,
                                  std::uint16_t* outputCount, FarPtr workArea,
                                  std::uint16_t lastInput) {
  return StepOnBlocks<false>(input, inputCount, output, outputCount, workArea, lastInput);
}

namespace {

template <bool kFast>
std::uint8_t Step(dos::InputBlock inputBlock, std::uint16_t* inputCount, dos::OutputBlock output,
                  std::uint16_t* outputCount, dos::WorkBlock workArea, std::uint16_t lastInput) {
  // The input position counts as its segment does (see dos/farptr.h); the
  // pump's input lies in one block of at most 65,535 bytes from offset 0.
  const dos::InputBlock input = inputBlock.FromSegment();
  const std::uint16_t inStart = inputBlock.offset();
  const std::uint16_t inEnd = inStart + *inputCount;
  const std::uint16_t outAvail = *outputCount;
  const bool last = lastInput == 1;
  const dos::WorkBlock nodes = workArea + kStateNodeTable;
  const dos::WorkBlock window = workArea + kStateHistoryWindow;

  // The state, for the length of the call.
  StateWords state;
  LoadScalars(workArea, state);
  std::uint8_t& resumePoint = state.f.resumePoint;
  std::uint16_t& nodeCount = state.f.nodeCount;
  const std::uint32_t totalBefore = state.f.outputTotal;
  std::uint32_t bitBuffer = state.f.bitBuffer;  // bits above bitCount are 0
  std::uint8_t& bitCount = state.f.bitCount;
  std::uint16_t& heldValue = state.f.heldValue;
  std::uint16_t& heldCount = state.f.heldCount;

  std::uint16_t inPos = inStart;  // next input byte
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

  // A caller that offers no space at all gets nothing done where the next
  // action would be to write (a code in progress may end in a literal).
  if (resumePoint == kCode && outAvail == 0) goto leave;

  for (;;) {
    switch (resumePoint) {
      case kHeadLow:
      case kHeadHigh:
      case kHeadWidth: {
        // The head, a byte at each of its points: NodeCount, low byte first,
        // then EntryWidth.
        if (inPos == inEnd) goto inputEnds;
        const unsigned byte = input.Get(inPos++);
        if (resumePoint == kHeadLow) {
          heldCount = byte;
        } else if (resumePoint == kHeadHigh) {
          nodeCount = heldCount | (byte << 8);
          // Above 629 entries the table would not fit; fewer than two leave
          // no root node.
          if (nodeCount > kMaxNodeCount || nodeCount < 2) goto streamEnds;
          heldCount = nodeCount;
        } else {
          if (byte == 0 || byte > 16) goto streamEnds;
          heldValue = byte << 8;  // the width; no bytes saved yet
          bitCount = 0;           // entries start at bit 0 of the next byte
          bitBuffer = 0;
        }
        if (++resumePoint != kTable) break;
      }
        [[fallthrough]];

      case kTable: {
        // `acc` holds the bytes not yet used up, lowest first, `used` the
        // bits of the first of them already taken and `bytes` their number:
        // first the bytes the last call saved, then bytes of the input,
        // each loaded once an entry reaches into it.
        const std::uint16_t width = heldValue >> 8;
        unsigned bytes = heldValue & 0xFF;
        unsigned used = bitCount;
        std::uint32_t acc = bitBuffer;
        const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
        while (heldCount > 0) {
          if constexpr (kFast) {
            // Once the saved bytes are used up (they come before the input,
            // which a call that saved them begins with) and eight bytes short
            // of the input's end: the entry, at most 16 bits from bit 7, lies
            // in one word from its first byte on.
            const unsigned at = inPos - bytes;
            if (bytes <= inPos - inStart && at + 8 <= inEnd) {
              const std::uint64_t word = Load64(input, at);
              nodes.Put16(2 * (nodeCount - heldCount),
                          static_cast<std::uint16_t>((word >> used) & mask));
              --heldCount;
              used += width;
              inPos = at + (used >> 3);
              used &= 7;
              // The byte the next entry begins in is loaded, as below.
              bytes = 0;
              acc = 0;
              if (used != 0) {
                acc = input.Get(inPos++);
                bytes = 1;
              }
              continue;
            }
          }
          while (8 * bytes - used < width) {
            if (inPos == inEnd) {
              // Not enough bits for the entry: keep the rest (at most two
              // bytes, as 16 bits always hold an entry) for the next call.
              bitBuffer = acc;
              bitCount = used;
              heldValue = (width << 8) | bytes;
              goto inputEnds;
            }
            acc |= static_cast<std::uint32_t>(input.Get(inPos++)) << (8 * bytes);
            ++bytes;
          }
          nodes.Put16(2 * (nodeCount - heldCount), static_cast<std::uint16_t>((acc >> used) & mask));
          --heldCount;
          used += width;
          acc >>= 8 * (used >> 3);
          bytes -= used >> 3;
          used &= 7;
        }
        // Every entry read.  Reject what no walk could use safely before the
        // leaf conversion, so that a large value cannot wrap into a link.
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
        // A rejected table counts the bytes its entries took.
        if (!usable) goto streamEnds;
        for (unsigned i = 0; i < kWindowSize; ++i) window.Put(i, kSpace);
        if constexpr (kFast) FillFastTable(workArea, nodeCount);

        // The symbols start at the next unread bit.  The table ends inside a
        // byte, or on a boundary (no byte left in hand), where the next byte
        // is taken whole if it is there.
        if (bytes == 0 && inPos != inEnd) {
          acc = input.Get(inPos++);
          bytes = 1;
        }
        bitBuffer = acc >> used;
        bitCount = static_cast<std::uint8_t>(8 * bytes - used);
        resumePoint = kSymbol;
        break;
      }

      case kSymbol:
        if constexpr (kFast) {
          if (inEnd - inPos >= 8 && outPos < outAvail) {
            FastState st;
            st.inPos = inPos;
            st.outPos = outPos;
            st.bitBuffer = bitBuffer;
            st.bitCount = bitCount;
            st.heldValue = heldValue;
            st.heldCount = heldCount;
            const FastExit how =
                FastLoop(input, inEnd, output, outAvail, workArea, totalBefore, &st);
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
            const unsigned left = inEnd - inPos;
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
            const std::uint16_t avail = inEnd - inPos;
            if (avail == 0) {
              heldValue = node;
              resumePoint = kCode;
              goto inputEnds;
            }
            if (avail >= 2) {
              bitBuffer = input.Get16(inPos);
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
          resumePoint = kSymbol;
          break;
        }
        if (node == kEndSymbol) goto streamEnds;
        heldValue = node - (kFirstLengthSymbol - kMinMatch);
        resumePoint = kMatchBits;
        [[fallthrough]];

      case kMatchSpace:
      case kMatchBits:
        // Eight bits for the distance code's peek.  (At a stop for space they
        // are already there, unless made-up zeros stood in for them.)
        length = heldValue;
        if (bitCount < 8) {
          if (inPos < inEnd) {
            bitBuffer |= static_cast<std::uint32_t>(input.Get(inPos++)) << bitCount;
            bitCount += 8;
          } else if (!last) {
            resumePoint = kMatchBits;
            goto stop;
          }
        }
        // A match is placed only with space for at least one byte behind it,
        // so that a literal after it can be written before its space test.
        if (static_cast<unsigned>(outAvail - outPos) <= length) {
          resumePoint = kMatchSpace;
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
        resumePoint = kMatchExtra;
        goto extraBits;

      case kMatchExtra:
        distCode = heldValue;
        length = heldCount & 0xFF;
        extra = heldCount >> 8;
        // The caller must offer space for the whole match; without it, wait.
        if (static_cast<unsigned>(outAvail - outPos) < length) goto stop;
      extraBits: {
        if (bitCount < extra) {
          if (inPos < inEnd) {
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
        // A match resumed with only its own space left stops here, at the
        // point between symbols, through the space check there.
        resumePoint = kSymbol;
        break;
      }

      default:  // a work area not set up by DecoderInit
        goto streamEnds;
    }
  }

inputEnds:
  // The offered input is used up at the current resume point.
  if (!last) goto stop;
streamEnds:
  result = 1;
  goto leave;
stop:
  result = 0;
leave: {
  *inputCount = static_cast<std::uint16_t>(inPos - inStart);
  *outputCount = static_cast<std::uint16_t>(outPos);
  std::uint32_t total = totalBefore + outPos;
  if (total > 0xFFFF) total = 0xFFFF;
  state.f.outputTotal = static_cast<std::uint16_t>(total);
  state.f.bitBuffer = static_cast<std::uint16_t>(bitBuffer);
  StoreScalars(workArea, state);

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
