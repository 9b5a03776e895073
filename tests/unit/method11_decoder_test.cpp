// The method-11 decoder against hand-built streams: the stream head, the node
// table, symbol codes, distance fields, every resume point, damaged tables, and
// the same bytes whatever the split of input and output across calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "method11/decoder.h"
#include "method11/format.h"
#include "method11/state.h"
#include "method11/tables.h"
#include "tests/lockstep.h"
#include "tests/unit/pump_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using method11::kWindowSize;

constexpr unsigned kWorkSize = DecoderWorkSize();
constexpr DecoderEntries kDecoder =
    pump_harness::kExactBlocks<method11::DecoderInit, method11::DecoderStep>;

// Bits go into the bytes from bit 0 upwards, fields with their bit 0 first.
class BitWriter {
 public:
  void Put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  void PutBit(unsigned bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(1u << used_);
    used_ = (used_ + 1) & 7;
  }
  void PutCode(const std::vector<int>& code) {
    for (int b : code) PutBit(static_cast<unsigned>(b));
  }
  std::size_t BitSize() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned used_ = 0;
};

// A code tree and its node table.  Entries hold links as the index of a
// node's first entry and leaves as NodeCount + symbol; the root is the last
// pair.
struct Tree {
  std::vector<std::uint32_t> entries;
  std::map<unsigned, std::vector<int>> codes;  // symbol -> bits from the root

  unsigned NodeCount() const { return static_cast<unsigned>(entries.size()); }
  unsigned MinWidth() const {
    std::uint32_t top = *std::max_element(entries.begin(), entries.end());
    unsigned w = 1;
    while ((top >> w) != 0) ++w;
    return w;
  }
};

// Builds a tree over the symbols; `split` picks how many of a group go left
// (balanced when not given).
Tree MakeTree(const std::vector<unsigned>& symbols,
              const std::function<std::size_t(std::size_t)>& split = {}) {
  Tree t;
  const std::uint32_t leafMark = 0x80000000u;
  std::function<std::uint32_t(std::size_t, std::size_t, std::vector<int>)> build =
      [&](std::size_t from, std::size_t to, std::vector<int> path) -> std::uint32_t {
    if (to - from == 1) {
      t.codes[symbols[from]] = path;
      return leafMark | symbols[from];
    }
    std::size_t n = to - from;
    std::size_t left = split ? split(n) : n / 2;
    left = std::clamp<std::size_t>(left, 1, n - 1);
    auto p0 = path, p1 = path;
    p0.push_back(0);
    p1.push_back(1);
    std::uint32_t a = build(from, from + left, p0);
    std::uint32_t b = build(from + left, to, p1);
    std::uint32_t index = static_cast<std::uint32_t>(t.entries.size());
    t.entries.push_back(a);
    t.entries.push_back(b);
    return index;
  };
  build(0, symbols.size(), {});
  for (auto& e : t.entries)
    if (e & leafMark) e = (e & ~leafMark) + t.NodeCount();
  return t;
}

void PutHead(BitWriter& w, unsigned nodeCount, unsigned width) {
  w.Put(nodeCount, 16);
  w.Put(width, 8);
}

void PutTable(BitWriter& w, const std::vector<std::uint32_t>& entries, unsigned width) {
  PutHead(w, static_cast<unsigned>(entries.size()), width);
  for (auto e : entries) w.Put(e, width);
}

// Distance fields of a match, for the extra-bit count at `produced` bytes.
void PutDistance(BitWriter& w, unsigned distance, unsigned produced) {
  const unsigned n = method11::ExtraBitCount(std::min<std::uint32_t>(60 + produced, 65535));
  const unsigned v = distance - 1;
  const unsigned c = v >> n;
  ASSERT_LT(c, 64u) << "distance " << distance << " beyond reach at " << produced;
  unsigned index = 0;
  while (method11::DistanceCodeLookup[index] != c) ++index;
  w.Put(index, method11::DistanceCodeLength[c]);
  w.Put(v & ((1u << n) - 1), n);
}

// A stream written symbol by symbol, with the output it stands for.
class StreamWriter {
 public:
  StreamWriter(Tree tree, unsigned width = 0) : tree_(std::move(tree)) {
    PutTable(w_, tree_.entries, width ? width : tree_.MinWidth());
    history_.assign(kWindowSize, ' ');
  }
  StreamWriter& Literal(std::uint8_t b) {
    w_.PutCode(tree_.codes.at(b));
    history_.push_back(b);
    return *this;
  }
  StreamWriter& Literals(const std::string& s) {
    for (char c : s) Literal(static_cast<std::uint8_t>(c));
    return *this;
  }
  StreamWriter& Match(unsigned length, unsigned distance) {
    w_.PutCode(tree_.codes.at(length + 254));
    PutDistance(w_, distance, Produced());
    for (unsigned i = 0; i < length; ++i) history_.push_back(history_[history_.size() - distance]);
    return *this;
  }
  StreamWriter& End() {
    w_.PutCode(tree_.codes.at(256));
    return *this;
  }
  unsigned Produced() const { return static_cast<unsigned>(history_.size() - kWindowSize); }
  Bytes Output() const { return Bytes(history_.begin() + kWindowSize, history_.end()); }
  const Bytes& Stream() const { return w_.bytes(); }
  std::size_t BitSize() const { return w_.BitSize(); }
  const Tree& tree() const { return tree_; }

