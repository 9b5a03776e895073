#ifndef SFX_DOS_CP437_H
#define SFX_DOS_CP437_H

#include <cstdint>

namespace cp437 {

// The Unicode code points of bytes 80h to FFh; bytes below 80h are ASCII.
extern const std::uint16_t kHighHalf[128];

inline std::uint32_t ToUnicode(std::uint8_t c) {
  return c < 0x80 ? c : kHighHalf[c - 0x80];
}

// The glyphs a PC shows for bytes 00h to 1Fh, and for 7Fh, where it does
// not take them as controls.
extern const std::uint16_t kLowGlyphs[32];
constexpr std::uint16_t kDeleteGlyph = 0x2302;

// What a console shows for a byte written to it: the controls that the DOS
// console acts on too (bell, backspace, tab, line feed, carriage return) as
// they are, and every other control byte as its glyph, so that no byte of
// an archive's text steers the terminal (an escape sequence among them).
inline std::uint32_t ToConsole(std::uint8_t c) {
  if (c < 0x20) return c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D ? c : kLowGlyphs[c];
  return c == 0x7F ? kDeleteGlyph : ToUnicode(c);
}

}  // namespace cp437

#endif
