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
  work.Put(S::kCodeWidth, static_cast<std::uint8_t>(kStartState.width));
  work.Put16(S::kGrowLimit, static_cast<std::uint16_t>(kStartState.growLimit));
  work.Put(S::kMode, static_cast<std::uint8_t>(kStartState.mode));
  work.Put16(S::kHighestCode, static_cast<std::uint16_t>(kStartState.highestCode));
  work.Put16(S::kPrevCode, 0);
  work.Put16(S::kSearchPos, static_cast<std::uint16_t>(kStartState.searchPos));
  work.Put16(S::kStackDepth, 0);
  work.Put16(S::kHistoryCount, static_cast<std::uint16_t>(kStartState.historyCount));
  work.Put16(S::kHistoryPos, static_cast<std::uint16_t>(kStartState.historyPos));
  work.Put16(S::kRunPending, 0);
  // A stream whose first decoded bytes are an escape and a count repeats
  // this; any fixed value would do.
  work.Put16(S::kLastByte, 0);
  work.Put16(S::kBitPos, 0);
  work.Put16(S::kResumeState, kBetweenCodes);
  const dos::WorkBlock ring = work + S::kHistoryRing;
  for (unsigned i = 0; i < S::kHistorySlots; ++i) ring.Put(i, 0);
  dos::EndBlockAccess();
}

namespace {

// The step proper, over the three blocks as loaded for this call.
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

  CodeState cs;
  cs.width = workArea.Get(S::kCodeWidth);
  cs.growLimit = workArea.Get16(S::kGrowLimit);
  cs.mode = workArea.Get(S::kMode);
  cs.highestCode = workArea.Get16(S::kHighestCode);
  unsigned firstByte = workArea.Get16(S::kFirstByte);
  int prevCode = static_cast<std::int16_t>(workArea.Get16(S::kPrevCode));
  int curCode = static_cast<std::int16_t>(workArea.Get16(S::kCurCode));
  cs.searchPos = workArea.Get16(S::kSearchPos);
  unsigned depth = workArea.Get16(S::kStackDepth);
  cs.historyCount = workArea.Get16(S::kHistoryCount);
  cs.historyPos = workArea.Get16(S::kHistoryPos);
  unsigned runPending = workArea.Get16(S::kRunPending);
  unsigned runLeft = workArea.Get16(S::kRunLeft);
  unsigned lastByte = workArea.Get16(S::kLastByte) & 0xFF;
  unsigned bitPos = workArea.Get16(S::kBitPos);
  unsigned flagBit = workArea.Get16(S::kFlagBit);
  unsigned bitsNeeded = workArea.Get16(S::kBitsNeeded);
  unsigned state = workArea.Get16(S::kResumeState);

  unsigned field = 0;  // the code field just read
  unsigned b = 0;      // a byte in hand

