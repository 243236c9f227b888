// The rows of a framed cell: border, picture, caption and the dark edge at the
// right and bottom, handed to the encoder one at a time.
#pragma once

#include <cstdint>

#include "tessella/caption.h"
#include "tessella/encode.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"

namespace tessella {

class Memory;

// Builds the rows of the framed cell on demand for the encoder.
class CellRows : public RowSource {
 public:
  CellRows(const Layout& layout, const Caption& caption, LineStore& store)
      : layout_(layout), caption_(caption), store_(store) {}

  // The one row buffer, framed_width bytes (near, counted).
  void AllocateRaster(Memory& memory);
  // Before each cell: the first row next, the frame in colour `border`.
  void Start(std::uint16_t border) {
    border_ = border;
    line = 0;
  }
  const std::uint8_t* NextRow() override;  // Get_line

  std::uint8_t* raster = nullptr;
  std::uint16_t line = 0;  // the next row handed out

 private:
  const Layout& layout_;
  std::uint16_t border_ = 0;
  const Caption& caption_;
  LineStore& store_;
};

}  // namespace tessella