 private:
  Tree tree_;
  BitWriter w_;
  Bytes history_;
};

struct WorkArea {
  WorkArea() : bytes(kWorkSize, 0xA5) { method11::DecoderInit(Ptr()); }
  dos::FarPtr Ptr() { return dos::FarPtr(bytes.data(), 0); }
  unsigned ResumePoint() const { return bytes[method11::kStateResumePoint]; }
  unsigned Field16(unsigned offset) const { return bytes[offset] | (bytes[offset + 1] << 8); }
  Bytes bytes;
};

struct StepResult {
  std::uint8_t ended;
  unsigned consumed;
  Bytes produced;
};

// One call with exactly-sized buffers, so that an overrun is caught.
StepResult Step(WorkArea& work, const std::uint8_t* in, unsigned inCount, unsigned space,
                unsigned last) {
  Bytes output;
  std::uint16_t ic = static_cast<std::uint16_t>(inCount);
  std::uint16_t oc = static_cast<std::uint16_t>(space);
  const std::uint8_t r =
      lockstep::StepOnExactBlocks(method11::DecoderStep, {in, inCount}, &ic, output, &oc,
                                  work.bytes.data(), static_cast<std::uint16_t>(last));
  EXPECT_LE(ic, inCount);
  EXPECT_LE(oc, space);
  return {r, ic, output};
}

struct Decoded {
  Bytes output;
  bool ended = false;
  unsigned consumed = 0;
  unsigned calls = 0;
  std::set<unsigned> points;  // resume points of the returns of 0
};

// Drives the decoder through the pump's loop: chunks of chunkSize() bytes,
// space() bytes offered per call, every call held to the contract (a match
// is placed whole, so up to kMaxMatch bytes of space may stay unused).
// After every return of 0 the history window must be the last 8,192 bytes of
// the history.
Decoded Decode(const Bytes& stream, const std::function<unsigned()>& chunkSize,
               const std::function<unsigned()>& space, unsigned maxCalls = 2000000) {
  Bytes work;
  Decoded d;
  Bytes history(kWindowSize, ' ');
  pump_harness::Drive drive;
  drive.chunk = chunkSize;
  drive.space = space;
  drive.outputSize = 65535;  // room for any space a test offers
  drive.spaceLeftAllowed = method11::kMaxMatch;
  drive.maxCalls = maxCalls;
  drive.work = &work;
  drive.stepped = [&](const PumpStep& step) {
    ++d.calls;
    d.consumed += step.consumed;
    if (step.ended) return;
    const unsigned point = work[method11::kStateResumePoint];
    d.points.insert(point);
    const std::uint8_t* out = step.output.HostAddress();
    history.insert(history.end(), out, out + step.produced);
    ASSERT_TRUE(point < 4 || std::equal(history.end() - kWindowSize, history.end(), work.begin()))
        << "history window out of date after call " << d.calls;
  };
  const pump_harness::Decoded r = pump_harness::DriveDecoder(kDecoder, stream, drive);
  d.output = r.bytes;
  d.ended = r.ended;
  return d;
}

