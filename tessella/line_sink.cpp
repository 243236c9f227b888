#include "tessella/line_sink.h"

#include <algorithm>
#include <cstddef>

#include "host/break_key.h"
#include "tessella/lanes.h"

namespace tessella {

namespace {

std::uint16_t RowMap(const LineSink::Geometry& geometry, std::uint16_t top, std::uint32_t row);

// Row order of an interlaced image: pass 0 to 3, then the finished state.
constexpr std::uint16_t line_inc[5] = {8, 8, 4, 2, 0};
constexpr std::uint16_t line_start[5] = {0, 4, 2, 1, 0};

constexpr std::uint16_t kImageComplete = 4;

constexpr int kComponentBits = 21;
constexpr std::uint64_t kComponentMask = (std::uint64_t{1} << kComponentBits) - 1;
// 8192 components of 255 stay below 2^21: a packed sum never spills into its neighbour.
constexpr int kLongestRun = 8192;
constexpr std::uint32_t kLargestRunSum = (std::uint32_t{1} << kComponentBits) - 1;

enum { kRed, kGreen, kBlue, kGrey };

}  // namespace

// The dimension that is larger in proportion sets the ratio (height on a tie);
// nothing is enlarged.
bool LineSink::StartScreen(std::uint16_t width, std::uint16_t height) {
  Geometry& g = geometry_;
  const std::int32_t tall = std::int32_t{height} * layout_.sample_width;
  const std::int32_t wide = std::int32_t{width} * layout_.sample_height;
  if (tall >= wide) {
    g.scale_to = layout_.sample_height;
    g.scale_from = height;
  } else {
    g.scale_to = layout_.sample_width;
    g.scale_from = width;
  }
  if (g.scale_to > g.scale_from) g.scale_to = g.scale_from;
  if (g.scale_from == 0) {
    // Nothing is left from the file before.
    g.margin_left = g.margin_top = 0;
    return false;
  }
  screen_width_ = width;
  screen_height_ = height;
  if (rules_.light.active()) rules_.light.StartFile(MostPixels());
  const std::uint32_t scaled_width = std::uint32_t{g.scale_to} * width / g.scale_from;
  const std::uint32_t scaled_height = std::uint32_t{g.scale_to} * height / g.scale_from;
  g.margin_left = static_cast<std::uint16_t>((layout_.sample_width - scaled_width) / 2);
  g.margin_top = static_cast<std::uint16_t>((layout_.sample_height - scaled_height) / 2);
  store_.Prepare(g.margin_top, g.margin_top + static_cast<int>(scaled_height));
  return true;
}

// Along each side a sample pixel takes at most scale_from / scale_to input
// pixels, rounded up, and one more where a clipped side piles into the last.
std::uint64_t LineSink::MostPixels() const {
  if (geometry_.scale_to == 0) return 1;
  const std::uint64_t side = geometry_.scale_from / geometry_.scale_to + 2;
  return side * side;
}

void LineSink::FillUncovered() {
  if (geometry_.scale_from == 0) return;
  // Screen columns and rows per sample column and line, mapped as an image
  // covering the screen would be.
  std::vector<std::uint32_t> columns(layout_.sample_width), rows(layout_.sample_height);
  const std::uint32_t last_column = layout_.sample_width - 1u;
  for (std::uint32_t c = 0; c < screen_width_; ++c) {
    const std::uint32_t edge = rules_.left_edge_columns ? c : c + 1;
    ++columns[std::min(geometry_.margin_left + edge * geometry_.scale_to / geometry_.scale_from, last_column)];
  }
  for (std::uint32_t r = 0; r < screen_height_; ++r) {
    const std::uint32_t y = RowMap(geometry_, 0, r);
    if (y < layout_.sample_height) ++rows[y];
  }
  const std::uint32_t white = rules_.light.white();
  const int planes = layout_.colour_output ? 3 : 1;
  const int offsets[3] = {layout_.red_offset, layout_.green_offset, layout_.blue_offset};
  for (std::uint32_t y = 0; y < layout_.sample_height; ++y) {
    if (rows[y] == 0) continue;
    PixelSum* sums = store_.MapLine(static_cast<int>(y));
    for (std::uint32_t x = 0; x < layout_.sample_width; ++x) {
      const std::uint32_t expected = columns[x] * rows[y];
      if (sums[x] >= expected) continue;
      const PixelSum added = (expected - sums[x]) * white;
      for (int c = 0; c < planes; ++c) sums[offsets[c] + static_cast<int>(x)] += added;
      sums[x] = expected;
    }
  }
}

void LineSink::StartImage(const ImageDescriptor& descriptor) {
  image_ = descriptor;
  const auto inside = [](std::uint16_t start, std::uint16_t length, std::uint16_t screen) {
    return static_cast<std::uint16_t>(start >= screen ? 0 : std::min<int>(length, screen - start));
  };
  visible_width_ = rules_.as_viewer ? inside(descriptor.left, descriptor.width, screen_width_) : descriptor.width;
  visible_height_ = rules_.as_viewer ? inside(descriptor.top, descriptor.height, screen_height_) : descriptor.height;
  const auto scale = [this](std::uint16_t position) {
    return static_cast<std::uint16_t>(std::uint32_t{geometry_.scale_to} * position /
                                      geometry_.scale_from);
  };
  image_.left = scale(descriptor.left);
  image_.top = scale(descriptor.top);
  MapColumns();
  StartRows();
}

// Column i adds into min(start + (i + 1) * scale_to / scale_from, last column),
// start being the scaled left edge: the sample column steps by at most one from
// column to column (scale_to <= scale_from). Run k then begins at the first column
// whose step count reaches the first run's plus k; the runs end at the last
// sample column or at the image's right edge.
void LineSink::MapColumns() {
  const std::uint64_t last_column = layout_.sample_width - 1u;
  // Summed wide: a position far off to the right must stay at the right edge.
  const std::uint64_t start = std::uint64_t{geometry_.margin_left} + image_.left;
  const std::uint64_t scale_to = geometry_.scale_to;
  const std::uint64_t scale_from = geometry_.scale_from;
  const std::uint64_t width = image_.width;
  const std::uint64_t shift = rules_.left_edge_columns ? 0 : 1;
  const std::uint64_t first_steps = shift * scale_to / scale_from;
  const std::uint64_t first = std::min(start + first_steps, last_column);
  first_sample_column_ = static_cast<std::int32_t>(first);
  run_start_.assign(1, 0);
  if (width == 0) return;
  if (scale_to != 0) {
    for (std::uint64_t column = first + 1; column <= last_column; ++column) {
      // The first i with (i + 1) * scale_to >= steps * scale_from.
      const std::uint64_t steps = column - start;
      const std::uint64_t begins = (steps * scale_from + scale_to - 1) / scale_to - shift;
      if (begins >= width) break;
      run_start_.push_back(static_cast<std::uint16_t>(begins));
    }
  }
  run_start_.push_back(static_cast<std::uint16_t>(width));

  sample_column_.clear();
  if (!ShortRuns()) return;
  if (layout_.colour_output) {
    running_sum_.resize(width + 1);
    return;
  }
  sample_column_.reserve(width);
  for (std::size_t k = 0; k + 1 < run_start_.size(); ++k) {
    sample_column_.insert(sample_column_.end(), run_start_[k + 1] - run_start_[k],
                         first_sample_column_ + static_cast<std::int32_t>(k));
  }
}

std::int32_t LineSink::RunOf(int column) const {
  if (column == 0) return 0;  // the start of every row
  const auto after = std::upper_bound(run_start_.begin(), run_start_.end() - 1, column);
  return static_cast<std::int32_t>(after - run_start_.begin() - 1);
}

std::int32_t LineSink::SampleColumn(int column) const { return first_sample_column_ + RunOf(column); }

namespace {

// The sample line of input row `row`; rows past the bottom of a 16-bit range
// stay past it instead of wrapping round into the cell.
std::uint16_t RowMap(const LineSink::Geometry& geometry, std::uint16_t top, std::uint32_t row) {
  const std::uint32_t scaled = std::uint32_t{geometry.scale_to} * row / geometry.scale_from;
  const std::uint32_t sample_line = scaled + geometry.margin_top + top;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(sample_line, 0xFFFF));
}

}  // namespace

