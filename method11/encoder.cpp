// Method-11 encoder.
//
// The stream carries one prefix code for literals, match lengths and the end,
// sent as a node table, and a fixed code for the upper six bits of each match
// distance with a number of raw bits that grows with the output.  So the work
// is a parse (which matches to take) and one code built from that parse's
// symbol counts.
//
// Matches: a binary tree over the 8,192-byte window, whose history starts as
// 8,192 spaces, walked once for every position of a segment of the input.
// Each position keeps its candidates: for each length the nearest distance
// that reaches it, since a nearer distance never costs more bits.
//
// Parse: a lazy parse over the candidates gives a first code; then each pass
// is a shortest path over the positions, priced with the code that the counts
// of the pass before give, so that the parse and the code improve each other.
// The price of a length also carries its share of the node table, which
// matters for small inputs: a leaf costs two entries of the table, so a
// length used a few times is dropped unless it saves more than that.
//
// Alphabet: the node table holds at most 629 entries, so at most 315 distinct
// symbols.  Literals that occur and the end symbol always have leaves; when
// the lengths a pass wants do not fit in what is left, the most useful ones
// are kept and the pass is run again with only those.
#include "method11/encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/bit_writer.h"
#include "method11/format.h"
#include "method11/tables.h"

namespace method11 {

namespace {

constexpr unsigned kSymbolCount = kLastSymbol + 1;        // 510
constexpr unsigned kMaxLeaves = (kMaxNodeCount + 2) / 2;  // 315
constexpr unsigned kMaxCodeLength = 24;                   // keeps codes in one word
// Positions per segment: searched once and parsed as often as the passes
// ask, holding their candidates and path costs (some 20 bytes a position)
// meanwhile.
constexpr std::size_t kSegment = std::size_t{1} << 20;
// A match this long is taken whole or as its rest: the positions it covers
// are entered in the tree but not searched.
constexpr unsigned kLongMatch = 128;
constexpr unsigned kScale = 16;  // prices in sixteenths of a bit
// The share of a leaf's two table entries that the price of a length
// carries, in sixteenths, spread over the length's uses.
constexpr unsigned kTableShare = 32;
// Progress is told this often, in positions searched.
constexpr std::size_t kProgressStep = std::size_t{1} << 16;

unsigned ExtraBitsAt(std::size_t produced) {
  if (produced >= 4096 - kInitialOutputTotal) return 7;
  return ExtraBitCount(static_cast<std::uint32_t>(kInitialOutputTotal + produced));
}

// Largest distance that a match starting after `produced` bytes can send.
unsigned MaxDistanceAt(std::size_t produced) {
  return std::min(kWindowSize, 64u << ExtraBitsAt(produced));
}

// Bits of the distance fields, by extra-bit count and distance - 1.
struct DistanceCost {
  DistanceCost() {
    for (unsigned n = 0; n < 8; ++n)
      for (unsigned v = 0; v < kWindowSize; ++v) {
        const unsigned c = v >> n;
        bits[n][v] = static_cast<std::uint8_t>(c < 64 ? DistanceCodeLength[c] + n : 255);
      }
    for (unsigned c = 0; c < 64; ++c) {
      unsigned i = 0;
      while (DistanceCodeLookup[i] != c) ++i;
      pattern[c] = static_cast<std::uint8_t>(i);  // the low bits of i are c's code
    }
  }
  std::uint8_t bits[8][kWindowSize];
  std::uint8_t pattern[64];
};

const DistanceCost& Distances() {
  static const DistanceCost table;
  return table;
}

// One step of a parse: a literal (length 0, value = byte) or a match
// (value = distance).
struct Item {
  std::uint16_t length;
  std::uint16_t value;
};

unsigned SymbolOf(const Item& it) { return it.length ? it.length + kFirstLengthSymbol - kMinMatch : it.value; }

// A candidate match packed as length << 16 | distance.
using Packed = std::uint32_t;

[[gnu::always_inline]] inline unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned maxLen) {
  unsigned len = 0;
  while (len + 8 <= maxLen) {
    std::uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) return len + static_cast<unsigned>(__builtin_ctzll(x ^ y) >> 3);
    len += 8;
  }
  while (len < maxLen && a[len] == b[len]) ++len;
  return len;
}