Decoded DecodeWhole(const Bytes& stream, unsigned space = 65535) {
  return Decode(stream, [&] { return static_cast<unsigned>(stream.size()); },
                [=] { return space; });
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<unsigned> Symbols(const std::string& literals, std::vector<unsigned> others) {
  std::set<unsigned> s(others.begin(), others.end());
  for (char c : literals) s.insert(static_cast<std::uint8_t>(c));
  s.insert(256);
  return std::vector<unsigned>(s.begin(), s.end());
}

// ---------------------------------------------------------------------------

TEST(Method11Tables, DistanceLookupIsTheCompletePrefixCodeOfTheLengths) {
  double kraft = 0;
  for (unsigned c = 0; c < 64; ++c) {
    const unsigned len = method11::DistanceCodeLength[c];
    ASSERT_GE(len, 3u);
    ASSERT_LE(len, 8u);
    kraft += 1.0 / (1u << len);
    std::set<unsigned> lowBits;
    unsigned hits = 0;
    for (unsigned i = 0; i < 256; ++i) {
      if (method11::DistanceCodeLookup[i] != c) continue;
      ++hits;
      lowBits.insert(i & ((1u << len) - 1));
    }
    // Every index that starts with c's code maps to c, and only those.
    EXPECT_EQ(hits, 256u >> len) << "code " << c;
    EXPECT_EQ(lowBits.size(), 1u) << "code " << c;
  }
  EXPECT_EQ(kraft, 1.0);
  EXPECT_EQ(method11::DistanceCodeLength[0], 3);
  EXPECT_EQ(method11::DistanceCodeLength[63], 8);
  // The examples: code 1 is 0,1,0,0 and code 4 is 1,0,0,0,0 in the order taken.
  EXPECT_EQ(method11::DistanceCodeLookup[0b0010], 1);
  EXPECT_EQ(method11::DistanceCodeLookup[0b00001], 4);
}

TEST(Method11Tables, DistanceTreeWalksToWhatTheLookupGives) {
  // Every node is reached: 63 of them hold the 64 leaves of a complete code.
  std::set<unsigned> children;
  for (const std::uint8_t e : method11::kDistanceTree.entry) children.insert(e);
  for (unsigned n = 1; n < 63; ++n) EXPECT_TRUE(children.count(n)) << "node " << n;
  for (unsigned bits = 0; bits < 256; ++bits) {
    unsigned length = 0;
    const unsigned code = method11::WalkDistanceCode(bits | 0x5A00, &length);
    EXPECT_EQ(code, method11::DistanceCodeLookup[bits]) << bits;
    EXPECT_EQ(length, method11::DistanceCodeLength[code]) << bits;
  }
}

TEST(Method11Tables, ExtraBitCountFollowsTheOutputTotal) {
  const std::pair<unsigned, unsigned> cases[] = {
      {60, 0},   {63, 0},   {64, 1},    {127, 1},   {128, 2},  {255, 2},  {256, 3},
      {511, 3},  {512, 4},  {1023, 4},  {1024, 5},  {2047, 5}, {2048, 6}, {4095, 6},
      {4096, 7}, {8191, 7}, {8192, 7},  {65535, 7}};
  for (auto [total, n] : cases) EXPECT_EQ(method11::ExtraBitCount(total), n) << total;
}

TEST(Method11Layout, InitSetsOnlyItsFields) {
  Bytes work(kWorkSize, 0xA5);
  method11::DecoderInit(dos::FarPtr(work.data(), 0));
  for (unsigned i = 0; i < kWorkSize; ++i) {
    if (i >= method11::kStateNodeCount && i < method11::kStateSize &&
        !(i >= method11::kStateBitBuffer && i < method11::kStateResumePoint))
      continue;
    ASSERT_EQ(work[i], 0xA5) << "byte " << i;
  }
  auto f16 = [&](unsigned o) { return work[o] | (work[o + 1] << 8); };
  EXPECT_EQ(f16(method11::kStateNodeCount), 0);
  EXPECT_EQ(f16(method11::kStateOutputTotal), 60);
  EXPECT_EQ(work[method11::kStateResumePoint], 0);
  EXPECT_EQ(work[method11::kStateBitCount], 0);
  EXPECT_EQ(f16(method11::kStateHeldCount), 0);
}

// ---------------------------------------------------------------------------
// Decoding rules.

TEST(Method11Decode, FirstSymbolEndGivesNoBytes) {
  StreamWriter s(MakeTree({65, 256}));
  s.End();
  Decoded d = DecodeWhole(s.Stream());
  EXPECT_TRUE(d.ended);
  EXPECT_TRUE(d.output.empty());
}

TEST(Method11Decode, MatchesReachIntoTheInitialSpaces) {
  StreamWriter s(MakeTree(Symbols("ab", {5 + 254, 40 + 254})));
  s.Match(5, 3).Literals("ab").Match(40, 64).End();
  Decoded d = DecodeWhole(s.Stream());
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(Text(d.output), "     ab" + std::string(40, ' '));
}

TEST(Method11Decode, DistanceOneRepeatsTheLastByte) {
  StreamWriter s(MakeTree(Symbols("x", {3 + 254, 255 + 254})));
  // Code 0 (bits 0,0,0) with no extra bits is distance 1.
  s.Literal('x').Match(3, 1).Match(255, 1).End();
  Decoded d = DecodeWhole(s.Stream());
  EXPECT_EQ(Text(d.output), std::string(259, 'x'));
}

TEST(Method11Decode, ExtraBitCountChangesAfterThreeAndFourBytes) {
  // After three bytes a distance of 64 is one code with no extra bits; after
  // four the same value d-1 = 3 is code 1 and one extra bit.  A decoder that
  // takes the wrong count reads the following symbols out of step.
  for (unsigned before : {3u, 4u}) {
    StreamWriter s(MakeTree(Symbols("abcd", {3 + 254})));
    s.Literals(std::string("abcd").substr(0, before)).Match(3, 4).Match(3, 2).Literal('a').End();
    Decoded d = DecodeWhole(s.Stream());
    EXPECT_EQ(d.output, s.Output()) << before;
    EXPECT_TRUE(d.ended);
  }
}

TEST(Method11Decode, SevenExtraBitsFrom4036OnAndPastTheCap) {
  // 4,035 bytes, a match with n = 6, then at 4,036 and later n = 7 up to the
  // largest distance, also once outputTotal is capped at 65,535.
  std::vector<unsigned> syms = Symbols("", {255 + 254, 3 + 254, 4 + 254});
  for (unsigned b = 0; b < 256; ++b) syms.push_back(b);
  std::sort(syms.begin(), syms.end());
  syms.erase(std::unique(syms.begin(), syms.end()), syms.end());
  StreamWriter s(MakeTree(syms));
  std::mt19937 rng(7);
  for (unsigned i = 0; i < 4031; ++i) s.Literal(static_cast<std::uint8_t>(rng()));
  ASSERT_EQ(s.Produced(), 4031u);
  s.Match(4, 4096);  // 4,035 after it
  s.Match(3, 4096);  // n = 6 here: largest distance 4,096
  ASSERT_EQ(s.Produced(), 4038u);
  s.Match(3, 8192);  // code 63 with 127 extra bits: into the spaces
  while (s.Produced() < 70000) s.Match(255, 1 + (s.Produced() * 7919) % 8192);
  s.Match(3, 8192).Match(4, 1).End();
  Decoded d = DecodeWhole(s.Stream());
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.output, s.Output());
  Decoded pieces = Decode(s.Stream(), [] { return 1000u; }, [] { return 4096u; });
  EXPECT_EQ(pieces.output, s.Output());
}

