#include "tessella/framing.h"

#include <cstring>

#include "tessella/memory.h"

namespace tessella {

namespace {

constexpr std::uint16_t kCaptionRows = 8;

}  // namespace

void CellRows::AllocateRaster(Memory& memory) {
  raster = static_cast<std::uint8_t*>(memory.TakeNear(layout_.framed_width));
}

const std::uint8_t* CellRows::NextRow() {
  const Layout& layout = layout_;
  if (line >= layout.framed_height) return nullptr;
  const auto border = static_cast<std::uint8_t>(border_ & 0xFF);
  const std::size_t inner = layout.framed_width - 1u;  // all but the right edge
  if (line >= 1 && line <= layout.sample_height) {
    // Through locals: a store through the byte pointer may alias anything,
    // the layout and raster itself included, which would keep the loop scalar.
    const PixelSum* plane = store_.MapLine(line - 1) + layout.red_offset;
    std::uint8_t* const pixels = raster + 1;
    const unsigned width = layout.sample_width;
    for (unsigned x = 0; x < width; ++x) pixels[x] = static_cast<std::uint8_t>(plane[x] & 0xFF);
    raster[0] = border;
    raster[layout.framed_width - 2] = border;
  } else if (line == layout.framed_height - 1u) {
    std::memset(raster, 0, inner);
  } else if (line >= layout.sample_height + 3u && line < layout.sample_height + 3u + kCaptionRows) {
    std::memcpy(raster, caption_.lines[line - layout.sample_height - 3u], inner);
  } else {
    std::memset(raster, border, inner);
  }
  raster[layout.framed_width - 1] = 0;
  ++line;
  return raster;
}

}  // namespace tessella
