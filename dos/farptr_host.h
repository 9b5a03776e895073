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

  FarPtr operator+(unsigned n) const {
    FarPtr f;
    f.p_ = p_ + n;
    return f;
  }

  // Host side only: the address behind the pointer, for the host's system
  // calls in dos/ and for tests.  Stub code never uses it.
  std::uint8_t* HostAddress() const { return p_; }

 private:
  std::uint8_t* p_ = nullptr;
};

// On a host a Block is a FarPtr by another name: there is no segment
// register to load.
template <SegReg R>
class Block : public FarPtr {
 public:
  explicit Block(FarPtr p) : FarPtr(p) {}
  Block operator+(unsigned n) const { return Block(FarPtr::operator+(n)); }
};

inline void EndBlockAccess() {}

}  // namespace dos

#endif
