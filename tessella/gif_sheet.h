// The parts of a GIF sheet file, and the multi-image sheet: created with the
// header and global colour table, one image block a cell at its place,
// flushed after each cell, closed with the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "tessella/encode.h"
#include "tessella/layout.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

// The header, the screen and its global colour table.
std::string SheetHeader(const Layout& layout, const OutputPalette& palette);
// An image descriptor: no local table, not interlaced.
std::string ImageDescriptorBytes(const Layout& layout, std::uint16_t left, std::uint16_t top,
                            std::uint16_t width, std::uint16_t height);
std::uint8_t MinCodeSize(const Layout& layout);

// A cell's code stream made away from the sheet: the encoder's sub-blocks as it
// wrote them, and how the encoding ended.
struct EncodedCell {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> block_ends;  // where each sub-block ends in `bytes`
  Status status = Status::kOk;
};

// Encodes the cell's rows from `rows` into `cell`, as a multi-image sheet writes them.
void EncodeCell(const Layout& layout, RowSource& rows, Encoder& encoder, host::Heap& heap,
                EncodedCell& cell);

// One image block a cell, at its place on the sheet.
class MultiImageSheet final : public SheetOutput {
 public:
  MultiImageSheet(const Layout& layout, const OutputPalette& palette)
      : layout_(layout), palette_(palette) {}

  Fault Open(const std::string& name) override;
  // The cell's code stream, encoded beforehand.
  Fault AddCell(const PlacedCell& placed) override;
  Fault Flush() override;
  Fault Close() override;
  Fault Discard() override;
  bool Removable() const override { return cells_ == 0 && !file_.TemporaryPath().empty(); }
  const host::FileIds& created_files() const override { return file_.Created(); }

  // The image block of cell `number` around `cell`: kOk, kCantWriteOutput or
  // the encoder's failure. Only a whole block counts as a cell.
  Fault WriteEncodedCell(const EncodedCell& cell, std::uint16_t number);
  bool IsOpen() const { return file_.IsOpen(); }
  // Cells on the open sheet (or the one closed last).
  std::uint16_t cells() const { return cells_; }
  // The file underneath, for tests that fill it to a chosen size.
  host::OutputFile& file() { return file_; }

 private:
  Fault Write(const void* bytes, std::size_t count);

  const Layout& layout_;
  const OutputPalette& palette_;
  host::OutputFile file_;
  std::uint16_t cells_ = 0;
};

}  // namespace tessella