// A binary tree of the window's positions per hash of their first three
// bytes, ordered by the bytes that follow and with newer positions above
// older ones: the walk from the root passes, for every length, the nearest
// position that matches at least that long, and rebuilds the tree with the
// new position at the root on its way.  Over the history: 8,192 spaces
// followed by the data.
//
// A link holds how far back its child lies from the link's own node, 0 for
// none: a child more than 8,191 back is out of reach of every later position.
// The tree keeps positions up to 8,191 back; the one 8,192 back, whose slot
// the new position takes, is compared on its own.
//
// The history is held as a piece of it that slides on with the positions
// entered (which go in order): the window behind the newest and the bytes a
// match ahead of it may reach, so that the finder holds no copy of the data.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, unsigned depth, unsigned nice)
      : size_(data.size()),
        depth_(std::max(1u, depth)),
        nice_(std::clamp(nice, kMinMatch, kMaxMatch)),
        hashBits_(HashBits(data.size())),
        data_(data),
        buf_(std::min(kWindowSize + data.size(), kWindowSize + kSlide) + kAhead, 0),
        head_(std::size_t{1} << hashBits_, 0),
        son_(2 * kWindowSize, 0) {
    Fill(0);
    // A match into the spaces is as good from any of the last 255 of them
    // as from further back, and nearer costs no more.
    Packed unused[kMaxMatch + 1];
    for (std::size_t p = kWindowSize - kMaxMatch; p < kWindowSize; ++p) {
      Walk(p, static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, kWindowSize + size_ - p)), 0, 0, unused);
    }
  }

  // Enters data position pos and returns the matches there no longer than
  // room: longer ones at larger distances, each longer than the one before,
  // packed into out.
  unsigned Find(std::size_t pos, unsigned room, Packed* out) {
    const std::size_t p = pos + kWindowSize;
    const auto maxLen = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, size_ - pos));
    const std::size_t maxDist = MaxDistanceAt(pos);
    unsigned count = Walk(p, maxLen, room, maxDist, out);
    if (maxDist >= kWindowSize && room >= kMinMatch) {
      const unsigned best = count ? out[count - 1] >> 16 : kMinMatch - 1;
      if (best < room) {
        const std::uint8_t* const here = At(p);
        const unsigned len = MatchLength(here - kWindowSize, here, maxLen);
        if (len > best) out[count++] = std::min(len, room) << 16 | kWindowSize;
      }
    }
    return count;
  }

  // Enters pos without looking for matches.
  void Insert(std::size_t pos) {
    Packed unused[kMaxMatch + 1];
    Walk(pos + kWindowSize, static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, size_ - pos)), 0, 0, unused);
  }

 private:
  static constexpr std::size_t kMask = kWindowSize - 1;
  // Bytes held ahead of a position entered: its longest match and the
  // reads of a word at a time past it.
  static constexpr std::size_t kAhead = kMaxMatch + 16;
  // How far the piece held goes on at a time.
  static constexpr std::size_t kSlide = std::size_t{1} << 20;

  // History position p (8,192 spaces, the data, then zeros) as held.
  const std::uint8_t* At(std::size_t p) const { return buf_.data() + (p - bufStart_); }

  // The piece held from history position `start` on.
  void Fill(std::size_t start) {
    bufStart_ = start;
    for (std::size_t i = 0; i < buf_.size(); ++i) {
      const std::size_t p = start + i;
      buf_[i] = p < kWindowSize ? ' ' : p - kWindowSize < size_ ? data_[p - kWindowSize] : 0;
    }
  }

  // Holds what a walk from p reads: the window behind it and kAhead bytes on.
  void Reach(std::size_t p) {
    if (p + kAhead > bufStart_ + buf_.size()) Fill(p - kWindowSize);
  }

  // Enough buckets for the positions the window holds, fewer for a small
  // input, whose tables would cost more to clear than to use.
  static unsigned HashBits(std::size_t size) {
    unsigned bits = 10;
    while (bits < 15 && (std::size_t{1} << bits) < size + kMaxMatch) ++bits;
    return bits;
  }

  std::uint32_t Hash(const std::uint8_t* p) const {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ((v & 0xFFFFFF) * 2654435761u) >> (32 - hashBits_);
  }

  // The link from node `owner` to `child`, as it is stored.
  static std::uint16_t LinkTo(std::size_t owner, std::size_t child) {
    const std::size_t back = owner - child;
    return static_cast<std::uint16_t>(back < kWindowSize ? back : 0);
  }

  unsigned Walk(std::size_t p, unsigned maxLen, unsigned room, std::size_t maxDist, Packed* out) {
    Reach(p);
    const std::uint8_t* const here = At(p);
    const std::uint32_t h = Hash(here);
    std::size_t cur = head_[h];
    head_[h] = static_cast<std::uint32_t>(p);
    // The next walk's root, which is far in the table.
    __builtin_prefetch(&head_[Hash(here + 1)]);
    // The open links on each side, one for the smaller strings and one for
    // the larger ones, with the node each belongs to and how many bytes all
    // strings on that side share with the new one.  The walk goes down one
    // side or the other with a branch, not with an index: the processor
    // runs ahead on its guess instead of waiting for the bytes.
    std::uint16_t* smaller = &son_[2 * (p & kMask)];
    std::uint16_t* larger = smaller + 1;
    std::size_t smallerOwner = p, largerOwner = p;
    unsigned smallerShared = 0, largerShared = 0;
    if (maxLen < kMinMatch) {
      *smaller = *larger = 0;
      return 0;
    }
    const unsigned nice = std::min(nice_, maxLen);
    unsigned best = room < kMinMatch ? kMaxMatch + 1 : kMinMatch - 1;
    unsigned count = 0;
    for (unsigned depth = depth_;; --depth) {
      const std::size_t d = p - cur;
      if (d >= kWindowSize || depth == 0) {
        *smaller = *larger = 0;
        break;
      }
      const std::uint8_t* const there = At(cur);
      unsigned len = std::min(smallerShared, largerShared);
      len += MatchLength(there + len, here + len, nice - len);
      if (len > best && d <= maxDist) {
        // The tree looks no further than nice; the match itself may.
        const unsigned full = len < nice ? len : len + MatchLength(there + len, here + len, maxLen - len);
        out[count++] = std::min(full, room) << 16 | static_cast<unsigned>(d);
        best = full >= room ? kMaxMatch + 1 : full;
      }
      std::uint16_t* const kids = &son_[2 * (cur & kMask)];
      if (len >= nice) {
        // Alike as far as is looked: the new position takes the old one's
        // place.
        *smaller = kids[0] ? LinkTo(smallerOwner, cur - kids[0]) : 0;
        *larger = kids[1] ? LinkTo(largerOwner, cur - kids[1]) : 0;
        break;
      }
      // The old position goes to the side it sorts on, and the walk on into
      // its subtree towards the new one.
      unsigned back;
      if (there[len] < here[len]) {
        *smaller = static_cast<std::uint16_t>(smallerOwner - cur);
        smaller = kids + 1;
        smallerOwner = cur;
        smallerShared = len;
        back = kids[1];
      } else {
        *larger = static_cast<std::uint16_t>(largerOwner - cur);
        larger = kids;
        largerOwner = cur;
        largerShared = len;
        back = kids[0];
      }
      cur = back ? cur - back : p - kWindowSize;
    }
    return count;
  }

  std::size_t size_;
  unsigned depth_;
  unsigned nice_;
  unsigned hashBits_;
  std::span<const std::uint8_t> data_;
  std::vector<std::uint8_t> buf_;
  std::size_t bufStart_ = 0;
  std::vector<std::uint32_t> head_;  // per hash: the newest position, the tree's root
  std::vector<std::uint16_t> son_;   // per window slot: the links to the smaller and the larger subtree
};


