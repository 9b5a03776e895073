// Method-10 encoder.
//
// Two layers, as the decoder undoes them in reverse: the run-length layer
// first (runs become byte, 90h, count; a literal 90h becomes 90h 00h), then
// the dictionary coder over the bytes that come out of it.
//
// The dictionary coder keeps a work area of its own and drives it with the
// decoder's own rules (dictionary.h), code by code: after each code it has the
// same entries, counters, history, layout and width as the decoder will have
// after reading that code.  So every code written is one the decoder can read
// at that moment.  The entry that a code's own decoding makes (from the
// previous code and this code's first byte) exists only after that code, so
// it is made after the code has been chosen and written.
//
// Matching runs down a trie whose edges are keyed by (code, next byte).  Each
// made entry is the edge (prefix, suffix) -> entry; when the reuse search
// hands an entry a new string, its old edge goes and its new one comes, while
// the edges hanging below it stay: their strings now extend the new string,
// exactly as the decoder sees them.  A match walks down from a byte, so it
// only ever reaches entries whose prefixes lead back to a byte; an entry
// caught in a circle of prefixes (a reused entry whose new prefix descends
// from itself) is out of reach and never written.
//
// The parse looks one code ahead.  The longest match is the usual choice,
// and it is the only one that teaches the dictionary something: the entry
// that the next code makes is this code's string and the byte behind it,
// which is new only if this code's string is the longest match; a shorter
// code makes that entry a copy of one already there, a slot spent for
// nothing.  So a shorter code is taken only where it and the longest match
// behind it carry more bytes per bit than the longest match and the one
// behind that, by enough to pay for the lost entry.  What that entry is
// worth depends on how often its string comes again: the encoder sees the
// data ahead, and every recurrence within a window is a chance for the
// parse to use the entry, while a string that does not recur would never be
// used and the shorter code pays almost nothing for it.
#include "method10/encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/bit_writer.h"
#include "method10/decoder.h"
#include "method10/dictionary.h"
#include "method10/format.h"
#include "method10/state.h"
#include "method10/tables.h"

namespace method10 {

namespace {

using S = Method10State;

// Runs shorter than this stay as they are: three bytes either way, and the
// dictionary does better with the plain bytes.
constexpr std::size_t kMinRun = 4;
constexpr std::size_t kMaxCount = 255;

std::vector<std::uint8_t> RunLengthLayer(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + data.size() / 16 + 16);
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t b = data[i];
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == b) ++run;
    i += run;
    if (b == kEscape) {
      // The escape cannot repeat itself (a count after it repeats the byte
      // before it), so each one is escaped on its own.
      for (std::size_t k = 0; k < run; ++k) {
        out.push_back(kEscape);
        out.push_back(0);
      }
      continue;
    }
    out.push_back(b);
    if (run < kMinRun) {
      out.insert(out.end(), run - 1, b);
      continue;
    }
    // b, 90h, n stands for n copies of b; further escapes go on repeating b
    // (lastByte), n - 1 copies each.
    std::size_t left = run - 1;
    std::size_t count = std::min(left + 1, kMaxCount);
    out.push_back(kEscape);
    out.push_back(static_cast<std::uint8_t>(count));
    left -= count - 1;
    while (left >= 2) {
      count = std::min(left + 1, kMaxCount);
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(count));
      left -= count - 1;
    }
    if (left == 1) out.push_back(b);
  }
  return out;
}

// Trie nodes are code values shifted to 0..8191: byte b is 255 - b, entry k
// is k + 256.
constexpr unsigned NodeOf(int code) { return static_cast<unsigned>(code + 256); }
constexpr std::uint32_t EdgeKey(unsigned node, unsigned byte) { return node << 8 | byte; }

