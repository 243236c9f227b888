// The cell layout a run computes from its options, for the tests and
// benchmarks that drive one stage alone.
#pragma once

#include <cstdint>

#include "tessella/layout.h"
#include "tessella/options.h"

namespace testing_support {

// A sheet as the command line gives it; the defaults are the program's.
struct SheetShape {
  int width = 640;
  int height = 480;
  int rows = 3;
  int grey_bits = 0;  // 0: colour output
};

inline tessella::Layout LayoutOf(const SheetShape& shape) {
  tessella::Options options;
  options.screen_width = static_cast<std::uint16_t>(shape.width);
  options.screen_height = static_cast<std::uint16_t>(shape.height);
  options.rows = options.columns = static_cast<std::uint16_t>(shape.rows);
  options.colour_output = shape.grey_bits == 0;
  options.output_bits = static_cast<std::uint16_t>(shape.grey_bits);
  return tessella::ComputeLayout(options);
}

// One cell whose picture is `width` x `height` samples (the frame and the
// caption take 3 columns and 12 rows), in colour or in 8-bit grey.
inline tessella::Layout PictureLayout(int width, int height, bool colour = true) {
  return LayoutOf({.width = width + 3, .height = height + 12, .rows = 1, .grey_bits = colour ? 0 : 8});
}

}  // namespace testing_support
