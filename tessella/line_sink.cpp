#include "tessella/line_sink.h"

#include <algorithm>
#include <cstddef>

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

void LineSink::MapColumns() {
  const std::uint32_t last_column = layout_.SampleWidth - 1u;
  // Summed in 32 bits: a position far off to the right must stay at the right edge.
  std::uint32_t NewX = std::min<std::uint32_t>(geometry.margin_left + std::uint32_t{image.left},
                                               last_column);
  const std::uint32_t ScaleTo = geometry.ScaleTo;
  const std::uint32_t ScaleFrom = geometry.ScaleFrom;
  std::uint32_t HorizCounter = 0;
  sample_column.resize(image.width);
  for (std::int32_t& column : sample_column) {
    // The step comes before the store: column 0 already counts one step.
    HorizCounter += ScaleTo;
    if (HorizCounter >= ScaleFrom) {
      HorizCounter -= ScaleFrom;
      if (NewX < last_column) ++NewX;
    }
    column = static_cast<std::int32_t>(NewX);
  }
  // Where each column's run of equal sample column ends, so that a run of pixels
  // is summed first and added to its sample pixel once.
  run_end.resize(image.width);
  for (std::size_t i = run_end.size(); i-- > 0;) {
    const bool run_goes_on = i + 1 < run_end.size() && sample_column[i + 1] == sample_column[i];
    run_end[i] = run_goes_on ? run_end[i + 1] : static_cast<std::uint16_t>(i + 1);
  }
}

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

// Pixel by pixel, for images shrunk so little that runs are short.
void AddColourPixels(PixelSum* p, const Layout& layout, const InputState& input,
                     const std::uint8_t* pixels, int from, int to, const std::int32_t* sample_column) {
  PixelSum* const red = p + layout.RedOffset;
  PixelSum* const green = p + layout.GreenOffset;
  PixelSum* const blue = p + layout.BlueOffset;
  for (int i = from; i < to; ++i) {
    const std::uint8_t v = *pixels++;
    const std::int32_t x = sample_column[i];
    red[x] += input.RedIn[v];
    green[x] += input.GreenIn[v];
    blue[x] += input.BlueIn[v];
    p[x] += 1;
  }
}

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
// images with transparency alone, so that the others pay nothing for it.
template <bool kColour>
void AddOpaquePixels(PixelSum* p, const Layout& layout, const InputState& input,
                     const std::uint8_t* pixels, int from, int to,
                     const std::int32_t* sample_column, int transparent) {
  PixelSum* const red = p + layout.RedOffset;
  PixelSum* const green = p + layout.GreenOffset;
  PixelSum* const blue = p + layout.BlueOffset;
  for (int i = from; i < to; ++i) {
    const std::uint8_t v = *pixels++;
    if (v == transparent) continue;
    const std::int32_t x = sample_column[i];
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

// The pixels of one row from column `from` to `to` added into sample line p, a
// run of equal sample column at a time: sums of the run first, then one
// addition per plane (sums wrap modulo 2^32 either way).
void AddColourRuns(PixelSum* p, const Layout& layout, const std::uint8_t* pixels, int from,
                   int to, const std::int32_t* sample_column, const std::uint16_t* run_end,
                   const std::uint64_t* packed_colour) {
  PixelSum* const red = p + layout.RedOffset;
  PixelSum* const green = p + layout.GreenOffset;
  PixelSum* const blue = p + layout.BlueOffset;
  const std::uint8_t* pixel = pixels - from;  // indexed by column
  for (int i = from; i < to;) {
    const int stop = std::min({static_cast<int>(run_end[i]), to, i + kLongestRun});
    const std::int32_t x = sample_column[i];
    p[x] += static_cast<PixelSum>(stop - i);
    std::uint64_t sum = 0;
    for (; i < stop; ++i) sum += packed_colour[pixel[i]];
    red[x] += static_cast<PixelSum>(sum & kComponentMask);
    green[x] += static_cast<PixelSum>(sum >> kComponentBits & kComponentMask);
    blue[x] += static_cast<PixelSum>(sum >> 2 * kComponentBits);
  }
}

void AddGreyRuns(PixelSum* p, const Layout& layout, const std::uint8_t* pixels, int from,
                 int to, const std::int32_t* sample_column, const std::uint16_t* run_end,
                 const std::uint16_t* Grey) {
  PixelSum* const grey = p + layout.RedOffset;
  const std::uint8_t* pixel = pixels - from;
  for (int i = from; i < to;) {
    const int stop = std::min(static_cast<int>(run_end[i]), to);
    const std::int32_t x = sample_column[i];
    p[x] += static_cast<PixelSum>(stop - i);
    PixelSum sum = 0;  // at most 65535 levels of 255
    for (; i < stop; ++i) sum += Grey[pixel[i]];
    grey[x] += sum;
  }
}

}  // namespace

Status LineSink::TakeLine(const std::uint8_t* pixels, int count) {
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
      // Below about four columns to a sample column, summing runs first does not pay.
      const bool short_runs = image_width < 4 * layout_.SampleWidth;
      if (image.transparent != kNoTransparency) {
        const auto add = layout_.ColorOutput ? AddOpaquePixels<true> : AddOpaquePixels<false>;
        add(p, layout_, input_, pixels, from, from + len, sample_column.data(), image.transparent);
      } else if (short_runs) {
        if (layout_.ColorOutput) {
          AddColourPixels(p, layout_, input_, pixels, from, from + len, sample_column.data());
        } else {
          AddGreyPixels(p, layout_, input_, pixels, from, from + len, sample_column.data());
        }
      } else if (layout_.ColorOutput) {
        AddColourRuns(p, layout_, pixels, from, from + len, sample_column.data(), run_end.data(),
                      packed_colour_);
      } else {
        AddGreyRuns(p, layout_, pixels, from, from + len, sample_column.data(), run_end.data(),
                    input_.Grey);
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