// The candidates of a segment's positions.
struct Candidates {
  // The count of a position inside a long match, with one candidate: the
  // rest of that match.
  static constexpr std::uint8_t kTail = 255;

  std::vector<std::uint8_t> count;  // per position
  std::vector<Packed> packed;       // all positions' candidates in order

  // Searches [start, end); `step` hears every kProgressStep positions.
  template <typename Step>
  void Search(MatchFinder& finder, std::size_t start, std::size_t end, const Step& step) {
    count.assign(end - start, 0);
    packed.clear();
    packed.reserve((end - start) * 2);
    Packed found[kMaxMatch + 1];
    std::size_t skipTo = start;
    Packed tail = 0;
    for (std::size_t pos = start; pos < end; ++pos) {
      if (((pos - start) & (kProgressStep - 1)) == 0 && pos > start) step(pos - start);
      if (pos < skipTo) {
        // Inside a long match: its rest, so that a parse may end a match
        // there and go on with the same distance.
        finder.Insert(pos);
        tail -= 1u << 16;
        count[pos - start] = kTail;
        packed.push_back(tail);
        continue;
      }
      const auto room = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, end - pos));
      const unsigned k = finder.Find(pos, room, found);
      if (k == 0) continue;
      count[pos - start] = static_cast<std::uint8_t>(k);
      for (unsigned j = 0; j < k; ++j) packed.push_back(found[j]);
      const unsigned longest = found[k - 1] >> 16;
      if (longest >= kLongMatch) {
        skipTo = pos + longest - (kMinMatch - 1);
        tail = found[k - 1];
      }
    }
  }
};

using Counts = std::array<std::uint64_t, kSymbolCount>;

void CountInto(Counts& c, const std::vector<Item>& items) {
  for (const Item& it : items) ++c[SymbolOf(it)];
}

unsigned DistinctSymbols(const Counts& c) {
  return static_cast<unsigned>(std::count_if(c.begin(), c.end(), [](std::uint64_t v) { return v; }));
}

