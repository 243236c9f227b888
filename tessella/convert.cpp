#include "tessella/convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tessella/lanes.h"
#include "tessella/memory.h"
#include "tessella/sharpen.h"
#include "tessella/wide_diffusion.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSELLA_HAS_THREAD_SANITIZER 1
#endif
#endif
#ifndef TESSELLA_HAS_THREAD_SANITIZER
#define TESSELLA_HAS_THREAD_SANITIZER 0
#endif

// A function built twice, for AVX2 and for plain x86-64, the one to run chosen
// when the program loads. Not under ThreadSanitizer: the loader runs the
// chooser before the sanitizer's run time is set up, and its instrumented
// entry crashes there.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !TESSELLA_HAS_THREAD_SANITIZER
#define TESSELLA_WITH_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define TESSELLA_WITH_AVX2
#endif

namespace tessella {

namespace {

std::size_t ErrorLineBytes(const Layout& layout) {
  return (static_cast<std::size_t>(layout.sample_width) + 2) * sizeof(std::int16_t);
}

// The six arrays in their allocation order: Red 0, Red 1, Green 0, ...
std::int16_t** ErrorArray(ErrorLines& errors, int n) {
  std::int16_t** pairs[3] = {errors.red, errors.green, errors.blue};
  return &pairs[n / 2][n % 2];
}

int Clamp(int value) { return std::clamp(value, 0, 255); }

// Counts and sums below 2^24 are exact as floats, and so is the truncated
// quotient of their correctly rounded division: when x / n = q + j / n with
// 0 < j < n, the rounding moves the quotient by at most x / n * 2^-24 < 1 / n,
// so it stays between q and q + 1. Four pixels then divide at once; a line with
// larger values is divided as integers.
constexpr PixelSum kExactAsFloat = PixelSum{1} << 24;

// Unrolled so that its time does not hang on where the loop's code falls
// against the processor's 64-byte fetch lines (a loop of one load a turn
// across two of them took 13 % longer on grey cells).
bool ExactBelow(const PixelSum* line, int values, PixelSum limit) {
  PixelSum all = 0;
#pragma GCC unroll 4
  for (int i = 0; i < values; ++i) all |= line[i];
  return all < limit;
}

bool ExactAsFloat(const PixelSum* line, int values) { return ExactBelow(line, values, kExactAsFloat); }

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

// Below 2^20 one division serves the three components of a pixel: (x + 1/2)
// times the correctly rounded 1 / n is within (x + 1/2) / n * 2^-22.9 < 1 / (8n)
// of (x + 1/2) / n, which lies at least 1 / (2n) inside (q, q + 1), so its
// truncation is q.
constexpr PixelSum kExactByReciprocal = PixelSum{1} << 20;

// Written one pixel at a time for the compiler to vectorise: the four planes
// never overlap.
[[gnu::always_inline]] inline void AverageByReciprocal(PixelSum* line, const Layout& layout,
                                                       const PixelSum background[3]) {
  const PixelSum* __restrict count = line;
  PixelSum* __restrict red = line + layout.red_offset;
  PixelSum* __restrict green = line + layout.green_offset;
  PixelSum* __restrict blue = line + layout.blue_offset;
  const auto average = [](PixelSum sum, float reciprocal) {
    return static_cast<PixelSum>(
        static_cast<int>((static_cast<float>(static_cast<int>(sum)) + 0.5f) * reciprocal));
  };
  for (int x = 0; x < layout.sample_width; ++x) {
    const PixelSum n = count[x];
    const float reciprocal = 1.0f / static_cast<float>(static_cast<int>(n + (n == 0)));
    const PixelSum empty = PixelSum{0} - (n == 0);  // all ones where no input pixel fell
    red[x] = (average(red[x], reciprocal) & ~empty) | (background[0] & empty);
    green[x] = (average(green[x], reciprocal) & ~empty) | (background[1] & empty);
    blue[x] = (average(blue[x], reciprocal) & ~empty) | (background[2] & empty);
  }
}

// AVX2 averages eight pixels at a time. `fill` is what an empty sample pixel shows.
TESSELLA_WITH_AVX2
void AverageColourSums(PixelSum* line, const Layout& layout, const PixelSum fill[3]) {
  const int width = layout.sample_width;
  if (ExactBelow(line, 4 * width, kExactByReciprocal)) {
    AverageByReciprocal(line, layout, fill);
    return;
  }
  const auto average = ExactAsFloat(line, 4 * width) ? AveragePlane : DividePlane;
  average(line, line + layout.red_offset, width, fill[0]);
  average(line, line + layout.green_offset, width, fill[1]);
  average(line, line + layout.blue_offset, width, fill[2]);
}

void AverageColourLine(PixelSum* line, const Layout& layout, const InputState& input, bool white) {
  const auto background = static_cast<std::uint8_t>(input.background);
  const PixelSum fill[3] = {white ? kWhite : input.red[background],
                            white ? kWhite : input.green[background],
                            white ? kWhite : input.blue[background]};
  AverageColourSums(line, layout, fill);
}

void AverageGreySums(PixelSum* line, const Layout& layout, PixelSum background) {
  const int width = layout.sample_width;
  const auto average = ExactAsFloat(line, 2 * width) ? AveragePlane : DividePlane;
  average(line, line + layout.red_offset, width, background);
}

void AverageGreyLine(PixelSum* line, const Layout& layout, const InputState& input, bool white) {
  AverageGreySums(line, layout,
                  white ? kWhite : input.grey[static_cast<std::uint8_t>(input.background)]);
}

// Sums in the scale of `light`: rounded to the nearest average (half a pixel
// added to each sum: LightScale leaves room for it), then encoded back.
void AverageScaledLine(PixelSum* line, const Layout& layout, const InputState& input,
                       const LightScale& light, bool white) {
  const int width = layout.sample_width;
  const int planes = layout.colour_output ? 3 : 1;
  const int offsets[3] = {layout.red_offset, layout.green_offset, layout.blue_offset};
  for (int c = 0; c < planes; ++c) {
    PixelSum* plane = line + offsets[c];
    for (int x = 0; x < width; ++x) plane[x] += line[x] / 2;
  }
  const auto background = static_cast<std::uint8_t>(input.background);
  const auto fill = [&](std::uint32_t component) { return white ? light.white() : light.In(component); };
  if (layout.colour_output) {
    const PixelSum fills[3] = {fill(input.red[background]), fill(input.green[background]),
                               fill(input.blue[background])};
    AverageColourSums(line, layout, fills);
  } else {
    AverageGreySums(line, layout, fill(std::min<std::uint32_t>(input.grey[background], 255)));
  }
  for (int c = 0; c < planes; ++c) {
    PixelSum* plane = line + offsets[c];
    for (int x = 0; x < width; ++x) plane[x] = light.Out(plane[x]);
  }
}

// The colour reduction works on the three components of a pixel at once, side
// by side in the 32-bit lanes of one vector (red, green, blue and a lane that
// stays zero). An error is kept as a 16-bit word in the low half of its lane,
// the high half zero, so that one multiply-add weighs it and the wrap of the
// 16-bit error is that of the word arithmetic. The errors of a line are kept
// in pairs: entry i holds the error of entry i of the line's error array in the
// low words and that of entry i - 1 in the high words, so that the upper and
// upper-right neighbours weigh in with one multiply-add.
Lanes Load(const Lanes* at) { return _mm_loadu_si128(at); }
void Store(Lanes* at, Lanes value) { _mm_storeu_si128(at, value); }

// Error pairs of the two lines of the error arrays, and the values of the
// lines reduced together, times 16, in ErrorLines::lanes.
constexpr int kLinesAtOnce = 6;

std::size_t PairsPerLine(const Layout& layout) {
  return static_cast<std::size_t>(layout.sample_width) + 2;
}

void SwapErrorLines(ErrorLines& errors) {
  std::swap(errors.red[0], errors.red[1]);
  std::swap(errors.green[0], errors.green[1]);
  std::swap(errors.blue[0], errors.blue[1]);
}

struct LaneSpace {
  LaneSpace(ErrorLines& errors, const Layout& layout) {
    const std::size_t pairs = PairsPerLine(layout);
    const std::size_t lanes = 4 * (2 * pairs + kLinesAtOnce * static_cast<std::size_t>(layout.sample_width));
    const std::size_t needed = lanes + (WideWorkBytes(layout.sample_width) + 32) / 4;
    if (errors.lanes.size() < needed) errors.lanes.resize(needed);
    auto* base = reinterpret_cast<Lanes*>(errors.lanes.data());
    pairs_of[0] = base;
    pairs_of[1] = base + pairs;
    values = base + 2 * pairs;
    const auto wide_at = reinterpret_cast<std::uintptr_t>(errors.lanes.data() + lanes);
    wide_work = reinterpret_cast<void*>((wide_at + 31) / 32 * 32);
  }
  void Swap() { std::swap(pairs_of[0], pairs_of[1]); }

