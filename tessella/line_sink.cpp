#include "tessella/line_sink.h"

#include <algorithm>
#include <cstddef>

#include "host/break_key.h"
#include "tessella/lanes.h"

namespace tessella {

namespace {

// Row order of an interlaced image: pass 0 to 3, then the finished state.
constexpr std::uint16_t line_inc[5] = {8, 8, 4, 2, 0};
constexpr std::uint16_t line_start[5] = {0, 4, 2, 1, 0};

constexpr std::uint16_t kImageComplete = 4;

constexpr int kComponentBits = 21;
constexpr std::uint64_t kComponentMask = (std::uint64_t{1} << kComponentBits) - 1;
// 8192 components of 255 stay below 2^21: a packed sum never spills into its neighbour.
constexpr int kLongestRun = 8192;

}  // namespace

// The dimension that is larger in proportion sets the ratio (height on a tie);
// nothing is enlarged.
bool LineSink::StartScreen(std::uint16_t width, std::uint16_t height) {
  Geometry& g = geometry;
  const std::int32_t tall = std::int32_t{height} * layout_.SampleWidth;
  const std::int32_t wide = std::int32_t{width} * layout_.SampleHeight;
  if (tall >= wide) {
    g.ScaleTo = layout_.SampleHeight;
    g.ScaleFrom = height;
  } else {
    g.ScaleTo = layout_.SampleWidth;
    g.ScaleFrom = width;
  }
  if (g.ScaleTo > g.ScaleFrom) g.ScaleTo = g.ScaleFrom;
  if (g.ScaleFrom == 0) {
    // Nothing is left from the file before.
    g.margin_left = g.margin_top = 0;
    return false;
  }
  const std::uint32_t scaled_width = std::uint32_t{g.ScaleTo} * width / g.ScaleFrom;
  const std::uint32_t scaled_height = std::uint32_t{g.ScaleTo} * height / g.ScaleFrom;
  g.margin_left = static_cast<std::uint16_t>((layout_.SampleWidth - scaled_width) / 2);
  g.margin_top = static_cast<std::uint16_t>((layout_.SampleHeight - scaled_height) / 2);
  store_.Prepare(g.margin_top, g.margin_top + static_cast<int>(scaled_height));
  return true;
}

void LineSink::StartImage(const ImageDescriptor& descriptor) {
  image = descriptor;
  const auto scale = [this](std::uint16_t position) {
    return static_cast<std::uint16_t>(std::uint32_t{geometry.ScaleTo} * position /
                                      geometry.ScaleFrom);
  };
  image.left = scale(descriptor.left);
  image.top = scale(descriptor.top);
  MapColumns();
  StartRows();
}

// Column i adds into min(start + (i + 1) * ScaleTo / ScaleFrom, last column),
// start being the scaled left edge: the sample column steps by at most one from
// column to column (ScaleTo <= ScaleFrom). Run k then begins at the first column
// whose step count reaches the first run's plus k; the runs end at the last
// sample column or at the image's right edge.
void LineSink::MapColumns() {
  const std::uint64_t last_column = layout_.SampleWidth - 1u;
  // Summed wide: a position far off to the right must stay at the right edge.
  const std::uint64_t start = std::uint64_t{geometry.margin_left} + image.left;
  const std::uint64_t ScaleTo = geometry.ScaleTo;
  const std::uint64_t ScaleFrom = geometry.ScaleFrom;
  const std::uint64_t width = image.width;
  const std::uint64_t first_steps = ScaleTo / ScaleFrom;
  const std::uint64_t first = std::min(start + first_steps, last_column);
  first_sample_column = static_cast<std::int32_t>(first);
  run_start.assign(1, 0);
  if (width == 0) return;
  if (ScaleTo != 0) {
    for (std::uint64_t column = first + 1; column <= last_column; ++column) {
      // The first i with (i + 1) * ScaleTo >= steps * ScaleFrom.
      const std::uint64_t steps = column - start;
      const std::uint64_t begins = (steps * ScaleFrom + ScaleTo - 1) / ScaleTo - 1;
      if (begins >= width) break;
      run_start.push_back(static_cast<std::uint16_t>(begins));
    }
  }
  run_start.push_back(static_cast<std::uint16_t>(width));

  sample_column.clear();
  if (!ShortRuns()) return;
  if (layout_.ColorOutput) {
    running_sum_.resize(width + 1);
    return;
  }
  sample_column.reserve(width);
  for (std::size_t k = 0; k + 1 < run_start.size(); ++k) {
    sample_column.insert(sample_column.end(), run_start[k + 1] - run_start[k],
                         first_sample_column + static_cast<std::int32_t>(k));
  }
}

std::int32_t LineSink::RunOf(int column) const {
  if (column == 0) return 0;  // the start of every row
  const auto after = std::upper_bound(run_start.begin(), run_start.end() - 1, column);
  return static_cast<std::int32_t>(after - run_start.begin() - 1);
}

std::int32_t LineSink::SampleColumn(int column) const { return first_sample_column + RunOf(column); }

namespace {

// The sample line of input row `row`; rows past the bottom of a 16-bit range
// stay past it instead of wrapping round into the cell.
std::uint16_t RowMap(const LineSink::Geometry& geometry, std::uint16_t top, std::uint32_t row) {
  const std::uint32_t scaled = std::uint32_t{geometry.ScaleTo} * row / geometry.ScaleFrom;
  const std::uint32_t sample_line = scaled + geometry.margin_top + top;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(sample_line, 0xFFFF));
}

}  // namespace