// Code lengths of a Huffman code for the counts, at most kMaxCodeLength
// (counts are halved until the code fits).  A single symbol gets length 1.
// The leaves in order of weight and the pairs as they are made are two
// queues, both in order: the next pair joins the lightest two at their heads.
std::array<std::uint8_t, kSymbolCount> CodeLengths(const Counts& counts) {
  std::array<std::uint8_t, kSymbolCount> lengths{};
  std::array<std::uint64_t, kSymbolCount> weights = counts;
  for (;;) {
    std::vector<unsigned> leaves;
    for (unsigned s = 0; s < kSymbolCount; ++s)
      if (weights[s]) leaves.push_back(s);
    if (leaves.size() == 1) {
      lengths[leaves[0]] = 1;
      return lengths;
    }
    std::stable_sort(leaves.begin(), leaves.end(), [&](unsigned x, unsigned y) { return weights[x] < weights[y]; });
    const std::size_t n = leaves.size();
    // Pair i joins two of: leaf j (below n) or pair j - n.
    std::vector<std::uint64_t> pairWeight(n - 1);
    std::vector<std::size_t> parent(2 * n - 1);
    std::size_t nextLeaf = 0, nextPair = 0;
    auto take = [&](std::size_t made) {
      if (nextLeaf < n && (nextPair == made || weights[leaves[nextLeaf]] <= pairWeight[nextPair])) {
        return nextLeaf++;
      }
      return n + nextPair++;
    };
    auto weightOf = [&](std::size_t node) { return node < n ? weights[leaves[node]] : pairWeight[node - n]; };
    for (std::size_t made = 0; made + 1 < n; ++made) {
      const std::size_t x = take(made);
      const std::size_t y = take(made);
      pairWeight[made] = weightOf(x) + weightOf(y);
      parent[x] = parent[y] = n + made;
    }
    // Depths from the root (the last pair) down.
    std::vector<unsigned> depth(2 * n - 1, 0);
    unsigned deepest = 0;
    for (std::size_t node = 2 * n - 2; node-- > 0;) {
      depth[node] = depth[parent[node]] + 1;
      if (node < n) deepest = std::max(deepest, depth[node]);
    }
    if (deepest <= kMaxCodeLength) {
      for (std::size_t j = 0; j < n; ++j) lengths[leaves[j]] = static_cast<std::uint8_t>(depth[j]);
      return lengths;
    }
    for (auto& w : weights)
      if (w) w = (w + 1) / 2;
  }
}

// Bits of each node entry for a table of `leaves` leaves whose largest
// symbol is `top`: the largest entry is a leaf, the node count plus its
// symbol.
unsigned EntryWidth(unsigned leaves, unsigned top) {
  const unsigned value = 2 * (std::max(2u, leaves) - 1) + top;
  unsigned width = 1;
  while (value >> width) ++width;
  return width;
}

// A prefix code and its node table.
struct Code {
  std::array<std::uint8_t, kSymbolCount> length{};
  std::array<std::uint32_t, kSymbolCount> bits{};  // path from the root, first bit in bit 0
  std::vector<std::uint32_t> entries;
  unsigned width = 0;

  std::uint64_t TableBits() const { return 24 + std::uint64_t{width} * entries.size(); }
};

