#include "tessella/layout.h"

namespace tessella {

Layout ComputeLayout(const Options& options) {
  Layout layout;
  layout.ScreenWidth = options.ScreenWidth;
  layout.ScreenHeight = options.ScreenHeight;
  layout.Rows = options.Rows;
  layout.Columns = options.Columns;
  layout.FramedHeight = static_cast<std::uint16_t>(layout.ScreenHeight / layout.Rows);
  layout.SampleHeight = static_cast<std::uint16_t>(layout.FramedHeight - 12);
  layout.FramedWidth = static_cast<std::uint16_t>(layout.ScreenWidth / layout.Columns);
  layout.SampleWidth = static_cast<std::uint16_t>(layout.FramedWidth - 3);
  layout.ColorOutput = options.ColorOutput;
  layout.OutputBits = options.OutputBits;
  if (layout.ColorOutput) {
    layout.LineSize = 4 * layout.SampleWidth;
    layout.RedOffset = layout.SampleWidth;
    layout.GreenOffset = 2 * layout.SampleWidth;
    layout.BlueOffset = 3 * layout.SampleWidth;
    layout.OutputBits = 8;
  } else {
    layout.LineSize = 2 * layout.SampleWidth;
    layout.RedOffset = layout.SampleWidth;
  }
  layout.OutputShades = static_cast<std::uint16_t>(1u << layout.OutputBits);
  layout.LineBytes = static_cast<int>(sizeof(PixelSum)) * layout.LineSize;
  return layout;
}

}  // namespace tessella
