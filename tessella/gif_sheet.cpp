#include "tessella/gif_sheet.h"

#include <cerrno>

#include "tessella/cell.h"
#include "tessella/gif_format.h"

namespace tessella {

namespace {

using gif::kBlockTerminator;
using gif::kImageSeparator;
using gif::kTrailer;

void PutWord(std::string& bytes, unsigned value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// The encoder's sub-blocks go straight to the sheet.
class SheetBlocks : public BlockWriter {
 public:
  explicit SheetBlocks(host::OutputFile& file) : file_(file) {}
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    return file_.Write(bytes, count);
  }

 private:
  host::OutputFile& file_;
};

// The sub-blocks kept in memory, each where it ends.
class MemoryBlocks : public BlockWriter {
 public:
  explicit MemoryBlocks(EncodedCell& cell) : cell_(cell) {}
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    cell_.bytes.insert(cell_.bytes.end(), bytes, bytes + count);
    cell_.block_ends.push_back(cell_.bytes.size());
    return true;
  }

 private:
  EncodedCell& cell_;
};

// A cell's rows as kept in memory, one after another.
class KeptRows : public RowSource {
 public:
  KeptRows(const std::vector<std::uint8_t>& rows, std::size_t width) : rows_(rows), width_(width) {}
  const std::uint8_t* GetLine() override {
    if (at_ + width_ > rows_.size()) return nullptr;
    const std::uint8_t* row = rows_.data() + at_;
    at_ += width_;
    return row;
  }

 private:
  const std::vector<std::uint8_t>& rows_;
  std::size_t width_;
  std::size_t at_ = 0;
};

}  // namespace

void EncodeCell(const Layout& layout, RowSource& rows, Encoder& encoder, host::Heap& heap,
                EncodedCell& cell) {
  cell.bytes.clear();
  cell.block_ends.clear();
  MemoryBlocks blocks(cell);
  cell.status = Encode(encoder, layout.OutputBits, layout.FramedWidth, layout.FramedHeight, rows,
                       blocks, heap);
}

Status GifSheet::WriteFailed() {
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

Status GifSheet::Write(const void* bytes, std::size_t count) {
  return file_.Write(bytes, count) ? Status::kOk : WriteFailed();
}

Status GifSheet::WriteHeader() {
  std::string header = "GIF87a";
  PutWord(header, layout_.ScreenWidth);
  PutWord(header, layout_.ScreenHeight);
  const unsigned bits = layout_.OutputBits - 1u;
  header.push_back(static_cast<char>(0x80u | bits << 4 | bits));
  header.push_back('\0');  // background colour index
  header.push_back('\0');  // pixel aspect ratio
  for (unsigned i = 0; i < layout_.OutputShades; ++i) {
    header.push_back(static_cast<char>(palette_.RedOut[i]));
    header.push_back(static_cast<char>(palette_.GreenOut[i]));
    header.push_back(static_cast<char>(palette_.BlueOut[i]));
  }
  return Write(header.data(), header.size());
}

Status GifSheet::Open(const std::string& name) {
  if (!file_.Create(name)) {
    error_number_ = errno;
    return Status::kCantOpenOutput;
  }
  cells_ = 0;
  const Status status = WriteHeader();
  return status == Status::kOk ? StartImages() : status;
}

// Separator, left, top, width, height and the packed byte: no local table, not interlaced.
std::string GifSheet::Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                                 std::uint16_t height) const {
  std::string descriptor(1, static_cast<char>(kImageSeparator));
  PutWord(descriptor, left);
  PutWord(descriptor, top);
  PutWord(descriptor, width);
  PutWord(descriptor, height);
  descriptor.push_back(static_cast<char>(layout_.OutputBits - 1u));
  return descriptor;
}

std::uint8_t GifSheet::MinCodeSize() const {
  const int bits = layout_.OutputBits;
  return static_cast<std::uint8_t>(bits < 2 ? 2 : bits);
}

Status GifSheet::Flush() { return file_.Flush() ? Status::kOk : WriteFailed(); }

Status GifSheet::Close() {
  Status status = FinishImages();
  if (status == Status::kOk) status = Write(&kTrailer, 1);
  if (status != Status::kOk) return status;
  return file_.Close() ? Status::kOk : WriteFailed();
}

Status GifSheet::Discard() { return file_.Discard() ? Status::kOk : WriteFailed(); }

Status MultiImageSheet::AddCell(const PlacedCell& placed) {
  return WriteEncodedCell(placed.cell.code, placed.number);
}

Status MultiImageSheet::WriteEncodedCell(const EncodedCell& cell, std::uint16_t number) {
  const auto column = static_cast<std::uint16_t>(number % layout_.Columns);
  const auto row = static_cast<std::uint16_t>(number / layout_.Columns);
  std::string cell_start = Descriptor(static_cast<std::uint16_t>(column * layout_.FramedWidth),
                                      static_cast<std::uint16_t>(row * layout_.FramedHeight),
                                      layout_.FramedWidth, layout_.FramedHeight);
  cell_start.push_back(static_cast<char>(MinCodeSize()));
  // A whole cell that the file's buffer holds would reach the file only at the
  // next Flush: it goes there now, its code stream not copied into the buffer.
  // A failure is then the one that Flush would have met.
  const std::size_t whole = cell_start.size() + cell.bytes.size() + 1;
  if (cell.status == Status::kOk && file_.Holds(whole)) {
    const host::OutputFile::Part parts[] = {{cell_start.data(), cell_start.size()},
                                            {cell.bytes.data(), cell.bytes.size()},
                                            {&kBlockTerminator, 1}};
    ++cells_;
    return file_.WriteThrough(parts, 3) ? Status::kOk : WriteFailed();
  }
  Status status = Write(cell_start.data(), cell_start.size());
  if (status != Status::kOk) return status;
  std::size_t start = 0;
  for (const std::size_t end : cell.block_ends) {
    status = Write(cell.bytes.data() + start, end - start);
    if (status != Status::kOk) return status;
    start = end;
  }
  if (cell.status != Status::kOk) return cell.status;
  status = Write(&kBlockTerminator, 1);
  if (status != Status::kOk) return status;
  ++cells_;
  return Status::kOk;
}

Status FlatSheet::Checked(Status status) {
  return status == Status::kShortWrite ? WriteFailed() : status;
}

// The one image's descriptor at 0,0 with the screen's size, and its stream begun.
Status FlatSheet::StartImages() {
  std::string start = Descriptor(0, 0, layout_.ScreenWidth, layout_.ScreenHeight);
  start.push_back(static_cast<char>(MinCodeSize()));
  const Status status = Write(start.data(), start.size());
  return status == Status::kOk ? image_.Start() : status;
}

Status FlatSheet::FinishImages() {
  SheetBlocks blocks(file_);
  const Status status = Checked(image_.Finish(blocks));
  return status == Status::kOk ? Write(&kBlockTerminator, 1) : status;
}

Status FlatSheet::AddCell(const PlacedCell& placed) {
  KeptRows rows(placed.cell.rows, layout_.FramedWidth);
  return AddRows(rows, placed.number);
}

Status FlatSheet::AddRows(RowSource& rows, std::uint16_t number) {
  SheetBlocks blocks(file_);
  const Status status = Checked(image_.AddCell(number, rows, blocks));
  if (status == Status::kOk) ++cells_;
  return status;
}

}  // namespace tessella
