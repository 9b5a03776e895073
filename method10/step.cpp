// Method-10 decoder step.
//
// One call decodes as far as the input and the output space allow.  It stops
// anywhere: inside a code field (resume states 1, 2, 5, 6), inside a string
// (3) or inside a run (4), and the next call carries on from there.  The 32
// header bytes ahead of resumeState are loaded into the header record at
// entry and go back to the work area on every return of 0; after the end
// (result 1) the work area is dead until the next DecoderInit, so nothing is
// written back.
//
// Shape of the work: a code is read, its string is walked onto decodeStack
// (the walk yields the last byte first), the stack is popped through the
// run-length layer into the output, and then the dictionary is updated.  The
// walk never suspends, so a string is always whole on the stack before the
// first of its bytes is written; what does not fit waits there for the next
// call.
//
// This resumable step is all that the real-mode build has.  The host's
// DecoderStep hands the common case, between codes with eight input bytes
// in hand, to its fast loop (fast_loop.cpp), which stops with the state
// just as this step has it wherever this step would suspend or is needed;
// DecoderStepReference gives the host this step alone, and the tests hold
// the two to each other.
#include "method10/decoder.h"

#include "dos/farptr.h"
#include "method10/dictionary.h"
#include "method10/fast_loop.h"
#include "method10/format.h"
#include "method10/state.h"
#include "method10/tables.h"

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

}  // namespace

void DecoderInit(dos::FarPtr workArea) {
  const dos::WorkBlock work(workArea);
  // The start header: its zero fields word by word, then those that start
  // elsewhere.
  for (unsigned i = 0; i < S::kHeaderSize; i += 2) work.Put16(i, 0);
  work.Put(S::kCodeWidth, kStartHeader.width);
  work.Put16(S::kGrowLimit, kStartHeader.growLimit);
  work.Put(S::kMode, kStartHeader.mode);
  work.Put16(S::kSearchPos, kStartHeader.searchPos);
  static_assert(kStartHeader.highestCode == 0 && kStartHeader.firstByte == 0 &&
                kStartHeader.prevCode == 0 && kStartHeader.curCode == 0 &&
                kStartHeader.depth == 0 && kStartHeader.historyCount == 0 &&
                kStartHeader.historyPos == 0 && kStartHeader.runPending == 0 &&
                kStartHeader.runLeft == 0 && kStartHeader.lastByte == 0 &&
                kStartHeader.bitPos == 0 && kStartHeader.flagBit == 0 &&
                kStartHeader.bitsNeeded == 0 && kStartHeader.state == kBetweenCodes);
  const dos::WorkBlock ring = work + S::kHistoryRing;
  for (unsigned i = 0; i < S::kHistorySlots; ++i) ring.Put(i, 0);
  dos::EndBlockAccess();
}

namespace {

// The step proper, over the three blocks as loaded for this call.  kWide
// adds the host's fast loop between codes; without it the step goes byte by
// byte, as the real-mode build does.  Both give the same bytes, counts and
// state at every return.
template <bool kWide>
inline std::uint8_t Step(const dos::InputBlock inputBlock, std::uint16_t* inputCount,
                         const dos::OutputBlock output, std::uint16_t* outputCount,
                         const dos::WorkBlock workArea, std::uint16_t lastInput) {
  // The input position counts as its segment does (see dos/farptr.h).  The
  // output's stays a count: so counted, the real-mode step is longer and no
  // faster.
  const dos::InputBlock input = inputBlock.FromSegment();
  const unsigned inStart = inputBlock.offset();
  const unsigned inEnd = inStart + *inputCount;
  const unsigned outEnd = *outputCount;
  unsigned in = inStart;  // first input byte not wholly used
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

  // The header in one piece for the call, from the work area and back on
  // suspending.
  HeaderWords header;
  LoadHeader(workArea, header);
  Header& h = header.fields;
  h.lastByte &= 0xFF;

  std::uint16_t field = 0;  // the code field just read
  std::uint16_t b = 0;      // a byte in hand
  std::uint16_t flag = 0;   // the code's flag, 1 in the plain layout
  std::uint8_t ended;       // the result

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
    switch (FastLoop(input, inEnd, output, outEnd, workArea, h, in, out)) {
      case FastStop::kEnd: goto end_of_stream;
      case FastStop::kString: goto string_out;
      case FastStop::kByteWise: break;
    }
    if (out == outEnd) goto space_used_up;
  }

  // Three bytes in hand.  A flag and a 13-bit field starting at bit 7 end by bit 20, so
  // three bytes in hand hold any code whole and none of the resumable
  // gathering below is needed.
  if (inEnd - in >= 3) {
    std::uint32_t window =
        (input.Get16(in) | static_cast<std::uint32_t>(input.Get(in + 2)) << 16) >> h.bitPos;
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
    MakeEntry(workArea, NextEntry(h, workArea, h.curCode > 0), h.prevCode, h.firstByte);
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
  StoreHeader(workArea, header);
  ended = 0;
  goto counts;

end_of_stream:
  // Whatever follows the end code counts as consumed.
  in = inEnd;
stream_ended:
  ended = 1;
counts:
  *inputCount = static_cast<std::uint16_t>(in - inStart);
  *outputCount = static_cast<std::uint16_t>(out);
  return ended;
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

std::uint8_t DecoderStepReference(dos::FarPtr input, std::uint16_t* inputCount, dos::FarPtr output,
                                  std::uint16_t* outputCount, dos::FarPtr workArea,
                                  std::uint16_t lastInput) {
  const std::uint8_t ended =
      Step<false>(dos::InputBlock(input), inputCount, dos::OutputBlock(output), outputCount,
                  dos::WorkBlock(workArea), lastInput);
  dos::EndBlockAccess();
  return ended;
}

}  // namespace method10