void LineSink::StartRows() {
  line = 0;
  // An image without rows has no place for any pixel.
  pass = image.height == 0 ? kImageComplete : 0;
  next_column = 0;
  sample_line = RowMap(geometry, image.top, 0);
  for (int v = 0; v < 256; ++v) {
    packed_colour_[v] = std::uint64_t{input_.RedIn[v]} |
                        std::uint64_t{input_.GreenIn[v]} << kComponentBits |
                        std::uint64_t{input_.BlueIn[v]} << 2 * kComponentBits;
  }
}

namespace {

// Four sums added into four PixelSums (modulo 2^32, as one at a time).
inline void AddFour(PixelSum* to, Lanes sums) {
  static_assert(sizeof(PixelSum) == 4);
  auto* const place = reinterpret_cast<Lanes*>(to);
  _mm_storeu_si128(place, _mm_add_epi32(_mm_loadu_si128(place), sums));
}

// Colour images shrunk less than four times, whose runs are a few pixels long:
// the running sum of the piece's packed colours first, one addition per pixel in
// a register, then each run's sum as the difference of two running sums (exact
// modulo 2^64, and a run's sums fit their fields). Added pixel by pixel, every
// pixel would wait for the one before it in the same sample column.
void AddColourShortRuns(PixelSum* p, const Layout& layout, const std::uint8_t* pixels, int from,
                        int to, const std::uint16_t* run_start, std::int32_t run, std::int32_t runs,
                        std::int32_t first_sample_column, const std::uint64_t* packed_colour,
                        std::uint64_t* running) {
  PixelSum* const count = p + first_sample_column;
  PixelSum* const red = count + layout.RedOffset;
  PixelSum* const green = count + layout.GreenOffset;
  PixelSum* const blue = count + layout.BlueOffset;
  // Run k's sums and its count of pixels, into sample column first_sample_column + k.
  const auto add = [=](std::int32_t k, int pixels_in_run, std::uint64_t run_sum) {
    count[k] += static_cast<PixelSum>(pixels_in_run);
    red[k] += static_cast<PixelSum>(run_sum & kComponentMask);
    green[k] += static_cast<PixelSum>(run_sum >> kComponentBits & kComponentMask);
    blue[k] += static_cast<PixelSum>(run_sum >> 2 * kComponentBits);
  };
  const std::uint8_t* const pixel = pixels - from;  // indexed by column, as is `running`
  std::uint64_t sum = 0;
  running[from] = 0;
  int i = from;
  for (; i + 2 <= to; i += 2) {  // two at a time: half the loop's own steps
    sum += packed_colour[pixel[i]];
    running[i + 1] = sum;
    sum += packed_colour[pixel[i + 1]];
    running[i + 2] = sum;
  }
  if (i < to) running[to] = sum + packed_colour[pixel[i]];

  if (from == 0 && to == run_start[runs]) {
    // A whole row: every run is whole, and the running sum at its end is the
    // next one's start. Four runs at a time go into four sample columns, with
    // one addition and one store per plane.
    const Lanes field = _mm_set1_epi64x(static_cast<long long>(kComponentMask));
    Lanes sums_before = _mm_setzero_si128();  // the high lane: the running sum before run k
    std::int32_t k = 0;
    for (; k + 4 <= runs; k += 4) {
      const std::uint16_t* const starts = run_start + k;  // starts[1] to starts[4]: their ends
      const Lanes ends01 = _mm_set_epi64x(static_cast<long long>(running[starts[2]]),
                                          static_cast<long long>(running[starts[1]]));
      const Lanes ends23 = _mm_set_epi64x(static_cast<long long>(running[starts[4]]),
                                          static_cast<long long>(running[starts[3]]));
      const Lanes sums01 = _mm_sub_epi64(ends01, Between(sums_before, ends01));
      const Lanes sums23 = _mm_sub_epi64(ends23, Between(ends01, ends23));
      sums_before = ends23;
      const Lanes counts = _mm_sub_epi16(_mm_loadl_epi64(reinterpret_cast<const Lanes*>(starts + 1)),
                                         _mm_loadl_epi64(reinterpret_cast<const Lanes*>(starts)));
      AddFour(count + k, _mm_unpacklo_epi16(counts, _mm_setzero_si128()));
      AddFour(red + k, LowHalves(_mm_and_si128(sums01, field), _mm_and_si128(sums23, field)));
      AddFour(green + k, LowHalves(_mm_and_si128(_mm_srli_epi64(sums01, kComponentBits), field),
                                   _mm_and_si128(_mm_srli_epi64(sums23, kComponentBits), field)));
      AddFour(blue + k, LowHalves(_mm_srli_epi64(sums01, 2 * kComponentBits),
                                  _mm_srli_epi64(sums23, 2 * kComponentBits)));
    }
    for (std::int32_t begins = run_start[k]; k < runs; ++k) {
      const int ends = run_start[k + 1];
      add(k, ends - begins, running[ends] - running[begins]);
      begins = ends;
    }
    return;
  }
  // The run in hand begins at `begins` (column `from` in the first) and ends at
  // the next run's start or at the piece's end.
  for (std::int32_t k = run, begins = from;; ++k) {
    const int ends = std::min(static_cast<int>(run_start[k + 1]), to);
    add(k, ends - begins, running[ends] - running[begins]);
    if (ends == to) return;
    begins = ends;
  }
}

// Pixel by pixel, for grey images shrunk so little that runs are short.
void AddGreyPixels(PixelSum* p, const Layout& layout, const InputState& input,
                   const std::uint8_t* pixels, int from, int to, const std::int32_t* sample_column) {
  PixelSum* const grey = p + layout.RedOffset;
  for (int i = from; i < to; ++i) {
    const std::int32_t x = sample_column[i];
    grey[x] += input.Grey[*pixels++];
    p[x] += 1;
  }
}

// Pixel by pixel, leaving out those of the transparent index: the path of
// images with transparency alone, so that the others pay nothing for it. A run
// of equal sample column at a time, as in AddColourRuns.
template <bool kColour>
void AddOpaquePixels(PixelSum* p, const Layout& layout, const InputState& input,
                     const std::uint8_t* pixels, int from, int to, const std::uint16_t* run_start,
                     std::int32_t run, std::int32_t first_sample_column, int transparent) {
  PixelSum* const red = p + layout.RedOffset;
  PixelSum* const green = p + layout.GreenOffset;
  PixelSum* const blue = p + layout.BlueOffset;
  const std::uint8_t* pixel = pixels - from;  // indexed by column
  for (int i = from; i < to;) {
    if (i == run_start[run + 1]) ++run;
    const int stop = std::min(static_cast<int>(run_start[run + 1]), to);
    const std::int32_t x = first_sample_column + run;
    for (; i < stop; ++i) {
      const std::uint8_t v = pixel[i];
      if (v == transparent) continue;
      if constexpr (kColour) {
        red[x] += input.RedIn[v];
        green[x] += input.GreenIn[v];
        blue[x] += input.BlueIn[v];
      } else {
        red[x] += input.Grey[v];  // the grey plane
      }
      p[x] += 1;
    }
  }
}

// The pixels of one row from column `from` to `to` added into sample line p, a
// run of equal sample column at a time: sums of the run first, then one
// addition per plane (sums wrap modulo 2^32 either way). `run` is the run that
// holds column `from`, `first_sample_column` the sample column of run 0.
void AddColourRuns(PixelSum* p, const Layout& layout, const std::uint8_t* pixels, int from,
                   int to, const std::uint16_t* run_start, std::int32_t run,
                   std::int32_t first_sample_column, const std::uint64_t* packed_colour) {
  PixelSum* const red = p + layout.RedOffset;
  PixelSum* const green = p + layout.GreenOffset;
  PixelSum* const blue = p + layout.BlueOffset;
  const std::uint8_t* pixel = pixels - from;  // indexed by column
  for (int i = from; i < to;) {
    if (i == run_start[run + 1]) ++run;
    const int stop = std::min({static_cast<int>(run_start[run + 1]), to, i + kLongestRun});
    const std::int32_t x = first_sample_column + run;
    p[x] += static_cast<PixelSum>(stop - i);
    std::uint64_t sum = 0;
    for (; i < stop; ++i) sum += packed_colour[pixel[i]];
    red[x] += static_cast<PixelSum>(sum & kComponentMask);
    green[x] += static_cast<PixelSum>(sum >> kComponentBits & kComponentMask);
    blue[x] += static_cast<PixelSum>(sum >> 2 * kComponentBits);
  }
}

void AddGreyRuns(PixelSum* p, const Layout& layout, const std::uint8_t* pixels, int from,
                 int to, const std::uint16_t* run_start, std::int32_t run,
                 std::int32_t first_sample_column, const std::uint16_t* Grey) {
  PixelSum* const grey = p + layout.RedOffset;
  const std::uint8_t* pixel = pixels - from;
  for (int i = from; i < to;) {
    if (i == run_start[run + 1]) ++run;
    const int stop = std::min(static_cast<int>(run_start[run + 1]), to);
    const std::int32_t x = first_sample_column + run;
    p[x] += static_cast<PixelSum>(stop - i);
    PixelSum sum = 0;  // at most 65535 levels of 255
    for (; i < stop; ++i) sum += Grey[pixel[i]];
    grey[x] += sum;
  }
}

}  // namespace

