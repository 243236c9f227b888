// The GIF sheet files: created with the header and global colour table, the
// cells' image data, flushed after each cell, closed with the trailer. A
// multi-image sheet has one image block a cell; a flat sheet is one image
// covering its screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "tessella/encode.h"
#include "tessella/flat_image.h"
#include "tessella/layout.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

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

// What both kinds of GIF sheet share: the file, its header and trailer.
class GifSheet : public SheetOutput {
 public:
  GifSheet(const Layout& layout, const OutputPalette& palette)
      : layout_(layout), palette_(palette) {}

  Status Open(const std::string& name) override;
  Status Flush() override;
  Status Close() override;
  Status Discard() override;
  bool Removable() const override { return cells_ == 0 && !file_.TemporaryPath().empty(); }
  int error_number() const override { return error_number_; }
  const host::FileIds& created_files() const override { return file_.Created(); }

  bool IsOpen() const { return file_.IsOpen(); }
  // Cells on the open sheet (or the one closed last).
  std::uint16_t cells() const { return cells_; }
  // The file underneath, for tests that fill it to a chosen size.
  host::OutputFile& file() { return file_; }

 protected:
  // After the header, and before the trailer: the kind's own image data.
  virtual Status StartImages() { return Status::kOk; }
  virtual Status FinishImages() { return Status::kOk; }

  Status Write(const void* bytes, std::size_t count);
  // A failure of the file, its errno kept.
  Status WriteFailed();
  std::string Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                         std::uint16_t height) const;
  std::uint8_t MinCodeSize() const;

  const Layout& layout_;
  const OutputPalette& palette_;
  host::OutputFile file_;
  std::uint16_t cells_ = 0;
  int error_number_ = 0;

 private:
  Status WriteHeader();
};

// One image block a cell, at its place on the sheet.
class MultiImageSheet final : public GifSheet {
 public:
  using GifSheet::GifSheet;

  // The cell's code stream, encoded beforehand.
  Status AddCell(const PlacedCell& placed) override;
  // The image block of cell `number` around `cell`: kOk, kCantWriteOutput or
  // the encoder's failure. Only a whole block counts as a cell.
  Status WriteEncodedCell(const EncodedCell& cell, std::uint16_t number);
};

// One image covering the screen (FlatImage); a cell counts once it is held for
// its row of cells. Its code stream's block is a near request on `heap`.
class FlatSheet final : public GifSheet {
 public:
  FlatSheet(const Layout& layout, const OutputPalette& palette, host::Heap& heap)
      : GifSheet(layout, palette), image_(layout, heap) {}

  // The cell's rows, kept beforehand.
  Status AddCell(const PlacedCell& placed) override;
  // Cell `number`, its rows from `rows`.
  Status AddRows(RowSource& rows, std::uint16_t number);

 private:
  Status StartImages() override;
  Status FinishImages() override;
  // A sub-block the image's stream could not write is a write failure of the
  // sheet; its other statuses are the encoder's.
  Status Checked(Status status);

  FlatImage image_;
};

}  // namespace tessella