Code BuildCode(const Counts& counts) {
  Code code;
  code.length = CodeLengths(counts);
  std::vector<unsigned> symbols;
  for (unsigned s = 0; s < kSymbolCount; ++s)
    if (code.length[s]) symbols.push_back(s);
  std::stable_sort(symbols.begin(), symbols.end(),
                   [&](unsigned a, unsigned b) { return code.length[a] < code.length[b]; });

  // Canonical codes, then the tree they describe.
  struct Node {
    int child[2] = {-1, -1};
    int symbol = -1;
  };
  std::vector<Node> tree(1);
  std::uint32_t next = 0;
  unsigned prevLen = code.length[symbols[0]];
  for (unsigned s : symbols) {
    next <<= (code.length[s] - prevLen);
    prevLen = code.length[s];
    std::uint32_t rev = 0;
    int node = 0;
    for (unsigned j = 0; j < prevLen; ++j) {
      const unsigned bit = (next >> (prevLen - 1 - j)) & 1;
      rev |= bit << j;
      if (tree[static_cast<std::size_t>(node)].child[bit] < 0) {
        tree[static_cast<std::size_t>(node)].child[bit] = static_cast<int>(tree.size());
        tree.emplace_back();
      }
      node = tree[static_cast<std::size_t>(node)].child[bit];
    }
    tree[static_cast<std::size_t>(node)].symbol = static_cast<int>(s);
    code.bits[s] = rev;
    ++next;
  }

  // A lone symbol gets a root whose second entry repeats it.
  if (symbols.size() == 1) tree[0].child[1] = tree[0].child[0];

  const unsigned leaves = std::max<unsigned>(2, static_cast<unsigned>(symbols.size()));
  const unsigned nodeCount = 2 * (leaves - 1);
  // Children before parents, so that the root is the last pair.  The entry
  // a node's parent holds: a leaf's value, or where the node's pair went.
  std::vector<std::uint32_t> value(tree.size());
  std::vector<std::pair<int, bool>> stack{{0, false}};
  while (!stack.empty()) {
    auto [n, expanded] = stack.back();
    stack.pop_back();
    const Node& node = tree[static_cast<std::size_t>(n)];
    if (node.symbol >= 0) {
      value[static_cast<std::size_t>(n)] = nodeCount + static_cast<std::uint32_t>(node.symbol);
    } else if (!expanded) {
      stack.push_back({n, true});
      stack.push_back({node.child[1], false});
      stack.push_back({node.child[0], false});
    } else {
      value[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(code.entries.size());
      code.entries.push_back(value[static_cast<std::size_t>(node.child[0])]);
      code.entries.push_back(value[static_cast<std::size_t>(node.child[1])]);
    }
  }
  const std::uint32_t top = *std::max_element(code.entries.begin(), code.entries.end());
  code.width = 1;
  while (top >> code.width) ++code.width;
  return code;
}

// Which match lengths the parse may use.
struct Alphabet {
  std::array<bool, kMaxMatch + 1> allowed{};
  bool all = false;
  std::vector<std::uint16_t> lengths;                       // allowed, ascending
  std::array<std::uint16_t, kMaxMatch + 2> firstAtLeast{};  // index in lengths of the first >= l

  static Alphabet UpTo(unsigned longest) {
    Alphabet a;
    for (unsigned l = kMinMatch; l <= longest; ++l) a.allowed[l] = true;
    a.Finish();
    return a;
  }
  void Finish() {
    lengths.clear();
    for (unsigned l = kMinMatch; l <= kMaxMatch; ++l)
      if (allowed[l]) lengths.push_back(static_cast<std::uint16_t>(l));
    all = lengths.size() == kMaxMatch - kMinMatch + 1;
    std::size_t j = lengths.size();
    firstAtLeast[kMaxMatch + 1] = static_cast<std::uint16_t>(j);
    for (unsigned l = kMaxMatch + 1; l-- > 0;) {
      while (j > 0 && lengths[j - 1] >= l) --j;
      firstAtLeast[l] = static_cast<std::uint16_t>(j);
    }
  }
  // Largest allowed length <= l, or 0.
  unsigned Floor(unsigned l) const {
    const unsigned j = firstAtLeast[l + 1];
    return j ? lengths[j - 1] : 0;
  }
};

// Prices of the symbols in sixteenths of a bit.
struct Prices {
  std::array<std::uint32_t, 256> literal{};
  std::array<std::uint32_t, kMaxMatch + 1> length{};
};

// Prices from counts: the code length each symbol would get, and for the
// lengths their share of the node table.  A symbol not yet used is priced a
// little above the longest code, and a length also with a whole leaf.
Prices PricesFor(const Counts& counts, const Alphabet& alphabet) {
  const auto lengths = CodeLengths(counts);
  unsigned leaves = 0, longest = 1, top = 0;
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    if (counts[s]) {
      ++leaves;
      top = s;
      longest = std::max<unsigned>(longest, lengths[s]);
    }
  }
  const unsigned leafBits = 2 * EntryWidth(leaves, top) * kTableShare;
  Prices p;
  for (unsigned b = 0; b < 256; ++b) p.literal[b] = (counts[b] ? lengths[b] : longest + 2) * kScale;
  for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
    if (!alphabet.allowed[l]) continue;
    const std::uint64_t c = counts[l + kFirstLengthSymbol - kMinMatch];
    p.length[l] = c ? lengths[l + kFirstLengthSymbol - kMinMatch] * kScale + static_cast<std::uint32_t>(leafBits / c)
                    : (longest + 2) * kScale + leafBits;
  }
  return p;
}

