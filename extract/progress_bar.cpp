/*
 * Draws a bar in place with backspaces: empty cells are printed and backed over, then full cells
 * overwrite them from the left.
 */
#include "extract/progress_bar.h"

#include "dos/dos.h"

namespace {

constexpr std::uint8_t kCellEmpty = 0xB0;
constexpr std::uint8_t kCellFull = 0xDB;
constexpr std::uint8_t kBackspace = 0x08;

void PrintRepeated(std::uint8_t c, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) dos::DisplayChar(c);
}

}  // namespace

void DrawEmptyBar() {
  dos::DisplayChar(' ');
  PrintRepeated(kCellEmpty, kBarWidth);
  PrintRepeated(kBackspace, kBarWidth);
  dos::FlushConsole();
}

void UpdateProgressBar(std::uint32_t done, std::uint32_t total, std::uint16_t width,
                       std::uint16_t* cellsDrawn) {
  // Halving both nearly keeps their ratio and holds done below 65536, so that done * width fits 32
  // bits: 100000 of 200000 becomes 25000 of 50000, 5 cells of 10.
  while ((done >> 16) != 0 || (total >> 16) != 0) {
    done >>= 1;
    total >>= 1;
  }
  std::uint16_t due = width;
  if (total != 0) {
    const std::uint32_t cells = done * width / total;
    if (cells < width) due = static_cast<std::uint16_t>(cells);
  }
  if (due > *cellsDrawn) {
    PrintRepeated(kCellFull, static_cast<std::uint16_t>(due - *cellsDrawn));
    dos::FlushConsole();
  }
  *cellsDrawn = due;
}

void BackOverBar(std::uint16_t cellsDrawn) { PrintRepeated(kBackspace, cellsDrawn); }
