#ifndef SFX_DOS_CP437_H
#define SFX_DOS_CP437_H

#include <cstdint>

namespace cp437 {

// The Unicode code points of bytes 80h to FFh; bytes below 80h are ASCII.
extern const std::uint16_t kHighHalf[128];

inline std::uint32_t ToUnicode(std::uint8_t c) {
  return c < 0x80 ? c : kHighHalf[c - 0x80];
}

}  // namespace cp437

#endif
