// The host's CRC-16 on x86-64 processors with carry-less multiplication:
// the bytes are folded 64 at a time into four 128-bit remainders (128 at a
// time into eight, where the processor multiplies on 256-bit registers), which
// differ from the message's own only by multiples of the polynomial, so
// that the CRC of the last one, with the bytes that did not fill a block,
// is the CRC of the whole.  That last CRC is taken by the table code, which
// also serves processors without the instruction and short runs.
#include "extract/crc16.h"

#if defined(__x86_64__) && !defined(SFX_REAL_MODE)
#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

// The polynomial x^16 + x^15 + x^2 + 1, the one that reflected is 0xA001.
constexpr std::uint32_t kGenerator = 0x18005;

// x^n mod the generator, as a polynomial of degree below 16 (bit d holds the
// coefficient of x^d).
constexpr std::uint32_t PowerMod(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= kGenerator;
  }
  return r;
}

// A polynomial of degree below 64 as a 64-bit lane holds it in the
// reflected order the bytes come in: the coefficient of x^d in bit 63 - d.
constexpr std::uint64_t Reflected64(std::uint32_t poly) {
  std::uint64_t r = 0;
  for (unsigned d = 0; d < 32; ++d) {
    if (poly & (1u << d)) r |= std::uint64_t{1} << (63 - d);
  }
  return r;
}

// Sixteen bytes loaded little-endian hold a 128-bit polynomial A with the
// first byte's lowest bit as the coefficient of x^127: the low lane holds
// its high half H, the high lane its low half L, A = H x^64 + L.  Moving A
// `distance` bits on, past the bytes that follow it, is A x^distance, which
// the generator leaves alike to H (x^(distance+64) mod G) + L (x^distance
// mod G), a polynomial of below 80 bits.  The multiplication of two
// reflected lanes comes out multiplied by x once more, so the constants are
// taken one power lower.
struct FoldBy {
  std::uint64_t forHigh, forLow;
};
constexpr FoldBy MakeFold(unsigned distance) {
  return FoldBy{Reflected64(PowerMod(distance + 64 - 1)), Reflected64(PowerMod(distance - 1))};
}
constexpr FoldBy kFold128 = MakeFold(128);
constexpr FoldBy kFold512 = MakeFold(512);
constexpr FoldBy kFold1024 = MakeFold(1024);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(a, k, 0x00);
  const __m128i low = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) std::uint16_t Folded(std::uint16_t crc, const std::uint8_t* p,
                                                             std::size_t count) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512.forLow),
                                      static_cast<long long>(kFold512.forHigh));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.forLow),
                                      static_cast<long long>(kFold128.forHigh));
  // The CRC so far stands for the message's first 16 bits.
  __m128i r0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(crc));
  __m128i r1 = Load(p + 16), r2 = Load(p + 32), r3 = Load(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; count -= 64, p += 64) {
    r0 = Fold(r0, k512, Load(p));
    r1 = Fold(r1, k512, Load(p + 16));
    r2 = Fold(r2, k512, Load(p + 32));
    r3 = Fold(r3, k512, Load(p + 48));
  }
  r1 = Fold(r0, k128, r1);
  r2 = Fold(r1, k128, r2);
  r3 = Fold(r2, k128, r3);
  for (; count >= 16; count -= 16, p += 16) r3 = Fold(r3, k128, Load(p));
  std::uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), r3);
  return UpdateCrc16Tables(UpdateCrc16Tables(0, last, 16), p, count);
}

// Where the processor multiplies two pairs of lanes at once (VPCLMULQDQ on
// 256-bit registers), the same folding on eight remainders, 128 bytes at a
// time: the multiplications, not the loads, bound the loop above, and this
// one takes half as many for the same bytes.  The eight are then folded
// into one in their order, and the rest goes as above.
__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i FoldWide(__m256i a, __m256i k, __m256i next) {
  const __m256i high = _mm256_clmulepi64_epi128(a, k, 0x00);
  const __m256i low = _mm256_clmulepi64_epi128(a, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i LoadWide(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

constexpr std::size_t kWideFrom = 256;

__attribute__((target("avx2,vpclmulqdq,pclmul"))) std::uint16_t FoldedWide(std::uint16_t crc, const std::uint8_t* p,
                                                                           std::size_t count) {
  const __m256i k1024 = _mm256_set_epi64x(
      static_cast<long long>(kFold1024.forLow), static_cast<long long>(kFold1024.forHigh),
      static_cast<long long>(kFold1024.forLow), static_cast<long long>(kFold1024.forHigh));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.forLow),
                                      static_cast<long long>(kFold128.forHigh));
  // The CRC so far stands for the message's first 16 bits; the other lane
  // takes nothing.
  __m256i x0 = _mm256_xor_si256(LoadWide(p), _mm256_set_m128i(_mm_setzero_si128(), _mm_cvtsi32_si128(crc)));
  __m256i x1 = LoadWide(p + 32), x2 = LoadWide(p + 64), x3 = LoadWide(p + 96);
  p += 128;
  count -= 128;
  for (; count >= 128; count -= 128, p += 128) {
    x0 = FoldWide(x0, k1024, LoadWide(p));
    x1 = FoldWide(x1, k1024, LoadWide(p + 32));
    x2 = FoldWide(x2, k1024, LoadWide(p + 64));
    x3 = FoldWide(x3, k1024, LoadWide(p + 96));
  }
  __m128i r = _mm256_castsi256_si128(x0);
  r = Fold(r, k128, _mm256_extracti128_si256(x0, 1));
  const __m256i others[] = {x1, x2, x3};
  for (const __m256i& x : others) {
    r = Fold(r, k128, _mm256_castsi256_si128(x));
    r = Fold(r, k128, _mm256_extracti128_si256(x, 1));
  }
  for (; count >= 16; count -= 16, p += 16) r = Fold(r, k128, Load(p));
  std::uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), r);
  return UpdateCrc16Tables(UpdateCrc16Tables(0, last, 16), p, count);
}

}  // namespace

// Asked of the processor once (every x86-64 has SSE2): carry-less
// multiplication, and on 256-bit registers where the system also keeps
// them (xgetbv).  Kept in a plain word rather than through
// __builtin_cpu_supports, whose run-time library would add 5 KB to the
// static host stub.  Threads that ask at once all find the same answer.
Crc16Fold Crc16WidestFold() {
  static int known = -1;
  int widest = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (widest < 0) {
    unsigned a, b, c, d;
    widest = kCrc16FoldNone;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) != 0) {
      widest = kCrc16Fold128;
      if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
        unsigned low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0 &&
            (c & bit_VPCLMULQDQ) != 0) {
          widest = kCrc16Fold256;
        }
      }
    }
    __atomic_store_n(&known, widest, __ATOMIC_RELAXED);
  }
  return static_cast<Crc16Fold>(widest);
}

std::uint16_t UpdateCrc16Folded(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count, Crc16Fold widest) {
  if (count < kCrc16FoldFrom || widest == kCrc16FoldNone) return UpdateCrc16Tables(crc, bytes, count);
  if (count >= kWideFrom && widest == kCrc16Fold256) return FoldedWide(crc, bytes, count);
  return Folded(crc, bytes, count);
}

#else

Crc16Fold Crc16WidestFold() { return kCrc16FoldNone; }

std::uint16_t UpdateCrc16Folded(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count, Crc16Fold) {
  return UpdateCrc16Tables(crc, bytes, count);
}

#endif