  Lanes* pairs_of[2];  // in step with the arrays 0 and 1 of ErrorLines
  Lanes* values;       // kLinesAtOnce lines of sample_width
  void* wide_work;     // DiffuseWide's
};

// The error arrays into pairs before the reduction, and back after it.
void LoadPairs(const ErrorLines& errors, const LaneSpace& space, std::size_t pairs) {
  for (int n = 0; n < 2; ++n) {
    const std::int16_t* arrays[3] = {errors.red[n], errors.green[n], errors.blue[n]};
    auto* words = reinterpret_cast<std::uint16_t*>(space.pairs_of[n]);
    for (std::size_t i = 0; i < pairs; ++i) {
      for (int c = 0; c < 3; ++c) {
        words[8 * i + 2 * c] = static_cast<std::uint16_t>(arrays[c][i]);
        words[8 * i + 2 * c + 1] = static_cast<std::uint16_t>(i == 0 ? 0 : arrays[c][i - 1]);
      }
      words[8 * i + 6] = words[8 * i + 7] = 0;
    }
  }
}

void StorePairs(ErrorLines& errors, const LaneSpace& space, std::size_t pairs) {
  for (int n = 0; n < 2; ++n) {
    std::int16_t* arrays[3] = {errors.red[n], errors.green[n], errors.blue[n]};
    const auto* words = reinterpret_cast<const std::uint16_t*>(space.pairs_of[n]);
    // The margins, entries 0 and pairs - 1, are never written.
    for (std::size_t i = 1; i + 1 < pairs; ++i) {
      for (int c = 0; c < 3; ++c) arrays[c][i] = static_cast<std::int16_t>(words[8 * i + 2 * c]);
    }
  }
}

// The palette's colours as lanes.
struct PaletteLanes {
  explicit PaletteLanes(const OutputPalette& palette) {
    for (int i = 0; i < 256; ++i) {
      colour[i] = _mm_setr_epi32(palette.red[i], palette.green[i], palette.blue[i], 0);
    }
  }
  Lanes colour[256];
};

// The values of line k of a group of `lines`, times 16, as lanes, four pixels at
// a time; pixel x of the group's line k is entry x * lines + k.
[[gnu::always_inline]] inline void GatherValues(const PixelSum* line, const Layout& layout, int lines, Lanes* values) {
  const PixelSum* red = line + layout.red_offset;
  const PixelSum* green = line + layout.green_offset;
  const PixelSum* blue = line + layout.blue_offset;
  const Lanes zero = _mm_setzero_si128();
  const int width = layout.sample_width;
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const Lanes r = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const Lanes*>(red + x)), 4);
    const Lanes g = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const Lanes*>(green + x)), 4);
    const Lanes b = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const Lanes*>(blue + x)), 4);
    const Lanes rg_low = _mm_unpacklo_epi32(r, g), rg_high = _mm_unpackhi_epi32(r, g);
    const Lanes b_low = _mm_unpacklo_epi32(b, zero), b_high = _mm_unpackhi_epi32(b, zero);
    Lanes* at = values + static_cast<std::ptrdiff_t>(x) * lines;
    Store(at, _mm_unpacklo_epi64(rg_low, b_low));
    Store(at + lines, _mm_unpackhi_epi64(rg_low, b_low));
    Store(at + 2 * lines, _mm_unpacklo_epi64(rg_high, b_high));
    Store(at + 3 * lines, _mm_unpackhi_epi64(rg_high, b_high));
  }
  for (; x < width; ++x) {
    values[static_cast<std::ptrdiff_t>(x) * lines] =
        _mm_setr_epi32(static_cast<int>(red[x] << 4), static_cast<int>(green[x] << 4),
                       static_cast<int>(blue[x] << 4), 0);
  }
}

