#include "tessella/png_sheet.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <utility>

#include "tessella/cell.h"
#include "tessella/png_image_data.h"

namespace tessella {

namespace {

constexpr std::uint8_t kWhite = 255;
// Bands handed to coders and not yet written, at most: each holds its rows
// until its pieces are compressed, and they their compressed bytes until they
// are written.
constexpr std::size_t kMostBytesInFlight = std::size_t{16} << 20;
// Rows of a piece, at most (one row at least): so many coders can share a
// wide band.
constexpr std::size_t kPieceBytes = std::size_t{512} << 10;

// Pixels per metre of `dpi` dots per inch, rounded.
png_uint_32 PixelsPerMetre(std::uint16_t dpi) { return (png_uint_32{dpi} * 10000 + 127) / 254; }

png_const_bytep ChunkType(const char (&name)[5]) { return reinterpret_cast<png_const_bytep>(name); }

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

// Rows of the sheet compressed as one piece of its image data: rows of a
// band, or the white rows after the last.
struct PngSheet::Piece {
  std::shared_ptr<const std::vector<std::uint8_t>> band;  // its rows', when it goes to a coder
  const std::uint8_t* rows = nullptr;
  unsigned row_count = 0;
  unsigned white_rows = 0;
  bool first = false;  // the stream's first: its header leads
  bool last = false;   // the stream's last: the image ends with it
  KeptChunks kept;     // compressed on a coder, waiting for its turn
  unsigned long adler = 0;
  std::uint64_t length = 0;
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
  png_write_info(png, codec.info);
  return true;
}

bool WriteChunk(PngSheet::Codec& codec, png_const_bytep type, const std::uint8_t* bytes, std::size_t count) {
  png_structp png = codec.png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_chunk(png, type, bytes, count);
  return true;
}

// The image data's chunks, each an IDAT chunk of the file.
class IdatChunks final : public ChunkSink {
 public:
  explicit IdatChunks(PngSheet::Codec& codec) : codec_(codec) {}
  bool TakeChunk(const std::uint8_t* bytes, std::size_t count) override {
    return WriteChunk(codec_, ChunkType("IDAT"), bytes, count);
  }

 private:
  PngSheet::Codec& codec_;
};

// The piece's rows filtered and deflated into `sink`; false when `sink`
// failed, or, with errno ENOMEM, when zlib had no memory.
bool Compress(PngSheet::Piece& piece, const Layout& layout, unsigned channels, ChunkSink& sink) {
  const std::size_t row_bytes = std::size_t{layout.screen_width} * channels;
  DeflatePiece deflated(row_bytes, channels, piece.first);
  if (!deflated.Ready()) {
    errno = ENOMEM;
    return false;
  }
  bool done = deflated.AddRows(piece.rows, piece.row_count, false, sink);
  if (done && piece.white_rows != 0) {
    const std::vector<std::uint8_t> white(row_bytes, kWhite);
    done = deflated.AddRows(white.data(), piece.white_rows, true, sink);
  }
  done = done && deflated.End(piece.last, sink);
  piece.adler = deflated.adler();
  piece.length = deflated.length();
  return done;
}

}  // namespace

// One sheet's file. With coders, only the coders touch it once it has its
// header, one piece after another in order.
struct PngSheet::SheetFile {
  host::OutputFile file;
  Codec codec;
  StreamCheck check;
  Fault failed;  // its first failure: the rest of its work is not done

