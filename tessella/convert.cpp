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

// Counts and sums below 2^24 are exact as floats, and so is the truncated
// quotient of their correctly rounded division: when x / n = q + j / n with
// 0 < j < n, the rounding moves the quotient by at most x / n * 2^-24 < 1 / n,
// so it stays between q and q + 1. Four pixels then divide at once; a line with
// larger values is divided as integers.
constexpr PixelSum kExactAsFloat = PixelSum{1} << 24;

bool ExactAsFloat(const PixelSum* line, int values) {
  PixelSum all = 0;
  for (int i = 0; i < values; ++i) all |= line[i];
  return all < kExactAsFloat;
}

// The planes of a line never overlap, which lets the compiler divide four pixels at once.
void AveragePlane(const PixelSum* __restrict count, PixelSum* __restrict plane, int width,
                  PixelSum background) {
  for (int x = 0; x < width; ++x) {
    const PixelSum n = count[x];
    const float divisor = static_cast<float>(static_cast<int>(n + (n == 0)));
    const auto quotient = static_cast<PixelSum>(
        static_cast<int>(static_cast<float>(static_cast<int>(plane[x])) / divisor));
    const PixelSum empty = PixelSum{0} - (n == 0);  // all ones where no input pixel fell
    plane[x] = (quotient & ~empty) | (background & empty);
  }
}

void DividePlane(const PixelSum* count, PixelSum* plane, int width, PixelSum background) {
  for (int x = 0; x < width; ++x) {
    const PixelSum n = count[x];
    plane[x] = n == 0 ? background : plane[x] / n;
  }
}

// What a sample pixel that no opaque pixel reached shows when one image is sampled.
constexpr PixelSum kWhite = 255;

void AverageColourLine(PixelSum* line, const Layout& layout, const InputState& input) {
  const auto background = static_cast<std::uint8_t>(input.Background);
  const int width = layout.SampleWidth;
  const auto average = ExactAsFloat(line, 4 * width) ? AveragePlane : DividePlane;
  const bool white = input.empty_is_white;
  average(line, line + layout.RedOffset, width, white ? kWhite : input.RedIn[background]);
  average(line, line + layout.GreenOffset, width, white ? kWhite : input.GreenIn[background]);
  average(line, line + layout.BlueOffset, width, white ? kWhite : input.BlueIn[background]);
}

void AverageGreyLine(PixelSum* line, const Layout& layout, const InputState& input) {
  const PixelSum background =
      input.empty_is_white ? kWhite : input.Grey[static_cast<std::uint8_t>(input.Background)];
  const int width = layout.SampleWidth;
  const auto average = ExactAsFloat(line, 2 * width) ? AveragePlane : DividePlane;
  average(line, line + layout.RedOffset, width, background);
}

// One component of one line being reduced: its averaged values, the errors of
// the line above (E1) and of this line (E0), and the error of the pixel just
// reduced, carried in a register so that the next pixel need not wait for the
// store and the load of E0.
struct ComponentLine {
  const PixelSum* value;
  const std::int16_t* E1;
  std::int16_t* E0;
  int left = 0;

  // Its value at x plus the errors gathered from the left neighbour (weight 7)
  // and the upper-left, upper and upper-right (1, 5, 3), as a 16-bit value.
  int Diffused(int x) const {
    const int sum = 7 * left + E1[x] + 5 * E1[x + 1] + 3 * E1[x + 2];
    return static_cast<std::int16_t>(static_cast<PixelSum>(sum / 16) + value[x]);
  }
  void Keep(int x, int error) {
    left = static_cast<std::int16_t>(error);
    E0[x + 1] = static_cast<std::int16_t>(left);
  }
};

// The top five bits of a component for the table; the clamp is for the look-up
// alone: the error keeps what was out of range.
int Bin(int value) { return Clamp(value) >> 3; }

struct ReducingLine {
  ReducingLine(PixelSum* line, const Layout& layout, ErrorLines& errors)
      : index(line + layout.RedOffset),
        red{line + layout.RedOffset, errors.RedError[1], errors.RedError[0]},
        green{line + layout.GreenOffset, errors.GreenError[1], errors.GreenError[0]},
        blue{line + layout.BlueOffset, errors.BlueError[1], errors.BlueError[0]} {}

