#include "tessella/sharpen.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

namespace tessella {

namespace {

// sample_width is at most 16381: the screen width is capped at 16384.
using Row = std::array<std::uint8_t, 16384>;

void CopyRow(Row& row, const PixelSum* plane, int width) {
  for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(plane[x]);
}

// Weights 24 at the centre and -1 around it: they add up to 16, so a flat
// area keeps its value.
int Filtered(const Row& U, const Row& M, const Row& D, int x) {
  const int around = U[x - 1] + U[x] + U[x + 1] + M[x - 1] + M[x + 1] + D[x - 1] + D[x] + D[x + 1];
  return std::clamp((24 * M[x] - around) / 16, 0, 255);
}

// Every row is copied before it is changed, so each result comes from the
// unfiltered values of its neighbours.
void SharpenPlane(const Layout& layout, LineStore& store, int offset) {
  const int width = layout.sample_width;
  Row rows[3];
  Row* above = &rows[0];
  Row* centre = &rows[1];
  Row* below = &rows[2];
  CopyRow(*above, store.MapLine(0) + offset, width);
  CopyRow(*centre, store.MapLine(1) + offset, width);
  for (int y = 1; y + 1 < layout.sample_height; ++y) {
    CopyRow(*below, store.MapLine(y + 1) + offset, width);
    PixelSum* plane = store.MapLine(y) + offset;
    for (int x = 1; x + 1 < width; ++x) {
      plane[x] = static_cast<PixelSum>(Filtered(*above, *centre, *below, x));
    }
    Row* reused = above;
    above = centre;
    centre = below;
    below = reused;
  }
}

}  // namespace

void SharpenImage(const Layout& layout, LineStore& store) {
  assert(layout.sample_width <= static_cast<int>(Row().size()));
  if (layout.sample_height < 3 || layout.sample_width < 3) return;  // no interior
  SharpenPlane(layout, store, layout.red_offset);
  if (layout.colour_output) {
    SharpenPlane(layout, store, layout.green_offset);
    SharpenPlane(layout, store, layout.blue_offset);
  }
}

}  // namespace tessella
