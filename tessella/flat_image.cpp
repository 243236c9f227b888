/*
 * Turns cells that arrive one after another into full-width pixel rows for a single LZW stream.
 * Start opens the stream, AddCell stores each cell until the last column arrives and sets off the
 * coding of that row of cells, and Finish codes what is left and ends the stream. The held cells
 * and the one row buffer are shared by all these steps and reused from sheet to sheet.
 */
#include "tessella/flat_image.h"

#include <algorithm>
#include <cstring>

namespace tessella {

// The pixel rows of one row of cells: the held cells, then the last cell's row
// as its source hands it out (or background when there is none).
class FlatImage::SheetRows : public RowSource {
 public:
  SheetRows(FlatImage& image, RowSource* last_cell) : image_(image), last_cell_(last_cell) {}
  const std::uint8_t* GetLine() override {
    const Layout& layout = image_.layout_;
    const std::size_t held_width = image_.HeldWidth();
    std::uint8_t* row = image_.row_.data();
    if (held_width > 0) std::memcpy(row, image_.held_.data() + line_ * held_width, held_width);
    if (last_cell_ != nullptr) {
      const std::uint8_t* cell_row = last_cell_->GetLine();
      // A null from the last cell is passed on, which the stream reports as kNoRow.
      if (cell_row == nullptr) return nullptr;
      std::memcpy(row + held_width, cell_row, layout.FramedWidth);
    } else {
      std::memset(row + held_width, 0, layout.FramedWidth);
    }
    ++line_;
    return row;
  }

 private:
  FlatImage& image_;
  RowSource* last_cell_;
  std::size_t line_ = 0;
};

namespace {

// Rows of background alone.
class BackgroundRows : public RowSource {
 public:
  // The shared buffer may still hold the last coded sheet row, so it is cleared once and then
  // handed out unchanged for each remaining row.
  explicit BackgroundRows(std::vector<std::uint8_t>& row) : row_(row) {
    std::fill(row_.begin(), row_.end(), std::uint8_t{0});
  }
  const std::uint8_t* GetLine() override { return row_.data(); }

 private:
  std::vector<std::uint8_t>& row_;
};

}  // namespace

// HeldWidth reads layout_ and stream_ binds to *encoder_, so both must stay declared ahead of the
// members that use them.
FlatImage::FlatImage(const Layout& layout, host::Heap& heap)
    : layout_(layout),
      encoder_(std::make_unique<Encoder>()),
      stream_(*encoder_, heap),
      held_(HeldWidth() * layout.FramedHeight),
      row_(layout.ScreenWidth) {}

Status FlatImage::Start() {
  std::fill(held_.begin(), held_.end(), std::uint8_t{0});
  std::fill(row_.begin(), row_.end(), std::uint8_t{0});  // the right-hand gap stays background
  held_cells_ = 0;
  rows_coded_ = 0;
  return stream_.Begin(layout_.OutputBits, layout_.ScreenWidth);
}

Status FlatImage::CodeCellRow(RowSource* last_cell, BlockWriter& out) {
  SheetRows rows(*this, last_cell);
  const Status status = stream_.Continue(layout_.FramedHeight, rows, out);
  // Cleared so that columns the next row of cells never fills come out as background, not as
  // copies of this row.
  std::fill(held_.begin(), held_.end(), std::uint8_t{0});
  held_cells_ = 0;
  rows_coded_ += layout_.FramedHeight;
  return status;
}

Status FlatImage::AddCell(std::uint16_t cell, RowSource& rows, BlockWriter& out) {
  const unsigned column = cell % layout_.Columns;
  // The last column is pulled straight from its source while coding, so the other cells of its row
  // must be added before it.
  if (column + 1u == layout_.Columns) return CodeCellRow(&rows, out);
  const std::size_t held_width = HeldWidth();
  // Cells lie side by side, so a cell's rows are HeldWidth apart: with 4 columns of 10 pixels,
  // column 1 starts at byte 10 and steps by 30.
  std::uint8_t* at = held_.data() + column * static_cast<std::size_t>(layout_.FramedWidth);
  for (unsigned y = 0; y < layout_.FramedHeight; ++y, at += held_width) {
    const std::uint8_t* row = rows.GetLine();
    if (row == nullptr) return Status::kNoRow;
    std::memcpy(at, row, layout_.FramedWidth);
  }
  ++held_cells_;
  return Status::kOk;
}

Status FlatImage::Finish(BlockWriter& out) {
  // A completed row of cells has already reset the count, so only a partly filled one is coded
  // here.
  if (held_cells_ > 0) {
    const Status status = CodeCellRow(nullptr, out);
    if (status != Status::kOk) return status;
  }
  if (rows_coded_ < layout_.ScreenHeight) {
    BackgroundRows background(row_);
    const Status status =
        stream_.Continue(static_cast<int>(layout_.ScreenHeight - rows_coded_), background, out);
    if (status != Status::kOk) return status;
    rows_coded_ = layout_.ScreenHeight;
  }
  return stream_.End(out);
}

}  // namespace tessella
