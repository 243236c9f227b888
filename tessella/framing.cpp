#include "tessella/framing.h"

#include <cstring>

#include "host/console.h"
#include "tessella/memory.h"
#include "tessella/messages.h"

namespace tessella {

namespace {

constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kBlockTerminator = 0x00;
constexpr std::uint16_t kCaptionRows = 8;

// The encoder's sub-blocks go straight to the sheet.
class SheetBlocks : public BlockWriter {
 public:
  explicit SheetBlocks(host::OutputFile& sheet) : sheet_(sheet) {}
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    return sheet_.Write(bytes, count);
  }

 private:
  host::OutputFile& sheet_;
};

[[noreturn]] void SheetWriteFailed(const std::string& sheet_name) {
  host::ErrorReport(msg::With(msg::kCantWriteOutput, sheet_name));
  throw FatalStop{1};
}

void PutWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Separator, left, top, width, height and the packed byte: no local table, not interlaced.
void WriteDescriptor(const Layout& layout, std::uint16_t image, host::OutputFile& sheet,
                     const std::string& sheet_name) {
  const auto column = static_cast<std::uint16_t>(image % layout.Columns);
  const auto row = static_cast<std::uint16_t>(image / layout.Columns);
  std::uint8_t descriptor[10];
  descriptor[0] = kImageSeparator;
  PutWord(descriptor + 1, static_cast<std::uint16_t>(column * layout.FramedWidth));
  PutWord(descriptor + 3, static_cast<std::uint16_t>(row * layout.FramedHeight));
  PutWord(descriptor + 5, layout.FramedWidth);
  PutWord(descriptor + 7, layout.FramedHeight);
  descriptor[9] = static_cast<std::uint8_t>(layout.OutputBits - 1u);
  if (!sheet.Write(descriptor, sizeof descriptor)) SheetWriteFailed(sheet_name);
}

}  // namespace

void CellRows::AllocateRaster(Memory& memory) {
  Raster = static_cast<std::uint8_t*>(memory.GetMem(layout_.FramedWidth));
}

const std::uint8_t* CellRows::GetLine() {
  const Layout& layout = layout_;
  if (line >= layout.FramedHeight) return nullptr;
  const auto border = static_cast<std::uint8_t>(border_ & 0xFF);
  const std::size_t inner = layout.FramedWidth - 1u;  // all but the right edge
  if (line >= 1 && line <= layout.SampleHeight) {
    // Through locals: a store through the byte pointer may alias anything,
    // the layout and Raster itself included, which would keep the loop scalar.
    const PixelSum* plane = store_.MapLine(line - 1) + layout.RedOffset;
    std::uint8_t* const pixels = Raster + 1;
    const unsigned width = layout.SampleWidth;
    for (unsigned x = 0; x < width; ++x) pixels[x] = static_cast<std::uint8_t>(plane[x] & 0xFF);
    Raster[0] = border;
    Raster[layout.FramedWidth - 2] = border;
  } else if (line == layout.FramedHeight - 1u) {
    std::memset(Raster, 0, inner);
  } else if (line >= layout.SampleHeight + 3u && line < layout.SampleHeight + 3u + kCaptionRows) {
    std::memcpy(Raster, caption_.Label[line - layout.SampleHeight - 3u], inner);
  } else {
    std::memset(Raster, border, inner);
  }
  Raster[layout.FramedWidth - 1] = 0;
  ++line;
  return Raster;
}

void OutputImage(CellRows& rows, Encoder& encoder, const Layout& layout,
                 host::OutputFile& sheet, const std::string& sheet_name, std::uint16_t& image,
                 host::Heap& heap) {
  WriteDescriptor(layout, image, sheet, sheet_name);
  rows.line = 0;
  const int bits = static_cast<std::int16_t>(layout.OutputBits);
  const auto min_code_size = static_cast<std::uint8_t>(bits < 2 ? 2 : bits);
  if (!sheet.Put(min_code_size)) SheetWriteFailed(sheet_name);

  SheetBlocks blocks(sheet);
  const int status =
      Encode(encoder, bits, layout.FramedWidth, layout.FramedHeight, rows, blocks, heap);
  if (status != kEncodeOk) {
    host::Print(msg::kCompressError, status);
    throw FatalStop{1};
  }
  if (!sheet.Put(kBlockTerminator)) SheetWriteFailed(sheet_name);
  ++image;
}

}  // namespace tessella