// The trie's edges, (node, byte) -> entry.  Edges from the 256 byte nodes,
// which every match starts with, sit in a table indexed by key; the others
// in an open-addressed table whose slots hold key and entry together, so
// that a probe reads one word.  At most 7,935 edges in 32,768 slots keep
// probes short.  The two tables (384 KiB) stay in cache, where one indexed
// by node and byte for all 8,192 nodes would take 4 MiB, most of it never
// touched but all of it cleared for every member.
class Edges {
 public:
  Edges() : direct_(kDirectKeys, 0), slots_(std::size_t{1} << kBits, 0) {}

  unsigned Find(std::uint32_t key) const {
    if (key < kDirectKeys) return direct_[key];
    for (unsigned h = Hash(key);; h = (h + 1) & kMask) {
      const std::uint64_t slot = slots_[h];
      if (slot == 0) return 0;
      if (slot >> 16 == key) return static_cast<unsigned>(slot & 0xFFFF);
    }
  }

  // Gives the edge to entry unless another entry holds it already: two
  // entries can share a string (a shorter code makes a copy), and the older
  // keeps the edge, with whatever hangs below it.
  void Add(std::uint32_t key, unsigned entry) {
    if (key < kDirectKeys) {
      if (direct_[key] == 0) direct_[key] = static_cast<std::uint16_t>(entry);
      return;
    }
    unsigned h = Hash(key);
    for (; slots_[h] != 0; h = (h + 1) & kMask) {
      if (slots_[h] >> 16 == key) return;
    }
    slots_[h] = std::uint64_t{key} << 16 | entry;
  }

