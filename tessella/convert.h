// Averaging of the accumulated sums and reduction to the output palette:
// error diffusion through the look-up table, or the grey checkerboard dither.
#pragma once

#include <cstdint>
#include <vector>

#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/light.h"
#include "tessella/line_store.h"

namespace tessella {

class Memory;

// Diffusion errors of two lines per component; entry i + 1 belongs to pixel i.
struct ErrorLines {
  std::int16_t* red[2] = {};
  std::int16_t* green[2] = {};
  std::int16_t* blue[2] = {};
  // Work space of the colour reduction, sized at its first use: the errors of
  // both lines with the components side by side, and the values of the lines
  // reduced together.
  std::vector<std::int32_t> lanes;
};

// Six near requests of sample_width + 2 values, in the order Red 0, Red 1, Green 0, ...
void AllocateErrorLines(ErrorLines& errors, Memory& memory, const Layout& layout);
// Before every input file (colour output).
void ClearErrorLines(ErrorLines& errors, const Layout& layout);

// How a cell shows what its picture gave it: settings of the run.
struct ReductionSettings {
  bool sharpen = false;
  // Sample pixels that no opaque pixel reached are white, not the background
  // colour (one image of a file is sampled, as a viewer shows it).
  bool empty_is_white = false;
  // Colour averages stay as they are, unreduced (true-colour sheets).
  bool keep_averages = false;
  // The sums in this scale, averaged rounded and encoded back; null: sums of
  // the components as they are.
  const LightScale* light = nullptr;
  // The colour reduction in the widest lanes the processor has; false: in the
  // plain ones, which give the same indices.
  bool wide_lanes = true;
};

// Turns the sums of every sample line into output palette indices in the red
// (grey) plane, sharpening the averages first when the settings ask for it.
void ConvertImage(const Layout& layout, const OutputPalette& palette, const InputState& input,
                  const ReductionSettings& settings, ErrorLines& errors, LineStore& store);

}  // namespace tessella
