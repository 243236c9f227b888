// Averaging of the sums, error diffusion onto the palette, the grey dither.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tessella/convert.h"
#include "tessella/file_names.h"
#include "tessella/memory.h"
#include "tessella/sharpen.h"
#include "tessella/wide_diffusion.h"
#include "tests/support/layout.h"
#include "tests/support/sample_lines.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;

namespace {

using testing_support::LayoutOf;

constexpr std::uint8_t kFlat = 128;  // the grey that every colour but bright red maps to

// A cell whose sample lines are filled by hand, the smallest (17 x 8 sample
// pixels) unless sized. With paging on, no line has an own buffer and every
// line goes through the pool and the paging file.
struct Cell : testing_support::SampleLines {
  explicit Cell(std::uint16_t output_bits, bool paged = false)
      : Cell(LayoutOf({.width = 20, .height = 20, .rows = 1, .grey_bits = output_bits}), paged) {}
  Cell(const Layout& cell_layout, bool paged)
      : SampleLines(cell_layout, paged ? 0 : host::kNoBudget),
        table(std::make_unique<Conversion>()) {
    if (layout.colour_output) {
      AllocateErrorLines(errors, memory, layout);
      ClearErrorLines(errors, layout);
      UseTwoColourPalette();
    }
  }

  // Index 0 is mid grey, index 1 bright red; only red of 248 and more picks 1,
  // so the error of a pixel shows what its value was.
  void UseTwoColourPalette() {
    palette.red[0] = palette.green[0] = palette.blue[0] = kFlat;
    palette.red[1] = 255;
    palette.green[1] = palette.blue[1] = kFlat;
    for (int r = 0; r < 32; ++r) {
      for (int g = 0; g < 32; ++g) {
        for (int b = 0; b < 32; ++b) table->index[r][g][b] = r == 31 ? 1 : 0;
      }
    }
    palette.lookup = table.get();
  }

  int Width() const { return layout.sample_width; }
  int Height() const { return layout.sample_height; }

  // Sums of `count` input pixels; the components are given as totals.
  void Set(int y, int x, PixelSum count, PixelSum red, PixelSum green = 0,
           PixelSum blue = 0) {
    PixelSum* line = store.MapLine(y);
    line[x] = count;
    line[layout.red_offset + x] = red;
    if (layout.colour_output) {
      line[layout.green_offset + x] = green;
      line[layout.blue_offset + x] = blue;
    }
  }
  // Every pixel one input pixel of the same colour.
  void Fill(PixelSum red, PixelSum green, PixelSum blue) {
    for (int y = 0; y < Height(); ++y) {
      for (int x = 0; x < Width(); ++x) Set(y, x, 1, red, green, blue);
    }
  }
  PixelSum At(int y, int x, int offset) { return store.MapLine(y)[offset + x]; }
  PixelSum Red(int y, int x) { return At(y, x, layout.red_offset); }

  void Convert(bool sharpen = false) {
    ConvertImage(layout, palette, input, {sharpen, empty_is_white, false, nullptr, wide_lanes}, errors, store);
  }
  // The errors of the last line (array 0) and of the line above it (array 1).
  int LastLineError(int x) const { return errors.red[0][x + 1]; }
  int LineAboveError(int x) const { return errors.red[1][x + 1]; }

