// Far pointers on a host: plain pointers.  Included by dos/farptr.h.
#ifndef SFX_DOS_FARPTR_HOST_H
#define SFX_DOS_FARPTR_HOST_H

namespace dos {

// The host wants speed, DOS wants bytes: where the two builds choose
// differently (a lookup table against a walk bit by bit, say), this says
// which build this is.
inline constexpr bool kRealMode = false;

// What a DOS memory allocation hands back.  On a host the block's address.
using Segment = std::uint8_t*;

class FarPtr {
 public:
  constexpr FarPtr() = default;
  constexpr FarPtr(Segment segment, unsigned offset) : p_(segment + offset) {}

  // A far pointer to the program's own (near) data.
  static FarPtr FromNear(const void* p) {
    FarPtr f;
    f.p_ = static_cast<std::uint8_t*>(const_cast<void*>(p));
    return f;
  }

  std::uint8_t Get(unsigned i) const { return p_[i]; }
  void Put(unsigned i, std::uint8_t v) const { p_[i] = v; }
  std::uint16_t Get16(unsigned i) const {
    return static_cast<std::uint16_t>(p_[i] | (p_[i + 1] << 8));
  }
  void Put16(unsigned i, std::uint16_t v) const {
    p_[i] = static_cast<std::uint8_t>(v);
    p_[i + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  // Host side only: eight bytes at once, little-endian, at any alignment,
  // for the host's fast paths (the CRC's slices, a decoder's bit
  // accumulator, match copies).  The real-mode build has no such accessors:
  // what uses them is instantiated only where dos::kRealMode is false.
  std::uint64_t Get64(unsigned i) const {
    std::uint64_t v;
    __builtin_memcpy(&v, p_ + i, 8);
    return FromLittleEndian(v);
  }
  void Put64(unsigned i, std::uint64_t v) const {
    v = FromLittleEndian(v);
    __builtin_memcpy(p_ + i, &v, 8);
  }
  std::uint32_t Get32(unsigned i) const {
    std::uint32_t v;
    __builtin_memcpy(&v, p_ + i, 4);
    return static_cast<std::uint32_t>(FromLittleEndian(v));
  }
  void Put32(unsigned i, std::uint32_t v) const {
    v = static_cast<std::uint32_t>(FromLittleEndian(v));
    __builtin_memcpy(p_ + i, &v, 4);
  }

  FarPtr operator+(unsigned n) const {
    FarPtr f;
    f.p_ = p_ + n;
    return f;
  }

  // Host side only: the address behind the pointer, for the host's system
  // calls in dos/ and for tests.  Stub code never uses it.
  std::uint8_t* HostAddress() const { return p_; }

 private:
  template <class T>
  static T FromLittleEndian(T v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<T>(sizeof(T) == 8 ? __builtin_bswap64(v) : __builtin_bswap32(v));
#else
    return v;
#endif
  }

  std::uint8_t* p_ = nullptr;
};

// On a host a Block is a FarPtr by another name: there is no segment
// register to load.
template <SegReg R>
class Block : public FarPtr {
 public:
  explicit Block(FarPtr p) : FarPtr(p) {}
  Block operator+(unsigned n) const { return Block(FarPtr::operator+(n)); }
  Block FromSegment() const { return *this; }
  static constexpr unsigned offset() { return 0; }
};

inline void EndBlockAccess() {}

// n bytes from src + s to dst + d, as a loop of single bytes in ascending
// order would copy them: where the destination begins inside the source, the
// bytes just written are read again, so the first (dst - src) bytes repeat.
template <SegReg D, SegReg S>
inline void CopyBlock(Block<D> dst, unsigned d, Block<S> src, unsigned s, unsigned n) {
  std::uint8_t* to = dst.HostAddress() + d;
  const std::uint8_t* from = src.HostAddress() + s;
  const auto toAt = reinterpret_cast<std::uintptr_t>(to);
  const auto fromAt = reinterpret_cast<std::uintptr_t>(from);
  if (toAt <= fromAt) {
    // Down (or across blocks): words in ascending order, each read before
    // it is written, are the byte loop.  Not memmove: moving the window
    // down by exactly 4,096 bytes, as every full step does, it took a
    // fifth of a method-11 extraction (its string instruction, on the
    // machine measured, is slow at that distance).
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      std::uint64_t w0, w1, w2, w3;
      __builtin_memcpy(&w0, from + i, 8);
      __builtin_memcpy(&w1, from + i + 8, 8);
      __builtin_memcpy(&w2, from + i + 16, 8);
      __builtin_memcpy(&w3, from + i + 24, 8);
      __builtin_memcpy(to + i, &w0, 8);
      __builtin_memcpy(to + i + 8, &w1, 8);
      __builtin_memcpy(to + i + 16, &w2, 8);
      __builtin_memcpy(to + i + 24, &w3, 8);
    }
    for (; i < n; ++i) to[i] = from[i];
    return;
  }
  std::size_t span = toAt - fromAt;
  if (span >= n) {
    __builtin_memcpy(to, from, n);
    return;
  }
  // The destination begins inside the source.  Each round copies the whole
  // stretch from the source up to the destination, which the repeat has
  // made periodic, so it doubles.
  while (n != 0) {
    const std::size_t chunk = n < span ? n : span;
    __builtin_memcpy(to, from, chunk);
    to += chunk;
    n -= static_cast<unsigned>(chunk);
    span += chunk;
  }
}

}  // namespace dos

#endif
