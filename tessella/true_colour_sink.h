// Accumulates the rows of a true-colour picture (PNG, JPEG, WebP) into the
// sample lines, each decoded pixel at full weight in the sample pixel its place
// in the picture as shown maps to: the picture may come decoded smaller than
// stored (shrunk on load), and turned or mirrored by its orientation, which
// the maps of the two decoded axes take in, so that no row is ever held.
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
  // The smallest decoded size that keeps the average close to that of the
  // whole picture: five times the picture's sample pixels along each stored
  // axis, at most the stored size.
  std::uint32_t WantedWidth() const;
  std::uint32_t WantedHeight() const;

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

 private:
  // A shown side in sample pixels, as the geometry scales it.
  std::uint32_t Scaled(std::uint32_t shown) const;
  template <PixelLayout kLayout, bool kColour>
  void AddRow(const std::uint8_t* pixels, std::uint16_t across, std::uint32_t first,
              std::uint32_t step, std::uint32_t count);

  const Layout& layout_;
  LineStore& store_;
  LineSink::Geometry geometry_;
  const LightScale* light_ = nullptr;  // the sink's
  std::uint32_t width_ = 0;   // as stored
  std::uint32_t height_ = 0;
  Orientation orientation_;
  // The sample index of each decoded column and row: a sample column and a
  // sample line, or the other way round when the picture is transposed.
  std::vector<std::uint16_t> column_map_;
  std::vector<std::uint16_t> row_map_;
};

}  // namespace tessella
