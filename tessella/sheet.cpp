#include "tessella/sheet.h"

#include <cerrno>

#include "tessella/file_names.h"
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

}  // namespace

void EncodeCell(const Layout& layout, RowSource& rows, Encoder& encoder, host::Heap& heap,
                EncodedCell& cell) {
  cell.bytes.clear();
  cell.block_ends.clear();
  MemoryBlocks blocks(cell);
  cell.status = Encode(encoder, layout.OutputBits, layout.FramedWidth, layout.FramedHeight, rows,
                       blocks, heap);
}

Status Sheet::Write(const void* bytes, std::size_t count) {
  if (file_.Write(bytes, count)) return Status::kOk;
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

Status Sheet::WriteHeader() {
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

Status Sheet::Open() {
  if (cells_ != 0 && !IncrementName(name_)) return Status::kSheetsExhausted;
  if (!file_.Create(name_)) {
    error_number_ = errno;
    return Status::kCantOpenOutput;
  }
  cells_ = 0;
  const Status status = WriteHeader();
  return status == Status::kOk && flat_ != nullptr ? StartFlat() : status;
}

// Separator, left, top, width, height and the packed byte: no local table, not interlaced.
std::string Sheet::Descriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                              std::uint16_t height) const {
  std::string descriptor(1, static_cast<char>(kImageSeparator));
  PutWord(descriptor, left);
  PutWord(descriptor, top);
  PutWord(descriptor, width);
  PutWord(descriptor, height);
  descriptor.push_back(static_cast<char>(layout_.OutputBits - 1u));
  return descriptor;
}

// The descriptor of cell number `cell`, at its place on the sheet.
std::string Sheet::Descriptor(std::uint16_t cell) const {
  const auto column = static_cast<std::uint16_t>(cell % layout_.Columns);
  const auto row = static_cast<std::uint16_t>(cell / layout_.Columns);
  return Descriptor(static_cast<std::uint16_t>(column * layout_.FramedWidth),
                    static_cast<std::uint16_t>(row * layout_.FramedHeight), layout_.FramedWidth,
                    layout_.FramedHeight);
}

Status Sheet::WriteDescriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                              std::uint16_t height) {
  const std::string descriptor = Descriptor(left, top, width, height);
  return Write(descriptor.data(), descriptor.size());
}

std::uint8_t Sheet::MinCodeSize() const {
  const int bits = layout_.OutputBits;
  return static_cast<std::uint8_t>(bits < 2 ? 2 : bits);
}

Status Sheet::WriteCodeSize() {
  const std::uint8_t min_code_size = MinCodeSize();
  return Write(&min_code_size, 1);
}

// The one image's descriptor at 0,0 with the screen's size, and its stream begun.
Status Sheet::StartFlat() {
  Status status = WriteDescriptor(0, 0, layout_.ScreenWidth, layout_.ScreenHeight);
  if (status == Status::kOk) status = WriteCodeSize();
  return status == Status::kOk ? flat_->Start() : status;
}

// A sub-block the flat image's stream could not write is a write failure of
// the sheet, told as such; its other statuses are the encoder's.
Status Sheet::Flat(Status status) {
  if (status != Status::kShortWrite) return status;
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

// The next cell's image descriptor, at its place on the sheet, and the code size.
Status Sheet::WriteCellStart() {
  const std::string descriptor = Descriptor(cells_);
  const Status status = Write(descriptor.data(), descriptor.size());
  return status == Status::kOk ? WriteCodeSize() : status;
}

Status Sheet::WriteCell(RowSource& rows, Encoder& encoder, host::Heap& heap) {
  SheetBlocks blocks(file_);
  if (flat_ != nullptr) {
    const Status status = Flat(flat_->AddCell(cells_, rows, blocks));
    if (status == Status::kOk) ++cells_;
    return status;
  }
  Status status = WriteCellStart();
  if (status != Status::kOk) return status;
  const int bits = layout_.OutputBits;
  status = Encode(encoder, bits, layout_.FramedWidth, layout_.FramedHeight, rows, blocks, heap);
  if (status != Status::kOk) return status;
  status = Write(&kBlockTerminator, 1);
  if (status != Status::kOk) return status;
  ++cells_;
  return Status::kOk;
}

Status Sheet::WriteEncodedCell(const EncodedCell& cell) {
  // A whole cell that the file's buffer holds would reach the file only at the
  // next Flush: it goes there now, its code stream not copied into the buffer.
  // A failure is then the one that Flush would have met.
  std::string cell_start = Descriptor(cells_);
  cell_start.push_back(static_cast<char>(MinCodeSize()));
  const std::size_t whole = cell_start.size() + cell.bytes.size() + 1;
  if (cell.status == Status::kOk && file_.Holds(whole)) {
    const host::OutputFile::Part parts[] = {{cell_start.data(), cell_start.size()},
                                            {cell.bytes.data(), cell.bytes.size()},
                                            {&kBlockTerminator, 1}};
    ++cells_;
    if (file_.WriteThrough(parts, 3)) return Status::kOk;
    error_number_ = errno;
    return Status::kCantWriteOutput;
  }
  Status status = WriteCellStart();
  if (status != Status::kOk) return status;
  std::size_t start = 0;
  for (const std::size_t end : cell.block_ends) {
    if (!file_.Write(cell.bytes.data() + start, end - start)) return Status::kShortWrite;
    start = end;
  }
  if (cell.status != Status::kOk) return cell.status;
  status = Write(&kBlockTerminator, 1);
  if (status != Status::kOk) return status;
  ++cells_;
  return Status::kOk;
}

Status Sheet::Flush() {
  if (file_.Flush()) return Status::kOk;
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

Status Sheet::Close() {
  Status status = Status::kOk;
  if (flat_ != nullptr) {
    SheetBlocks blocks(file_);
    status = Flat(flat_->Finish(blocks));
    if (status == Status::kOk) status = Write(&kBlockTerminator, 1);
    if (status != Status::kOk) return status;
  }
  status = Write(&kTrailer, 1);
  if (status != Status::kOk) return status;
  if (file_.Close()) return Status::kOk;
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

Status Sheet::Discard() {
  if (file_.Discard()) return Status::kOk;
  error_number_ = errno;
  return Status::kCantWriteOutput;
}

}  // namespace tessella