void LineSink::StartRows() {
  line_ = 0;
  // An image without rows has no place for any pixel.
  pass_ = image_.height == 0 ? kImageComplete : 0;
  next_column_ = 0;
  sample_line_ = RowMap(geometry_, image_.top, 0);
  const bool scaled = rules_.light.active();
  for (int v = 0; v < 256; ++v) {
    summed_[kRed][v] = scaled ? rules_.light.In(input_.red[v]) : input_.red[v];
    summed_[kGreen][v] = scaled ? rules_.light.In(input_.green[v]) : input_.green[v];
    summed_[kBlue][v] = scaled ? rules_.light.In(input_.blue[v]) : input_.blue[v];
    // Grey levels are 0 to 255.
    summed_[kGrey][v] = scaled ? rules_.light.In(std::min<std::uint32_t>(input_.grey[v], 255)) : input_.grey[v];
    packed_colour_[v] = std::uint64_t{summed_[kRed][v]} |
                        std::uint64_t{summed_[kGreen][v]} << kComponentBits |
                        std::uint64_t{summed_[kBlue][v]} << 2 * kComponentBits;
  }
  longest_run_ = scaled ? static_cast<int>(kLargestRunSum / rules_.light.white()) : kLongestRun;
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
  PixelSum* const red = count + layout.red_offset;
  PixelSum* const green = count + layout.green_offset;
  PixelSum* const blue = count + layout.blue_offset;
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
void AddGreyPixels(PixelSum* p, const Layout& layout, const std::uint32_t* Grey,
                   const std::uint8_t* pixels, int from, int to, const std::int32_t* sample_column) {
  PixelSum* const grey = p + layout.red_offset;
  for (int i = from; i < to; ++i) {
    const std::int32_t x = sample_column[i];
    grey[x] += Grey[*pixels++];
    p[x] += 1;
  }
}

// Pixel by pixel, leaving out those of the transparent index, or adding them
// as white when `white` is not 0: the path of images with transparency alone,
// so that the others pay nothing for it. A run of equal sample column at a
// time, as in AddColourRuns.
template <bool kColour>
void AddOpaquePixels(PixelSum* p, const Layout& layout, const std::uint32_t (&summed)[4][256],
                     const std::uint8_t* pixels, int from, int to, const std::uint16_t* run_start,
                     std::int32_t run, std::int32_t first_sample_column, int transparent,
                     std::uint32_t white) {
  PixelSum* const red = p + layout.red_offset;
  PixelSum* const green = p + layout.green_offset;
  PixelSum* const blue = p + layout.blue_offset;
  const std::uint8_t* pixel = pixels - from;  // indexed by column
  for (int i = from; i < to;) {
    if (i == run_start[run + 1]) ++run;
    const int stop = std::min(static_cast<int>(run_start[run + 1]), to);
    const std::int32_t x = first_sample_column + run;
    for (; i < stop; ++i) {
      const std::uint8_t v = pixel[i];
      if (v == transparent) {
        if (white == 0) continue;
        red[x] += white;
        if constexpr (kColour) {
          green[x] += white;
          blue[x] += white;
        }
        p[x] += 1;
        continue;
      }
      if constexpr (kColour) {
        red[x] += summed[kRed][v];
        green[x] += summed[kGreen][v];
        blue[x] += summed[kBlue][v];
      } else {
        red[x] += summed[kGrey][v];  // the grey plane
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
                   std::int32_t first_sample_column, const std::uint64_t* packed_colour,
                   int longest_run) {
  PixelSum* const red = p + layout.red_offset;
  PixelSum* const green = p + layout.green_offset;
  PixelSum* const blue = p + layout.blue_offset;
  const std::uint8_t* pixel = pixels - from;  // indexed by column
  for (int i = from; i < to;) {
    if (i == run_start[run + 1]) ++run;
    const int stop = std::min({static_cast<int>(run_start[run + 1]), to, i + longest_run});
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
                 std::int32_t first_sample_column, const std::uint32_t* Grey) {
  PixelSum* const grey = p + layout.red_offset;
  const std::uint8_t* pixel = pixels - from;
  for (int i = from; i < to;) {
    if (i == run_start[run + 1]) ++run;
    const int stop = std::min(static_cast<int>(run_start[run + 1]), to);
    const std::int32_t x = first_sample_column + run;
    p[x] += static_cast<PixelSum>(stop - i);
    PixelSum sum = 0;  // at most 65535 levels of 4095
    for (; i < stop; ++i) sum += Grey[pixel[i]];
    grey[x] += sum;
  }
}

}  // namespace

Status LineSink::TakeLine(const std::uint8_t* pixels, int count) {
  // A break that gives up the file in hand ends its image here: a line can
  // come from a few bytes, so the input's end alone may be far off.
  if (host::StopNow()) return Status::kEndOfData;
  const std::uint16_t image_width = image_.width;
  const std::uint16_t image_height = image_.height;
  while (count > 0) {
    if (pass_ > 3) return Status::kOk;  // the image is complete: the rest is dropped
    if (next_column_ >= image_width) {
      // The row is complete: move on once a pixel of the next row arrives.
      next_column_ = 0;
      std::uint32_t next = line_;
      if (image_.interlaced) {
        next += line_inc[pass_];
        while (next >= image_height && pass_ <= 3) {
          ++pass_;
          next = line_start[pass_];
        }
        line_ = static_cast<std::uint16_t>(next);
        if (pass_ == kImageComplete) return Status::kOk;
      } else {
        ++next;
        if (next >= image_height) {
          pass_ = kImageComplete;
          return Status::kOk;
        }
        line_ = static_cast<std::uint16_t>(next);
      }
      sample_line_ = RowMap(geometry_, image_.top, line_);
    }

    const int len = std::min(static_cast<int>(image_width - next_column_), count);
    // Past the screen's right or bottom edge an image is clipped when shown as a viewer does.
    const int from = next_column_;
    const int shown = line_ < visible_height_ ? std::clamp(visible_width_ - from, 0, len) : 0;
    if (sample_line_ < layout_.sample_height && shown > 0) {
      PixelSum* const p = store_.MapLine(sample_line_);
      const int to = from + shown;
      if (image_.transparent != kNoTransparency) {
        const auto add = layout_.colour_output ? AddOpaquePixels<true> : AddOpaquePixels<false>;
        add(p, layout_, summed_, pixels, from, to, run_start_.data(), RunOf(from),
            first_sample_column_, image_.transparent, rules_.as_viewer ? rules_.light.white() : 0);
      } else if (ShortRuns()) {
        if (layout_.colour_output) {
          AddColourShortRuns(p, layout_, pixels, from, to, run_start_.data(), RunOf(from),
                             static_cast<std::int32_t>(run_start_.size()) - 1, first_sample_column_,
                             packed_colour_, running_sum_.data());
        } else {
          AddGreyPixels(p, layout_, summed_[kGrey], pixels, from, to, sample_column_.data());
        }
      } else if (layout_.colour_output) {
        AddColourRuns(p, layout_, pixels, from, to, run_start_.data(), RunOf(from),
                      first_sample_column_, packed_colour_, longest_run_);
      } else {
        AddGreyRuns(p, layout_, pixels, from, to, run_start_.data(), RunOf(from),
                    first_sample_column_, summed_[kGrey]);
      }
    }
    // Rows outside the cell are passed over all the same.
    next_column_ = static_cast<std::uint16_t>(next_column_ + len);
    pixels += len;
    count -= len;
  }
  return Status::kOk;
}

}  // namespace tessella
