// The ten-cell progress bar drawn while a member expands: an empty bar
// behind the "Expanding" line, cells filled as the bytes come, and the
// cursor moved back over them before the verdict is printed.
#ifndef SFX_EXTRACT_PROGRESS_BAR_H
#define SFX_EXTRACT_PROGRESS_BAR_H

#include <cstdint>

constexpr std::uint16_t kBarWidth = 10;

// Prints a blank and the empty bar, and moves back to its first cell.
void DrawEmptyBar();

// Draws the cells of a bar of `width` that are due for done of total.
void UpdateProgressBar(std::uint32_t done, std::uint32_t total, std::uint16_t width,
                       std::uint16_t* cellsDrawn);

// Moves back over the cells drawn, so that the verdict overwrites the bar.
void BackOverBar(std::uint16_t cellsDrawn);

#endif
