// The bit writer of both encoders: bits go out least significant first,
// packed into bytes from their lowest bit up, which is how both decoders take
// them in.
//
// It stands in archive/, with the record layouts and below method10/ and
// method11/: the encoders sit beside their decoders and are built into the
// builder only, so builder/ is above them (it includes them) and may not be
// included by them, and keeping it in one method's folder would make the other
// method depend on it for no reason of its own.  Header-only, and the stub
// includes it nowhere.
#ifndef SFX_ARCHIVE_BIT_WRITER_H
#define SFX_ARCHIVE_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace encoders {

class BitWriter {
 public:
  // Appends the low `bits` bits of value (at most 32; the bits above them
  // must be 0).
  void Put(std::uint32_t value, unsigned bits) {
    acc_ |= static_cast<std::uint64_t>(value) << fill_;
    fill_ += bits;
    while (fill_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }

  // The bytes written, the last one filled up with 0 bits; the writer is
  // empty afterwards.
  std::vector<std::uint8_t> Finish() {
    if (fill_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_));
    fill_ = 0;
    acc_ = 0;
    return std::exchange(out_, {});
  }

  void Reserve(std::size_t n) { out_.reserve(n); }

 private:
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;  // bits not yet in out_, fill_ of them
  unsigned fill_ = 0;
};

}  // namespace encoders

#endif