// N lines reduced at once, each two pixels behind the one above: pixel x needs
// only pixels x - 1 to x + 1 of the line above, and writes the entry of its
// error array that the line above read last at pixel x + 1, so the array of the
// line two above is free to take it. The chains of carried errors are
// independent, so each runs while the others wait for their look-ups; every
// value is the one the line-by-line order gives.
//
// A pixel's value plus the errors gathered from the left neighbour (weight 7)
// and the upper-left, upper and upper-right (1, 5, 3), divided by 16 with
// truncation, is its 16-bit value; the error of the pixel just reduced is
// carried in a register.
template <int N>
struct LineGroup {
  Lanes* pairs[2];       // error pairs of the group's even lines, and of its odd lines
  const Lanes* values;   // see GatherValues
  PixelSum* index[N];    // the red planes, which receive the palette indices
  Lanes left[N];
  const std::uint8_t* table;
  const PaletteLanes* palette;

  // Line k at pixel t - 2k.
  [[gnu::always_inline]] void Reduce(int k, int t) {
    const int x = t - 2 * k;
    const Lanes* above = pairs[(k & 1) ^ 1];
    const Lanes gathered = _mm_add_epi32(_mm_madd_epi16(Load(above + x), _mm_set1_epi32(1)),
                                         _mm_madd_epi16(Load(above + x + 2), _mm_set1_epi32(3 | 5 << 16)));
    const Lanes sum = _mm_add_epi32(_mm_madd_epi16(left[k], _mm_set1_epi32(7)), gathered);
    // 15 added to a negative sum makes the shift truncate; bits 4 to 19 of the
    // sum plus 16 times the value are then the quotient plus the value as a 16-bit number.
    const Lanes bias = _mm_srli_epi32(_mm_srai_epi32(sum, 31), 28);
    const Lanes value_in = Load(values + static_cast<std::ptrdiff_t>(x) * N + k);
    const Lanes value = _mm_srli_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_add_epi32(sum, value_in), bias), 12), 16);
    // The clamp of the signed words is for the look-up alone: the error keeps
    // what was out of range. The clamped components, top five bits each, are
    // weighed into the table's index: red 1024, green 32 in one lane, blue 1 in the next.
    const Lanes bins = _mm_srli_epi16(_mm_packus_epi16(value, value), 3);
    const Lanes weighed = _mm_madd_epi16(bins, _mm_setr_epi16(1024, 32, 1, 0, 0, 0, 0, 0));
    const auto at = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi32(weighed, _mm_shuffle_epi32(weighed, 1))));
    const std::uint8_t chosen = table[at];
    const Lanes error = _mm_sub_epi16(value, palette->colour[chosen]);
    Store(pairs[k & 1] + x + 1, _mm_or_si128(error, _mm_slli_epi32(left[k], 16)));
    left[k] = error;
    index[k][x] = chosen;
  }
  // The pair past the end: the right margin and the error of the last pixel.
  void Finish(int k, int width) { Store(pairs[k & 1] + width + 1, _mm_slli_epi32(left[k], 16)); }
};