// Shortest path over the positions of a segment, priced with `prices` and
// the distance fields' bits.  Appends the parse to `out`.
//
// The path is found from the end: each position gets the cheapest way on to
// the end of the segment, from the literal and the matches that start there,
// and keeps that cost in the upper half of a 64-bit word and its first step
// in the lower half (length << 16 | value).  So trying a step is an add and
// a minimum, one word is written per position, and the parse is read off
// from the front.
class PathFinder {
 public:
  void Run(std::span<const std::uint8_t> data, std::size_t start, const Candidates& cands,
           const Alphabet& alphabet, const Prices& prices, std::vector<Item>& out) {
    constexpr std::uint64_t kCost = ~std::uint64_t{0xFFFFFFFF};
    const DistanceCost& dc = Distances();
    const std::size_t size = cands.count.size();
    node_.resize(size + 1);
    node_[size] = 0;
    std::uint64_t step[kMaxMatch + 1] = {};  // price << 32 | length << 16, by length
    for (unsigned l : alphabet.lengths) step[l] = (std::uint64_t{prices.length[l]} << 32) | (std::uint64_t{l} << 16);
    std::uint64_t literal[256];
    for (unsigned b = 0; b < 256; ++b) literal[b] = (std::uint64_t{prices.literal[b]} << 32) | b;
    const Packed* next = cands.packed.data() + cands.packed.size();
    std::uint64_t* const node = node_.data();
    const std::uint8_t* const bytes = data.data() + start;
    const std::uint16_t* const allowed = alphabet.lengths.data();
    const auto allowedCount = static_cast<unsigned>(alphabet.lengths.size());
    for (std::size_t i = size; i-- > 0;) {
      std::uint64_t best = (node[i + 1] & kCost) + literal[bytes[i]];
      const unsigned k = cands.count[i];
      if (k != 0) {
        const std::uint8_t* const dbits = dc.bits[ExtraBitsAt(start + i)];
        const std::uint64_t* const to = node + i;
        // The cost of a match's distance fields and its distance, to which
        // step[] adds the length.
        auto base = [&](unsigned dist) { return (std::uint64_t{dbits[dist - 1] * kScale} << 32) + dist; };
        if (k == Candidates::kTail) {
          --next;
          const unsigned l = alphabet.Floor(*next >> 16);
          if (l >= kMinMatch) best = std::min(best, (to[l] & kCost) + base(*next & 0xFFFF) + step[l]);
        } else {
          next -= k;
          unsigned lo = kMinMatch;
          // Two minimums side by side, so that each waits on half the
          // compares.
          std::uint64_t other = best;
          for (unsigned j = 0; j < k; ++j) {
            const unsigned len = next[j] >> 16;
            const std::uint64_t b = base(next[j] & 0xFFFF);
            if (alphabet.all) {
              unsigned l = lo;
              for (; l + 1 <= len; l += 2) {
                best = std::min(best, (to[l] & kCost) + b + step[l]);
                other = std::min(other, (to[l + 1] & kCost) + b + step[l + 1]);
              }
              if (l <= len) best = std::min(best, (to[l] & kCost) + b + step[l]);
            } else {
              for (unsigned x = alphabet.firstAtLeast[lo]; x < allowedCount && allowed[x] <= len; ++x) {
                const unsigned l = allowed[x];
                best = std::min(best, (to[l] & kCost) + b + step[l]);
              }
            }
            lo = len + 1;
          }
          best = std::min(best, other);
        }
      }
      node[i] = best;
    }
    for (std::size_t i = 0; i < size;) {
      const auto w = static_cast<std::uint32_t>(node[i]);
      const Item it{static_cast<std::uint16_t>(w >> 16), static_cast<std::uint16_t>(w)};
      out.push_back(it);
      i += it.length ? it.length : 1;
    }
  }

 private:
  std::vector<std::uint64_t> node_;
};

// A lazy parse over a segment's candidates, for the first code: a match is
// put off by one byte when the next position has a longer one.
void LazyParse(std::span<const std::uint8_t> data, std::size_t start, const Candidates& cands,
               const Alphabet& alphabet, std::vector<Item>& out) {
  const std::size_t size = cands.count.size();
  std::vector<std::uint32_t> offset(size + 1);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned k = cands.count[i];
    offset[i + 1] = offset[i] + (k == Candidates::kTail ? 1 : k);
  }
  // The longest allowed match at i, at the nearest distance that reaches it.
  auto best = [&](std::size_t i, unsigned& len, unsigned& dist) {
    len = 0;
    const unsigned k = offset[i + 1] - offset[i];
    if (k == 0) return;
    const Packed* c = cands.packed.data() + offset[i];
    len = alphabet.Floor(c[k - 1] >> 16);
    if (len < kMinMatch) {
      len = 0;
      return;
    }
    unsigned j = 0;
    while ((c[j] >> 16) < len) ++j;
    dist = c[j] & 0xFFFF;
    // A short match far away costs more than its literals.
    if (len == kMinMatch && dist > 256) len = 0;
  };
  std::size_t i = 0;
  while (i < size) {
    unsigned len, dist = 0;
    best(i, len, dist);
    if (len) {
      unsigned len2 = 0, dist2 = 0;
      if (i + 1 < size) best(i + 1, len2, dist2);
      if (len2 <= len) {
        out.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)});
        i += len;
        continue;
      }
    }
    out.push_back({0, data[start + i]});
    ++i;
  }
}