TEST(Method11Decode, NodeCountLimit) {
  // 315 leaves make 628 entries; one unused entry in front makes 629.  Every
  // entry moves up by one: links because the nodes do, leaves because
  // NodeCount does.
  std::vector<unsigned> syms;
  for (unsigned v = 0; v < 256; ++v) syms.push_back(v);
  syms.push_back(256);
  for (unsigned l = 3; syms.size() < 315; ++l) syms.push_back(l + 254);
  const Tree t = MakeTree(syms);
  ASSERT_EQ(t.NodeCount(), 628u);
  std::vector<std::uint32_t> entries = t.entries;
  for (auto& e : entries) e += 1;
  entries.insert(entries.begin(), 629 + 'q');
  BitWriter w;
  PutTable(w, entries, 11);
  w.PutCode(t.codes.at('q'));
  w.PutCode(t.codes.at(60 + 254));
  w.PutBit(0);  // distance 1: code 0, no extra bits yet
  w.PutBit(0);
  w.PutBit(0);
  w.PutCode(t.codes.at(256));
  Decoded ok = DecodeWhole(w.bytes());
  EXPECT_TRUE(ok.ended);
  EXPECT_EQ(Text(ok.output), std::string(61, 'q'));

  Bytes bad = {630 & 0xFF, 630 >> 8, 11, 0, 0, 0, 0};
  WorkArea work;
  StepResult r = Step(work, bad.data(), static_cast<unsigned>(bad.size()), 4096, 0);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_TRUE(r.produced.empty());
}

TEST(Method11Decode, EntriesOfEveryWidthAndAcrossThreeBytes) {
  // Entry 2 of an 11-bit table starts at bit 6 of a byte and spans three.
  StreamWriter ref(MakeTree(Symbols("hello, wrd", {3 + 254, 7 + 254})));
  ref.Literals("hello, world").Match(7, 7).Match(3, 1).End();
  for (unsigned width = ref.tree().MinWidth(); width <= 16; ++width) {
    StreamWriter s(ref.tree(), width);
    s.Literals("hello, world").Match(7, 7).Match(3, 1).End();
    Decoded d = DecodeWhole(s.Stream());
    EXPECT_EQ(d.output, ref.Output()) << "width " << width;
    Decoded split = Decode(s.Stream(), [] { return 1u; }, [] { return 256u; });
    EXPECT_EQ(split.output, ref.Output()) << "width " << width;
    EXPECT_TRUE(split.points.count(3)) << "width " << width;
  }
}

// ---------------------------------------------------------------------------
// Damaged streams end, and end without reading or writing out of bounds.

TEST(Method11Malformed, BadTablesEndTheStream) {
  struct Case {
    const char* what;
    unsigned nodeCount;
    unsigned width;
    std::vector<std::uint32_t> entries;
  };
  const Case cases[] = {
      {"no entries", 0, 8, {}},
      {"one entry", 1, 8, {1 + 65}},
      {"width 0", 2, 0, {}},
      {"width 17", 2, 17, {2 + 65, 2 + 256}},
      {"link to the last entry", 4, 8, {4 + 65, 4 + 256, 3, 4 + 66}},
      {"symbol 510", 2, 10, {2 + 65, 2 + 510}},
      {"entry that would wrap into a link", 2, 16, {0xFFFF, 2 + 256}},
  };
  for (const Case& c : cases) {
    BitWriter w;
    PutHead(w, c.nodeCount, c.width);
    for (auto e : c.entries) w.Put(e, c.width);
    // Symbol bits that a lax decoder would turn into output.
    for (int i = 0; i < 8; ++i) w.Put(0, 8);
    for (unsigned last : {0u, 1u}) {
      WorkArea work;
      const Bytes& in = w.bytes();
      StepResult r = Step(work, in.data(), static_cast<unsigned>(in.size()), 4096, last);
      EXPECT_EQ(r.ended, 1) << c.what;
      EXPECT_TRUE(r.produced.empty()) << c.what;
      // A table read whole and then rejected has consumed its bytes.
      if (c.width >= 1 && c.width <= 16 && c.nodeCount >= 2) {
        EXPECT_EQ(r.consumed, 3 + (c.nodeCount * c.width + 7) / 8) << c.what;
      }
    }
  }
}

