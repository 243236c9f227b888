/*
 * Codes a sheet as one stream by presenting pixel buffers as RowSources to a StreamEncoder. The
 * order is Start, Code for each row of cells from the top down, then Finish, which uses
 * rows_coded_ to fill what is left with background.
 */
#include "tessella/flat_image.h"

#include <algorithm>

namespace tessella {

namespace {

// The pixel rows of a row of cells, one after another.
class CellRowRows : public RowSource {
 public:
  explicit CellRowRows(const RowOfCells& cells) : cells_(cells) {}
  const std::uint8_t* NextRow() override { return cells_.Row(line_++); }

 private:
  const RowOfCells& cells_;
  unsigned line_ = 0;
};

// Rows of background alone.
class BackgroundRows : public RowSource {
 public:
  explicit BackgroundRows(const std::vector<std::uint8_t>& row) : row_(row) {}
  // The same row is given without end, so the height passed to Continue sets how many are coded.
  const std::uint8_t* NextRow() override { return row_.data(); }

 private:
  const std::vector<std::uint8_t>& row_;
};

}  // namespace

RowOfCells::RowOfCells(const Layout& layout)
    : layout_(layout),
      width_(layout.screen_width),
      pixels_(static_cast<std::size_t>(layout.screen_width) * layout.framed_height) {}

Status RowOfCells::Add(unsigned column, RowSource& rows) {
  // With framed_width 50, column 2 starts at byte 100 of each row; stepping by width_ keeps it in
  // that column.
  std::uint8_t* at = pixels_.data() + column * static_cast<std::size_t>(layout_.framed_width);
  for (unsigned y = 0; y < layout_.framed_height; ++y, at += width_) {
    const std::uint8_t* row = rows.NextRow();
    if (row == nullptr) return Status::kNoRow;
    std::copy(row, row + layout_.framed_width, at);
  }
  ++cells_;
  return Status::kOk;
}

// encoder_ is declared before stream_, so it exists when stream_ binds to it and is still alive
// when stream_'s destructor clears its block pointer.
FlatImage::FlatImage(const Layout& layout, host::Heap& heap)
    : layout_(layout),
      encoder_(std::make_unique<Encoder>()),
      stream_(*encoder_, heap),
      background_(layout.screen_width) {}

Status FlatImage::Start() {
  rows_coded_ = 0;
  return stream_.Begin(layout_.output_bits, layout_.screen_width);
}

Status FlatImage::Code(const RowOfCells& cells, BlockWriter& out) {
  CellRowRows rows(cells);
  rows_coded_ += layout_.framed_height;
  return stream_.Continue(layout_.framed_height, rows, out);
}

Status FlatImage::Finish(BlockWriter& out) {
  // With a screen height of 200 and three coded rows of cells 60 high, 20 background rows remain.
  if (rows_coded_ < layout_.screen_height) {
    BackgroundRows background(background_);
    const Status status =
        stream_.Continue(static_cast<int>(layout_.screen_height - rows_coded_), background, out);
    if (status != Status::kOk) return status;
    rows_coded_ = layout_.screen_height;
  }
  return stream_.End(out);
}

}  // namespace tessella
