// A sheet written as one image covering its screen: the cells of one row of the
// sheet are kept until the row is whole, then its pixel rows join the sheet's
// one code stream. Pixels no cell covers (cells never filled, the gap at the
// right and bottom edges) are the background index, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/memory.h"
#include "tessella/encode.h"
#include "tessella/layout.h"
#include "tessella/status.h"

namespace tessella {

class FlatImage {
 public:
  FlatImage(const Layout& layout, host::Heap& heap);

  // A new sheet's code stream, after its image descriptor: kOk or kNoBlockMemory.
  Status Start();
  // Cell number `cell` of the sheet, its rows from `rows`; the row of cells it
  // completes is coded. kOk, kNoRow or kShortWrite.
  Status AddCell(std::uint16_t cell, RowSource& rows, BlockWriter& out);
  // The row of cells in hand and every row below it (background where no cell
  // was added), then the end of the stream. kOk, kNoRow or kShortWrite.
  Status Finish(BlockWriter& out);

 private:
  class SheetRows;
  Status CodeCellRow(RowSource* last_cell, BlockWriter& out);
  // Bytes of one pixel row of the held cells.
  std::size_t HeldWidth() const {
    return static_cast<std::size_t>(layout_.Columns - 1) * layout_.FramedWidth;
  }

  const Layout& layout_;
  std::unique_ptr<Encoder> encoder_;
  StreamEncoder stream_;
  // The cells of a sheet row but its last, which is coded as it comes:
  // (Columns - 1) x FramedWidth bytes a pixel row, FramedHeight rows.
  std::vector<std::uint8_t> held_;
  std::vector<std::uint8_t> row_;  // one sheet row being coded, ScreenWidth bytes
  std::uint16_t held_cells_ = 0;   // cells in `held_`
  std::uint32_t rows_coded_ = 0;   // sheet rows in the stream so far
};

}  // namespace tessella