TEST(Method11Malformed, LoopingTablesConsumeTheDataAndEnd) {
  // The root's first entry links back to the root, or both do: the walk
  // never reaches a leaf and takes one bit per step until the data ends.
  // With both links every index of the host's code table leads to a node.
  for (const std::vector<std::uint32_t>& table : {std::vector<std::uint32_t>{0, 2 + 65}, {0, 0}}) {
    BitWriter w;
    PutTable(w, table, 8);
    for (int i = 0; i < 100; ++i) w.Put(0, 8);
    const Bytes& in = w.bytes();
    Decoded d = Decode(in, [] { return 7u; }, [] { return 501u; });
    EXPECT_TRUE(d.ended);
    EXPECT_TRUE(d.output.empty());
    EXPECT_EQ(d.consumed, in.size());

    WorkArea work;
    StepResult r = Step(work, in.data(), static_cast<unsigned>(in.size()), 4096, 0);
    EXPECT_EQ(r.ended, 0);
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(work.ResumePoint(), 4u);

    lockstep::Schedule schedule;
    schedule.chunk = [] { return std::size_t{64}; };
    schedule.space = [] { return 4096u; };
    const lockstep::Outcome o = lockstep::Run<lockstep::Method11>(in, schedule);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.ended);
  }
}

TEST(Method11Malformed, CutStreamWhoseZeroCodeIsAMatchEnds) {
  // Code 0 is a match of length 3, so zero bits read past the end would be
  // distance-1 matches for ever.  Made-up zeros serve one match only: each
  // match whose symbol bit is in the stream is placed (1 symbol bit and 3
  // distance bits and the extra bits each), then the input is used up.
  Tree t = MakeTree({3 + 254, 256});
  for (unsigned tail : {0u, 1u, 2u, 5u}) {
    BitWriter w;
    PutTable(w, t.entries, t.MinWidth());
    for (unsigned i = 0; i < tail; ++i) w.Put(0, 8);
    const unsigned zeroBits =
        static_cast<unsigned>(w.bytes().size() * 8 - (24 + 2 * t.MinWidth()));
    unsigned produced = 0;
    for (unsigned bit = 0; bit < zeroBits; produced += 3)
      bit += 1 + 3 + method11::ExtraBitCount(60 + produced);
    const std::string expected(produced, ' ');
    Decoded whole = DecodeWhole(w.bytes(), 4096);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(Text(whole.output), expected) << tail;
    Decoded d = Decode(w.bytes(), [] { return 1u; }, [] { return 600u; }, 1000);
    EXPECT_TRUE(d.ended) << tail;
    EXPECT_EQ(Text(d.output), expected) << tail;
  }
}

TEST(Method11Malformed, StreamCutInsideACodeKeepsWhatWasProduced) {
  StreamWriter s(MakeTree(Symbols("abcdefgh", {})));
  s.Literals("abc");
  const std::size_t cut = (s.BitSize() + 7) / 8;
  s.Literals("defgh").End();
  Bytes in(s.Stream().begin(), s.Stream().begin() + static_cast<long>(cut));
  Decoded d = DecodeWhole(in);
  EXPECT_TRUE(d.ended);
  ASSERT_GE(d.output.size(), 3u);
  EXPECT_EQ(Text(d.output), std::string("abcdefgh").substr(0, d.output.size()));
}

// ---------------------------------------------------------------------------
// Resume points and counts.

TEST(Method11Resume, Head) {
  StreamWriter s(MakeTree(Symbols("ab", {})));
  s.Literals("ab").End();
  const Bytes& in = s.Stream();
  {
    WorkArea work;
    StepResult r = Step(work, in.data(), 0, 1000, 0);
    EXPECT_EQ(r.ended, 0);
    EXPECT_EQ(work.ResumePoint(), 0u);
    r = Step(work, in.data(), 0, 1000, 1);
    EXPECT_EQ(r.ended, 1);
    EXPECT_EQ(r.consumed, 0u);
  }
  for (unsigned n = 1; n <= 2; ++n) {
    WorkArea work;
    StepResult r = Step(work, in.data(), n, 1000, 0);
    EXPECT_EQ(r.ended, 0);
    EXPECT_EQ(r.consumed, n);
    EXPECT_EQ(work.ResumePoint(), n);
    EXPECT_EQ(work.Field16(method11::kStateHeldCount), n == 1 ? in[0] : s.tree().NodeCount());
    r = Step(work, in.data() + n, static_cast<unsigned>(in.size() - n), 1000, 1);
    EXPECT_EQ(r.ended, 1);
    EXPECT_EQ(Text(r.produced), "ab");
    // With the last-input flag, running out in the head ends the stream.
    WorkArea cut;
    EXPECT_EQ(Step(cut, in.data(), n, 1000, 1).ended, 1);
  }
}