  // Takes away the edge (key -> entry), if entry holds it.
  void Remove(std::uint32_t key, unsigned entry) {
    if (key < kDirectKeys) {
      if (direct_[key] == entry) direct_[key] = 0;
      return;
    }
    const std::uint64_t edge = std::uint64_t{key} << 16 | entry;
    unsigned hole = Hash(key);
    for (; slots_[hole] != edge; hole = (hole + 1) & kMask) {
      if (slots_[hole] == 0) return;
    }
    // Close the gap, so that no probe stops short of an edge behind it.
    for (unsigned j = (hole + 1) & kMask; slots_[j] != 0; j = (j + 1) & kMask) {
      const unsigned home = Hash(static_cast<std::uint32_t>(slots_[j] >> 16));
      if (((j - home) & kMask) >= ((j - hole) & kMask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = 0;
  }

 private:
  static constexpr std::uint32_t kDirectKeys = 256 * 256;  // the keys of byte nodes
  static constexpr unsigned kBits = 15;
  static constexpr unsigned kMask = (1u << kBits) - 1;
  static unsigned Hash(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kBits); }

  std::vector<std::uint16_t> direct_;  // entry number, 0 for none
  // Key above entry number; 0 for an empty slot (no entry is numbered 0).
  std::vector<std::uint64_t> slots_;
};

// How often the string at a position comes again within a window ahead, up
// to a cap.  Every position is chained to the next one that starts with the
// same three bytes (as far as a hash tells them apart), and the chain is
// walked at most 64 steps.  A link is the distance to the next position, in
// 16 bits, since no link is followed past the window; and the chains are
// built a segment at a time, each reaching a window past its segment, so
// that the walks stay within a few hundred KiB however large the data.
// Every byte of the data is chained but few are asked about, so the hash is
// small (its table stays in the nearest cache while the chains are built)
// at the price of chains that hold other strings too, which the walk steps
// over.
class Recurrence {
 public:
  static constexpr unsigned kMaxCount = 32;

  explicit Recurrence(std::span<const std::uint8_t> data) : data_(data) {}

  // Occurrences of data[pos, pos + length) that start in the window after
  // pos, counted up to `enough` (at most kMaxCount).  Positions are asked in
  // increasing order.
  unsigned Count(std::size_t pos, std::size_t length, unsigned enough) {
    if (pos + length > data_.size()) return 0;
    if (pos >= segmentEnd_) Build(pos);
    const std::uint8_t* const s = data_.data() + pos;
    unsigned count = 0;
    std::size_t at = pos;
    for (unsigned steps = 0; steps < kSteps; ++steps) {
      const unsigned link = next_[at - segmentStart_];
      at += link;
      if (link == 0 || at - pos > kWindow || at + length > data_.size()) break;
      if (Same(s, data_.data() + at, length) && ++count == enough) break;
    }
    return count;
  }

 private:
  static constexpr std::size_t kWindow = 0xFFFF;  // the farthest link
  static constexpr std::size_t kSegment = 128 * 1024;
  static constexpr unsigned kSteps = 64;
  static constexpr unsigned kHashBits = 12;

  // Most links are strings that only share the hash, which their first
  // word tells apart before a call compares the rest.
  static bool Same(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    if (length < 4) return std::memcmp(a, b, length) == 0;
    std::uint32_t u, v;
    std::memcpy(&u, a, 4);
    std::memcpy(&v, b, 4);
    return u == v && std::memcmp(a + 4, b + 4, length - 4) == 0;
  }

  unsigned Hash(std::size_t i) const {
    const std::uint32_t v = data_[i] | data_[i + 1] << 8 | data_[i + 2] << 16;
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }

  // Chains for the segment from pos on, through the window behind it; 0 is
  // no link.
  void Build(std::size_t pos) {
    segmentStart_ = pos;
    segmentEnd_ = std::min(data_.size(), pos + kSegment);
    const std::size_t end = std::min(data_.size(), segmentEnd_ + kWindow);
    // Made at the first question, so data that never asks one costs nothing.
    head_.assign(std::size_t{1} << kHashBits, 0);
    next_.assign(end - pos, 0);
    if (end < pos + 3) return;
    for (std::size_t i = end - 2; i-- > pos;) {
      std::uint32_t& h = head_[Hash(i)];
      const std::uint32_t here = static_cast<std::uint32_t>(i - pos) + 1;
      if (h != 0 && h - here <= kWindow) next_[i - pos] = static_cast<std::uint16_t>(h - here);
      h = here;
    }
  }

  std::span<const std::uint8_t> data_;
  // By hash, the nearest position ahead of the one being chained, counted
  // from segmentStart_ and from 1, so that 0 is none yet.
  std::vector<std::uint32_t> head_;
  std::vector<std::uint16_t> next_;  // by position from segmentStart_
  std::size_t segmentStart_ = 0;
  std::size_t segmentEnd_ = 0;
};

class DictionaryCoder {
 public:
  DictionaryCoder()
      : workArea_(S::kSize), path_(kMaxString + 1), nextPath_(kMaxString + 1) {}

  // `done` hears the bytes of data encoded, every 64 KiB or so.
  std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data,
                                   const std::function<void(std::uint64_t done)>& done = {}) {
    // Room for a stream larger than its data (already packed data grows),
    // so that it is never copied as it grows: pages not written cost
    // nothing.
    writer_.Reserve(data.size() * 2 + 16);
    Recurrence recurrence(data);
    std::size_t pos = 0;
    std::size_t reported = 0;
    std::size_t known = 0;  // bytes at pos whose codes path_ already holds
    while (pos < data.size()) {
      if (done && pos - reported >= 0x10000) {
        reported = pos;
        done(pos);
      }
      const std::size_t longest = Match(data, pos, path_.data(), known);
      const std::size_t behind = Match(data, pos + longest, nextPath_.data(), 0);
      const std::size_t len = Choose(data, pos, longest, behind, recurrence);
      const int code = path_[len];
      WriteCode(code);
      if (code > 0) MarkWalk(static_cast<unsigned>(code));
      const unsigned reused = Update(code, data[pos]);
      pos += len;
      // The walk behind the longest match holds for the next code unless the
      // entry just reused lay on it; the entry just made can only extend it.
      known = 0;
      if (len == longest && behind > 0 &&
          (reused == 0 || std::find(nextPath_.begin() + 2, nextPath_.begin() + behind + 1,
                                    static_cast<int>(reused)) == nextPath_.begin() + behind + 1)) {
        std::swap(path_, nextPath_);
        known = behind;
      }
    }
    WriteCode(0);
    return writer_.Finish();
  }

 private:
  // The penalty, in sixteenths of a bit, that a shorter code must outweigh
  // for the entry it costs: a bit, and half a bit more for every time the
  // entry's string comes again ahead, each a chance for the parse to use it.
  // Found by measuring text, sources and binaries; the figures lie on a
  // broad plateau.
  static constexpr unsigned kLostEntry = 16;
  static constexpr unsigned kPerRecurrence = 8;
  // Shorter codes looked at, each for a walk down the trie: nearly all that
  // win are one or two bytes shorter, and looking at more than four gains
  // less than half a per cent for a sixth more time.  The bound also keeps
  // data of very long matches from costing the square of their length.
  static constexpr std::size_t kMaxShorter = 4;

  dos::WorkBlock Area() { return dos::WorkBlock(dos::FarPtr(workArea_.data(), 0)); }

  // The longest match from pos, at most the data left (0 at the end).
  // path[n] is the code of the first n bytes; the first `known` of them
  // are there already, and the walk carries on from them.
  std::size_t Match(std::span<const std::uint8_t> data, std::size_t pos, int* path,
                    std::size_t known) const {
    if (pos >= data.size()) return 0;
    std::size_t len = known;
    if (len == 0) {
      path[1] = -static_cast<int>(data[pos]) - 1;
      len = 1;
    }
    int code = path[len];
    while (pos + len < data.size()) {
      const unsigned next = edges_.Find(EdgeKey(NodeOf(code), data[pos + len]));
      if (next == 0) break;
      code = static_cast<int>(next);
      path[++len] = code;
    }
    return len;
  }

  std::size_t MatchLength(std::span<const std::uint8_t> data, std::size_t pos) const {
    if (pos >= data.size()) return 0;
    unsigned node = NodeOf(-static_cast<int>(data[pos]) - 1);
    std::size_t len = 1;
    while (pos + len < data.size()) {
      const unsigned next = edges_.Find(EdgeKey(node, data[pos + len]));
      if (next == 0) break;
      node = NodeOf(static_cast<int>(next));
      ++len;
    }
    return len;
  }

  // Bits of a code of len bytes in the current layout; nothing for none.
  unsigned Bits(std::size_t len) const {
    if (len == 0) return 0;
    if (state_.mode) return len == 1 ? 9 : state_.width + 1;
    return state_.width;
  }

  // The length of the code to write at pos, given the longest match there
  // and the longest match behind that.
  std::size_t Choose(std::span<const std::uint8_t> data, std::size_t pos, std::size_t longest,
                     std::size_t behind, Recurrence& recurrence) {
    if (longest == 1) return 1;
    const std::size_t lowest = longest > kMaxShorter ? longest - kMaxShorter : 1;
    const std::size_t top = longest - lowest;
    const std::uint64_t greedyBytes = longest + behind;
    const std::uint64_t greedyBits = Bits(longest) + Bits(behind);
    bytes_[top] = greedyBytes;
    bits_[top] = greedyBits;
    for (std::size_t k = 0; k < top; ++k) {
      const std::size_t n = lowest + k;
      const std::size_t m = MatchLength(data, pos + n);
      bytes_[k] = n + m;
      bits_[k] = Bits(n) + Bits(m);
    }
    // The best choice with the penalty a shorter code pays, as bytes per
    // sixteenth of a bit without rounding; ties go to the longer code.
    auto best = [&](std::uint64_t penalty) {
      std::size_t pick = top;
      std::uint64_t pickBits = 16 * bits_[top];
      for (std::size_t k = top; k-- > 0;) {
        const std::uint64_t withPenalty = 16 * bits_[k] + penalty;
        if (bytes_[k] * pickBits > bytes_[pick] * withPenalty) {
          pick = k;
          pickBits = withPenalty;
        }
      }
      return pick;
    };
    // The least penalty with which no shorter code beats the longest match,
    // which any higher one keeps as well: shorter code k beats it while
    // bytes_[k] * 16 * bits_[top] > bytes_[top] * (16 * bits_[k] + penalty).
    // The recurrences, each a step along a chain, are counted only when a
    // shorter code wins even with the least penalty, and only as far as
    // they could matter.
    std::uint64_t keepLongest = 0;
    for (std::size_t k = 0; k < top; ++k) {
      const std::uint64_t over = bytes_[k] * 16 * bits_[top];
      const std::uint64_t even = bytes_[top] * 16 * bits_[k];
      if (over > even) keepLongest = std::max(keepLongest, (over - even + bytes_[top] - 1) / bytes_[top]);
    }
    if (keepLongest <= kLostEntry) return longest;
    // The fewest recurrences whose penalty reaches it.
    const std::uint64_t enough = (keepLongest - kLostEntry + kPerRecurrence - 1) / kPerRecurrence;
    const unsigned recurrences = recurrence.Count(
        pos, longest + 1, static_cast<unsigned>(std::min<std::uint64_t>(enough, Recurrence::kMaxCount)));
    if (recurrences >= enough) return longest;
    return lowest + best(kLostEntry + kPerRecurrence * recurrences);
  }

  void WriteCode(int code) {
    if (state_.mode) {
      if (code < 0) {
        writer_.Put(0, 1);
        writer_.Put(static_cast<unsigned>(~code) & 0xFF, 8);
      } else {
        writer_.Put(1, 1);
        writer_.Put(static_cast<unsigned>(code), state_.width);
      }
    } else {
      writer_.Put(static_cast<unsigned>(code + 256), state_.width);
    }
  }

  // The decoder's walk sets the counter of every entry on the string to 4.
  void MarkWalk(unsigned k) {
    const dos::WorkBlock area = Area();
    const dos::WorkBlock counters = area + S::kCounterTable;
    const dos::WorkBlock prefixes = area + S::kPrefixTable;
    for (;;) {
      counters.Put(k, kWalkCounter);
      const unsigned prefix = prefixes.Get16(2 * k);
      if (prefix & 0x8000) break;
      k = prefix;
    }
  }

  // Makes the entry that the decoder makes after this code; returns the
  // entry number if the entry was reused, else 0.
  unsigned Update(int code, std::uint8_t firstByte) {
    unsigned reusedEntry = 0;
    if (prevCode_ != 0) {
      const dos::WorkBlock area = Area();
      const bool reused = state_.highestCode == kMaxEntry;
      const unsigned entry = NextEntry(state_, area, code > 0);
      if (reused) {
        const int oldPrefix =
            static_cast<std::int16_t>((area + S::kPrefixTable).Get16(2 * entry));
        edges_.Remove(EdgeKey(NodeOf(oldPrefix), (area + S::kSuffixTable).Get(entry)), entry);
        reusedEntry = entry;
      }
      MakeEntry(area, entry, prevCode_, firstByte);
      edges_.Add(EdgeKey(NodeOf(prevCode_), firstByte), entry);
    }
    prevCode_ = code;
    return reusedEntry;
  }

  std::vector<std::uint8_t> workArea_;
  Edges edges_;
  std::vector<int> path_;      // codes of the match at the current position
  std::vector<int> nextPath_;  // codes of the match behind the longest one
  std::array<std::uint64_t, kMaxShorter + 1> bytes_;
  std::array<std::uint64_t, kMaxShorter + 1> bits_;
  Header state_ = kStartHeader;
  int prevCode_ = 0;
  encoders::BitWriter writer_;
};

}  // namespace

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data,
                                   const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  const std::vector<std::uint8_t> layered = RunLengthLayer(data);
  DictionaryCoder coder;
  if (!progress) return coder.Encode(layered);
  // The dictionary coder sees the run-length layer; its place there is
  // scaled back to the data.
  return coder.Encode(layered, [&](std::uint64_t done) {
    progress(done * data.size() / std::max<std::size_t>(layered.size(), 1), data.size());
  });
}

}  // namespace method10