Status LineSink::TakeLine(const std::uint8_t* pixels, int count) {
  // A break that gives up the file in hand ends its image here: a line can
  // come from a few bytes, so the input's end alone may be far off.
  if (host::StopNow()) return Status::kEndOfData;
  const std::uint16_t image_width = image.width;
  const std::uint16_t image_height = image.height;
  while (count > 0) {
    if (pass > 3) return Status::kOk;  // the image is complete: the rest is dropped
    if (next_column >= image_width) {
      // The row is complete: move on once a pixel of the next row arrives.
      next_column = 0;
      std::uint32_t next = line;
      if (image.interlaced) {
        next += line_inc[pass];
        while (next >= image_height && pass <= 3) {
          ++pass;
          next = line_start[pass];
        }
        line = static_cast<std::uint16_t>(next);
        if (pass == kImageComplete) return Status::kOk;
      } else {
        ++next;
        if (next >= image_height) {
          pass = kImageComplete;
          return Status::kOk;
        }
        line = static_cast<std::uint16_t>(next);
      }
      sample_line = RowMap(geometry, image.top, line);
    }

    const int len = std::min(static_cast<int>(image_width - next_column), count);
    if (sample_line < layout_.SampleHeight) {
      PixelSum* const p = store_.MapLine(sample_line);
      const int from = next_column;
      if (image.transparent != kNoTransparency) {
        const auto add = layout_.ColorOutput ? AddOpaquePixels<true> : AddOpaquePixels<false>;
        add(p, layout_, input_, pixels, from, from + len, run_start.data(), RunOf(from),
            first_sample_column, image.transparent);
      } else if (ShortRuns()) {
        if (layout_.ColorOutput) {
          AddColourShortRuns(p, layout_, pixels, from, from + len, run_start.data(), RunOf(from),
                             static_cast<std::int32_t>(run_start.size()) - 1, first_sample_column,
                             packed_colour_, running_sum_.data());
        } else {
          AddGreyPixels(p, layout_, input_, pixels, from, from + len, sample_column.data());
        }
      } else if (layout_.ColorOutput) {
        AddColourRuns(p, layout_, pixels, from, from + len, run_start.data(), RunOf(from),
                      first_sample_column, packed_colour_);
      } else {
        AddGreyRuns(p, layout_, pixels, from, from + len, run_start.data(), RunOf(from),
                    first_sample_column, input_.Grey);
      }
    }
    // Rows outside the cell are passed over all the same.
    next_column = static_cast<std::uint16_t>(next_column + len);
    pixels += len;
    count -= len;
  }
  return Status::kOk;
}

}  // namespace tessella
