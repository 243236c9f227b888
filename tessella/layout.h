// The geometry of a sheet and its cells, and the output colours.
#pragma once

#include <cstdint>

#include "tessella/options.h"

namespace tessella {

// One cell of a sample line: sums of up to 16,843,009 components of 255.
using PixelSum = std::uint32_t;

struct Layout {
  std::uint16_t screen_width = 0;
  std::uint16_t screen_height = 0;
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
  std::uint16_t framed_width = 0; // a whole cell, frame and caption included
  std::uint16_t framed_height = 0;
  std::uint16_t sample_width = 0; // its picture
  std::uint16_t sample_height = 0;
  bool colour_output = false;
  std::uint16_t output_bits = 0;
  std::uint16_t output_shades = 0;
  int line_size = 0;              // PixelSum values per sample line: 4 or 2 planes
  int line_bytes = 0;             // bytes per sample line
  int red_offset = 0;             // plane offsets in PixelSum values; count plane at 0
  int green_offset = 0;
  int blue_offset = 0;
};

Layout ComputeLayout(const Options& options);

// 32 x 32 x 32 palette indices, red index first.
struct Conversion {
  std::uint8_t index[32][32][32];
};

struct OutputPalette {
  std::uint8_t red[256] = {};
  std::uint8_t green[256] = {};
  std::uint8_t blue[256] = {};
  Conversion* lookup = nullptr;   // colour output only
  std::uint16_t border = 0;       // frame and caption background
};

}  // namespace tessella
