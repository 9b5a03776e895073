// Far pointers in the real-mode build: a segment and an offset.  Included by
// dos/farptr.h.
//
// Accesses are inline assembly with "m" operands that stand for the offset as
// if it were a near address; the instruction's segment prefix then makes it
// far.  So the compiler picks the addressing mode and keeps its usual view of
// which accesses depend on which, while the segment is ours.  Every DOS call
// clobbers "memory", so no far access moves across one.
#ifndef SFX_DOS_REALMODE_FARPTR_REAL_H
#define SFX_DOS_REALMODE_FARPTR_REAL_H

namespace dos {

inline constexpr bool kRealMode = true;

// A paragraph number: what a DOS memory allocation hands back.
using Segment = std::uint16_t;

namespace real {

// The program's own segment: CS, DS and SS all address the PSP.
inline Segment DataSegment() {
  Segment s;
  asm("movw %%ds, %0" : "=rm"(s));
  return s;
}

// The byte or word at offset o of the current segment, as an operand.
inline std::uint8_t& Byte(unsigned o) {
  return *reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(o));
}
inline std::uint16_t& Word(unsigned o) {
  return *reinterpret_cast<std::uint16_t*>(static_cast<std::uintptr_t>(o));
}

}  // namespace real

class FarPtr {
 public:
  constexpr FarPtr() = default;
  constexpr FarPtr(Segment segment, unsigned offset)
      : offset_(static_cast<std::uint16_t>(offset)), segment_(segment) {}

  // DS above the offset, as a FarPtr lies in a register, made on the stack:
  // shorter than the compiler's shift and or of the two.
  [[gnu::always_inline]] static FarPtr FromNear(const void* p) {
    std::uint32_t both;
    asm("pushw %%ds\n\tpushw %w1\n\tpopl %0"
        : "=r"(both)
        : "ri"(p));
    return __builtin_bit_cast(FarPtr, both);
  }

  // Each access loads FS afresh: a FarPtr may follow a DOS call or a Block.
  std::uint8_t Get(unsigned i) const {
    std::uint8_t v;
    asm volatile("movw %2, %%fs\n\tmovb %%fs:%1, %0"
                 : "=q"(v)
                 : "m"(real::Byte(offset_ + i)), "r"(segment_));
    return v;
  }
  void Put(unsigned i, std::uint8_t v) const {
    asm volatile("movw %2, %%fs\n\tmovb %1, %%fs:%0"
                 : "=m"(real::Byte(offset_ + i))
                 : "qi"(v), "r"(segment_));
  }
  std::uint16_t Get16(unsigned i) const {
    std::uint16_t v;
    asm volatile("movw %2, %%fs\n\tmovw %%fs:%1, %0"
                 : "=r"(v)
                 : "m"(real::Word(offset_ + i)), "r"(segment_));
    return v;
  }
  void Put16(unsigned i, std::uint16_t v) const {
    asm volatile("movw %2, %%fs\n\tmovw %1, %%fs:%0"
                 : "=m"(real::Word(offset_ + i))
                 : "ri"(v), "r"(segment_));
  }

  FarPtr operator+(unsigned n) const { return FarPtr(segment_, offset_ + n); }

  Segment segment() const { return segment_; }
  std::uint16_t offset() const { return offset_; }

 private:
  std::uint16_t offset_ = 0;
  Segment segment_ = 0;
};

template <SegReg R>
class Block;

// One Block per segment register.  The register is loaded once, when the
// Block is made from a FarPtr; copies made with + share it.
//
// The work area (ES) begins on a paragraph, as every DOS allocation does:
// ES then takes the paragraph itself and the Block offset 0, which the
// compiler knows, so that an access to a field of the work area is a bare
// displacement, without a base register (three bytes shorter, and one
// register more for the rest).  Input and output are reached from anywhere
// in their blocks and keep their offsets.
#define SFX_BLOCK_AT_OFFSET(NAME)                                            \
  explicit Block(FarPtr p) : offset_(p.offset()) {                           \
    asm volatile("movw %0, %%" NAME : : "rm"(p.segment()) : "memory");     \
  }
#define SFX_BLOCK_AT_PARAGRAPH(NAME)                                                      \
  explicit Block(FarPtr p) : offset_(0) {                                                 \
    const Segment paragraph = static_cast<Segment>(p.segment() + (p.offset() >> 4));      \
    asm volatile("movw %0, %%" NAME : : "rm"(paragraph) : "memory");                      \
  }
