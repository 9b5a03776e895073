// Test helpers for the method-10 decoder: single steps on exactly-sized
// blocks, decoding through the pump's own loop, and a writer of hand-made
// streams that keeps its own account of width and layout.
#ifndef SFX_TESTS_UNIT_METHOD10_HARNESS_H
#define SFX_TESTS_UNIT_METHOD10_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dos/farptr.h"
#include "method10/decoder.h"
#include "method10/state.h"
#include "tests/lockstep.h"
#include "tests/unit/pump_harness.h"

namespace method10_test {

using Bytes = std::vector<std::uint8_t>;

inline dos::FarPtr Ptr(std::vector<std::uint8_t>& v) { return dos::FarPtr(v.data(), 0); }

// A work area of exactly the contract's size, filled with junk first so that
// nothing can lean on memory that DecoderInit leaves alone.
inline Bytes FreshWorkArea(std::uint8_t junk = 0xA5) {
  Bytes area(DecoderWorkSize(), junk);
  method10::DecoderInit(Ptr(area));
  return area;
}

inline unsigned Field16(const Bytes& area, unsigned offset) {
  return static_cast<unsigned>(area[offset] | area[offset + 1] << 8);
}

struct StepResult {
  Bytes out;
  unsigned consumed;
  std::uint8_t result;
};

// One call with exactly-sized input and output blocks.
inline StepResult Step(Bytes& area, std::span<const std::uint8_t> input, unsigned space,
                       bool lastInput) {
  EXPECT_LE(input.size(), 65535u);
  EXPECT_LE(space, 65535u);
  Bytes out;
  std::uint16_t inCount = static_cast<std::uint16_t>(input.size());
  std::uint16_t outCount = static_cast<std::uint16_t>(space);
  const std::uint8_t r = lockstep::StepOnExactBlocks(method10::DecoderStep, input, &inCount, out,
                                                     &outCount, area.data(), lastInput ? 1 : 0);
  EXPECT_LE(inCount, input.size());
  EXPECT_LE(outCount, space);
  return {out, inCount, r};
}

inline constexpr std::size_t kMaxChunk = 65024;

using pump_harness::Decoded;

inline constexpr DecoderEntries kDecoder =
    pump_harness::kExactBlocks<method10::DecoderInit, method10::DecoderStep>;

// Feeds the stream through the pump's loop in chunks of chunkSize() bytes
// (at most an InputBuffer's size), offering space() bytes to each call, and
// holds every call to the contract.
inline Decoded DecodeInPieces(std::span<const std::uint8_t> stream,
                              const std::function<std::size_t()>& chunkSize,
                              const std::function<unsigned()>& space) {
  pump_harness::Drive drive;
  drive.chunk = chunkSize;
  drive.space = space;
  drive.outputSize = 65535;  // room for any space a test offers
  return pump_harness::DriveDecoder(kDecoder, stream, drive);
}

inline Decoded DecodeWhole(std::span<const std::uint8_t> stream, unsigned space = 4096) {
  return DecodeInPieces(stream, [] { return kMaxChunk; }, [=] { return space; });
}

// Writes a stream code by code.  It keeps its own account of the decoder's
// entry count, history, layout and width (not the reuse search, which does
// not change any of them), so a stream it writes decodes right only if the
// decoder switches layout and widens its codes at the same moments.
class CodeWriter {
 public:
  void Byte(std::uint8_t b) {
    if (flagged_) {
      Put(0, 1);
      Put(b, 8);
    } else {
      Put(255u - b, width_);
    }
    After(false);
  }
  void Bytes(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) Byte(b);
  }
  void Dict(unsigned c) {
    if (flagged_) {
      EXPECT_LT(c, 1u << width_);
      Put(1, 1);
      Put(c, width_);
    } else {
      EXPECT_LT(c + 256, 1u << width_);
      Put(c + 256, width_);
    }
    After(true);
  }
  void End() {
    if (flagged_) {
      Put(1, 1);
      Put(0, width_);
    } else {
      Put(256, width_);
    }
  }

  bool Flagged() const { return flagged_; }
  unsigned Width() const { return width_; }
  unsigned Entries() const { return entries_; }
  std::size_t BitCount() const { return bits_; }
  method10_test::Bytes Stream() const { return out_; }

 private:
  void Put(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++bits_) {
      if (bits_ % 8 == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
    }
  }

  void After(bool dictionary) {
    if (++codes_ == 1) return;
    ring_.push_back(dictionary);
    if (ring_.size() > 500) ring_.erase(ring_.begin());
    const auto ones = static_cast<unsigned>(std::count(ring_.begin(), ring_.end(), true));
    flagged_ = ones < 375;
    if (entries_ < 7935) {
      ++entries_;
      // Every entry up to the highest must fit the field of the layout.
      const unsigned need = static_cast<unsigned>(
          std::bit_width(flagged_ ? entries_ : entries_ + 256));
      EXPECT_LE(need, width_ + 1);
      width_ = std::max(width_, need);
    }
  }

  method10_test::Bytes out_;
  std::size_t bits_ = 0;
  std::size_t codes_ = 0;
  std::vector<bool> ring_;
  unsigned entries_ = 0;
  unsigned width_ = 1;
  bool flagged_ = true;
};

}  // namespace method10_test

#endif
