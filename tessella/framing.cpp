#include "tessella/framing.h"

#include <cstring>

#include "tessella/memory.h"

namespace tessella {

namespace {

constexpr std::uint16_t kCaptionRows = 8;

}  // namespace

void CellRows::AllocateRaster(Memory& memory) {
  Raster = static_cast<std::uint8_t*>(memory.GetMem(layout_.FramedWidth));
}

const std::uint8_t* CellRows::GetLine() {
  const Layout& layout = layout_;
  if (line >= layout.FramedHeight) return nullptr;
  const auto border = static_cast<std::uint8_t>(border_ & 0xFF);
  const std::size_t inner = layout.FramedWidth - 1u;  // all but the right edge
  if (line >= 1 && line <= layout.SampleHeight) {
    // Through locals: a store through the byte pointer may alias anything,
    // the layout and Raster itself included, which would keep the loop scalar.
    const PixelSum* plane = store_.MapLine(line - 1) + layout.RedOffset;
    std::uint8_t* const pixels = Raster + 1;
    const unsigned width = layout.SampleWidth;
    for (unsigned x = 0; x < width; ++x) pixels[x] = static_cast<std::uint8_t>(plane[x] & 0xFF);
    Raster[0] = border;
    Raster[layout.FramedWidth - 2] = border;
  } else if (line == layout.FramedHeight - 1u) {
    std::memset(Raster, 0, inner);
  } else if (line >= layout.SampleHeight + 3u && line < layout.SampleHeight + 3u + kCaptionRows) {
    std::memcpy(Raster, caption_.Label[line - layout.SampleHeight - 3u], inner);
  } else {
    std::memset(Raster, border, inner);
  }
  Raster[layout.FramedWidth - 1] = 0;
  ++line;
  return Raster;
}

}  // namespace tessella
