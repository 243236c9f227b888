// The geometry of a sheet and its cells, and the output colours.
#pragma once

#include <cstdint>

#include "tessella/options.h"

namespace tessella {

// One cell of a sample line: sums of up to 16,843,009 components of 255.
using PixelSum = std::uint32_t;

struct Layout {
  std::uint16_t ScreenWidth = 0;
  std::uint16_t ScreenHeight = 0;
  std::uint16_t Rows = 0;
  std::uint16_t Columns = 0;
  std::uint16_t FramedWidth = 0;   // a whole cell, frame and caption included
  std::uint16_t FramedHeight = 0;
  std::uint16_t SampleWidth = 0;   // its picture
  std::uint16_t SampleHeight = 0;
  bool ColorOutput = false;
  std::uint16_t OutputBits = 0;
  std::uint16_t OutputShades = 0;
  int LineSize = 0;     // PixelSum values per sample line: 4 or 2 planes
  int LineBytes = 0;    // bytes per sample line
  int RedOffset = 0;    // plane offsets in PixelSum values; count plane at 0
  int GreenOffset = 0;
  int BlueOffset = 0;
};

Layout ComputeLayout(const Options& options);

// 32 x 32 x 32 palette indices, red index first.
struct Conversion {
  std::uint8_t index[32][32][32];
};

struct OutputPalette {
  std::uint8_t RedOut[256] = {};
  std::uint8_t GreenOut[256] = {};
  std::uint8_t BlueOut[256] = {};
  Conversion* Convert = nullptr;     // colour output only
  std::uint16_t BorderOrdinal = 0;   // frame and caption background
};

}  // namespace tessella
