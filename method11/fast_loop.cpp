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
// bits (one for a distance field): `held` follows how many bits it would
// hold at each point, which is what makes the exit's counts exact.
#include "method11/fast_loop.h"

#include "method11/format.h"
#include "method11/tables.h"

namespace method11 {

namespace {

// The code table's entries below node, reached after depth bits whose values
// are prefix.
void FillFrom(dos::WorkBlock work, unsigned node, unsigned depth, unsigned prefix) {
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
      FillFrom(work, entry, d, index);
    }
  }
}

// Match copies with the space to write whole eight-byte words, some of them
// past the match's end: bytes that later symbols overwrite, all inside the
// space offered.  A source in the same block lies at least eight bytes
// back, so every word reads bytes already written.
template <class To, class From>
void CopyWords(To to, unsigned at, From from, unsigned source, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) to.Put64(at + i, from.Get64(source + i));
}

// Two words at a time, for a source at least sixteen bytes back or in
// another block, with space for sixteen bytes past the match's end.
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

}  // namespace

void FillFastTable(dos::WorkBlock work, unsigned nodeCount) { FillFrom(work, nodeCount - 2, 0, 0); }

// It calls nothing, so that its state stays in registers, and is no part of
// the step's function for the same reason.
__attribute__((noinline)) FastExit FastLoop(dos::InputBlock input, unsigned inAvail,
                                            dos::OutputBlock output, unsigned outAvail,
                                            dos::WorkBlock work, std::uint32_t totalBefore,
                                            FastState* st) {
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
    const unsigned extra = ExtraBitCount(total);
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

}  // namespace method11
