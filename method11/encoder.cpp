// Method-11 encoder.
//
// The stream carries one prefix code for literals, match lengths and the end,
// sent as a node table, and a fixed code for the upper six bits of each match
// distance with a number of raw bits that grows with the output.  So the work
// is a parse (which matches to take) and one code built from that parse's
// symbol counts.
//
// Parsing: hash chains over the 8,192-byte window, whose history starts as
// 8,192 spaces.  The first parse is lazy (zlib style); each further parse is a
// shortest path over the positions of the input, priced with the code lengths
// that the previous parse's counts give, so the parse and the code improve
// each other.  The smallest stream of all the parses is written.
//
// Alphabet: the node table holds at most 629 entries, so at most 315 distinct
// symbols.  Literals that occur and the end symbol always have leaves; when
// the lengths a parse wants do not fit in what is left, the most useful ones
// are kept and the parse is run again with only those, splitting other
// lengths into shorter matches and literals.
#include "method11/encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>

#include "archive/bit_writer.h"
#include "method11/decoder.h"

namespace method11 {

namespace {

constexpr unsigned kSymbolCount = kLastSymbol + 1;         // 510
constexpr unsigned kMaxLeaves = (kMaxNodeCount + 2) / 2;   // 315
constexpr unsigned kMaxCodeLength = 24;                    // keeps codes in one word
constexpr unsigned kHashBits = 16;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;  // positions per shortest-path run

unsigned ExtraBitsAt(std::size_t produced) {
  return ExtraBitCount(static_cast<std::uint32_t>(std::min<std::size_t>(60 + produced, 65535)));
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

struct Candidate {
  unsigned length;
  unsigned distance;
};

// One step of a parse: a literal (length 0, value = byte) or a match.
struct Item {
  std::uint16_t length;
  std::uint16_t value;
};

// Hash chains over the history: 8,192 spaces followed by the data.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, const EncodeOptions& options)
      : size_(data.size()),
        maxChain_(std::max(1, options.maxChain)),
        nice_(std::clamp<unsigned>(static_cast<unsigned>(options.niceLength), kMinMatch, kMaxMatch)),
        buf_(kWindowSize + data.size() + 16, 0),
        head_(std::size_t{1} << kHashBits),
        prev_(kWindowSize),
        progress_(options.progress),
        passes_(1 + static_cast<unsigned>(std::max(0, options.optimalPasses))) {
    std::fill(buf_.begin(), buf_.begin() + kWindowSize, ' ');
    std::copy(data.begin(), data.end(), buf_.begin() + kWindowSize);
  }

  // Starts over at the first data byte, with the spaces in the chains.
  void Reset() {
    if (resets_ < passes_) ++resets_;
    std::fill(head_.begin(), head_.end(), -1);
    for (std::size_t p = 0; p < kWindowSize; ++p) InsertAt(p);
  }

  unsigned nice() const { return nice_; }

  // Matches at data position pos, longer ones at larger distances, each
  // longer than the one before.  Returns how many.
  unsigned Find(std::size_t pos, Candidate* out) const {
    const std::size_t p = pos + kWindowSize;
    const unsigned maxLen = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, size_ - pos));
    if (maxLen < kMinMatch) return 0;
    const std::size_t maxDist = MaxDistanceAt(pos);
    const std::uint8_t* here = buf_.data() + p;
    unsigned best = kMinMatch - 1;
    unsigned count = 0;
    int chain = maxChain_;
    for (std::int64_t cand = head_[Hash(p)]; cand >= 0 && chain-- > 0;
         cand = prev_[static_cast<std::size_t>(cand) & (kWindowSize - 1)]) {
      const std::size_t d = p - static_cast<std::size_t>(cand);
      if (d > maxDist) break;
      const std::uint8_t* there = buf_.data() + cand;
      if (there[best] != here[best] || there[0] != here[0]) continue;
      const unsigned len = MatchLength(there, here, maxLen);
      if (len > best) {
        best = len;
        out[count++] = {len, static_cast<unsigned>(d)};
        if (len >= nice_ || len == maxLen) break;
      }
    }
    return count;
  }