  switch (state) {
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

  // Fast path.  A flag and a 13-bit field starting at bit 7 end by bit 20, so
  // three bytes in hand hold any code whole and none of the resumable
  // gathering below is needed.
  if (inEnd - in >= 3) {
    const std::uint32_t window =
        (static_cast<std::uint32_t>(input.Get(in)) |
         static_cast<std::uint32_t>(input.Get(in + 1)) << 8 |
         static_cast<std::uint32_t>(input.Get(in + 2)) << 16) >> bitPos;
    if (cs.mode) {
      if (window & 1) {
        curCode = static_cast<int>((window >> 1) & Mask(cs.width));
        bitPos += cs.width + 1;
        if (curCode == 0) goto end_of_stream;
      } else {
        curCode = -static_cast<int>(((window >> 1) & 0xFF) + 1);
        bitPos += 9;
      }
    } else {
      curCode = static_cast<int>(window & Mask(cs.width)) - 256;
      bitPos += cs.width;
      if (curCode == 0) goto end_of_stream;
    }
    in += bitPos >> 3;
    bitPos &= 7;
    goto decode;
  }

  // Slow path: the code is gathered bit field by bit field and may stop for
  // want of input at any byte boundary.  While a field is spread over bytes,
  // bitPos counts its bits still missing, bitsNeeded those gathered (the
  // shift for the next ones) and curCode holds them.
  if (!cs.mode) {
    bitsNeeded = cs.width;
    goto field_start;
  }
flag_bit:
  if (in == inEnd) {
    state = kFlagBit;
    goto input_used_up;
  }
  flagBit = (input.Get(in) >> bitPos) & 1;
  if (++bitPos == 8) {
    bitPos = 0;
    ++in;
  }
  bitsNeeded = flagBit ? cs.width : 8;
field_start:
  if (in == inEnd) {
    state = kFieldStart;
    goto input_used_up;
  }
  {
    const unsigned free = 8 - bitPos;
    b = input.Get(in) >> bitPos;
    if (free > bitsNeeded) {
      field = b & Mask(bitsNeeded);
      bitPos += bitsNeeded;
      goto have_field;
    }
    ++in;
    curCode = static_cast<int>(b);
    const unsigned missing = bitsNeeded - free;
    if (missing == 0) {
      bitPos = 0;
      field = b;
      goto have_field;
    }
    bitPos = missing;
    bitsNeeded = free;
    if (missing < 8) goto field_tail;
  }
field_byte:
  if (in == inEnd) {
    state = kFieldByte;
    goto input_used_up;
  }
  curCode |= static_cast<int>(input.Get(in) << bitsNeeded);
  ++in;
  bitsNeeded += 8;
  bitPos -= 8;
  if (bitPos == 0) {
    field = static_cast<unsigned>(curCode);
    goto have_field;
  }
field_tail:
  if (in == inEnd) {
    state = kFieldTail;
    goto input_used_up;
  }
  // The missing bits are the low bits of this byte, so their number is also
  // the number of its bits now used: bitPos stays as it is.
  curCode |= static_cast<int>((input.Get(in) & Mask(bitPos)) << bitsNeeded);
  field = static_cast<unsigned>(curCode);

have_field:
  if (cs.mode) {
    if (!flagBit) {
      curCode = -static_cast<int>(field + 1);
    } else {
      curCode = static_cast<int>(field);
      if (curCode == 0) goto end_of_stream;
    }
  } else {
    curCode = static_cast<int>(field) - 256;
    if (curCode == 0) goto end_of_stream;
  }

decode:
  if (curCode < 0) {
    firstByte = static_cast<unsigned>(~curCode) & 0xFF;
    // Most byte codes are plain bytes with room for them: they skip the
    // stack.  (Between codes the stack is empty and the space is not used
    // up, so only the run-length layer can stand in the way.)
    if (!runPending && firstByte != kEscape) {
      output.Put(out++, static_cast<std::uint8_t>(firstByte));
      lastByte = firstByte;
      goto update;
    }
    stack.Put(0, static_cast<std::uint8_t>(firstByte));
    depth = 1;
  } else if (static_cast<unsigned>(curCode) > cs.highestCode) {
    // Names no entry (only a damaged stream does this): the byte FFh.
    firstByte = 0xFF;
    stack.Put(0, 0xFF);
    depth = 1;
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
    unsigned k = static_cast<unsigned>(curCode);
    depth = 0;
    for (;;) {
      counters.Put(k, kWalkCounter);
      stack.Put(depth++, suffixes.Get(k));
      const unsigned prefix = prefixes.Get16(2 * k);
      if (prefix & 0x8000) {
        firstByte = ~prefix & 0xFF;
        stack.Put(depth++, static_cast<std::uint8_t>(firstByte));
        break;
      }
      if (prefix - 1 >= cs.highestCode || depth == kMaxEntry) {
        depth = 0;
        firstByte = 0xFF;
        break;
      }
      k = prefix;
    }
  }
  goto string_out;

run_out:
  // The copies of a run; lastByte is the byte before the escape.
  while (runLeft != 0) {
    if (out == outEnd) {
      state = kRunOut;
      goto suspend;
    }
    output.Put(out++, static_cast<std::uint8_t>(lastByte));
    --runLeft;
  }
  runPending = 0;

string_out:
  // Pop the string, first byte first, through the run-length layer.  Escape,
  // count and the byte before them may come from different codes and calls:
  // runPending and lastByte carry the layer across.
  while (depth != 0) {
    if (out == outEnd) {
      state = kStringOut;
      goto suspend;
    }
    if (!runPending) {
      // Ordinary bytes go straight through, as many as stack and space
      // allow, without a space test per byte.
      unsigned n = depth < outEnd - out ? depth : outEnd - out;
      do {
        b = stack.Get(--depth);
        if (b == kEscape) {
          runPending = 1;
          break;
        }
        output.Put(out++, static_cast<std::uint8_t>(b));
        lastByte = b;
      } while (--n != 0);
      continue;
    }
    b = stack.Get(--depth);
    if (b == 0) {
      // An escaped escape byte; lastByte stays as it was.
      output.Put(out++, kEscape);
      runPending = 0;
      continue;
    }
    // A count n: n - 1 further copies, so that the byte stands n times.
    runLeft = b - 1;
    goto run_out;
  }

update:
  // Update after the code: the first code of a stream makes no entry and
  // leaves the history alone.
  if (prevCode != 0) {
    const unsigned entry = NextEntry(cs, workArea, curCode > 0);
    MakeEntry(workArea, entry, prevCode, firstByte);
  }
  prevCode = curCode;
  goto between_codes;

space_used_up:
  if (in == inEnd && lastInput) goto stream_ended;
  state = kBetweenCodes;
  goto suspend;

input_used_up:
  // The bits of an unfinished code are dropped when no more input comes.
  if (lastInput) goto stream_ended;

suspend:
  workArea.Put(S::kCodeWidth, static_cast<std::uint8_t>(cs.width));
  workArea.Put16(S::kGrowLimit, static_cast<std::uint16_t>(cs.growLimit));
  workArea.Put(S::kMode, static_cast<std::uint8_t>(cs.mode));
  workArea.Put16(S::kHighestCode, static_cast<std::uint16_t>(cs.highestCode));
  workArea.Put16(S::kFirstByte, static_cast<std::uint16_t>(firstByte));
  workArea.Put16(S::kPrevCode, static_cast<std::uint16_t>(prevCode));
  workArea.Put16(S::kCurCode, static_cast<std::uint16_t>(curCode));
  workArea.Put16(S::kSearchPos, static_cast<std::uint16_t>(cs.searchPos));
  workArea.Put16(S::kStackDepth, static_cast<std::uint16_t>(depth));
  workArea.Put16(S::kHistoryCount, static_cast<std::uint16_t>(cs.historyCount));
  workArea.Put16(S::kHistoryPos, static_cast<std::uint16_t>(cs.historyPos));
  workArea.Put16(S::kRunPending, static_cast<std::uint16_t>(runPending));
  workArea.Put16(S::kRunLeft, static_cast<std::uint16_t>(runLeft));
  workArea.Put16(S::kLastByte, static_cast<std::uint16_t>(lastByte));
  workArea.Put16(S::kBitPos, static_cast<std::uint16_t>(bitPos));
  workArea.Put16(S::kFlagBit, static_cast<std::uint16_t>(flagBit));
  workArea.Put16(S::kBitsNeeded, static_cast<std::uint16_t>(bitsNeeded));
  workArea.Put16(S::kResumeState, static_cast<std::uint16_t>(state));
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
  const std::uint8_t ended = Step(dos::InputBlock(input), inputCount, dos::OutputBlock(output),
                                  outputCount, dos::WorkBlock(workArea), lastInput);
  dos::EndBlockAccess();
  return ended;
}

}  // namespace method10
