// Method-10 encoder.
//
// Two layers, as the decoder undoes them in reverse: the run-length layer
// first (runs become byte, 90h, count; a literal 90h becomes 90h 00h), then
// the dictionary coder over the bytes that come out of it.
//
// The dictionary coder keeps a work area of its own and drives it with the
// decoder's own rules (state.h), code by code: after each code it has the
// same entries, counters, history, layout and width as the decoder will have
// after reading that code.  So every code written is one the decoder can read
// at that moment.  The entry that a code's own decoding makes (from the
// previous code and this code's first byte) exists only after that code, so
// it is made after the code has been chosen and written.
//
// Matching is greedy, longest first, over a trie whose edges are keyed by
// (code, next byte).  Each made entry is the edge (prefix, suffix) -> entry;
// when the reuse search hands an entry a new string, its old edge goes and
// its new one comes, while the edges hanging below it stay: their strings
// now extend the new string, exactly as the decoder sees them.  A match walks
// down from a byte, so it only ever reaches entries whose prefixes lead back
// to a byte; an entry caught in a circle of prefixes (a reused entry whose new
// prefix descends from itself) is out of reach and never written.
#include "method10/encoder.h"

#include <algorithm>

#include "archive/bit_writer.h"
#include "method10/decoder.h"
#include "method10/state.h"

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
// is k + 256.  Edge (node, byte) -> entry number, 0 for none.
constexpr unsigned NodeOf(int code) { return static_cast<unsigned>(code + 256); }

class DictionaryCoder {
 public:
  DictionaryCoder() : workArea_(S::kSize), child_(std::size_t{8192} * 256, 0) {}

  // `done` hears the bytes of data encoded, every 64 KiB or so.
  std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data,
                                   const std::function<void(std::uint64_t done)>& done = {}) {
    writer_.Reserve(data.size() / 2 + 16);
    std::size_t pos = 0;
    std::size_t reported = 0;
    while (pos < data.size()) {
      if (done && pos - reported >= 0x10000) {
        reported = pos;
        done(pos);
      }
      // Greedy longest match down the trie from the first byte.
      int code = -static_cast<int>(data[pos]) - 1;
      std::size_t len = 1;
      while (pos + len < data.size()) {
        const unsigned next = child_[NodeOf(code) * 256u + data[pos + len]];
        if (next == 0) break;
        code = static_cast<int>(next);
        ++len;
      }
      WriteCode(code);
      if (code > 0) MarkWalk(static_cast<unsigned>(code));
      Update(code, data[pos]);
      pos += len;
    }
    WriteCode(0);
    return writer_.Finish();
  }

 private:
  dos::WorkBlock Area() { return dos::WorkBlock(dos::FarPtr(workArea_.data(), 0)); }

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

  void Update(int code, std::uint8_t firstByte) {
    if (prevCode_ != 0) {
      const dos::WorkBlock area = Area();
      const bool reused = state_.highestCode == kMaxEntry;
      const unsigned entry = NextEntry(state_, area, code > 0);
      if (reused) {
        const int oldPrefix =
            static_cast<std::int16_t>((area + S::kPrefixTable).Get16(2 * entry));
        const unsigned oldSuffix = (area + S::kSuffixTable).Get(entry);
        std::uint16_t& edge = child_[NodeOf(oldPrefix) * 256u + oldSuffix];
        if (edge == entry) edge = 0;
      }
      MakeEntry(area, entry, prevCode_, firstByte);
      // Two entries can share a string (the one made after a code can equal
      // the one its next code makes); the older keeps the edge, with
      // whatever hangs below it.
      std::uint16_t& edge = child_[NodeOf(prevCode_) * 256u + firstByte];
      if (edge == 0) edge = static_cast<std::uint16_t>(entry);
    }
    prevCode_ = code;
  }

  std::vector<std::uint8_t> workArea_;
  std::vector<std::uint16_t> child_;
  CodeState state_ = kStartState;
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