  // Every parse inserts the positions in order, so the insertions tell how
  // far it is; reported every 64 KiB, a call a byte would cost too much.
  void Insert(std::size_t pos) {
    InsertAt(pos + kWindowSize);
    if (progress_ && (pos & 0xFFFF) == 0) {
      progress_(((resets_ - 1) * std::uint64_t{size_} + pos) / passes_, size_);
    }
  }

 private:
  std::uint32_t Hash(std::size_t p) const {
    const std::uint32_t v = buf_[p] | (buf_[p + 1] << 8) | (buf_[p + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void InsertAt(std::size_t p) {
    const std::uint32_t h = Hash(p);
    prev_[p & (kWindowSize - 1)] = head_[h];
    head_[h] = static_cast<std::int32_t>(p);
  }

  static unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned maxLen) {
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

  std::size_t size_;
  int maxChain_;
  unsigned nice_;
  std::vector<std::uint8_t> buf_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
  const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
  unsigned passes_;      // the parses planned
  unsigned resets_ = 0;  // the parses begun, up to passes_
};

// Which match lengths the parse may use.
struct Alphabet {
  std::array<bool, kMaxMatch + 1> allowed{};
  std::vector<unsigned> lengths;                   // allowed, ascending
  std::array<std::uint16_t, kMaxMatch + 1> floor{};  // largest allowed <= l, or 0

  static Alphabet All() {
    Alphabet a;
    for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) a.allowed[l] = true;
    a.Finish();
    return a;
  }
  void Finish() {
    lengths.clear();
    unsigned f = 0;
    for (unsigned l = 0; l <= kMaxMatch; ++l) {
      if (allowed[l]) {
        lengths.push_back(l);
        f = l;
      }
      floor[l] = static_cast<std::uint16_t>(f);
    }
  }
};

using Counts = std::array<std::uint64_t, kSymbolCount>;

Counts CountSymbols(const std::vector<Item>& parse) {
  Counts c{};
  for (const Item& it : parse) ++c[it.length ? it.length + kFirstLengthSymbol - kMinMatch : it.value];
  c[kEndSymbol] = 1;
  return c;
}

unsigned DistinctSymbols(const Counts& c) {
  return static_cast<unsigned>(std::count_if(c.begin(), c.end(), [](std::uint64_t v) { return v; }));
}

// Code lengths of a Huffman code for the counts, at most kMaxCodeLength
// (counts are halved until the code fits).  A single symbol gets length 1.
std::array<std::uint8_t, kSymbolCount> CodeLengths(const Counts& counts) {
  std::array<std::uint8_t, kSymbolCount> lengths{};
  std::vector<std::uint64_t> weights(counts.begin(), counts.end());
  for (;;) {
    struct Node {
      std::uint64_t weight;
      int left, right;
    };
    std::vector<Node> nodes;
    using Entry = std::pair<std::uint64_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (unsigned s = 0; s < kSymbolCount; ++s)
      if (weights[s]) {
        nodes.push_back({weights[s], -1, static_cast<int>(s)});
        queue.push({weights[s], static_cast<int>(nodes.size() - 1)});
      }
    if (nodes.size() == 1) {
      lengths[static_cast<unsigned>(nodes[0].right)] = 1;
      return lengths;
    }
    while (queue.size() > 1) {
      auto [wa, a] = queue.top();
      queue.pop();
      auto [wb, b] = queue.top();
      queue.pop();
      nodes.push_back({wa + wb, a, b});
      queue.push({wa + wb, static_cast<int>(nodes.size() - 1)});
    }
    unsigned deepest = 0;
    std::vector<unsigned> depth(nodes.size(), 0);
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
      const Node& n = nodes[static_cast<std::size_t>(i)];
      if (n.left < 0) {
        lengths[static_cast<unsigned>(n.right)] = static_cast<std::uint8_t>(std::min(depth[i], 255u));
        deepest = std::max(deepest, depth[static_cast<std::size_t>(i)]);
      } else {
        depth[static_cast<std::size_t>(n.left)] = depth[static_cast<std::size_t>(i)] + 1;
        depth[static_cast<std::size_t>(n.right)] = depth[static_cast<std::size_t>(i)] + 1;
      }
    }
    if (deepest <= kMaxCodeLength) return lengths;
    for (auto& w : weights)
      if (w) w = (w + 1) / 2;
    lengths.fill(0);
  }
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
  // Children before parents, so that the root is the last pair.
  std::function<std::uint32_t(int)> place = [&](int n) -> std::uint32_t {
    const Node& node = tree[static_cast<std::size_t>(n)];
    if (node.symbol >= 0) return nodeCount + static_cast<std::uint32_t>(node.symbol);
    const std::uint32_t a = place(node.child[0]);
    const std::uint32_t b = place(node.child[1]);
    const auto at = static_cast<std::uint32_t>(code.entries.size());
    code.entries.push_back(a);
    code.entries.push_back(b);
    return at;
  };
  place(0);
  const std::uint32_t top = *std::max_element(code.entries.begin(), code.entries.end());
  code.width = 1;
  while (top >> code.width) ++code.width;
  return code;
}

// Bits that a symbol costs under the code; symbols the code lacks are priced
// as a little longer than its longest code.
std::array<std::uint32_t, kSymbolCount> SymbolPrices(const Code& code) {
  std::array<std::uint32_t, kSymbolCount> price{};
  unsigned longest = 1;
  for (unsigned s = 0; s < kSymbolCount; ++s) longest = std::max<unsigned>(longest, code.length[s]);
  for (unsigned s = 0; s < kSymbolCount; ++s) price[s] = code.length[s] ? code.length[s] : longest + 2;
  return price;
}

std::uint64_t StreamBits(const std::vector<Item>& parse, const Code& code) {
  const DistanceCost& dc = Distances();
  std::uint64_t bits = code.TableBits() + code.length[kEndSymbol];
  std::size_t produced = 0;
  for (const Item& it : parse) {
    if (it.length == 0) {
      bits += code.length[it.value];
      ++produced;
    } else {
      bits += code.length[it.length + kFirstLengthSymbol - kMinMatch] +
              dc.bits[ExtraBitsAt(produced)][it.value - 1];
      produced += it.length;
    }
  }
  return bits;
}

std::vector<Item> LazyParse(std::span<const std::uint8_t> data, MatchFinder& finder,
                            const Alphabet& alphabet) {
  std::vector<Item> parse;
  finder.Reset();
  Candidate cands[kMaxMatch + 1];
  const std::size_t n = data.size();
  // The best allowed match at pos: the longest, cut to an allowed length, at
  // the nearest distance that reaches it.
  auto best = [&](std::size_t pos, unsigned& len, unsigned& dist) {
    const unsigned k = finder.Find(pos, cands);
    len = k ? alphabet.floor[cands[k - 1].length] : 0;
    if (len < kMinMatch) {
      len = 0;
      return;
    }
    unsigned j = 0;
    while (cands[j].length < len) ++j;
    dist = cands[j].distance;
  };
  std::size_t i = 0;
  unsigned prevLen = 0, prevDist = 0;
  bool pending = false;
  while (i < n) {
    unsigned len = 0, dist = 0;
    if (!pending || prevLen < finder.nice()) best(i, len, dist);
    finder.Insert(i);
    if (pending && prevLen >= kMinMatch && len <= prevLen) {
      parse.push_back({static_cast<std::uint16_t>(prevLen), static_cast<std::uint16_t>(prevDist)});
      const std::size_t end = i - 1 + prevLen;
      for (std::size_t p = i + 1; p < end; ++p) finder.Insert(p);
      i = end;
      pending = false;
      continue;
    }
    if (pending) parse.push_back({0, data[i - 1]});
    prevLen = len;
    prevDist = dist;
    pending = true;
    ++i;
  }
  if (pending) {
    if (prevLen >= kMinMatch)
      parse.push_back({static_cast<std::uint16_t>(prevLen), static_cast<std::uint16_t>(prevDist)});
    else
      parse.push_back({0, data[n - 1]});
  }
  return parse;
}

// The candidates of every searched position, kept from the first priced
// parse for the ones after it (positions are visited in the same order).
struct CandidateCache {
  std::vector<std::uint8_t> count;
  std::vector<std::uint32_t> packed;  // length << 16 | distance
  bool filled = false;
  std::size_t cursor = 0;
};

// Inputs up to this size keep their candidates between priced parses; larger
// ones search again on every parse so that memory stays bounded.
constexpr std::size_t kCacheLimit = std::size_t{16} << 20;

// Shortest path over the positions, block by block, priced with `price`
// (symbol bits) and the distance fields' bits.
std::vector<Item> OptimalParse(std::span<const std::uint8_t> data, MatchFinder& finder,
                               const Alphabet& alphabet,
                               const std::array<std::uint32_t, kSymbolCount>& price,
                               CandidateCache* cache) {
  const DistanceCost& dc = Distances();
  std::vector<Item> parse;
  const bool replay = cache && cache->filled;
  const bool record = cache && !cache->filled;
  if (replay) {
    cache->cursor = 0;
  } else {
    finder.Reset();
  }
  if (record) {
    cache->count.assign(data.size(), 0);
    cache->packed.clear();
  }
  Candidate cands[kMaxMatch + 1];
  const std::size_t n = data.size();
  std::vector<std::uint32_t> cost;
  std::vector<Item> from;  // the step that reaches each position
  std::vector<Item> block;
  for (std::size_t start = 0; start < n; start += kBlockSize) {
    const std::size_t size = std::min(kBlockSize, n - start);
    cost.assign(size + 1, std::numeric_limits<std::uint32_t>::max());
    from.assign(size + 1, Item{0, 0});
    cost[0] = 0;
    std::size_t skipTo = 0;  // inside a long match: literals only
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t pos = start + i;
      const std::uint32_t here = cost[i];
      const std::uint32_t lit = here + price[data[pos]];
      if (lit < cost[i + 1]) {
        cost[i + 1] = lit;
        from[i + 1] = {0, data[pos]};
      }
      unsigned k = 0;
      if (replay) {
        k = cache->count[pos];
        for (unsigned j = 0; j < k; ++j) {
          const std::uint32_t v = cache->packed[cache->cursor++];
          cands[j] = {v >> 16, v & 0xFFFF};
        }
        if (i < skipTo) continue;
      } else {
        if (i < skipTo) {
          finder.Insert(pos);
          continue;
        }
        k = finder.Find(pos, cands);
        finder.Insert(pos);
        if (record) {
          cache->count[pos] = static_cast<std::uint8_t>(k);
          for (unsigned j = 0; j < k; ++j)
            cache->packed.push_back(cands[j].length << 16 | cands[j].distance);
        }
      }
      if (k == 0) continue;
      const unsigned room = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, size - i));
      const unsigned longest = std::min(cands[k - 1].length, room);
      const std::uint8_t* dbits = dc.bits[ExtraBitsAt(pos)];
      auto relax = [&](unsigned len, unsigned dist) {
        const std::uint32_t c =
            here + price[len + kFirstLengthSymbol - kMinMatch] + dbits[dist - 1];
        if (c < cost[i + len]) {
          cost[i + len] = c;
          from[i + len] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)};
        }
      };
      unsigned j = 0;
      if (longest >= finder.nice()) {
        // A long match is taken as it is; the positions it covers are not
        // searched.
        const unsigned len = alphabet.floor[longest];
        if (len >= kMinMatch) {
          while (cands[j].length < len) ++j;
          relax(len, cands[j].distance);
          skipTo = i + len;
        }
        continue;
      }
      for (unsigned len : alphabet.lengths) {
        if (len > longest) break;
        while (cands[j].length < len) ++j;
        relax(len, cands[j].distance);
      }
    }
    block.clear();
    for (std::size_t i = size; i > 0;) {
      const Item it = from[i];
      block.push_back(it);
      i -= it.length ? it.length : 1;
    }
    parse.insert(parse.end(), block.rbegin(), block.rend());
  }
  if (record) cache->filled = true;
  return parse;
}

