// Error diffusion of 32 sample lines at once, one line in each 16-bit lane
// of the AVX2 registers, for processors that have them (x86-64, chosen when
// the program runs). The plain reduction in convert.cpp does the rest, and
// every group this one declines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessella/layout.h"

namespace tessella {

// Lines of a group: 32, or 16 (kNarrowWideLines).
constexpr int kWideLines = 32;
constexpr int kNarrowWideLines = 16;

// The widest line the wide lanes take: a lane's pixel, from -2 * kWideLines
// to the width and a block of steps more, is a signed 16-bit number.
constexpr int kMaxWideWidth = 32000;

// One group of lines and where its errors come from and go. Error pairs are
// those of the plain reduction: entry i of a line (0 to width + 1) is eight
// 16-bit words, the errors of pixels i - 1 and i - 2 of red, then of green,
// then of blue, then two zeros; pixels outside the line have error 0.
struct WideGroup {
  int lines = kWideLines;                 // kWideLines or kNarrowWideLines
  const PixelSum* planes[kWideLines][3];  // each line's averages: red, green, blue
  PixelSum* indices[kWideLines];          // each line's palette indices (its red plane)
  int width = 0;
  const std::uint16_t* above = nullptr;   // error pairs of the line above the group
  std::uint16_t* last = nullptr;          // error pairs of the group's last line
  std::uint16_t* before_last = nullptr;   // and of the line before it
  const std::uint8_t* table = nullptr;    // the 32 x 32 x 32 look-up table
};

// True when the processor can run DiffuseWide.
bool HasWideLanes();

// The work space DiffuseWide needs for lines of `width`.
std::size_t WideWorkBytes(int width);

// The palette into `work`, for lines of `width`, before the groups that use it.
void PrepareWideDiffusion(const OutputPalette& palette, int width, void* work);

// The group reduced as the plain reduction reduces it, line after line. Sums
// of errors are worked out in 16 bits, exact while every error lies within
// -2048 to 2047: when one does not, nothing is written and the result is false.
// `work`: WideWorkBytes, 32-byte aligned.
bool DiffuseWide(const WideGroup& group, void* work);

}  // namespace tessella
