/*
 * Builds the byte sequences of a GIF sheet and writes a sheet in which each cell is an image of
 * its own. EncodeCell codes a cell's rows into memory, so coding needs no access to the sheet's
 * file; WriteEncodedCell later puts that result behind a descriptor that places it on the screen.
 * Open writes the screen header and colour table, the cells follow, and Close adds the trailer,
 * without which the file is incomplete.
 */
#include "tessella/gif_sheet.h"

#include <cerrno>

#include "tessella/cell.h"
#include "tessella/gif_format.h"

namespace tessella {

namespace {

using gif::kBlockTerminator;
using gif::kImageSeparator;
using gif::kTrailer;

// Low byte first, as GIF stores its words: 300 becomes 0x2C 0x01. Bits above the sixteenth are
// dropped.
void PutWord(std::string& bytes, unsigned value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// The sub-blocks kept in memory, each where it ends.
class MemoryBlocks : public BlockWriter {
 public:
  explicit MemoryBlocks(EncodedCell& cell) : cell_(cell) {}
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    cell_.bytes.insert(cell_.bytes.end(), bytes, bytes + count);
    // An end is an offset into all the bytes so far, not a length: blocks of 255 and 100 bytes
    // give 255 and 355.
    cell_.block_ends.push_back(cell_.bytes.size());
    return true;
  }

 private:
  EncodedCell& cell_;
};

}  // namespace

void EncodeCell(const Layout& layout, RowSource& rows, Encoder& encoder, host::Heap& heap,
                EncodedCell& cell) {
  // Emptied first, so a cell used before keeps nothing of its old code. A failure is left in the
  // cell's status, beside the blocks made before it.
  cell.bytes.clear();
  cell.block_ends.clear();
  MemoryBlocks blocks(cell);
  cell.status = Encode(encoder, layout.output_bits, layout.framed_width, layout.framed_height, rows,
                       blocks, heap);
}

std::string SheetHeader(const Layout& layout, const OutputPalette& palette) {
  std::string header = "GIF87a";
  PutWord(header, layout.screen_width);
  PutWord(header, layout.screen_height);
  const unsigned bits = layout.output_bits - 1u;
  // Table present, colour resolution, table size: 4 output bits give 0x80 | 0x30 | 3 = 0xB3, which
  // announces 16 entries. The loop below must write exactly that many, or a reader takes the next
  // block for colours.
  header.push_back(static_cast<char>(0x80u | bits << 4 | bits));
  header.push_back('\0');  // background colour index
  header.push_back('\0');  // pixel aspect ratio
  for (unsigned i = 0; i < layout.output_shades; ++i) {
    header.push_back(static_cast<char>(palette.red[i]));
    header.push_back(static_cast<char>(palette.green[i]));
    header.push_back(static_cast<char>(palette.blue[i]));
  }
  return header;
}

// Separator, left, top, width, height and the packed byte.
std::string ImageDescriptorBytes(const Layout& layout, std::uint16_t left, std::uint16_t top,
                            std::uint16_t width, std::uint16_t height) {
  std::string descriptor(1, static_cast<char>(kImageSeparator));
  PutWord(descriptor, left);
  PutWord(descriptor, top);
  PutWord(descriptor, width);
  PutWord(descriptor, height);
  // The table flag stays clear, so the image uses the screen's colours, and so does the interlace
  // flag: rows run from top to bottom.
  descriptor.push_back(static_cast<char>(layout.output_bits - 1u));
  return descriptor;
}

std::uint8_t MinCodeSize(const Layout& layout) {
  // GIF codes two-colour images with a minimum size of 2 as well.
  const int bits = layout.output_bits;
  return static_cast<std::uint8_t>(bits < 2 ? 2 : bits);
}

namespace {

// The file's failure, with the system's reason.
Fault WriteFailed() { return {Status::kCantWriteOutput, {}, errno}; }

}  // namespace

Fault MultiImageSheet::Write(const void* bytes, std::size_t count) {
  return file_.Write(bytes, count) ? Fault{} : WriteFailed();
}

Fault MultiImageSheet::Open(const std::string& name) {
  if (!file_.Create(name)) return {Status::kCantOpenOutput, {}, errno};
  cells_ = 0;
  const std::string header = SheetHeader(layout_, palette_);
  return Write(header.data(), header.size());
}

Fault MultiImageSheet::Flush() { return file_.Flush() ? Fault{} : WriteFailed(); }

Fault MultiImageSheet::Close() {
  if (Fault fault = Write(&kTrailer, 1)) return fault;
  return file_.Close() ? Fault{} : WriteFailed();
}

Fault MultiImageSheet::Discard() { return file_.Discard() ? Fault{} : WriteFailed(); }

Fault MultiImageSheet::AddCell(const PlacedCell& placed) {
  return WriteEncodedCell(placed.cell.code, placed.number);
}

Fault MultiImageSheet::WriteEncodedCell(const EncodedCell& cell, std::uint16_t number) {
  // Cells fill the sheet row by row: with 3 columns, number 7 lands in column 1, row 2.
  const auto column = static_cast<std::uint16_t>(number % layout_.columns);
  const auto row = static_cast<std::uint16_t>(number / layout_.columns);
  std::string cell_start =
      ImageDescriptorBytes(layout_, static_cast<std::uint16_t>(column * layout_.framed_width),
                      static_cast<std::uint16_t>(row * layout_.framed_height), layout_.framed_width,
                      layout_.framed_height);
  cell_start.push_back(static_cast<char>(MinCodeSize(layout_)));
  // A whole cell that the file's buffer holds would reach the file only at the
  // next Flush: it goes there now, its code stream not copied into the buffer.
  // A failure is then the one that Flush would have met.
  const std::size_t whole = cell_start.size() + cell.bytes.size() + 1;
  if (cell.status == Status::kOk && file_.Holds(whole)) {
    const host::OutputFile::Part parts[] = {{cell_start.data(), cell_start.size()},
                                            {cell.bytes.data(), cell.bytes.size()},
                                            {&kBlockTerminator, 1}};
    // Counted before the write, as a buffered cell would be by the time Flush failed.
    ++cells_;
    return file_.WriteThrough(parts, 3) ? Fault{} : WriteFailed();
  }
  if (Fault fault = Write(cell_start.data(), cell_start.size())) return fault;
  std::size_t start = 0;
  for (const std::size_t end : cell.block_ends) {
    if (Fault fault = Write(cell.bytes.data() + start, end - start)) return fault;
    start = end;
  }
  // A failed cell still has its finished blocks written, but gets no terminator and is not
  // counted.
  if (cell.status != Status::kOk) return cell.status;
  if (Fault fault = Write(&kBlockTerminator, 1)) return fault;
  ++cells_;
  return {};
}

}  // namespace tessella
