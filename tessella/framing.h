// Each cell as one image block of the sheet: descriptor, framed rows, terminator.
#pragma once

#include <cstdint>
#include <string>

#include "host/files.h"
#include "tessella/caption.h"
#include "tessella/encode.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"

namespace tessella {

class Memory;

// Builds the rows of the framed cell on demand for the encoder.
class CellRows : public RowSource {
 public:
  CellRows(const Layout& layout, const std::uint16_t& BorderOrdinal, const Caption& caption,
           LineStore& store)
      : layout_(layout), border_(BorderOrdinal), caption_(caption), store_(store) {}

  // The one row buffer, FramedWidth bytes (near, counted).
  void AllocateRaster(Memory& memory);
  const std::uint8_t* GetLine() override;  // Get_line

  std::uint8_t* Raster = nullptr;
  std::uint16_t line = 0;  // the next row handed out

 private:
  const Layout& layout_;
  const std::uint16_t& border_;  // set after the palette is known
  const Caption& caption_;
  LineStore& store_;
};

// Writes cell number `image` to the sheet and raises `image`. A failed write of
// the sheet or a non-zero encoder status is reported and throws FatalStop.
void OutputImage(CellRows& rows, Encoder& encoder, const Layout& layout,
                 host::OutputFile& sheet, const std::string& sheet_name, std::uint16_t& image,
                 host::Heap& heap);

}  // namespace tessella
