#include "tessella/convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tessella/memory.h"
#include "tessella/sharpen.h"

namespace tessella {

namespace {

std::size_t ErrorLineBytes(const Layout& layout) {
  return (static_cast<std::size_t>(layout.SampleWidth) + 2) * sizeof(std::int16_t);
}

// The six arrays in their allocation order: Red 0, Red 1, Green 0, ...
std::int16_t** ErrorArray(ErrorLines& errors, int n) {
  std::int16_t** pairs[3] = {errors.RedError, errors.GreenError, errors.BlueError};
  return &pairs[n / 2][n % 2];
}

int Clamp(int value) { return std::clamp(value, 0, 255); }

void AverageColourLine(PixelSum* line, const Layout& layout, const InputState& input) {
  const auto background = static_cast<std::uint8_t>(input.Background);
  PixelSum* red = line + layout.RedOffset;
  PixelSum* green = line + layout.GreenOffset;
  PixelSum* blue = line + layout.BlueOffset;
  for (int x = 0; x < layout.SampleWidth; ++x) {
    const PixelSum n = line[x];
    if (n == 0) {
      red[x] = input.RedIn[background];
      green[x] = input.GreenIn[background];
      blue[x] = input.BlueIn[background];
    } else {
      red[x] /= n;
      green[x] /= n;
      blue[x] /= n;
    }
  }
}

void AverageGreyLine(PixelSum* line, const Layout& layout, const InputState& input) {
  const PixelSum background = input.Grey[static_cast<std::uint8_t>(input.Background)];
  PixelSum* grey = line + layout.RedOffset;
  for (int x = 0; x < layout.SampleWidth; ++x) {
    const PixelSum n = line[x];
    grey[x] = n == 0 ? background : grey[x] / n;
  }
}

// One component at pixel x: its averaged value plus the errors gathered from the
// left neighbour (weight 7) and the upper-left, upper and upper-right (1, 5, 3).
std::int16_t Diffused(const std::int16_t* E0, const std::int16_t* E1, int x, PixelSum value) {
  const int sum = 7 * E0[x] + E1[x] + 5 * E1[x + 1] + 3 * E1[x + 2];
  return static_cast<std::int16_t>(sum / 16 + static_cast<int>(value));
}

void ReduceColourLine(PixelSum* line, const Layout& layout, const OutputPalette& palette,
                      ErrorLines& errors) {
  std::swap(errors.RedError[0], errors.RedError[1]);
  std::swap(errors.GreenError[0], errors.GreenError[1]);
  std::swap(errors.BlueError[0], errors.BlueError[1]);
  PixelSum* red = line + layout.RedOffset;
  const PixelSum* green = line + layout.GreenOffset;
  const PixelSum* blue = line + layout.BlueOffset;
  std::int16_t* const* R = errors.RedError;
  std::int16_t* const* G = errors.GreenError;
  std::int16_t* const* B = errors.BlueError;
  for (int x = 0; x < layout.SampleWidth; ++x) {
    const std::int16_t r = Diffused(R[0], R[1], x, red[x]);
    const std::int16_t g = Diffused(G[0], G[1], x, green[x]);
    const std::int16_t b = Diffused(B[0], B[1], x, blue[x]);
    // The clamp is for the look-up alone: the error keeps what was out of range.
    const std::uint8_t index = palette.Convert->index[Clamp(r) >> 3][Clamp(g) >> 3][Clamp(b) >> 3];
    R[0][x + 1] = static_cast<std::int16_t>(r - palette.RedOut[index]);
    G[0][x + 1] = static_cast<std::int16_t>(g - palette.GreenOut[index]);
    B[0][x + 1] = static_cast<std::int16_t>(b - palette.BlueOut[index]);
    red[x] = index;
  }
}

struct GreyTables {
  std::uint16_t Truncate[256];
  int Adjustment[2];
};

GreyTables BuildGreyTables(std::uint16_t OutputShades) {
  GreyTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    tables.Truncate[i] = static_cast<std::uint16_t>(OutputShades * i / 256u);
  }
  tables.Adjustment[0] = static_cast<int>(128u / OutputShades);
  tables.Adjustment[1] = 0;
  return tables;
}

// A checkerboard of two thresholds, so that a flat grey between two shades
// shows as a mix of both.
void ReduceGreyLine(PixelSum* line, int y, const Layout& layout, const GreyTables& tables) {
  PixelSum* grey = line + layout.RedOffset;
  for (int x = 0; x < layout.SampleWidth; ++x) {
    const int value = Clamp(static_cast<int>(grey[x]) + tables.Adjustment[(x + y) % 2]);
    grey[x] = tables.Truncate[value];
  }
}

}  // namespace

void AllocateErrorLines(ErrorLines& errors, Memory& memory, const Layout& layout) {
  for (int n = 0; n < 6; ++n) {
    *ErrorArray(errors, n) = static_cast<std::int16_t*>(memory.GetMem(ErrorLineBytes(layout)));
  }
}

void ClearErrorLines(ErrorLines& errors, const Layout& layout) {
  for (int n = 0; n < 6; ++n) {
    std::int16_t* array = *ErrorArray(errors, n);
    if (array != nullptr) std::memset(array, 0, ErrorLineBytes(layout));
  }
}

void ConvertImage(const Layout& layout, const OutputPalette& palette, const InputState& input,
                  bool Sharpen, ErrorLines& errors, LineStore& store) {
  const int lines = layout.SampleHeight;
  for (int y = 0; y < lines; ++y) {
    PixelSum* line = store.MapLine(y);
    if (layout.ColorOutput) {
      AverageColourLine(line, layout, input);
    } else {
      AverageGreyLine(line, layout, input);
    }
  }
  if (Sharpen) SharpenImage(layout, store);
  if (layout.ColorOutput) {
    for (int y = 0; y < lines; ++y) ReduceColourLine(store.MapLine(y), layout, palette, errors);
  } else {
    const GreyTables tables = BuildGreyTables(layout.OutputShades);
    for (int y = 0; y < lines; ++y) ReduceGreyLine(store.MapLine(y), y, layout, tables);
  }
}

}  // namespace tessella