TEST(Method11Resume, TableSavesUpToTwoBytes) {
  // 13-bit entries: a call that ends inside the table keeps the bytes it
  // cannot use yet, with the bits of the first already taken.
  StreamWriter s(MakeTree(Symbols("abcdefghij", {})), 13);
  s.Literals("jihgfedcba").End();
  const Bytes& in = s.Stream();
  std::set<unsigned> savedCounts;
  for (unsigned n = 3; n < 3 + 13 * s.tree().NodeCount() / 8; ++n) {
    WorkArea work;
    StepResult r = Step(work, in.data(), n, 1000, 0);
    ASSERT_EQ(r.ended, 0);
    EXPECT_EQ(r.consumed, n);
    EXPECT_EQ(work.ResumePoint(), 3u);
    const unsigned entries = 8 * (n - 3) / 13;
    const unsigned bitPos = 13 * entries;
    const unsigned held = work.Field16(method11::kStateHeldValue);
    EXPECT_EQ(held >> 8, 13u);
    EXPECT_EQ(held & 0xFF, n - 3 - bitPos / 8) << "n " << n;
    EXPECT_EQ(work.bytes[method11::kStateBitCount], bitPos % 8) << "n " << n;
    EXPECT_EQ(work.Field16(method11::kStateHeldCount), s.tree().NodeCount() - entries);
    savedCounts.insert(held & 0xFF);
    // And the rest, offered in one piece, completes the stream.
    StepResult rest = Step(work, in.data() + n, static_cast<unsigned>(in.size() - n), 1000, 1);
    EXPECT_EQ(rest.ended, 1);
    EXPECT_EQ(Text(rest.produced), "jihgfedcba") << "n " << n;
  }
  EXPECT_TRUE(savedCounts.count(0));
  EXPECT_TRUE(savedCounts.count(1));
  EXPECT_TRUE(savedCounts.count(2));
}

TEST(Method11Resume, TableEndingOnAByteBoundary) {
  // 8 entries: the table ends on a byte boundary, 9 bytes behind the head.
  StreamWriter s(MakeTree(Symbols("abcd", {})));
  ASSERT_EQ(s.tree().NodeCount(), 8u);
  ASSERT_EQ(s.tree().MinWidth(), 9u);
  s.Literals("dcba").End();
  const Bytes& in = s.Stream();
  WorkArea work;
  StepResult r = Step(work, in.data(), 3 + 9, 1000, 0);
  EXPECT_EQ(r.ended, 0);
  EXPECT_EQ(r.consumed, 12u);
  EXPECT_EQ(work.ResumePoint(), 4u);
  r = Step(work, in.data() + 12, static_cast<unsigned>(in.size() - 12), 1000, 1);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(Text(r.produced), "dcba");

  WorkArea cut;
  r = Step(cut, in.data(), 3 + 9, 1000, 1);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(r.consumed, 12u);

  // Without space for output the step stops between symbols, with the byte
  // behind the table already taken whole.
  WorkArea full;
  r = Step(full, in.data(), static_cast<unsigned>(in.size()), 0, 0);
  EXPECT_EQ(r.ended, 0);
  EXPECT_EQ(r.consumed, 13u);
  EXPECT_EQ(full.ResumePoint(), 5u);
  EXPECT_EQ(full.bytes[method11::kStateBitCount], 8);
  EXPECT_EQ(full.Field16(method11::kStateBitBuffer), in[12]);
}

TEST(Method11Resume, LiteralFillingTheSpaceStopsAtFive) {
  StreamWriter s(MakeTree(Symbols("abcdefgh", {})));
  s.Literals("abcdefgh").End();
  const Bytes& in = s.Stream();
  WorkArea work;
  StepResult r = Step(work, in.data(), static_cast<unsigned>(in.size()), 3, 1);
  EXPECT_EQ(r.ended, 0);
  EXPECT_EQ(Text(r.produced), "abc");
  EXPECT_EQ(work.ResumePoint(), 5u);
  const unsigned used = r.consumed;
  r = Step(work, in.data() + used, static_cast<unsigned>(in.size() - used), 100, 1);
  EXPECT_EQ(r.ended, 1);
  EXPECT_EQ(Text(r.produced), "defgh");
}

TEST(Method11Resume, MatchNeedsOneByteOfRoomBehindIt) {
  StreamWriter s(MakeTree(Symbols("ab", {10 + 254})));
  s.Literals("ab").Match(10, 2).Literal('a').End();
  const Bytes& in = s.Stream();
  {
    // 2 + 10 bytes of room: the match waits at point 6 with 10 bytes free.
    WorkArea work;
    StepResult r = Step(work, in.data(), static_cast<unsigned>(in.size()), 12, 1);
    EXPECT_EQ(r.ended, 0);
    EXPECT_EQ(Text(r.produced), "ab");
    EXPECT_EQ(work.ResumePoint(), 6u);
    const unsigned used = r.consumed;
    // Still only L bytes: it waits again.
    r = Step(work, in.data() + used, static_cast<unsigned>(in.size() - used), 10, 1);
    EXPECT_EQ(r.ended, 0);
    EXPECT_TRUE(r.produced.empty());
    EXPECT_EQ(work.ResumePoint(), 6u);
    // L + 1: the match, and the literal in the last byte.
    r = Step(work, in.data() + used, static_cast<unsigned>(in.size() - used), 11, 1);
    EXPECT_EQ(r.ended, 0);
    EXPECT_EQ(Text(r.produced), "ababababab" "a");
    EXPECT_EQ(work.ResumePoint(), 5u);
  }
  {
    // 2 + 11: the match is copied and one byte remains for the literal.
    WorkArea work;
    StepResult r = Step(work, in.data(), static_cast<unsigned>(in.size()), 13, 1);
    EXPECT_EQ(Text(r.produced), "abababababab" "a");
    EXPECT_EQ(work.ResumePoint(), 5u);
    EXPECT_EQ(r.ended, 0);
  }
}

