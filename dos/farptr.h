// Far pointers into the three DOS memory blocks (work area, input and output
// buffers), into the environment block, or into the program's own data.
//
// Code that reaches block memory does so only through FarPtr, one byte (or one
// little-endian word) at a time, so that a real-mode build can give the type a
// segment:offset meaning without touching the callers.  On a host it is a plain
// pointer and the accessors compile to ordinary loads and stores.
#ifndef SFX_DOS_FARPTR_H
#define SFX_DOS_FARPTR_H

#include <cstddef>
#include <cstdint>

namespace dos {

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
  bool IsNull() const { return p_ == nullptr; }

  // Host side only: the address behind the pointer, for the host's system
  // calls in dos/ and for tests.  Stub code never uses it.
  std::uint8_t* HostAddress() const { return p_; }

 private:
  std::uint8_t* p_ = nullptr;
};

}  // namespace dos

#endif