template <int N>
[[gnu::always_inline]] inline void ReduceLines(int y, const Layout& layout, const std::uint8_t* table, const PaletteLanes& palette,
                 ErrorLines& errors, LaneSpace& space, LineStore& store) {
  const int width = layout.sample_width;
  LineGroup<N> group;
  for (int k = 0; k < N; ++k) {
    PixelSum* line = store.MapLine(y + k);
    GatherValues(line, layout, N, space.values + k);
    SwapErrorLines(errors);
    space.Swap();
    if (k < 2) group.pairs[k] = space.pairs_of[0];
    group.index[k] = line + layout.red_offset;
    group.left[k] = _mm_setzero_si128();
  }
  if (N == 1) group.pairs[1] = space.pairs_of[1];
  group.values = space.values;
  group.table = table;
  group.palette = &palette;
  const auto checked_step = [&](int t) {
    for (int k = 0; k < N; ++k) {
      const int x = t - 2 * k;
      if (x < 0 || x >= width) continue;
      group.Reduce(k, t);
      if (x == width - 1) group.Finish(k, width);
    }
  };
  constexpr int kLag = 2 * (N - 1);
  int t = 0;
  for (; t < kLag && t < width - 1; ++t) checked_step(t);
  for (; t < width - 1; ++t) {
    for (int k = 0; k < N; ++k) group.Reduce(k, t);
  }
  for (; t < width + kLag; ++t) checked_step(t);
}

// A group of lines at once in the wide lanes, or, where an error is too large
// for them, eight at a time in the plain ones. An even number of lines leaves the
// error arrays where they were: the last line's in array 0.
void ReduceWideGroup(int y, int lines, const Layout& layout, const std::uint8_t* table,
                        const PaletteLanes& colours, ErrorLines& errors, LaneSpace& space, LineStore& store) {
  WideGroup group;
  group.lines = lines;
  for (int k = 0; k < lines; ++k) {
    PixelSum* line = store.MapLine(y + k);
    group.planes[k][0] = line + layout.red_offset;
    group.planes[k][1] = line + layout.green_offset;
    group.planes[k][2] = line + layout.blue_offset;
    group.indices[k] = line + layout.red_offset;
  }
  group.width = layout.sample_width;
  group.above = reinterpret_cast<const std::uint16_t*>(space.pairs_of[0]);
  group.last = reinterpret_cast<std::uint16_t*>(space.pairs_of[0]);
  group.before_last = reinterpret_cast<std::uint16_t*>(space.pairs_of[1]);
  group.table = table;
  if (DiffuseWide(group, space.wide_work)) return;
  for (int k = 0; k < lines; k += 8) ReduceLines<8>(y + k, layout, table, colours, errors, space, store);
}