// Finds the input split (first call offering `n` bytes) at which the step
// stops at `point`, then checks the rest decodes to the same bytes.
void ExpectStopAt(const StreamWriter& s, unsigned point, std::vector<unsigned> firstSpaces = {4096},
                  unsigned secondSpace = 4096) {
  const Bytes& in = s.Stream();
  bool seen = false;
  for (unsigned firstSpace : firstSpaces)
  for (unsigned n = 0; n <= in.size() && !seen; ++n) {
    WorkArea work;
    StepResult a = Step(work, in.data(), n, firstSpace, 0);
    if (a.ended || work.ResumePoint() != point) continue;
    seen = true;
    Bytes out = a.produced;
    unsigned pos = a.consumed;
    for (int i = 0; i < 1000; ++i) {
      StepResult b = Step(work, in.data() + pos, static_cast<unsigned>(in.size() - pos),
                          secondSpace, 1);
      pos += b.consumed;
      out.insert(out.end(), b.produced.begin(), b.produced.end());
      if (b.ended) break;
    }
    EXPECT_EQ(out, s.Output()) << "point " << point << " after " << n << " bytes";
  }
  EXPECT_TRUE(seen) << "no stop at point " << point;
}

TEST(Method11Resume, EveryPointResumesToTheSameBytes) {
  StreamWriter s(MakeTree(Symbols("abcdefghijklmnop", {3 + 254, 17 + 254, 200 + 254})));
  std::mt19937 rng(3);
  for (int i = 0; i < 400; ++i) {
    if (rng() % 3 == 0 && s.Produced() > 0) {
      const unsigned lengths[] = {3, 17, 200};
      const unsigned limit = 64u << method11::ExtraBitCount(60 + s.Produced());
      s.Match(lengths[rng() % 3], 1 + rng() % std::min(limit, 8192u));
    } else {
      s.Literal(static_cast<std::uint8_t>('a' + rng() % 16));
    }
  }
  s.End();
  for (unsigned p : {0u, 1u, 2u, 3u, 4u, 7u, 8u}) ExpectStopAt(s, p);
  std::vector<unsigned> small;
  for (unsigned v = 1; v < 300; v += 7) small.push_back(v);
  ExpectStopAt(s, 5, small);
  ExpectStopAt(s, 6, small);
}

TEST(Method11Resume, MatchResumedAtEightWithOnlyItsRoomStopsAtFive) {
  // The extra bits of the last match are not there yet; the next call offers
  // exactly the match's length.  Nothing may be written behind it.
  StreamWriter s(MakeTree(Symbols("xy", {9 + 254})));
  for (int i = 0; i < 200; ++i) s.Literal(i % 3 ? 'x' : 'y');
  s.Match(9, 150).Literal('y').End();
  const Bytes& in = s.Stream();
  for (unsigned n = 0; n < in.size(); ++n) {
    WorkArea work;
    StepResult a = Step(work, in.data(), n, 4096, 0);
    if (work.ResumePoint() != 8) continue;
    ASSERT_EQ(a.produced.size(), 200u);
    StepResult b = Step(work, in.data() + a.consumed,
                        static_cast<unsigned>(in.size() - a.consumed), 9, 1);
    EXPECT_EQ(b.ended, 0);
    EXPECT_EQ(b.produced.size(), 9u);
    EXPECT_EQ(work.ResumePoint(), 5u);
    const unsigned pos = a.consumed + b.consumed;
    StepResult c = Step(work, in.data() + pos, static_cast<unsigned>(in.size() - pos), 9, 1);
    EXPECT_EQ(c.ended, 1);
    Bytes out = a.produced;
    out.insert(out.end(), b.produced.begin(), b.produced.end());
    out.insert(out.end(), c.produced.begin(), c.produced.end());
    EXPECT_EQ(out, s.Output());
    return;
  }
  FAIL() << "no stop at point 8";
}

// ---------------------------------------------------------------------------
// Any split gives the same bytes.

