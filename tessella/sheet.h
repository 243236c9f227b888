// The sheet file's life: created with its header and global colour table, one
// image block per cell (or, flat, one image for the whole sheet), flushed after
// each cell, closed with its trailer, and the next sheet's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "tessella/encode.h"
#include "tessella/flat_image.h"
#include "tessella/layout.h"
#include "tessella/status.h"

namespace tessella {

// A cell's code stream made away from the sheet: the encoder's sub-blocks as it
// wrote them, and how the encoding ended.
struct EncodedCell {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> block_ends;  // where each sub-block ends in `bytes`
  Status status = Status::kOk;
};

// Encodes the cell's rows from `rows` into `cell`, as Sheet::WriteCell would write them.
void EncodeCell(const Layout& layout, RowSource& rows, Encoder& encoder, host::Heap& heap,
                EncodedCell& cell);

class Sheet {
 public:
  // `first_name` is the first sheet's name, normalised.
  Sheet(const Layout& layout, const OutputPalette& palette, std::string first_name = {})
      : layout_(layout), palette_(palette), name_(std::move(first_name)) {}

  void SetFirstName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }
  bool IsOpen() const { return file_.IsOpen(); }
  std::uint16_t cells() const { return cells_; }
  bool IsFull() const { return cells_ == static_cast<std::uint16_t>(layout_.Rows * layout_.Columns); }
  // errno of the last failure.
  int error_number() const { return error_number_; }
  // Every sheet file this run has created, so that none is read back as an input.
  const host::FileIds& created_files() const { return file_.Created(); }
  // The file underneath, for tests that fill it to a chosen size.
  host::OutputFile& file() { return file_; }
  // Every sheet opened from now on is one image covering its screen (FlatImage);
  // a cell counts once it is held for its row of cells. Its code stream's block
  // is a near request on `heap`.
  void MakeFlat(host::Heap& heap) { flat_ = std::make_unique<FlatImage>(layout_, heap); }

  // A new sheet, under the next name after a sheet that holds cells: kOk,
  // kSheetsExhausted, kCantOpenOutput or kCantWriteOutput.
  Status Open();
  // The next cell's image block, its rows from `rows`: kOk, kCantWriteOutput
  // or the encoder's failure. Only a whole block counts as a cell.
  Status WriteCell(RowSource& rows, Encoder& encoder, host::Heap& heap);
  // The next cell's image block around a code stream encoded beforehand: the
  // same writes, and the same result, as WriteCell of the same rows (not flat).
  Status WriteEncodedCell(const EncodedCell& cell);
  // Every byte written so far handed to the system: kOk or kCantWriteOutput.
  Status Flush();
  // The trailer, and the file closed: kOk or kCantWriteOutput.
  Status Close();
  // True when the open sheet holds no cell and would be a file no reader takes:
  // it can be removed instead of kept (a device or FIFO written directly cannot).
  bool IsRemovable() const { return cells_ == 0 && !file_.TemporaryPath().empty(); }
  // The sheet's file removed unkept, anything under its name untouched: kOk or
  // kCantWriteOutput.
  Status Discard();

 private:
  Status Write(const void* bytes, std::size_t count);
  Status WriteHeader();
  std::string Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                         std::uint16_t height) const;
  std::string Descriptor(std::uint16_t cell) const;
  std::uint8_t MinCodeSize() const;
  Status WriteDescriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                         std::uint16_t height);
  Status WriteCodeSize();
  Status WriteCellStart();
  Status StartFlat();
  Status Flat(Status status);

  const Layout& layout_;
  const OutputPalette& palette_;
  std::string name_;
  host::OutputFile file_;
  std::unique_ptr<FlatImage> flat_;  // null: one image block a cell
  std::uint16_t cells_ = 0;  // cells on the current sheet (or the one closed last)
  int error_number_ = 0;
};

}  // namespace tessella