  bool empty_is_white = false;  // a setting of the run
  bool wide_lanes = true;       // the reduction in the processor's widest lanes
  ErrorLines errors;
  OutputPalette palette;
  std::unique_ptr<Conversion> table;
  InputState input;
};

TEST(ErrorLines, AreSixNearArraysWithRoomForTheMargins) {
  const Layout layout = LayoutOf({.width = 20, .height = 20, .rows = 1});  // 17 x 8 sample pixels
  host::Heap heap(6 * 19 * sizeof(std::int16_t) - 1, host::kNoBudget);
  Memory memory(heap);
  ErrorLines errors;
  AllocateErrorLines(errors, memory, layout);
  // The budget lets five through; the sixth, blue 1, is the shortfall.
  EXPECT_NE(errors.blue[0], nullptr);
  EXPECT_EQ(errors.blue[1], nullptr);
  EXPECT_EQ(memory.shortfall().near_bytes, 19 * sizeof(std::int16_t));
  EXPECT_EQ(memory.shortfall().bytes, memory.shortfall().near_bytes);
}

TEST(ErrorLines, ClearingZeroesEveryEntry) {
  Cell cell(0);
  for (std::int16_t* array : {cell.errors.red[0], cell.errors.green[1], cell.errors.blue[0]}) {
    for (int i = 0; i < cell.Width() + 2; ++i) array[i] = 77;
  }
  ClearErrorLines(cell.errors, cell.layout);
  for (std::int16_t** pair : {cell.errors.red, cell.errors.green, cell.errors.blue}) {
    for (int n = 0; n < 2; ++n) {
      for (int i = 0; i < cell.Width() + 2; ++i) EXPECT_EQ(pair[n][i], 0);
    }
  }
}

TEST(Averaging, TruncatesAndFillsUnreachedPixelsWithTheBackground) {
  Cell cell(0);
  cell.Fill(kFlat, kFlat, kFlat);
  cell.input.background = 5;
  cell.input.red[5] = 140;
  cell.input.green[5] = 20;
  cell.input.blue[5] = 250;
  const int y = cell.Height() - 1;
  cell.Set(y, 0, 2, 7, 9, 511);  // red 3, green 4, blue 255
  cell.Set(y, 8, 0, 0);          // no input pixel: the background colour
  cell.Set(y, 9, 3, 3 * 200, 3 * 100 + 2, 3 * 50 + 1);
  cell.Convert();
  EXPECT_EQ(cell.At(y, 0, cell.layout.green_offset), 4u);
  EXPECT_EQ(cell.At(y, 0, cell.layout.blue_offset), 255u);
  EXPECT_EQ(cell.At(y, 8, cell.layout.green_offset), 20u);
  EXPECT_EQ(cell.At(y, 8, cell.layout.blue_offset), 250u);
  EXPECT_EQ(cell.At(y, 9, cell.layout.green_offset), 100u);
  EXPECT_EQ(cell.At(y, 9, cell.layout.blue_offset), 50u);
  // Red shows through its error: the first pixel of the line has no left
  // neighbour and the line above is flat, so nothing is added to 3.
  EXPECT_EQ(cell.LastLineError(0), 3 - kFlat);
  // The count plane is left alone.
  EXPECT_EQ(cell.At(y, 0, 0), 2u);
}

// With one image sampled, what no opaque pixel reached is white in colour and
// grey alike, whatever the background; the pixels that were reached average as ever.
TEST(Averaging, UnreachedPixelsAreWhiteWhenOneImageIsSampled) {
  struct Case {
    std::uint16_t output_bits;
    bool empty_is_white;
    PixelSum empty;  // what the empty pixel's green (grey) plane holds after averaging
  };
  const Case cases[] = {{0, true, 255}, {0, false, 20}, {8, true, 255}, {8, false, 77}};
  for (const Case& c : cases) {
    Cell cell(c.output_bits);
    cell.empty_is_white = c.empty_is_white;
    cell.input.background = 5;
    cell.input.red[5] = 140;
    cell.input.green[5] = 20;
    cell.input.blue[5] = 250;
    cell.input.grey[5] = 77;
    cell.Fill(kFlat, kFlat, kFlat);
    cell.Set(1, 3, 0, 0);
    cell.Set(1, 4, 2, 2 * 10 + 1, 2 * 30 + 1, 2 * 40 + 1);
    cell.Convert();
    const int plane = c.output_bits == 0 ? cell.layout.green_offset : cell.layout.red_offset;
    EXPECT_EQ(cell.At(1, 3, plane), c.empty) << c.output_bits << " " << c.empty_is_white;
    EXPECT_EQ(cell.At(1, 4, plane), c.output_bits == 0 ? 30u : 10u);
    if (c.output_bits == 0) {
      EXPECT_EQ(cell.At(1, 3, cell.layout.blue_offset), c.empty_is_white ? 255u : 250u);
    }
  }
}

TEST(Averaging, SumsBeyondSixteenBitsStayExact) {
  Cell cell(0);
  cell.Fill(kFlat, kFlat, kFlat);
  const int y = cell.Height() - 1;
  cell.Set(y, 3, 100000, 100000u * 200u, 100000u * 255u, 100000u * 17u);
  cell.Convert();
  EXPECT_EQ(cell.At(y, 3, cell.layout.green_offset), 255u);
  EXPECT_EQ(cell.At(y, 3, cell.layout.blue_offset), 17u);
}

// A value in the last line is its average plus the errors gathered from the
// neighbours; each case sets a few pixels of an otherwise flat cell.
struct DiffusionCase {
  std::string name;
  struct Pixel {
    int line_from_bottom, x, red;  // x < 0 counts from the right
  };
  std::vector<Pixel> pixels;
  int x;                   // the pixel looked at, in the last line (< 0: from the right)
  int error;               // its red error
  unsigned index;          // its palette index
  friend void PrintTo(const DiffusionCase& c, std::ostream* os) { *os << c.name; }
};

class Diffusion : public testing::TestWithParam<DiffusionCase> {};

TEST_P(Diffusion, GathersTheWeightedErrorsOfTheNeighbours) {
  const DiffusionCase& c = GetParam();
  Cell cell(0);
  cell.Fill(kFlat, kFlat, kFlat);
  const auto column = [&](int x) { return x < 0 ? cell.Width() + x : x; };
  for (const auto& p : c.pixels) {
    cell.Set(cell.Height() - 1 - p.line_from_bottom, column(p.x), 1, static_cast<PixelSum>(p.red),
             kFlat, kFlat);
  }
  cell.Convert();
  EXPECT_EQ(cell.LastLineError(column(c.x)), c.error);
  EXPECT_EQ(cell.Red(cell.Height() - 1, column(c.x)), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Diffusion,
    testing::Values(
        // The right-most pixel of the line above has error -4; the pixel under it
        // gathers 5 x -4 = -20 (no upper-right neighbour), which gives -1, not -2.
        DiffusionCase{"MinusTwentyGivesMinusOne", {{1, -1, kFlat - 4}}, -1, -1, 0},
        // The left-most pixel gathers 5 x 8 from above and 3 x 4 from above
        // right (4 = 1 of its own + 7 x 8 / 16): 52 gives 3.
        DiffusionCase{"FiftyTwoGivesThree", {{1, 0, kFlat + 8}, {1, 1, kFlat + 1}}, 0, 3, 0},
        // 231 leaves 103; its right neighbour of 255 becomes 255 + 721 / 16 = 300,
        // which picks bright red as 255 and keeps an error of 45.
        DiffusionCase{"ClampOnlyForTheLookUp", {{0, 0, 231}, {0, 1, 255}}, 1, 45, 1},
        // Errors of the pixel just left of the left-most pixel do not exist.
        DiffusionCase{"LeftMarginIsZero", {{1, -1, kFlat + 100}}, 0, 0, 0},
        // A large error at the left end of the line above reaches no pixel on
        // the right end of this one.
        DiffusionCase{"RightMarginIsZero", {{1, 0, kFlat + 100}}, -1, 0, 0},
        // Upper-left weight 1: an error of 48 above left gives 3, with every other
        // neighbour brought back to exactly 128 by the errors it gathers itself.
        DiffusionCase{"UpperLeftWeighsOne",
                      {{1, -2, kFlat + 48}, {1, -1, kFlat - 21}, {0, -3, kFlat - 9}, {0, -2, kFlat - 15}},
                      -1, 3, 0}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(Diffusion, MarginsAreNeverWritten) {
  Cell cell(0);
  cell.Fill(250, 3, 90);
  cell.Convert();
  for (std::int16_t** pair : {cell.errors.red, cell.errors.green, cell.errors.blue}) {
    for (int n = 0; n < 2; ++n) {
      EXPECT_EQ(pair[n][0], 0);
      EXPECT_EQ(pair[n][cell.Width() + 1], 0);
    }
  }
}

TEST(Diffusion, EveryComponentPicksTheEntryOfTheTable) {
  Cell cell(0);
  // A table that tells the three components apart: index = r + g + b of the
  // top five bits, palette colours the bottom of each bin.
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 32; ++g) {
      for (int b = 0; b < 32; ++b) cell.table->index[r][g][b] = static_cast<std::uint8_t>(r * 4 + g * 2 + b);
    }
  }
  cell.Fill(0, 0, 0);
  cell.Set(0, 0, 1, 8, 0, 0);
  cell.Set(0, 1, 1, 0, 8, 0);
  cell.Set(0, 2, 1, 0, 0, 8);
  cell.Convert();
  EXPECT_EQ(cell.Red(0, 0), 4u);
  EXPECT_EQ(cell.Red(0, 1), 2u);
  EXPECT_EQ(cell.Red(0, 2), 1u);
}

TEST(Diffusion, TheFirstLineOfAnImageKnowsNothingOfTheImageBefore) {
  Cell cell(0);
  const auto image = [&](PixelSum red) {
    cell.store.Reset();
    ClearErrorLines(cell.errors, cell.layout);
    cell.Fill(red, kFlat, kFlat);
    cell.Set(0, 5, 1, kFlat + 120);
    cell.Convert();
    std::vector<PixelSum> first_line;
    for (int x = 0; x < cell.Width(); ++x) first_line.push_back(cell.Red(0, x));
    return first_line;
  };
  const std::vector<PixelSum> fresh = image(kFlat);
  image(kFlat + 119);  // leaves large errors behind
  EXPECT_EQ(image(kFlat), fresh);
  // Only pixels to the right of x = 5 felt its error.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(fresh[x], 0u);
  EXPECT_EQ(fresh[5], 1u);
}

struct GreyCase {
  std::string name;
  std::uint16_t bits;
  PixelSum grey;
  PixelSum even, odd;  // the shade where x + y is even and odd
  friend void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }
};

class GreyDither : public testing::TestWithParam<GreyCase> {};

TEST_P(GreyDither, IsACheckerboardOfTwoThresholds) {
  const GreyCase& c = GetParam();
  Cell cell(c.bits);
  for (int y = 0; y < cell.Height(); ++y) {
    for (int x = 0; x < cell.Width(); ++x) cell.Set(y, x, 1, c.grey);
  }
  cell.Convert();
  for (int y = 0; y < cell.Height(); ++y) {
    for (int x = 0; x < cell.Width(); ++x) {
      EXPECT_EQ(cell.Red(y, x), (x + y) % 2 == 0 ? c.even : c.odd) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GreyDither,
    testing::Values(GreyCase{"FourShades", 2, 100, 2, 1},         // 132 and 100 of 4 x i / 256
                    GreyCase{"TwoShades", 1, 64, 1, 0},           // 64 added where even
                    GreyCase{"TwoShadesDark", 1, 63, 0, 0},
                    GreyCase{"Identity", 8, 100, 100, 100},       // nothing added, nothing cut
                    GreyCase{"IdentityBlack", 8, 0, 0, 0},
                    GreyCase{"IdentityWhite", 8, 255, 255, 255},
                    GreyCase{"ClampedBeforeTheTable", 2, 250, 3, 3},
                    GreyCase{"EightShades", 3, 20, 1, 0}),        // 16 added: 36 x 8 / 256 = 1
    [](const auto& param_info) { return param_info.param.name; });

TEST(GreyOutput, AveragesAndTakesTheBackgroundsGreyLevel) {
  Cell cell(8);
  cell.input.background = 200;
  cell.input.grey[200] = 77;
  for (int y = 0; y < cell.Height(); ++y) {
    for (int x = 0; x < cell.Width(); ++x) cell.Set(y, x, 0, 0);
  }
  cell.Set(2, 3, 2, 7);
  cell.Set(2, 4, 4, 4 * 255 + 3);
  cell.Convert();
  EXPECT_EQ(cell.Red(2, 3), 3u);
  EXPECT_EQ(cell.Red(2, 4), 255u);
  EXPECT_EQ(cell.Red(0, 0), 77u);
  EXPECT_EQ(cell.Red(7, 16), 77u);
}

TEST(GreyOutput, SharpensTheAveragesWhenAsked) {
  for (const bool Sharpen : {false, true}) {
    Cell cell(8);
    for (int y = 0; y < cell.Height(); ++y) {
      for (int x = 0; x < cell.Width(); ++x) cell.Set(y, x, 2, 200);
    }
    cell.Set(3, 5, 2, 0);
    cell.Convert(Sharpen);
    EXPECT_EQ(cell.Red(3, 6), Sharpen ? 106u : 100u);
    EXPECT_EQ(cell.Red(3, 5), 0u);
  }
}

// The same picture gives the same result whether its lines are paged or not.
TEST(PagedCell, ConvertsLikeACellInMemory) {
  for (const std::uint16_t bits : {std::uint16_t{0}, std::uint16_t{2}}) {
    std::vector<PixelSum> results[2];
    for (const bool paged : {false, true}) {
      Cell cell(bits, paged);
      ASSERT_EQ(cell.store.needs_paging(), paged);
      for (int y = 0; y < cell.Height(); ++y) {
        for (int x = 0; x < cell.Width(); ++x) {
          const auto v = static_cast<PixelSum>((x * 37 + y * 91) % 256);
          cell.Set(y, x, 3, 3 * v + 2, 3 * (255 - v), 3 * (v / 2));
        }
      }
      cell.Convert(-1);
      for (int y = 0; y < cell.Height(); ++y) {
        for (int x = 0; x < cell.Width(); ++x) results[paged].push_back(cell.Red(y, x));
      }
    }
    EXPECT_EQ(results[0], results[1]) << bits;
  }
}

// A table that gives every bin the palette entry nearest to the bin's middle,
// under which the errors of the diffusion stay small.
void UseNearestEntries(const OutputPalette& palette, Conversion& table) {
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 32; ++g) {
      for (int b = 0; b < 32; ++b) {
        int best = 0, nearest = 1 << 30;
        for (int i = 0; i < 256; ++i) {
          const int dr = palette.red[i] - (8 * r + 4), dg = palette.green[i] - (8 * g + 4),
                    db = palette.blue[i] - (8 * b + 4);
          const int distance = dr * dr + dg * dg + db * db;
          if (distance < nearest) best = i, nearest = distance;
        }
        table.index[r][g][b] = static_cast<std::uint8_t>(best);
      }
    }
  }
}

// The diffusion done the plain way, one pixel and one component after another,
// on the averages; returns the palette indices, line after line, and leaves
// the errors of the last two lines in `errors` (array 0 the last line).
std::vector<PixelSum> ReduceOneByOne(const std::vector<std::vector<int>>& averages, int width,
                                     const OutputPalette& palette, std::vector<std::int16_t> (&errors)[3][2]) {
  const std::uint8_t* outs[3] = {palette.red, palette.green, palette.blue};
  std::vector<PixelSum> indices;
  for (int y = 0; y < static_cast<int>(averages.size()) / 3; ++y) {
    for (auto& pair : errors) std::swap(pair[0], pair[1]);
    int left[3] = {};
    for (int x = 0; x < width; ++x) {
      int value[3];
      for (int c = 0; c < 3; ++c) {
        const std::vector<std::int16_t>& above = errors[c][1];
        const int sum = 7 * left[c] + above[x] + 5 * above[x + 1] + 3 * above[x + 2];
        value[c] = static_cast<std::int16_t>(sum / 16 + averages[3 * y + c][x]);
      }
      const auto bin = [](int v) { return std::clamp(v, 0, 255) >> 3; };
      const std::uint8_t chosen = palette.lookup->index[bin(value[0])][bin(value[1])][bin(value[2])];
      for (int c = 0; c < 3; ++c) {
        left[c] = static_cast<std::int16_t>(value[c] - outs[c][chosen]);
        errors[c][0][x + 1] = static_cast<std::int16_t>(left[c]);
      }
      indices.push_back(chosen);
    }
  }
  return indices;
}

// Pictures of many sizes (several lines are reduced at once, in groups of 32
// and 16 in the wide lanes, and the rest of the lines in smaller groups),
// paged and not, in the wide lanes and in the plain ones, with a palette and
// table of random entries, a random palette with the nearest entry in every bin
// of the table (whose errors stay small enough for the wide lanes), and one
// whose errors grow until their 16-bit values wrap, from the first line or from line 40 on (the wide lanes leave every
// group from there on to the plain ones): every index and every error as the
// one-by-one order gives them.
TEST(Diffusion, GivesTheResultsOfThePixelByPixelOrder) {
  struct Size {
    std::uint16_t width, height;
  };
  std::uint32_t seed = 12345;
  const auto random = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  enum class Errors { kInRange, kNearest, kWrap, kWrapFromLine40 };
  // (32800 is wider than the wide lanes take: the plain ones reduce it.)
  for (const Size size : {Size{20, 20}, Size{23, 31}, Size{64, 50}, Size{301, 97}, Size{420, 160}, Size{40, 200},
                          Size{23, 64}, Size{32800, 45}}) {
    for (const Errors kind : {Errors::kInRange, Errors::kNearest, Errors::kWrap, Errors::kWrapFromLine40}) {
      for (const auto& [paged, wide] : {std::pair{false, true}, std::pair{false, false}, std::pair{true, true}}) {
        const bool wraps = kind == Errors::kWrap || kind == Errors::kWrapFromLine40;
        Cell cell(LayoutOf({.width = size.width, .height = size.height, .rows = 1}), paged);
        ASSERT_EQ(cell.store.needs_paging(), paged);
        cell.wide_lanes = wide;
        for (int i = 0; i < 256; ++i) {
          cell.palette.red[i] = static_cast<std::uint8_t>(wraps ? 0 : random(256));
          cell.palette.green[i] = static_cast<std::uint8_t>(random(256));
          cell.palette.blue[i] = static_cast<std::uint8_t>(wraps ? 255 : random(256));
        }
        for (auto& plane : cell.table->index) {
          for (auto& row : plane) {
            for (auto& entry : row) entry = static_cast<std::uint8_t>(random(256));
          }
        }
        if (kind == Errors::kNearest) {
          for (int i = 0; i < 8; ++i) {  // the corners of the cube, so that every colour is near
            cell.palette.red[i] = i & 1 ? 255 : 0;
            cell.palette.green[i] = i & 2 ? 255 : 0;
            cell.palette.blue[i] = i & 4 ? 255 : 0;
          }
          UseNearestEntries(cell.palette, *cell.table);
        }
        std::vector<std::vector<int>> averages;
        for (int y = 0; y < cell.Height(); ++y) {
          std::vector<int> planes[3];
          for (int x = 0; x < cell.Width(); ++x) {
            const auto count = static_cast<PixelSum>(wraps ? 1 + random(4) : random(5));
            PixelSum sums[3];
            for (int c = 0; c < 3; ++c) {
              const bool quiet = kind == Errors::kWrapFromLine40 && y < 40;  // red 0 leaves no error
              const PixelSum most = wraps ? (c == 0 && !quiet ? 255 : 0) : 255;
              sums[c] = count * most - (most == 0 || wraps ? 0 : random(count * most / 4 + 1));
              planes[c].push_back(count == 0 ? 0 : static_cast<int>(sums[c] / count));
            }
            cell.Set(y, x, count, sums[0], sums[1], sums[2]);
          }
          for (auto& plane : planes) averages.push_back(plane);
        }
        std::vector<std::int16_t> errors[3][2];
        for (auto& pair : errors) {
          for (auto& array : pair) array.assign(cell.Width() + 2, 0);
        }
        const std::vector<PixelSum> expected = ReduceOneByOne(averages, cell.Width(), cell.palette, errors);
        if (kind == Errors::kWrap && size.width >= 400 && size.height >= 100) {  // smaller cells stay in range
          ASSERT_TRUE(std::any_of(errors[0][1].begin(), errors[0][1].end(), [](int e) { return e < 0; }))
              << "the errors of red never wrapped";
        }
        cell.Convert();
        std::vector<PixelSum> indices;
        for (int y = 0; y < cell.Height(); ++y) {
          for (int x = 0; x < cell.Width(); ++x) indices.push_back(cell.Red(y, x));
        }
        const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 (kind == Errors::kWrap ? " wrapping" : "") + (kind == Errors::kNearest ? " nearest" : "") +
                                 (kind == Errors::kWrapFromLine40 ? " wrapping from line 40" : "") +
                                 (paged ? " paged" : "") + (wide ? "" : " plain lanes");
        EXPECT_EQ(indices, expected) << what;
        std::int16_t** arrays[3] = {cell.errors.red, cell.errors.green, cell.errors.blue};
        for (int c = 0; c < 3; ++c) {
          for (int n = 0; n < 2; ++n) {
            EXPECT_EQ(std::vector<std::int16_t>(arrays[c][n], arrays[c][n] + cell.Width() + 2), errors[c][n])
                << what << ", component " << c << ", array " << n;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// One group of the wide reduction on its own, where the processor has the
// lanes: in range it takes the group (true) and gives the indices and the last
// two lines' errors of the one-by-one order; with an error out of its range it
// declines (false) and leaves every line and error as it was.
TEST(WideDiffusion, TakesTheGroupsItCanReduceExactlyAndDeclinesTheRest) {
  if (!HasWideLanes()) GTEST_SKIP() << "no wide lanes on this processor";
  for (const int lines : {kWideLines, kNarrowWideLines}) {
    for (const int width : {1, 5, 31, 33, 213}) {
      for (const bool in_range : {true, false}) {
        if (!in_range && width < 31) continue;  // too narrow for the errors to grow out of range
        std::uint32_t seed = 777u + static_cast<std::uint32_t>(width);
        const auto random = [&seed](std::uint32_t below) {
          seed = seed * 1103515245u + 12345u;
          return (seed >> 8) % below;
        };
        OutputPalette palette;
        auto table = std::make_unique<Conversion>();
        for (int i = 0; i < 256; ++i) {
          palette.red[i] = static_cast<std::uint8_t>(in_range ? random(256) : 0);
          palette.green[i] = static_cast<std::uint8_t>(random(256));
          palette.blue[i] = static_cast<std::uint8_t>(random(256));
        }
        for (int i = 0; i < 8; ++i) {  // the corners of the cube
          palette.red[i] = in_range && i & 1 ? 255 : 0;
          palette.green[i] = i & 2 ? 255 : 0;
          palette.blue[i] = i & 4 ? 255 : 0;
        }
        UseNearestEntries(palette, *table);
        palette.lookup = table.get();
        // Four planes a line, as a sample line has them: count, red, green, blue.
        std::vector<std::vector<PixelSum>> planes(static_cast<std::size_t>(lines));
        std::vector<std::vector<int>> averages;
        WideGroup group;
        group.lines = lines;
        group.width = width;
        for (int k = 0; k < lines; ++k) {
          std::vector<PixelSum>& line = planes[static_cast<std::size_t>(k)];
          line.resize(4 * static_cast<std::size_t>(width));
          for (int c = 0; c < 3; ++c) {
            std::vector<int> plane;
            for (int x = 0; x < width; ++x) {
              const int value = in_range || c > 0 ? static_cast<int>(random(256)) : 255;
              line[static_cast<std::size_t>((c + 1) * width + x)] = static_cast<PixelSum>(value);
              plane.push_back(value);
            }
            averages.push_back(plane);
            group.planes[k][c] = line.data() + (c + 1) * width;
          }
          group.indices[k] = line.data() + width;
        }
        const std::vector<std::vector<PixelSum>> before = planes;
        // The errors of the line above, small ones at random, as pairs and as arrays.
        const auto pairs_size = 8 * (static_cast<std::size_t>(width) + 2);
        std::vector<std::uint16_t> above(pairs_size, 0), last(pairs_size, 1), before_last(pairs_size, 1);
        std::vector<std::int16_t> errors[3][2];
        for (int c = 0; c < 3; ++c) {
          errors[c][0].assign(static_cast<std::size_t>(width) + 2, 0);
          errors[c][1].assign(static_cast<std::size_t>(width) + 2, 0);
          for (int x = 0; x < width; ++x) {
            const auto error = static_cast<std::int16_t>(static_cast<int>(random(401)) - 200);
            errors[c][0][static_cast<std::size_t>(x + 1)] = error;
            above[8 * static_cast<std::size_t>(x + 1) + 2 * static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(error);
            above[8 * static_cast<std::size_t>(x + 2) + 2 * static_cast<std::size_t>(c) + 1] = static_cast<std::uint16_t>(error);
          }
        }
        group.above = above.data();
        group.last = last.data();
        group.before_last = before_last.data();
        group.table = &table->index[0][0][0];
        std::vector<std::uint64_t> work(WideWorkBytes(width) / 8 + 8);
        void* aligned = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(work.data()) + 31) / 32 * 32);
        PrepareWideDiffusion(palette, width, aligned);
        const std::string what = std::to_string(lines) + " lines of " + std::to_string(width) +
                                 (in_range ? "" : ", errors out of range");
        ASSERT_EQ(DiffuseWide(group, aligned), in_range) << what;
        if (!in_range) {
          EXPECT_EQ(planes, before) << what;
          EXPECT_EQ(last, std::vector<std::uint16_t>(pairs_size, 1)) << what;
          continue;
        }
        const std::vector<PixelSum> expected = ReduceOneByOne(averages, width, palette, errors);
        std::vector<PixelSum> indices;
        for (const auto& line : planes) indices.insert(indices.end(), line.begin() + width, line.begin() + 2 * width);
        EXPECT_EQ(indices, expected) << what;
        // Pairs: entry x + 1 holds pixel x's error in its low words, entry x + 2 in its high words.
        for (int n = 0; n < 2; ++n) {
          const std::vector<std::uint16_t>& pairs = n == 0 ? last : before_last;
          for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < width + 2; ++i) {
              const auto at = 8 * static_cast<std::size_t>(i) + 2 * static_cast<std::size_t>(c);
              ASSERT_EQ(static_cast<std::int16_t>(pairs[at]), errors[c][n][static_cast<std::size_t>(i)])
                  << what << ", array " << n << ", component " << c << ", entry " << i;
              ASSERT_EQ(static_cast<std::int16_t>(pairs[at + 1]), i == 0 ? 0 : errors[c][n][static_cast<std::size_t>(i - 1)])
                  << what << ", array " << n << ", component " << c << ", entry " << i;
            }
          }
          EXPECT_EQ(pairs[6], 0) << what;
        }
      }
    }
  }
}

}  // namespace