// Keeps the lengths that serve the parse best within the leaves left over,
// among them every length in `keep` (those the parse before this segment
// uses) and none above `longest`.
Alphabet ChooseLengths(const Counts& counts, const Counts& keep, unsigned room, unsigned longest) {
  std::vector<std::pair<std::uint64_t, unsigned>> ranked;
  Alphabet a;
  unsigned kept = 0;
  for (unsigned l = kMinMatch; l <= longest; ++l) {
    const unsigned s = l + kFirstLengthSymbol - kMinMatch;
    if (keep[s]) {
      a.allowed[l] = true;
      ++kept;
    } else if (counts[s]) {
      ranked.push_back({counts[s] * l, l});
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](auto x, auto y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  for (std::size_t i = 0; i < ranked.size() && kept + i < room; ++i) a.allowed[ranked[i].second] = true;
  a.Finish();
  return a;
}

// A parse kept for the whole of the data, until the code for it is known:
// each segment's items as it was parsed, every run of literals as one item
// of length 0 whose value counts them (their bytes are the data's).  So a
// file of few matches keeps little more than its matches, and no copy of
// the whole parse is ever made.
class KeptParse {
 public:
  void Append(const std::vector<Item>& items) {
    std::vector<Item> piece;
    std::size_t size = 0;
    for (std::size_t i = 0; i < items.size(); ++i) size += i == 0 || items[i].length || items[i - 1].length;
    piece.reserve(size);
    for (const Item& it : items) {
      if (it.length == 0 && !piece.empty() && piece.back().length == 0 && piece.back().value < 0xFFFF) {
        ++piece.back().value;
      } else {
        piece.push_back(it.length ? it : Item{0, 1});
      }
    }
    pieces_.push_back(std::move(piece));
  }

  // Calls `f` on every item in order, literals with their bytes.
  template <typename F>
  void ForEach(std::span<const std::uint8_t> data, const F& f) const {
    std::size_t at = 0;
    for (const std::vector<Item>& piece : pieces_) {
      for (const Item& it : piece) {
        if (it.length) {
          f(it);
          at += it.length;
          continue;
        }
        for (unsigned k = 0; k < it.value; ++k) f(Item{0, data[at++]});
      }
    }
  }

 private:
  std::vector<std::vector<Item>> pieces_;
};

// The items of a parse: a vector of them, or a KeptParse over its data.
struct Items {
  const std::vector<Item>* items = nullptr;
  const KeptParse* kept = nullptr;
  std::span<const std::uint8_t> data;

  template <typename F>
  void ForEach(const F& f) const {
    if (kept) {
      kept->ForEach(data, f);
    } else {
      for (const Item& it : *items) f(it);
    }
  }
};

std::uint64_t StreamBits(const Items& parse, const Code& code) {
  const DistanceCost& dc = Distances();
  std::uint64_t bits = code.TableBits() + code.length[kEndSymbol];
  std::size_t produced = 0;
  parse.ForEach([&](const Item& it) {
    bits += code.length[SymbolOf(it)];
    if (it.length == 0) {
      ++produced;
    } else {
      bits += dc.bits[ExtraBitsAt(produced)][it.value - 1];
      produced += it.length;
    }
  });
  return bits;
}

std::uint64_t StreamBits(const std::vector<Item>& parse, const Code& code) { return StreamBits(Items{&parse, nullptr, {}}, code); }

std::vector<std::uint8_t> WriteStream(const Items& parse, const Code& code) {
  const DistanceCost& dc = Distances();
  encoders::BitWriter w;
  w.Reserve(static_cast<std::size_t>(StreamBits(parse, code) / 8 + 8));
  w.Put(static_cast<std::uint32_t>(code.entries.size()), 16);
  w.Put(code.width, 8);
  for (std::uint32_t e : code.entries) w.Put(e, code.width);
  std::size_t produced = 0;
  parse.ForEach([&](const Item& it) {
    const unsigned s = SymbolOf(it);
    w.Put(code.bits[s], code.length[s]);
    if (it.length == 0) {
      ++produced;
      return;
    }
    const unsigned n = ExtraBitsAt(produced);
    const unsigned v = it.value - 1u;
    const unsigned c = v >> n;
    w.Put(dc.pattern[c], DistanceCodeLength[c]);
    w.Put(v & ((1u << n) - 1), n);
    produced += it.length;
  });
  w.Put(code.bits[kEndSymbol], code.length[kEndSymbol]);
  return w.Finish();
}

Counts CountsOf(const Items& parse) {
  Counts c{};
  parse.ForEach([&](const Item& it) { ++c[SymbolOf(it)]; });
  c[kEndSymbol] = 1;
  return c;
}

}  // namespace

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, const EncodeOptions& options) {
  const std::size_t n = data.size();
  const int passes = std::max(0, options.optimalPasses);
  MatchFinder finder(data, static_cast<unsigned>(std::max(1, options.searchDepth)),
                     static_cast<unsigned>(std::max(1, options.niceLength)));

  unsigned literals = 0;
  {
    std::array<bool, 256> seen{};
    for (std::uint8_t b : data) seen[b] = true;
    literals = static_cast<unsigned>(std::count(seen.begin(), seen.end(), true));
  }
  const unsigned lengthRoom = kMaxLeaves - 1 - literals;  // at least 58

  // Progress: the search and every pass each count as one share of a
  // segment.
  const std::uint64_t shares = 1 + static_cast<std::uint64_t>(passes);
  auto tell = [&](std::size_t start, std::uint64_t work) {
    if (options.progress) options.progress(start + work / shares, n);
  };

  KeptParse parse;
  Counts done{};  // counts of the segments already parsed, and the end
  done[kEndSymbol] = 1;
  Alphabet alphabet = Alphabet::UpTo(kMaxMatch);
  Candidates cands;
  PathFinder path;
  std::vector<Item> trial, next;

  // Counts of the parse so far with those of a segment's trial parse in
  // `all`; if it wants more lengths than fit, narrows the alphabet and says
  // so.
  auto fits = [&](const std::vector<Item>& seg, Counts& all) {
    all = done;
    CountInto(all, seg);
    if (DistinctSymbols(all) <= kMaxLeaves) return true;
    alphabet = ChooseLengths(all, done, lengthRoom, kMaxMatch);
    return false;
  };
  // One pass over the segment, again within the lengths kept if it wanted
  // too many.
  auto pass = [&](std::size_t start, const Counts& pricing, Counts& all) {
    next.clear();
    path.Run(data, start, cands, alphabet, PricesFor(pricing, alphabet), next);
    if (!fits(next, all)) {
      next.clear();
      path.Run(data, start, cands, alphabet, PricesFor(all, alphabet), next);
      fits(next, all);
    }
    trial.swap(next);
  };

  const bool whole = n <= kSegment;  // one segment: its candidates stay for a last try
  for (std::size_t start = 0; start < n; start += kSegment) {
    const std::size_t end = std::min(n, start + kSegment);
    const std::size_t size = end - start;
    cands.Search(finder, start, end, [&](std::size_t searched) { tell(start, searched); });
    tell(start, size);
    Counts all{};
    trial.clear();
    LazyParse(data, start, cands, alphabet, trial);
    const Alphabet unchosen = alphabet;
    if (!fits(trial, all)) {
      if (passes == 0) {
        trial.clear();
        LazyParse(data, start, cands, alphabet, trial);
        fits(trial, all);
      } else {
        // The first priced pass chooses the lengths better than this parse.
        alphabet = unchosen;
      }
    }
    for (int p = 0; p < passes; ++p) {
      const Counts pricing = all;
      pass(start, pricing, all);
      tell(start, size * (2 + static_cast<std::uint64_t>(p)));
    }
    if (whole && passes > 0) {
      // A node entry one bit narrower may be worth the longest lengths:
      // tried when the matches that would be split are few against the
      // entries that would shrink.
      const Code code = BuildCode(all);
      const unsigned limit = (1u << (code.width - 1)) - 1;  // largest entry one bit narrower
      unsigned leaves = DistinctSymbols(all);
      std::uint64_t split = 0;
      unsigned longest = kMaxMatch;
      for (; longest >= kMinMatch; --longest) {
        const unsigned s = longest + kFirstLengthSymbol - kMinMatch;
        if (!all[s]) continue;
        if (2 * (leaves - 1) + s <= limit) break;
        split += all[s];
        --leaves;
      }
      const unsigned top = longest >= kMinMatch ? longest + kFirstLengthSymbol - kMinMatch : kEndSymbol;
      if (split > 0 && 2 * (leaves - 1) + top <= limit && split * 16 < 2 * (leaves - 1)) {
        const std::uint64_t before = StreamBits(trial, code);
        const Alphabet kept = alphabet;
        std::vector<Item> wide = trial;
        Alphabet narrow = Alphabet::UpTo(std::max(longest, kMinMatch - 1));
        for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) narrow.allowed[l] = narrow.allowed[l] && kept.allowed[l];
        narrow.Finish();
        alphabet = narrow;
        Counts narrowAll{};
        pass(start, all, narrowAll);
        if (StreamBits(trial, BuildCode(narrowAll)) < before) {
          all = narrowAll;
        } else {
          trial.swap(wide);
          alphabet = kept;
        }
      }
    }
    parse.Append(trial);
    done = all;
  }
  const Items all{nullptr, &parse, data};
  return WriteStream(all, BuildCode(CountsOf(all)));
}

}  // namespace method11