// With AVX2 the same instructions take three operands, which saves the copies
// between registers that the two-operand forms need.
TESSELLA_WITH_AVX2 void ReduceColour(const Layout& layout, const OutputPalette& palette, bool wide,
                                     ErrorLines& errors, LineStore& store) {
  LaneSpace space(errors, layout);
  const std::size_t pairs = PairsPerLine(layout);
  LoadPairs(errors, space, pairs);
  const PaletteLanes colours(palette);
  const std::uint8_t* table = &palette.lookup->index[0][0][0];
  const int lines = layout.sample_height;
  int y = 0;
  // Several lines are held at once only while every line has a buffer of its
  // own; a paged cell maps one line at a time.
  if (!store.needs_paging()) {
    if (wide) {
      PrepareWideDiffusion(palette, layout.sample_width, space.wide_work);
      for (const int group : {kWideLines, kNarrowWideLines}) {
        for (; y + group <= lines; y += group) ReduceWideGroup(y, group, layout, table, colours, errors, space, store);
      }
    }
    for (; y + kLinesAtOnce <= lines; y += kLinesAtOnce) {
      ReduceLines<kLinesAtOnce>(y, layout, table, colours, errors, space, store);
    }
    for (; y + 2 <= lines; y += 2) ReduceLines<2>(y, layout, table, colours, errors, space, store);
  }
  for (; y < lines; ++y) ReduceLines<1>(y, layout, table, colours, errors, space, store);
  StorePairs(errors, space, pairs);
}

struct GreyTables {
  PixelSum Shades;  // Truncate[i] = Shades * i / 256, computed in place of a look-up
  PixelSum Adjustment[2];
};

GreyTables BuildGreyTables(std::uint16_t output_shades) {
  return {output_shades, {128u / output_shades, 0}};
}

// A checkerboard of two thresholds, so that a flat grey between two shades
// shows as a mix of both. The sum wraps as a 32-bit value would.
void ReduceGreyLine(PixelSum* line, int y, const Layout& layout, const GreyTables& tables) {
  PixelSum* grey = line + layout.red_offset;
  for (int x = 0; x < layout.sample_width; ++x) {
    const PixelSum even = PixelSum{0} - (((x + y) & 1) == 0);  // all ones where x + y is even
    const PixelSum adjustment = (tables.Adjustment[0] & even) | (tables.Adjustment[1] & ~even);
    const auto value = static_cast<PixelSum>(Clamp(static_cast<int>(grey[x] + adjustment)));
    grey[x] = tables.Shades * value >> 8;
  }
}

}  // namespace

void AllocateErrorLines(ErrorLines& errors, Memory& memory, const Layout& layout) {
  for (int n = 0; n < 6; ++n) {
    *ErrorArray(errors, n) = static_cast<std::int16_t*>(memory.TakeNear(ErrorLineBytes(layout)));
  }
}

void ClearErrorLines(ErrorLines& errors, const Layout& layout) {
  for (int n = 0; n < 6; ++n) {
    std::int16_t* array = *ErrorArray(errors, n);
    if (array != nullptr) std::memset(array, 0, ErrorLineBytes(layout));
  }
}

void ConvertImage(const Layout& layout, const OutputPalette& palette, const InputState& input,
                  const ReductionSettings& settings, ErrorLines& errors, LineStore& store) {
  const int lines = layout.sample_height;
  for (int y = 0; y < lines; ++y) {
    PixelSum* line = store.MapLine(y);
    if (settings.light != nullptr) {
      AverageScaledLine(line, layout, input, *settings.light, settings.empty_is_white);
    } else if (layout.colour_output) {
      AverageColourLine(line, layout, input, settings.empty_is_white);
    } else {
      AverageGreyLine(line, layout, input, settings.empty_is_white);
    }
  }
  if (settings.sharpen) SharpenImage(layout, store);
  if (layout.colour_output) {
    const bool wide = settings.wide_lanes && layout.sample_width <= kMaxWideWidth && HasWideLanes();
    if (!settings.keep_averages) ReduceColour(layout, palette, wide, errors, store);
  } else {
    const GreyTables tables = BuildGreyTables(layout.output_shades);
    for (int y = 0; y < lines; ++y) ReduceGreyLine(store.MapLine(y), y, layout, tables);
  }
}

}  // namespace tessella
