// The host's fast loop of the method-11 step: symbols, as many as the input
// and output certainly hold, through a 64-bit accumulator that reads eight
// bytes at a time, and matches copied as whole words.
//
// Entry (from the step between symbols, resume point kSymbol, host only):
// - the node table is complete and the code table built from it;
// - at least eight input bytes are left and at least one byte of output
//   space;
// - st holds the step's inPos, outPos, bitBuffer, bitCount, heldValue and
//   heldCount.
//
// Exit, with st's positions, bitBuffer and bitCount exactly those of the
// step's walk at that point, every byte read ahead left unconsumed:
// - kBeforeSymbol: before a symbol, when fewer than eight input bytes are
//   left, when the output space is used up, or when a code is too long for
//   the bits in hand;
// - kAfterCode: after a code, for the end symbol and for a match without
//   space behind it; the symbol in st->symbol;
// - kMatch: with a match decoded that is too close to the end of the space
//   for whole words, or that repeats bytes from both sides of the call's
//   start; st->length and st->distance, and heldValue and heldCount as the
//   walk leaves them.  The step copies it.
//
// The walk reads one bit at a time, taking two bytes whenever it runs out of
// bits during a code, one for a distance field.  So the bits it holds are,
// modulo 16, the bits taken so far less those used, plus 8 for each byte
// taken for a distance field: the loop keeps the parity of those bytes alone
// (`phase`) and works out the rest where it needs it, at a match and on the
// way out.
#include "method11/fast_loop.h"

#include "method11/format.h"
#include "method11/tables.h"