// Keeps the lengths that serve the parse best within the leaves left over.
Alphabet ChooseLengths(const Counts& counts, unsigned room) {
  std::vector<std::pair<std::uint64_t, unsigned>> ranked;
  for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
    const std::uint64_t c = counts[l + kFirstLengthSymbol - kMinMatch];
    if (c) ranked.push_back({c * l, l});
  }
  std::sort(ranked.begin(), ranked.end(), [](auto a, auto b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  Alphabet a;
  for (std::size_t i = 0; i < ranked.size() && i < room; ++i) a.allowed[ranked[i].second] = true;
  a.Finish();
  return a;
}

std::vector<std::uint8_t> WriteStream(const std::vector<Item>& parse, const Code& code) {
  const DistanceCost& dc = Distances();
  encoders::BitWriter w;
  w.Reserve(static_cast<std::size_t>(StreamBits(parse, code) / 8 + 8));
  w.Put(static_cast<std::uint32_t>(code.entries.size()), 16);
  w.Put(code.width, 8);
  for (std::uint32_t e : code.entries) w.Put(e, code.width);
  std::size_t produced = 0;
  for (const Item& it : parse) {
    if (it.length == 0) {
      w.Put(code.bits[it.value], code.length[it.value]);
      ++produced;
      continue;
    }
    const unsigned s = it.length + kFirstLengthSymbol - kMinMatch;
    w.Put(code.bits[s], code.length[s]);
    const unsigned n = ExtraBitsAt(produced);
    const unsigned v = it.value - 1u;
    const unsigned c = v >> n;
    w.Put(dc.pattern[c], DistanceCodeLength[c]);
    w.Put(v & ((1u << n) - 1), n);
    produced += it.length;
  }
  w.Put(code.bits[kEndSymbol], code.length[kEndSymbol]);
  return w.Finish();
}

}  // namespace

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, const EncodeOptions& options) {
  MatchFinder finder(data, options);

  unsigned literals = 0;
  {
    std::array<bool, 256> seen{};
    for (std::uint8_t b : data) seen[b] = true;
    literals = static_cast<unsigned>(std::count(seen.begin(), seen.end(), true));
  }
  const unsigned lengthRoom = kMaxLeaves - 1 - literals;  // at least 58

  std::vector<Item> best;
  std::uint64_t bestBits = std::numeric_limits<std::uint64_t>::max();
  bool haveBest = false;
  // Keeps a parse if it fits the node table and is the smallest so far.
  // Returns its counts.
  auto consider = [&](std::vector<Item>&& parse, Counts& counts) -> bool {
    counts = CountSymbols(parse);
    if (DistinctSymbols(counts) > kMaxLeaves) return false;
    const std::uint64_t bits = StreamBits(parse, BuildCode(counts));
    if (!haveBest || bits < bestBits) {
      best = std::move(parse);
      bestBits = bits;
      haveBest = true;
    }
    return true;
  };

  Alphabet alphabet = Alphabet::All();
  Counts counts{};
  if (!consider(LazyParse(data, finder, alphabet), counts)) {
    alphabet = ChooseLengths(counts, lengthRoom);
    if (options.optimalPasses <= 0) consider(LazyParse(data, finder, alphabet), counts);
  }
  CandidateCache cache;
  CandidateCache* useCache = data.size() <= kCacheLimit ? &cache : nullptr;
  for (int pass = 0; pass < options.optimalPasses; ++pass) {
    const Code pricing = BuildCode(counts);
    std::vector<Item> parse =
        OptimalParse(data, finder, alphabet, SymbolPrices(pricing), useCache);
    if (!consider(std::move(parse), counts)) {
      // The positions searched depend on the lengths allowed.
      alphabet = ChooseLengths(counts, lengthRoom);
      cache.filled = false;
    }
  }
  if (!haveBest) {
    // Every parse wanted too many lengths: one more within the chosen few.
    consider(LazyParse(data, finder, alphabet), counts);
  }
  return WriteStream(best, BuildCode(CountSymbols(best)));
}

}  // namespace method11