  void Reduce(int x, const std::uint8_t* table, const OutputPalette& palette) {
    const int r = red.Diffused(x);
    const int g = green.Diffused(x);
    const int b = blue.Diffused(x);
    // Values in range, the usual case, need no clamp.
    const int at = (static_cast<unsigned>(r | g | b) <= 255u)
                       ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                       : Bin(r) << 10 | Bin(g) << 5 | Bin(b);
    const std::uint8_t chosen = table[at];
    red.Keep(x, r - palette.RedOut[chosen]);
    green.Keep(x, g - palette.GreenOut[chosen]);
    blue.Keep(x, b - palette.BlueOut[chosen]);
    index[x] = chosen;
  }

  PixelSum* index;  // the red plane, which receives the palette indices
  ComponentLine red, green, blue;
};

void SwapErrorLines(ErrorLines& errors) {
  std::swap(errors.RedError[0], errors.RedError[1]);
  std::swap(errors.GreenError[0], errors.GreenError[1]);
  std::swap(errors.BlueError[0], errors.BlueError[1]);
}

void ReduceColourLine(PixelSum* line, const Layout& layout, const OutputPalette& palette,
                      ErrorLines& errors) {
  SwapErrorLines(errors);
  ReducingLine reducing(line, layout, errors);
  const std::uint8_t* table = &palette.Convert->index[0][0][0];
  for (int x = 0; x < layout.SampleWidth; ++x) reducing.Reduce(x, table, palette);
}

// Two lines at once, the lower two pixels behind: pixel x of the lower line
// needs only pixels x - 1 to x + 1 of the upper one, and writes the entry of its
// error array that the upper line read last at pixel x + 1. The two chains of
// carried errors are independent, so each runs while the other waits for its
// look-ups; every value is the one the line-by-line order gives.
void ReduceColourLinePair(PixelSum* upper_line, PixelSum* lower_line, const Layout& layout,
                          const OutputPalette& palette, ErrorLines& errors) {
  SwapErrorLines(errors);
  ReducingLine upper(upper_line, layout, errors);
  SwapErrorLines(errors);
  ReducingLine lower(lower_line, layout, errors);
  const std::uint8_t* table = &palette.Convert->index[0][0][0];
  const int width = layout.SampleWidth;
  upper.Reduce(0, table, palette);
  upper.Reduce(1, table, palette);
  for (int x = 2; x < width; ++x) {
    upper.Reduce(x, table, palette);
    lower.Reduce(x - 2, table, palette);
  }
  lower.Reduce(width - 2, table, palette);
  lower.Reduce(width - 1, table, palette);
}

void ReduceColour(const Layout& layout, const OutputPalette& palette, ErrorLines& errors,
                  LineStore& store) {
  const int lines = layout.SampleHeight;
  int y = 0;
  // Two lines are held at once only while every line has a buffer of its own;
  // a paged cell maps one line at a time.
  if (!store.needs_paging && layout.SampleWidth >= 2) {
    for (; y + 1 < lines; y += 2) {
      PixelSum* upper = store.MapLine(y);
      ReduceColourLinePair(upper, store.MapLine(y + 1), layout, palette, errors);
    }
  }
  for (; y < lines; ++y) ReduceColourLine(store.MapLine(y), layout, palette, errors);
}

struct GreyTables {
  PixelSum Shades;  // Truncate[i] = Shades * i / 256, computed in place of a look-up
  PixelSum Adjustment[2];
};

GreyTables BuildGreyTables(std::uint16_t OutputShades) {
  return {OutputShades, {128u / OutputShades, 0}};
}

// A checkerboard of two thresholds, so that a flat grey between two shades
// shows as a mix of both. The sum wraps as a 32-bit value would.
void ReduceGreyLine(PixelSum* line, int y, const Layout& layout, const GreyTables& tables) {
  PixelSum* grey = line + layout.RedOffset;
  for (int x = 0; x < layout.SampleWidth; ++x) {
    const PixelSum even = PixelSum{0} - (((x + y) & 1) == 0);  // all ones where x + y is even
    const PixelSum adjustment = (tables.Adjustment[0] & even) | (tables.Adjustment[1] & ~even);
    const auto value = static_cast<PixelSum>(Clamp(static_cast<int>(grey[x] + adjustment)));
    grey[x] = tables.Shades * value >> 8;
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
    ReduceColour(layout, palette, errors, store);
  } else {
    const GreyTables tables = BuildGreyTables(layout.OutputShades);
    for (int y = 0; y < lines; ++y) ReduceGreyLine(store.MapLine(y), y, layout, tables);
  }
}

}  // namespace tessella