  // The write's failure, with libpng's or the system's reason.
  Fault WriteFailed() const {
    return {Status::kCantWriteOutput, {}, codec.error_number != 0 ? codec.error_number : errno};
  }
  Fault Flush() { return file.Flush() ? Fault{} : WriteFailed(); }
  // The piece's compressed bytes into the file, compressed now or kept
  // beforehand; after the last piece, the stream's check and the image's end.
  Fault Write(Piece& piece, const Layout& layout, unsigned channels, bool kept) {
    IdatChunks idat(codec);
    if (!(kept ? piece.kept.HandTo(idat) : Compress(piece, layout, channels, idat))) return WriteFailed();
    check.Append(piece.adler, piece.length);
    if (!piece.last) return {};
    const std::vector<std::uint8_t> check_bytes = check.Bytes();
    if (!WriteChunk(codec, ChunkType("IDAT"), check_bytes.data(), check_bytes.size()) ||
        !WriteChunk(codec, ChunkType("IEND"), nullptr, 0)) {
      return WriteFailed();
    }
    return file.Close() ? Fault{} : WriteFailed();
  }
};

PngSheet::PngSheet(const Layout& layout, const PngSheetSettings& settings, unsigned coders)
    : layout_(layout), settings_(settings) {
  for (unsigned i = 0; i < coders; ++i) coders_.push_back(std::make_unique<CoderThread>());
  const std::size_t band_bytes =
      std::size_t{layout.screen_width} * Channels() * std::max<std::size_t>(layout.framed_height, 1);
  most_in_flight_ = std::max<std::size_t>(kMostBytesInFlight / band_bytes, 1);
}

// The coders finish what they were handed first; a sheet still open is discarded.
PngSheet::~PngSheet() { coders_.clear(); }

host::OutputFile& PngSheet::file() { return sheet_->file; }

bool PngSheet::Removable() const { return cells_ == 0 && !sheet_->file.TemporaryPath().empty(); }

Fault PngSheet::Failed() const { return sheet_->WriteFailed(); }

Fault PngSheet::Open(const std::string& name) {
  cells_ = 0;
  band_row_ = 0;
  band_held_ = false;
  header_flushed_ = false;
  rows_handed_ = 0;
  last_step_ = nullptr;
  sheet_ = std::make_shared<SheetFile>();
  SheetFile& sheet = *sheet_;
  if (!sheet.file.Create(name)) return {Status::kCantOpenOutput, {}, errno};
  struct stat info;
  const std::string& path = sheet.file.TemporaryPath().empty() ? name : sheet.file.TemporaryPath();
  if (::stat(path.c_str(), &info) == 0) created_.Add(info);
  band_.assign(std::size_t{layout_.screen_width} * Channels() * layout_.framed_height, kWhite);
  Codec& codec = sheet.codec;
  codec.file = &sheet.file;
  codec.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &codec, OnError, OnWarning);
  if (codec.png != nullptr) codec.info = png_create_info_struct(codec.png);
  if (codec.info == nullptr) {
    codec.error_number = ENOMEM;
    return Failed();
  }
  return StartImage(codec, layout_, settings_) ? Fault{} : Failed();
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
  band_held_ = false;
  ++band_row_;
  std::shared_ptr<std::vector<std::uint8_t>> band;
  if (!coders_.empty()) band = std::make_shared<std::vector<std::uint8_t>>(std::move(band_));
  const std::uint8_t* rows = band != nullptr ? band->data() : band_.data();
  const std::size_t row_bytes = std::size_t{layout_.screen_width} * Channels();
  const unsigned piece_rows = static_cast<unsigned>(std::max<std::size_t>(kPieceBytes / row_bytes, 1));
  Fault fault;
  for (unsigned y = 0; y < layout_.framed_height && !fault; y += piece_rows) {
    auto piece = std::make_shared<Piece>();
    piece->band = band;
    piece->rows = rows + y * row_bytes;
    piece->row_count = std::min(piece_rows, layout_.framed_height - y);
    piece->first = rows_handed_ == 0;
    rows_handed_ += piece->row_count;
    fault = Run(piece, false);
  }
  if (band == nullptr) {
    std::memset(band_.data(), kWhite, band_.size());
    return fault;
  }
  // The band is held by its pieces until they are compressed: the next is
  // one whose pieces are written, or a new one once there is room for it.
  in_flight_.push_back({last_step_, band});
  while (in_flight_.size() > most_in_flight_ || in_flight_.front().written->Over()) {
    in_flight_.front().written->Wait();
    if (band_.empty()) band_ = std::move(*in_flight_.front().band);  // no piece holds it now
    in_flight_.pop_front();
    if (in_flight_.empty()) break;
  }
  if (band_.empty()) {
    band_.assign(band->size(), kWhite);
  } else {
    std::memset(band_.data(), kWhite, band_.size());
  }
  return fault;
}

Fault PngSheet::Run(std::shared_ptr<Piece> piece, bool closing) {
  if (coders_.empty()) return piece != nullptr ? sheet_->Write(*piece, layout_, Channels(), false) : sheet_->Flush();
  auto done = std::make_shared<Completion>();
  std::shared_ptr<PendingWork> before = std::exchange(last_step_, done);
  std::shared_ptr<PendingWork> close_before = closing ? std::exchange(last_close_, done) : nullptr;
  const std::size_t coder = next_coder_++ % coders_.size();
  coders_[coder]->Hand([sheet = sheet_, piece, before, close_before, done, closing, &layout = layout_,
                        channels = Channels()] {
    Status compressed = Status::kOk;  // kept chunks fail only for want of memory
    if (piece != nullptr) {
      try {
        if (!Compress(*piece, layout, channels, piece->kept)) compressed = Status::kCantWriteOutput;
      } catch (const std::bad_alloc&) {
        compressed = Status::kNoMemory;
      }
      piece->band = nullptr;
    }
    if (before != nullptr) before->Wait();  // the sheet's pieces go in in order
    // A sheet is committed only after every sheet before it: once the run has
    // failed, nothing more is kept.
    if (!sheet->failed && close_before != nullptr && close_before->Wait()) {
      sheet->failed = Status::kCantWriteOutput;
    }
    if (!sheet->failed && compressed != Status::kOk) sheet->failed = {compressed, {}, ENOMEM};
    if (!sheet->failed && piece != nullptr) sheet->failed = sheet->Write(*piece, layout, channels, true);
    // A piece counts once it is in the file, handed to the system.
    if (!sheet->failed && !closing) sheet->failed = sheet->Flush();
    if (closing && sheet->failed) sheet->file.Discard();
    if (piece != nullptr) piece->kept = {};
    done->Finish(sheet->failed);
  });
  pending_ = done;
  return {};
}

Fault PngSheet::Flush() {
  // With coders a band is flushed where it is written; only the header waits.
  if (coders_.empty() || !header_flushed_) {
    header_flushed_ = true;
    return Run(nullptr, false);
  }
  return {};
}

Fault PngSheet::Close() {
  Fault fault = band_held_ ? WriteBand() : Fault{};
  auto piece = std::make_shared<Piece>();
  piece->first = rows_handed_ == 0;
  piece->last = true;
  piece->white_rows = layout_.screen_height - rows_handed_;
  if (!fault) fault = Run(piece, true);
  band_ = {};
  last_step_ = nullptr;
  return fault;
}

Fault PngSheet::Discard() {
  band_ = {};
  if (sheet_->file.Discard()) return {};
  return {Status::kCantWriteOutput, {}, errno};
}

}  // namespace tessella
