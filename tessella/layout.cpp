/*
 * Derives the cell sizes and the plane arrangement of a sample line from the options, whose rows
 * and columns must not be zero.
 */
#include "tessella/layout.h"

namespace tessella {

Layout ComputeLayout(const Options& options) {
  Layout layout;
  layout.screen_width = options.screen_width;
  layout.screen_height = options.screen_height;
  layout.rows = options.rows;
  layout.columns = options.columns;
  layout.framed_height = static_cast<std::uint16_t>(layout.screen_height / layout.rows);
  // Division drops the remainder: 480 / 4 rows gives 120 framed, 108 for the picture.
  layout.sample_height = static_cast<std::uint16_t>(layout.framed_height - 12);
  layout.framed_width = static_cast<std::uint16_t>(layout.screen_width / layout.columns);
  layout.sample_width = static_cast<std::uint16_t>(layout.framed_width - 3);
  layout.colour_output = options.colour_output;
  layout.output_bits = options.output_bits;
  if (layout.colour_output) {
    // At sample width 100: 400 values, colour planes at 100, 200 and 300.
    layout.line_size = 4 * layout.sample_width;
    layout.red_offset = layout.sample_width;
    layout.green_offset = 2 * layout.sample_width;
    layout.blue_offset = 3 * layout.sample_width;
    layout.output_bits = 8;
  } else {
    layout.line_size = 2 * layout.sample_width;
    layout.red_offset = layout.sample_width;
  }
  // Comes after the colour branch, which replaces the requested bits with 8, giving 256 shades.
  layout.output_shades = static_cast<std::uint16_t>(1u << layout.output_bits);
  layout.line_bytes = static_cast<int>(sizeof(PixelSum)) * layout.line_size;
  return layout;
}

}  // namespace tessella
