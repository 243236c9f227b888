// Accumulates the rows of a true-colour picture (PNG, JPEG, WebP) into the
// sample lines, each decoded pixel weighed by the stored pixels it stands for
// in each sample pixel they map to, as the picture is shown: the picture may
// come decoded smaller than stored (shrunk on load), so that a decoded pixel
// may straddle two sample pixels each way, and turned or mirrored by its
// orientation, which the maps of the two decoded axes take in, so that no row
// is ever held.
// Alpha is composited on white; grey output weighs red, green and blue alike.
#pragma once

#include <cstdint>
#include <vector>

#include "tessella/exif.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"

namespace tessella {

enum class PixelLayout : std::uint8_t {
  kGrey,
  kRgb,
  kRgba,               // alpha not multiplied in
  kPremultipliedRgba,  // each component already multiplied by its alpha
};

// A part of the picture as stored, in stored pixels.
struct StoredRegion {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class TrueColourSink {
 public:
  TrueColourSink(const Layout& layout, LineStore& store) : layout_(layout), store_(store) {}

  // The picture is width x height as stored, shown turned by `orientation`:
  // its scale and centring come from `sink` as for a GIF's screen of the size
  // shown. False when that cannot be scaled (a side of 0 or past 65535).
  bool Start(LineSink& sink, std::uint32_t width, std::uint32_t height, Orientation orientation);

  std::uint32_t ShownWidth() const { return orientation_.Transposed() ? height_ : width_; }
  std::uint32_t ShownHeight() const { return orientation_.Transposed() ? width_ : height_; }
  // The decoded size that gives `per_sample` decoded pixels to each of the
  // picture's sample pixels along each stored axis, at most the stored size.
  std::uint32_t WantedWidth(std::uint32_t per_sample) const;
  std::uint32_t WantedHeight(std::uint32_t per_sample) const;

  // The rows to come cover `region` of the stored picture, decoded to
  // decoded_width x decoded_height pixels.
  void StartRegion(const StoredRegion& region, std::uint32_t decoded_width,
                   std::uint32_t decoded_height);
  // Decoded row `row` of the region: `count` pixels of `layout`, at decoded
  // columns first, first + step, ... (a pass of an interlaced picture has a step).
  void TakeRow(const std::uint8_t* pixels, PixelLayout layout, std::uint32_t row,
               std::uint32_t first, std::uint32_t step, std::uint32_t count);

  // A decoded position that adds into no sample pixel.
  static constexpr std::uint16_t kOutside = 0xFFFF;

  // Where a decoded position adds in: the sample index of the first stored
  // pixel it stands for and, when it straddles two, of the next, each with the
  // number of its stored pixels that land there (0: none).
  struct Share {
    std::uint16_t sample[2] = {kOutside, kOutside};
    std::uint16_t weight[2] = {0, 0};
  };

 private:
  // A shown side in sample pixels, as the geometry scales it.
  std::uint32_t Scaled(std::uint32_t shown) const;
  template <PixelLayout kLayout, bool kColour>
  void AddRow(const std::uint8_t* pixels, std::uint16_t across, std::uint32_t first,
              std::uint32_t step, std::uint32_t count);
  template <PixelLayout kLayout, bool kColour>
  void AddSharedRow(const std::uint8_t* pixels, const Share& row, std::uint32_t first,
                    std::uint32_t step, std::uint32_t count);
  // A shrunk picture's column shares: every share that adds nowhere made one
  // into the spare slot of the row's sums, and the range of the others.
  void ShareColumns();
  template <PixelLayout kLayout>
  void AddRowOf(const std::uint8_t* pixels, std::uint32_t row, std::uint32_t first,
                std::uint32_t step, std::uint32_t count);

  const Layout& layout_;
  LineStore& store_;
  LineSink::Geometry geometry_;
  const LightScale* light_ = nullptr;  // the sink's
  std::uint32_t width_ = 0;   // as stored
  std::uint32_t height_ = 0;
  Orientation orientation_;
  // The shares of each decoded column and row: in sample columns and sample
  // lines, or the other way round when the picture is transposed.
  std::vector<Share> column_map_;
  std::vector<Share> row_map_;
  // Every decoded pixel stands for one stored pixel (the picture decoded
  // whole): each adds into one sample pixel, at weight 1.
  bool whole_ = true;
  // A shrunk row's weighed sums per sample index along it, before they are
  // added into the lines: count, red, green, blue.
  // One slot a sample index along the row, and a spare one past them.
  std::vector<std::uint32_t> row_sums_;
  std::uint32_t lowest_target_ = 0;  // the sample indices the columns add into
  std::uint32_t highest_target_ = 0;
};

}  // namespace tessella
