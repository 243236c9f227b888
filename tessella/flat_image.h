// A sheet written as one image covering its screen: the cells of one row of the
// sheet are gathered until the row is whole, then its pixel rows join the
// sheet's one code stream. Pixels no cell covers (cells never filled, the gap
// at the right and bottom edges) are the background index, 0.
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

// The pixel rows of one row of cells, the whole screen wide: background until
// the cells are added in their places.
class RowOfCells {
 public:
  explicit RowOfCells(const Layout& layout);

  // The cell in column `column`, its rows from `rows`: kOk, or kNoRow when
  // they end early.
  Status Add(unsigned column, RowSource& rows);
  bool Empty() const { return cells_ == 0; }
  const std::uint8_t* Row(unsigned y) const { return pixels_.data() + y * width_; }

 private:
  const Layout& layout_;
  std::size_t width_;
  std::vector<std::uint8_t> pixels_;  // framed_height rows of screen_width
  unsigned cells_ = 0;
};

// The sheet's one code stream, a row of cells at a time.
class FlatImage {
 public:
  FlatImage(const Layout& layout, host::Heap& heap);

  // A new sheet's code stream, after its image descriptor: kOk or kNoBlockMemory.
  Status Start();
  // The next row of cells: kOk, kNoRow or kShortWrite.
  Status Code(const RowOfCells& cells, BlockWriter& out);
  // Every row below the last coded (background), then the end of the
  // stream: kOk, kNoRow or kShortWrite.
  Status Finish(BlockWriter& out);

 private:
  const Layout& layout_;
  std::unique_ptr<Encoder> encoder_;
  StreamEncoder stream_;
  std::vector<std::uint8_t> background_;  // one sheet row of background
  std::uint32_t rows_coded_ = 0;          // sheet rows in the stream so far
};

}  // namespace tessella