// A random well-formed stream: a random alphabet, a random tree shape and
// random symbols, with distances anywhere within reach.
StreamWriter RandomStream(std::mt19937& rng, unsigned symbols) {
  std::set<unsigned> alphabet{256};
  const unsigned literals = 1 + rng() % 256;
  while (alphabet.size() < 1 + literals) alphabet.insert(rng() % 256);
  const unsigned lengths = 1 + rng() % 58;
  while (alphabet.size() < 1 + literals + lengths) alphabet.insert(257 + rng() % 253);
  std::vector<unsigned> syms(alphabet.begin(), alphabet.end());
  std::shuffle(syms.begin(), syms.end(), rng);
  const bool skewed = rng() % 2;
  StreamWriter s(MakeTree(syms, [&](std::size_t n) {
    return skewed ? (rng() % 4 == 0 ? n / 2 : 1) : 1 + rng() % (n - 1);
  }));
  std::vector<unsigned> lits, lens;
  for (unsigned v : syms) (v < 256 ? lits : v > 256 ? lens : lits).push_back(v);
  lits.erase(std::remove(lits.begin(), lits.end(), 256u), lits.end());
  const unsigned matchShare = rng() % 100;
  for (unsigned i = 0; i < symbols; ++i) {
    if (rng() % 100 < matchShare) {
      const unsigned limit = std::min(8192u, 64u << method11::ExtraBitCount(
                                                   std::min(60u + s.Produced(), 65535u)));
      const unsigned d = rng() % 4 ? 1 + rng() % std::min(limit, 300u) : 1 + rng() % limit;
      s.Match(lens[rng() % lens.size()] - 254, d);
    } else {
      s.Literal(static_cast<std::uint8_t>(lits[rng() % lits.size()]));
    }
  }
  s.End();
  return s;
}

TEST(Method11Split, AnySplitGivesTheSameBytes) {
  std::mt19937 rng(11);
  std::set<unsigned> points;
  for (int round = 0; round < 24; ++round) {
    StreamWriter s = RandomStream(rng, 200 + rng() % 3000);
    const Bytes expected = s.Output();
    Decoded whole = DecodeWhole(s.Stream());
    ASSERT_TRUE(whole.ended);
    ASSERT_EQ(whole.output, expected) << "round " << round;
    ASSERT_EQ(whole.consumed, s.Stream().size());

    struct Split {
      const char* what;
      std::function<unsigned()> chunk, space;
    };
    const Split splits[] = {
        {"one byte per call", [] { return 1u; }, [] { return 256u; }},
        {"random small", [&] { return 1 + rng() % 5; }, [&] { return 256 + rng() % 300; }},
        {"pump offers", [&] { return 1 + rng() % 2000; }, [&] { return 501 + rng() % 3596; }},
        {"large", [&] { return 1 + rng() % 65024; }, [&] { return 256 + rng() % 65280; }},
    };
    for (const Split& sp : splits) {
      Decoded d = Decode(s.Stream(), sp.chunk, sp.space);
      EXPECT_TRUE(d.ended) << sp.what << " round " << round;
      EXPECT_EQ(d.output, expected) << sp.what << " round " << round;
      points.insert(d.points.begin(), d.points.end());
    }
  }
  // The splits went through every resume point.
  for (unsigned p = 1; p <= 8; ++p) EXPECT_TRUE(points.count(p)) << "point " << p;
}

// The host keeps a table of codes in the work area behind the state, made
// when a stream's node table is complete.  Each stream in a work area that
// held another one, with another tree, decodes as if alone, also when its
// node table arrives a byte per call and the rest in one piece.
TEST(Method11Split, EachStreamMakesItsOwnCodeTable) {
  std::mt19937 rng(41);
  WorkArea work;
  for (int round = 0; round < 8; ++round) {
    StreamWriter s = RandomStream(rng, 500 + rng() % 3000);
    const Bytes& in = s.Stream();
    method11::DecoderInit(work.Ptr());
    Bytes out;
    unsigned pos = 0;
    bool ended = false;
    for (int call = 0; call < 100000 && !ended; ++call) {
      const bool byteByByte = round % 2 == 1 && work.ResumePoint() < 4;
      const unsigned offer = byteByByte ? 1 : static_cast<unsigned>(in.size() - pos);
      StepResult r = Step(work, in.data() + pos, offer, 4096, pos + offer == in.size());
      pos += r.consumed;
      out.insert(out.end(), r.produced.begin(), r.produced.end());
      ended = r.ended;
    }
    EXPECT_TRUE(ended) << "round " << round;
    EXPECT_EQ(out, s.Output()) << "round " << round;
  }
}

// The table-driven walk of DecoderStep against the walk one bit at a time,
// through the pump's loop: the same result, counts, bytes and state after
// every call, also for streams cut short.
TEST(Method11Split, FastWalkStopsWhereTheBitWalkStops) {
  std::mt19937 rng(29);
  for (int round = 0; round < 30; ++round) {
    StreamWriter s = RandomStream(rng, 100 + rng() % 2000);
    Bytes stream = s.Stream();
    if (round % 3 == 2) stream.resize(rng() % stream.size());
    const unsigned maxChunk = round % 2 ? 3 : 5000;
    lockstep::Schedule schedule;
    schedule.chunk = [&] { return static_cast<std::size_t>(1 + rng() % maxChunk); };
    schedule.space = [&] { return static_cast<unsigned>(256 + rng() % 4000); };
    schedule.maxCalls = 1000000;
    const lockstep::Outcome o = lockstep::Run<lockstep::Method11>(stream, schedule);
    EXPECT_EQ(o.failure, "") << "round " << round;
    EXPECT_TRUE(o.ended) << "round " << round;
  }
}

}  // namespace
