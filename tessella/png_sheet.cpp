#include "tessella/png_sheet.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "tessella/cell.h"

namespace tessella {

namespace {

constexpr std::uint8_t kWhite = 255;

// Pixels per metre of `dpi` dots per inch, rounded.
png_uint_32 PixelsPerMetre(std::uint16_t dpi) { return (png_uint_32{dpi} * 10000 + 127) / 254; }

}  // namespace

// libpng's state for the open sheet. libpng reports a failure by a long jump
// back into the call that met it; a write the file refused is told by errno,
// kept in `error_number` before the jump.
struct PngSheet::Codec {
  png_structp png = nullptr;
  png_infop info = nullptr;
  host::OutputFile* file = nullptr;
  int error_number = 0;

  ~Codec() { png_destroy_write_struct(&png, &info); }
};

namespace {

PngSheet::Codec& CodecOf(png_structp png) { return *static_cast<PngSheet::Codec*>(png_get_error_ptr(png)); }

[[noreturn]] void OnError(png_structp png, png_const_charp) {
  PngSheet::Codec& codec = CodecOf(png);
  if (codec.error_number == 0) codec.error_number = ENOMEM;  // libpng's own failures are of memory
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  PngSheet::Codec& codec = CodecOf(png);
  if (!codec.file->Write(data, length)) {
    codec.error_number = errno;
    png_error(png, "write");
  }
}

void FlushNothing(png_structp) {}  // the sheet flushes its file itself

// Each step runs under its own jump target; nothing in them owns memory that a
// jump would leak. False after a failure.
bool StartImage(PngSheet::Codec& codec, const Layout& layout, const PngSheetSettings& settings) {
  png_structp png = codec.png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &codec, WriteBytes, FlushNothing);
  const int colour_type = layout.colour_output ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, codec.info, layout.screen_width, layout.screen_height, 8, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (settings.dpi != 0) {
    const png_uint_32 per_metre = PixelsPerMetre(settings.dpi);
    png_set_pHYs(png, codec.info, per_metre, per_metre, PNG_RESOLUTION_METER);
  }
  png_set_compression_level(png, settings.compression);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, codec.info);
  return true;
}

bool WriteRows(PngSheet::Codec& codec, const std::uint8_t* rows, std::size_t row_bytes,
               unsigned count, bool same_row) {
  png_structp png = codec.png;
  if (setjmp(png_jmpbuf(png))) return false;
  for (unsigned y = 0; y < count; ++y) {
    png_write_row(png, rows + (same_row ? 0 : y * row_bytes));
  }
  return true;
}

bool EndImage(PngSheet::Codec& codec) {
  png_structp png = codec.png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, codec.info);
  return true;
}

}  // namespace

PngSheet::PngSheet(const Layout& layout, const PngSheetSettings& settings)
    : layout_(layout), settings_(settings) {}

PngSheet::~PngSheet() { delete codec_; }

Fault PngSheet::Failed() const {
  const int error = codec_ != nullptr && codec_->error_number != 0 ? codec_->error_number : errno;
  return {Status::kCantWriteOutput, {}, error};
}

Fault PngSheet::Open(const std::string& name) {
  delete codec_;
  codec_ = nullptr;
  if (!file_.Create(name)) return {Status::kCantOpenOutput, {}, errno};
  cells_ = 0;
  band_row_ = 0;
  band_held_ = false;
  rows_written_ = 0;
  const std::size_t row_bytes = std::size_t{layout_.screen_width} * Channels();
  band_.assign(row_bytes * layout_.framed_height, kWhite);
  codec_ = new Codec;
  codec_->file = &file_;
  codec_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, codec_, OnError, OnWarning);
  if (codec_->png != nullptr) codec_->info = png_create_info_struct(codec_->png);
  if (codec_->info == nullptr) {
    codec_->error_number = ENOMEM;
    return Failed();
  }
  return StartImage(*codec_, layout_, settings_) ? Fault{} : Failed();
}

Fault PngSheet::AddCell(const PlacedCell& placed) {
  return AddRows(placed.cell.colours.data(), placed.number);
}

Fault PngSheet::AddRows(const std::uint8_t* rows, std::uint16_t number) {
  const auto row = static_cast<std::uint16_t>(number / layout_.columns);
  const unsigned column = number % layout_.columns;
  if (band_held_ && row != band_row_) {
    if (Fault fault = WriteBand()) return fault;
  }
  const std::size_t row_bytes = std::size_t{layout_.screen_width} * Channels();
  const std::size_t cell_bytes = std::size_t{layout_.framed_width} * Channels();
  std::uint8_t* at = band_.data() + column * cell_bytes;
  for (unsigned y = 0; y < layout_.framed_height; ++y, at += row_bytes, rows += cell_bytes) {
    std::memcpy(at, rows, cell_bytes);
  }
  band_held_ = true;
  ++cells_;
  if (column + 1u == layout_.columns) return WriteBand();
  return {};
}

Fault PngSheet::WriteBand() {
  const std::size_t row_bytes = std::size_t{layout_.screen_width} * Channels();
  if (!WriteRows(*codec_, band_.data(), row_bytes, layout_.framed_height, false)) return Failed();
  rows_written_ += layout_.framed_height;
  std::memset(band_.data(), kWhite, band_.size());
  band_held_ = false;
  ++band_row_;
  return {};
}

Fault PngSheet::WriteWhite(unsigned count) {
  if (count == 0) return {};
  const std::vector<std::uint8_t> white(std::size_t{layout_.screen_width} * Channels(), kWhite);
  if (!WriteRows(*codec_, white.data(), white.size(), count, true)) return Failed();
  rows_written_ += count;
  return {};
}

Fault PngSheet::Flush() {
  if (file_.Flush()) return {};
  return {Status::kCantWriteOutput, {}, errno};
}

Fault PngSheet::Close() {
  Fault fault = band_held_ ? WriteBand() : Fault{};
  if (!fault) fault = WriteWhite(layout_.screen_height - rows_written_);
  if (!fault && !EndImage(*codec_)) fault = Failed();
  delete codec_;
  codec_ = nullptr;
  band_ = {};
  if (fault) return fault;
  if (file_.Close()) return {};
  return {Status::kCantWriteOutput, {}, errno};
}

Fault PngSheet::Discard() {
  delete codec_;
  codec_ = nullptr;
  band_ = {};
  if (file_.Discard()) return {};
  return {Status::kCantWriteOutput, {}, errno};
}

}  // namespace tessella