namespace method11 {

namespace {

// What a leaf's entry holds beside its symbol: a literal's byte, a match's
// length, 0 for the end symbol.
constexpr unsigned LengthByte(unsigned symbol) {
  if (symbol < 256) return symbol;
  return symbol == kEndSymbol ? 0 : symbol - (kFirstLengthSymbol - kMinMatch);
}

// A leaf's entry, for a code of bits bits.
constexpr std::uint32_t LeafEntry(unsigned symbol, unsigned bits) {
  return (symbol << 16) | (LengthByte(symbol) << 8) | bits | kEntryLeaf |
         (symbol < 256 ? kEntryLiteral : 0);
}

// Match copies with the space to write whole eight-byte words, up to 31
// bytes past the match's end: bytes that later symbols overwrite, all inside
// the space offered.  Four words go at a time, so that the loop's branch
// takes most matches in one pass; each word is stored before the next is
// read, and a source in the same block lies at least eight bytes back, so
// every word reads bytes already written.
template <class To, class From>
void CopyWords(To to, unsigned at, From from, unsigned source, unsigned length) {
  unsigned i = 0;
  do {
    to.Put64(at + i, from.Get64(source + i));
    to.Put64(at + i + 8, from.Get64(source + i + 8));
    to.Put64(at + i + 16, from.Get64(source + i + 16));
    to.Put64(at + i + 24, from.Get64(source + i + 24));
    i += 32;
  } while (i < length);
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
  if (length > 8) CopyWords(output, at + 8, output, at + 8 - kStep[distance], length - 8);
}

// Space that a match's copy needs beyond its length.
constexpr unsigned kCopySlack = 32;

}  // namespace

// Depth by depth: the table's first 2^d entries settle every code of up to
// d bits and give the node reached after d bits of the longer ones.  The
// next bit doubles them: a copy of the whole, which is right for every
// settled code, and then the two children of each node reached.  So every
// entry is written by one block copy, and the walk touches only the nodes.
void FillFastTable(dos::WorkBlock work, unsigned nodeCount) {
  // The table indices that hold a node, this depth's and the next, up to
  // the depth before the last: at most half the table, as a node may be
  // reached from more than one index where links meet.
  std::uint16_t first[kFastSize / 2], second[kFastSize / 2];
  std::uint16_t* from = first;
  std::uint16_t* to = second;
  unsigned count = 1;
  from[0] = 0;
  work.Put32(kFastTable, (nodeCount - 2) << 16);
  for (unsigned d = 0; d < kFastBits; ++d) {
    const unsigned size = 1u << d;
    dos::CopyBlock(work, kFastTable + 4 * size, work, kFastTable, 4 * size);
    unsigned next = 0;
    for (unsigned k = 0; k < count; ++k) {
      const unsigned index = from[k];
      const unsigned node = EntryValue(work.Get32(kFastTable + 4 * index));
      for (unsigned b = 0; b < 2; ++b) {
        const unsigned entry = work.Get16(kStateNodeTable + 2 * (node + b));
        const unsigned at = index + b * size;
        if (entry & kLeafFlag) {
          work.Put32(kFastTable + 4 * at, LeafEntry(entry & ~kLeafFlag, d + 1));
        } else {
          work.Put32(kFastTable + 4 * at, (entry << 16) | (d + 1));
          if (d + 1 < kFastBits) to[next++] = static_cast<std::uint16_t>(at);
        }
      }
    }
    count = next;
    std::uint16_t* const t = from;
    from = to;
    to = t;
  }
}

// It calls nothing, so that its state stays in registers, and is no part of
// the step's function for the same reason.
__attribute__((noinline)) FastExit FastLoop(dos::InputBlock input, unsigned inAvail,
                                            dos::OutputBlock output, unsigned outAvail,
                                            dos::WorkBlock work, std::uint32_t totalBefore,
                                            FastState* st) {
  std::uint64_t acc = st->bitBuffer;
  unsigned accBits = st->bitCount;
  unsigned read = st->inPos;  // bytes taken into acc
  unsigned out = st->outPos;
  // The walk holds (accBits + 8 * read + phase) mod 16 bits, see the head.
  unsigned phase = (read & 1) * 8;
  FastExit how = FastExit::kBeforeSymbol;

  // At least 56 bits in hand after a refill: a code of kFastBits and both
  // distance fields (8 and 7 bits) take at most 25.  The bits in hand before
  // it stay where they are, and so does an entry looked up from them.
  auto refill = [&] {
    acc |= Load64(input, read) << accBits;
    read += (63 - accBits) >> 3;
    accBits |= 56;
  };
  auto lookup = [&] { return FastEntry(work, static_cast<unsigned>(acc) & (kFastSize - 1)); };
  auto drop = [&](unsigned n) {
    acc >>= n;
    accBits -= n;
  };

  // Each round starts with at least three bytes of space, and with the
  // entry of the next bits looked up before the refill, which adds bits
  // above those it came from.  Up to three literals go without a test of
  // the space or the bits: three codes of kFastBits leave 23 bits, and
  // after one or two literals a code and the distance fields fit in 34.
  refill();
  std::uint32_t e = lookup();
  while (read + 8 <= inAvail && outAvail - out > 3) {
    refill();
    if (e & kEntryLiteral) {
      // Each next entry is looked up before the byte goes out, so that the
      // lookup waits for nothing but the shift.
      auto literal = [&] {
        const auto byte = static_cast<std::uint8_t>(EntryByte(e));
        drop(EntryBits(e));
        e = lookup();
        output.Put(out++, byte);
      };
      literal();
      if (!(e & kEntryLiteral)) goto other;
      literal();
      if (!(e & kEntryLiteral)) goto other;
      literal();
      continue;
    }
  other:
    unsigned bits;
    unsigned sym;
    unsigned length;
    if (e & kEntryLeaf) {
      bits = EntryBits(e);
      sym = EntryValue(e);
      length = EntryByte(e);
    } else {
      // A code longer than the table: on from its node, a bit at a time,
      // with all the bits that can be had in hand, as long as enough of
      // them stay for the distance fields and the next lookup.
      if (read + 8 <= inAvail) refill();
      unsigned node = EntryValue(e);
      std::uint64_t rest = acc >> kFastBits;
      bits = kFastBits;
      for (;;) {
        if (accBits < bits + 1 + 15 + kFastBits) goto handOver;
        const unsigned entry = work.Get16(kStateNodeTable + 2 * (node + (rest & 1)));
        rest >>= 1;
        ++bits;
        if (entry & kLeafFlag) {
          sym = entry & ~kLeafFlag;
          break;
        }
        node = entry;
      }
      if (sym < 256) {
        drop(bits);
        output.Put(out++, static_cast<std::uint8_t>(sym));
        e = lookup();
        continue;
      }
      length = LengthByte(sym);
    }
    drop(bits);
    // The end symbol (length 0), or a match without space behind it.
    if (length - 1 >= outAvail - out - 1) {
      st->symbol = sym;
      how = FastExit::kAfterCode;
      break;
    }

    // The distance fields, for each of which the walk takes one byte when
    // it holds too few bits.
    const unsigned extra = ExtraBitCount(totalBefore + out);
    // Without branches, which would follow the stream's bits and guess
    // wrong half the time.
    const unsigned held = (accBits + 8 * read + phase) & 15;
    const unsigned peekByte = ~held & 8;  // 8 when the walk holds fewer than 8
    phase ^= peekByte;
    const std::uint32_t d = kDistanceRows.entry[extra][acc & 0xFF];
    phase ^= static_cast<unsigned>(held + peekByte - RowCodeBits(d) < extra) << 3;
    const unsigned distance =
        RowBase(d) + (static_cast<unsigned>(acc >> RowCodeBits(d)) & ((1u << extra) - 1));
    drop(RowFieldBits(d));
    st->heldValue = RowCode(d);
    st->heldCount = length | (extra << 8);

    if (outAvail - out < length + kCopySlack) {
      st->length = length;
      st->distance = distance;
      how = FastExit::kMatch;
      break;
    }
    // The source lies in this call's output or in historyWindow, which
    // ends where its field ends: the work area goes on, so whole words may
    // read past it.  Which of the two is picked without a branch, as that
    // too follows the stream.
    const unsigned back = distance - out;
    if (distance > out && length > back) {
      // From both sides of the call's start.
      if (distance < 8) {
        st->length = length;
        st->distance = distance;
        how = FastExit::kMatch;
        break;
      }
      CopyWords(output, out, work, kStateHistoryWindow + kWindowSize - back, back);
      CopyWords(output, out + back, output, 0, length - back);
    } else if (distance < 8 && distance <= out) {
      RepeatWords(output, out, distance, length);
    } else {
      const dos::FarPtr from = distance > out
                                   ? dos::FarPtr(work) + (kStateHistoryWindow + kWindowSize - back)
                                   : dos::FarPtr(output) + (out - distance);
      CopyWords(output, out, from, 0, length);
    }
    out += length;
    e = lookup();
  }

handOver: {
  // The walk has taken the bytes up to the end of the bits it holds, which
  // are all still in acc.  With none used yet it holds what it held.
  const bool used = 8 * read - accBits != 8u * st->inPos - st->bitCount;
  const unsigned held = used ? (accBits + 8 * read + phase) & 15 : st->bitCount;
  st->inPos = static_cast<std::uint16_t>((8 * read - accBits + held) / 8);
  st->bitBuffer = static_cast<std::uint32_t>(acc) & ((1u << held) - 1);
  st->bitCount = held;
  st->outPos = static_cast<std::uint16_t>(out);
  return how;
}
}

}  // namespace method11
