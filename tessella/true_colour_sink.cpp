#include "tessella/true_colour_sink.h"

#include <algorithm>

namespace tessella {

namespace {

constexpr std::uint32_t kLargestSide = 0xFFFF;
using Share = TrueColourSink::Share;

// Pieces a decoded position is cut into along an axis, when it stands for
// more or less than one stored pixel: enough for its share of a sample pixel
// to be right within a sixteenth of it; and at most so many that a sample
// pixel's weights along one axis stay within kMostAxisWeight, or are one a
// decoded position (so that its sums stay as small as a picture decoded whole
// to the same size would make them).
constexpr std::uint64_t kPiecesPerDecoded = 16;
constexpr std::uint64_t kMostAxisWeight = 256;

// One stored axis: the part of the region each of its `decoded` positions
// stands for (an equal part), and where each of the stored pixels in it lands
// on the shown axis (backwards when `reversed`), then margin + shown *
// scale_to / scale_from, the same rule for columns and lines.
struct Axis {
  std::uint32_t offset;    // of the region, in stored pixels
  std::uint32_t length;    // of the region
  std::uint32_t full;      // of the stored axis
  bool reversed;
  std::uint32_t margin;
  std::uint32_t limit;     // sample_width or sample_height
  std::uint32_t scaled;    // the shown side scaled, in sample pixels (at least 1)
};

// The sample index of stored pixel `stored` of the axis.
std::uint16_t SampleOf(const Axis& axis, std::uint64_t stored, const LineSink::Geometry& geometry) {
  if (stored >= axis.full) return TrueColourSink::kOutside;
  const std::uint64_t shown = axis.reversed ? axis.full - 1 - stored : stored;
  // The picture takes full scale_to / scale_from steps: the last few pixels of
  // a side that is no whole number of them go into the last one.
  const std::uint64_t sample =
      axis.margin + std::min<std::uint64_t>(shown * geometry.scale_to / geometry.scale_from, axis.scaled - 1);
  return sample < axis.limit ? static_cast<std::uint16_t>(sample) : TrueColourSink::kOutside;
}

// The shares of each decoded position, weighed in pieces of it; `whole`
// stays true only while every position is one stored pixel.
std::vector<Share> MapAxis(const Axis& axis, std::uint32_t decoded, const LineSink::Geometry& geometry,
                           bool& whole) {
  std::vector<Share> map(decoded);
  if (decoded == axis.length) {
    for (std::uint32_t j = 0; j < decoded; ++j) {
      map[j].sample[0] = SampleOf(axis, std::uint64_t{axis.offset} + j, geometry);
      map[j].weight[0] = 1;
    }
    return map;
  }
  whole = false;
  const std::uint64_t length = std::max<std::uint32_t>(axis.length, 1);
  const std::uint64_t per_sample = (decoded + axis.scaled - 1) / axis.scaled + 2;
  const std::uint64_t pieces = std::clamp<std::uint64_t>(kMostAxisWeight / per_sample, 1, kPiecesPerDecoded);
  // Where stored pixel `stored` of the region begins, in pieces of decoded positions.
  const auto piece_of = [&](std::uint64_t stored) { return stored * pieces * decoded / length; };
  for (std::uint32_t j = 0; j < decoded; ++j) {
    const std::uint64_t begin = j * pieces;
    const std::uint64_t end = begin + pieces;
    const std::uint64_t first = std::uint64_t{j} * length / decoded;
    const std::uint64_t last = std::min(((std::uint64_t{j} + 1) * length + decoded - 1) / decoded, length);
    // A position wider than two sample pixels (not asked for) gives up the rest.
    Share& share = map[j];
    int k = 0;
    share.sample[0] = SampleOf(axis, axis.offset + first, geometry);
    for (std::uint64_t stored = first; stored < last; ++stored) {
      const std::uint64_t from = std::max(begin, piece_of(stored));
      const std::uint64_t to = std::min(end, piece_of(stored + 1));
      if (to <= from) continue;
      const std::uint16_t sample = SampleOf(axis, axis.offset + stored, geometry);
      if (sample != share.sample[k]) {
        if (k == 1) break;
        share.sample[k = 1] = sample;
      }
      share.weight[k] = static_cast<std::uint16_t>(share.weight[k] + (to - from));
    }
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

std::uint32_t TrueColourSink::WantedWidth(std::uint32_t per_sample) const {
  const std::uint32_t shown = orientation_.Transposed() ? ShownHeight() : ShownWidth();
  return std::clamp<std::uint32_t>(per_sample * Scaled(shown), 1, width_);
}

std::uint32_t TrueColourSink::WantedHeight(std::uint32_t per_sample) const {
  const std::uint32_t shown = orientation_.Transposed() ? ShownWidth() : ShownHeight();
  return std::clamp<std::uint32_t>(per_sample * Scaled(shown), 1, height_);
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
  whole_ = true;
  column_map_ = MapAxis({region.left, region.width, width_, orientation_.StoredXReversed(),
                         x_shown.margin, x_shown.limit, x_shown.scaled},
                        decoded_width, geometry_, whole_);
  row_map_ = MapAxis({region.top, region.height, height_, orientation_.StoredYReversed(),
                      y_shown.margin, y_shown.limit, y_shown.scaled},
                     decoded_height, geometry_, whole_);
  if (!whole_) ShareColumns();
}

void TrueColourSink::ShareColumns() {
  const std::uint16_t spare = std::max(layout_.sample_width, layout_.sample_height);
  row_sums_.assign(4 * (std::size_t{spare} + 1), 0);
  lowest_target_ = spare;
  highest_target_ = 0;
  for (Share& share : column_map_) {
    for (int k = 0; k < 2; ++k) {
      if (share.weight[k] == 0 || share.sample[k] == kOutside) {
        share.sample[k] = spare;
        share.weight[k] = 0;
        continue;
      }
      lowest_target_ = std::min<std::uint32_t>(lowest_target_, share.sample[k]);
      highest_target_ = std::max<std::uint32_t>(highest_target_, share.sample[k]);
    }
  }
}

template <PixelLayout kLayout, bool kColour>
void TrueColourSink::AddRow(const std::uint8_t* pixels, std::uint16_t across, std::uint32_t first,
                            std::uint32_t step, std::uint32_t count) {
  const bool transposed = orientation_.Transposed();
  const Share* const map = column_map_.data();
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
    const std::uint16_t sample = map[column].sample[0];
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

template <PixelLayout kLayout, bool kColour>
void TrueColourSink::AddSharedRow(const std::uint8_t* pixels, const Share& row, std::uint32_t first,
                                  std::uint32_t step, std::uint32_t count) {
  const bool transposed = orientation_.Transposed();
  const Share* const map = column_map_.data();
  const auto columns = static_cast<std::uint32_t>(column_map_.size());
  if (first >= columns) return;
  count = std::min(count, (columns - first + step - 1) / step);
  const LightScale& light = *light_;
  std::uint32_t* const sums = row_sums_.data();
  // The row's pixels are weighed along it first, into the sums of the sample
  // indices they land on (both shares of every position: one that lands
  // nowhere adds into a spare slot), then added into one or two lines.
  for (std::uint32_t i = 0; i < count; ++i) {
    const Share& share = map[first + i * step];
    const Rgb pixel = PixelAt<kLayout>(pixels + std::size_t{i} * BytesOf(kLayout));
    const std::uint32_t red = light.In(kColour ? pixel.red : GreyOf(pixel));
    for (int k = 0; k < 2; ++k) {
      std::uint32_t* at = sums + 4 * std::size_t{share.sample[k]};
      const std::uint32_t weight = share.weight[k];
      at[0] += weight;
      at[1] += weight * red;
      if constexpr (kColour) {
        at[2] += weight * light.In(pixel.green);
        at[3] += weight * light.In(pixel.blue);
      }
    }
  }
  for (std::uint32_t target = lowest_target_; target <= highest_target_; ++target) {
    std::uint32_t* at = sums + 4 * std::size_t{target};
    if (at[0] == 0) continue;
    for (int k = 0; k < 2; ++k) {
      const std::uint32_t across = row.sample[k];
      const std::uint32_t weight = row.weight[k];
      if (weight == 0 || across == kOutside) continue;
      PixelSum* line = store_.MapLine(static_cast<int>(transposed ? target : across));
      const std::uint32_t x = transposed ? across : target;
      line[x] += weight * at[0];
      line[layout_.red_offset + x] += weight * at[1];
      if constexpr (kColour) {
        line[layout_.green_offset + x] += weight * at[2];
        line[layout_.blue_offset + x] += weight * at[3];
      }
    }
    at[0] = at[1] = at[2] = at[3] = 0;
  }
}

template <PixelLayout kLayout>
void TrueColourSink::AddRowOf(const std::uint8_t* pixels, std::uint32_t row, std::uint32_t first,
                              std::uint32_t step, std::uint32_t count) {
  const Share& share = row_map_[row];
  const bool colour = layout_.colour_output;
  if (whole_) {
    if (share.sample[0] == kOutside) return;
    return colour ? AddRow<kLayout, true>(pixels, share.sample[0], first, step, count)
                  : AddRow<kLayout, false>(pixels, share.sample[0], first, step, count);
  }
  return colour ? AddSharedRow<kLayout, true>(pixels, share, first, step, count)
                : AddSharedRow<kLayout, false>(pixels, share, first, step, count);
}

void TrueColourSink::TakeRow(const std::uint8_t* pixels, PixelLayout layout, std::uint32_t row,
                             std::uint32_t first, std::uint32_t step, std::uint32_t count) {
  if (row >= row_map_.size()) return;
  switch (layout) {
    case PixelLayout::kGrey: return AddRowOf<PixelLayout::kGrey>(pixels, row, first, step, count);
    case PixelLayout::kRgb: return AddRowOf<PixelLayout::kRgb>(pixels, row, first, step, count);
    case PixelLayout::kRgba: return AddRowOf<PixelLayout::kRgba>(pixels, row, first, step, count);
    case PixelLayout::kPremultipliedRgba:
      return AddRowOf<PixelLayout::kPremultipliedRgba>(pixels, row, first, step, count);
  }
}

}  // namespace tessella