#define SFX_DEFINE_BLOCK(REG, NAME, CONSTRUCTOR)                                       \
  template <>                                                                          \
  class Block<SegReg::REG> {                                                           \
   public:                                                                             \
    CONSTRUCTOR(NAME)                                                                  \
    std::uint8_t Get(unsigned i) const {                                               \
      std::uint8_t v;                                                                  \
      asm("movb %%" NAME ":%1, %0" : "=q"(v) : "m"(real::Byte(offset_ + i)));          \
      return v;                                                                        \
    }                                                                                  \
    void Put(unsigned i, std::uint8_t v) const {                                       \
      asm volatile("movb %1, %%" NAME ":%0" : "=m"(real::Byte(offset_ + i)) : "qi"(v)); \
    }                                                                                  \
    std::uint16_t Get16(unsigned i) const {                                            \
      std::uint16_t v;                                                                 \
      asm("movw %%" NAME ":%1, %0" : "=r"(v) : "m"(real::Word(offset_ + i)));          \
      return v;                                                                        \
    }                                                                                  \
    void Put16(unsigned i, std::uint16_t v) const {                                    \
      asm volatile("movw %1, %%" NAME ":%0" : "=m"(real::Word(offset_ + i)) : "ri"(v)); \
    }                                                                                  \
    Block operator+(unsigned n) const {                                                \
      Block b = *this;                                                                 \
      b.offset_ += n;                                                                  \
      return b;                                                                        \
    }                                                                                  \
    unsigned offset() const { return offset_; }                                        \
    /* The block counted from its segment's offset 0: see dos/farptr.h. */            \
    Block FromSegment() const {                                                        \
      Block b = *this;                                                                 \
      b.offset_ = 0;                                                                   \
      return b;                                                                        \
    }                                                                                  \
                                                                                       \
   private:                                                                            \
    unsigned offset_;                                                                  \
  };

SFX_DEFINE_BLOCK(kFs, "fs", SFX_BLOCK_AT_OFFSET)
SFX_DEFINE_BLOCK(kGs, "gs", SFX_BLOCK_AT_OFFSET)
SFX_DEFINE_BLOCK(kEs, "es", SFX_BLOCK_AT_PARAGRAPH)
#undef SFX_DEFINE_BLOCK
#undef SFX_BLOCK_AT_PARAGRAPH
#undef SFX_BLOCK_AT_OFFSET

// The compiler's string instructions write through ES: it must address the
// program's own data again once a Block on ES is done with.
inline void EndBlockAccess() { asm volatile("pushw %%ds\n\tpopw %%es" : : : "memory"); }

// n bytes from src + s to dst + d, one at a time in ascending order, so that
// a destination that begins inside the source repeats the bytes just
// written: one string instruction, which writes through ES and reads through
// the source's own segment register.  Into the block on GS, ES takes GS's
// segment for the instruction (and the work block's, when that is the
// source, goes to FS meanwhile), and is put back.
template <SegReg D, SegReg S>
inline void CopyBlock(Block<D> dst, unsigned d, Block<S> src, unsigned s, unsigned n) {
  static_assert(D == SegReg::kEs || D == SegReg::kGs, "copies go into the work area or the output");
  unsigned from = src.offset() + s, to = dst.offset() + d;
#define SFX_COPY(BEFORE, SOURCE, AFTER)                                      \
  asm volatile(BEFORE "rep movsb %%" SOURCE ":(%%si), %%es:(%%di)" AFTER \
               : "+S"(from), "+D"(to), "+c"(n)                            \
               :                                                          \
               : "memory")
#define SFX_ES_TO_FS "pushw %%fs\n\tpushw %%es\n\tpopw %%fs\n\t"
#define SFX_GS_TO_ES "pushw %%es\n\tpushw %%gs\n\tpopw %%es\n\t"
  if constexpr (D == SegReg::kEs && S == SegReg::kEs) {
    SFX_COPY("", "es", "");
  } else if constexpr (D == SegReg::kEs && S == SegReg::kGs) {
    SFX_COPY("", "gs", "");
  } else if constexpr (D == SegReg::kEs) {
    SFX_COPY("", "fs", "");
  } else if constexpr (S == SegReg::kEs) {
    SFX_COPY(SFX_ES_TO_FS SFX_GS_TO_ES, "fs", "\n\tpopw %%es\n\tpopw %%fs");
  } else if constexpr (S == SegReg::kGs) {
    SFX_COPY(SFX_GS_TO_ES, "gs", "\n\tpopw %%es");
  } else {
    SFX_COPY(SFX_GS_TO_ES, "fs", "\n\tpopw %%es");
  }
#undef SFX_GS_TO_ES
#undef SFX_ES_TO_FS
#undef SFX_COPY
}

}  // namespace dos

#endif
