#include "tessella/true_colour_sink.h"

#include <algorithm>

namespace tessella {

namespace {

constexpr std::uint32_t kLargestSide = 0xFFFF;
// Decoded pixels wanted per sample pixel along each side: each decoded pixel
// goes wholly into one sample pixel, so with two a detailed picture's cell is
// up to 4.4 levels from the exact area average (on average, in the worst
// channel of the public pictures), with four 2.1, with five 1.8.
constexpr std::uint32_t kDecodedPerSample = 5;

// One stored axis: where each of its `decoded` positions adds in, as the
// position it stands for (the middle of the stored pixels it covers) lands on
// the shown axis (backwards when `reversed`), then margin + shown * scale_to /
// scale_from, the same rule for columns and lines.
struct Axis {
  std::uint32_t offset;    // of the region, in stored pixels
  std::uint32_t length;    // of the region
  std::uint32_t full;      // of the stored axis
  bool reversed;
  std::uint32_t margin;
  std::uint32_t limit;     // sample_width or sample_height
  std::uint32_t scaled;    // the shown side scaled, in sample pixels (at least 1)
};

std::vector<std::uint16_t> MapAxis(const Axis& axis, std::uint32_t decoded,
                                   const LineSink::Geometry& geometry) {
  std::vector<std::uint16_t> map(decoded, TrueColourSink::kOutside);
  for (std::uint32_t j = 0; j < decoded; ++j) {
    const std::uint64_t stored =
        axis.offset + (2 * std::uint64_t{j} + 1) * axis.length / (2 * std::uint64_t{decoded});
    if (stored >= axis.full) continue;
    const std::uint64_t shown = axis.reversed ? axis.full - 1 - stored : stored;
    // The picture takes full scale_to / scale_from steps: the last few pixels of
    // a side that is no whole number of them go into the last one.
    const std::uint64_t sample =
        axis.margin + std::min<std::uint64_t>(shown * geometry.scale_to / geometry.scale_from, axis.scaled - 1);
    if (sample < axis.limit) map[j] = static_cast<std::uint16_t>(sample);
  }
  return map;
}

// round(x / 255) for x up to 255 * 255.
inline std::uint32_t DivideBy255(std::uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

struct Rgb {
  std::uint32_t red, green, blue;
};

template <PixelLayout kLayout>
inline Rgb PixelAt(const std::uint8_t* p) {
  if constexpr (kLayout == PixelLayout::kGrey) {
    return {p[0], p[0], p[0]};
  } else if constexpr (kLayout == PixelLayout::kRgb) {
    return {p[0], p[1], p[2]};
  } else if constexpr (kLayout == PixelLayout::kRgba) {
    const std::uint32_t alpha = p[3];
    const std::uint32_t white = 255 * (255 - alpha);
    return {DivideBy255(p[0] * alpha + white), DivideBy255(p[1] * alpha + white),
            DivideBy255(p[2] * alpha + white)};
  } else {
    const std::uint32_t white = 255 - p[3];
    return {std::min<std::uint32_t>(p[0] + white, 255), std::min<std::uint32_t>(p[1] + white, 255),
            std::min<std::uint32_t>(p[2] + white, 255)};
  }
}

constexpr std::uint32_t BytesOf(PixelLayout layout) {
  return layout == PixelLayout::kGrey ? 1 : layout == PixelLayout::kRgb ? 3 : 4;
}

// The grey level of a pixel: its three components weighed alike. (n * 21846)
// >> 16 is n / 3 truncated for every n up to 765.
inline std::uint32_t GreyOf(const Rgb& pixel) {
  return (pixel.red + pixel.green + pixel.blue) * 21846 >> 16;
}

}  // namespace

bool TrueColourSink::Start(LineSink& sink, std::uint32_t width, std::uint32_t height,
                           Orientation orientation) {
  width_ = width;
  height_ = height;
  orientation_ = orientation;
  light_ = &sink.light();
  column_map_.clear();
  row_map_.clear();
  if (ShownWidth() > kLargestSide || ShownHeight() > kLargestSide) return false;
  if (!sink.StartScreen(static_cast<std::uint16_t>(ShownWidth()),
                        static_cast<std::uint16_t>(ShownHeight()))) {
    return false;
  }
  geometry_ = sink.geometry();
  return width != 0 && height != 0;
}

std::uint32_t TrueColourSink::Scaled(std::uint32_t shown) const {
  return std::max<std::uint32_t>(std::uint32_t{geometry_.scale_to} * shown / geometry_.scale_from, 1);
}

std::uint32_t TrueColourSink::WantedWidth() const {
  const std::uint32_t shown = orientation_.Transposed() ? ShownHeight() : ShownWidth();
  return std::clamp<std::uint32_t>(kDecodedPerSample * Scaled(shown), 1, width_);
}

std::uint32_t TrueColourSink::WantedHeight() const {
  const std::uint32_t shown = orientation_.Transposed() ? ShownWidth() : ShownHeight();
  return std::clamp<std::uint32_t>(kDecodedPerSample * Scaled(shown), 1, height_);
}

void TrueColourSink::StartRegion(const StoredRegion& region, std::uint32_t decoded_width,
                                 std::uint32_t decoded_height) {
  struct SampleAxis {
    std::uint32_t margin;
    std::uint32_t limit;
    std::uint32_t scaled;
  };
  const SampleAxis across{geometry_.margin_left, layout_.sample_width, Scaled(ShownWidth())};
  const SampleAxis down{geometry_.margin_top, layout_.sample_height, Scaled(ShownHeight())};
  // Stored x becomes shown x, or shown y when transposed; stored y the other.
  const bool transposed = orientation_.Transposed();
  const SampleAxis& x_shown = transposed ? down : across;
  const SampleAxis& y_shown = transposed ? across : down;
  column_map_ = MapAxis({region.left, region.width, width_, orientation_.StoredXReversed(),
                         x_shown.margin, x_shown.limit, x_shown.scaled},
                        decoded_width, geometry_);
  row_map_ = MapAxis({region.top, region.height, height_, orientation_.StoredYReversed(),
                      y_shown.margin, y_shown.limit, y_shown.scaled},
                     decoded_height, geometry_);
}

template <PixelLayout kLayout, bool kColour>
void TrueColourSink::AddRow(const std::uint8_t* pixels, std::uint16_t across, std::uint32_t first,
                            std::uint32_t step, std::uint32_t count) {
  const bool transposed = orientation_.Transposed();
  const std::uint16_t* const map = column_map_.data();
  const std::uint32_t columns = static_cast<std::uint32_t>(column_map_.size());
  const LightScale& light = *light_;
  // The pixels of one run of equal sample index are summed first, then added
  // in with one addition per plane (a run is at most 65535 pixels of 4095).
  std::uint32_t red = 0, green = 0, blue = 0, pixels_in_run = 0;
  std::uint16_t target = kOutside;
  const auto flush = [&] {
    if (pixels_in_run == 0 || target == kOutside) return;
    PixelSum* line = store_.MapLine(transposed ? target : across);
    const std::uint32_t x = transposed ? across : target;
    line[x] += pixels_in_run;
    line[layout_.red_offset + x] += red;
    if constexpr (kColour) {
      line[layout_.green_offset + x] += green;
      line[layout_.blue_offset + x] += blue;
    }
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t column = first + i * step;
    if (column >= columns) break;
    const std::uint16_t sample = map[column];
    if (sample != target) {
      flush();
      target = sample;
      red = green = blue = pixels_in_run = 0;
    }
    const Rgb pixel = PixelAt<kLayout>(pixels + std::size_t{i} * BytesOf(kLayout));
    if constexpr (kColour) {
      red += light.In(pixel.red);
      green += light.In(pixel.green);
      blue += light.In(pixel.blue);
    } else {
      red += light.In(GreyOf(pixel));
    }
    ++pixels_in_run;
  }
  flush();
}

void TrueColourSink::TakeRow(const std::uint8_t* pixels, PixelLayout layout, std::uint32_t row,
                             std::uint32_t first, std::uint32_t step, std::uint32_t count) {
  if (row >= row_map_.size() || row_map_[row] == kOutside) return;
  const std::uint16_t across = row_map_[row];
  const bool colour = layout_.colour_output;
  switch (layout) {
    case PixelLayout::kGrey:
      return colour ? AddRow<PixelLayout::kGrey, true>(pixels, across, first, step, count)
                    : AddRow<PixelLayout::kGrey, false>(pixels, across, first, step, count);
    case PixelLayout::kRgb:
      return colour ? AddRow<PixelLayout::kRgb, true>(pixels, across, first, step, count)
                    : AddRow<PixelLayout::kRgb, false>(pixels, across, first, step, count);
    case PixelLayout::kRgba:
      return colour ? AddRow<PixelLayout::kRgba, true>(pixels, across, first, step, count)
                    : AddRow<PixelLayout::kRgba, false>(pixels, across, first, step, count);
    case PixelLayout::kPremultipliedRgba:
      return colour ? AddRow<PixelLayout::kPremultipliedRgba, true>(pixels, across, first, step, count)
                    : AddRow<PixelLayout::kPremultipliedRgba, false>(pixels, across, first, step,
                                                                     count);
  }
}

}  // namespace tessella
