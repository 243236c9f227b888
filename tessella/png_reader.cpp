// PNG through libpng: every colour type and depth expanded to 8-bit grey, RGB
// or RGBA rows (16-bit samples keep their high byte), an interlaced picture
// read pass by pass, each row handed to the true-colour sink as it comes.
// libpng reports an error by a long jump, which comes back here as a status
// with its message; the rows before it stay in the sample lines.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "tessella/picture_format.h"
#include "tessella/true_colour_sink.h"

namespace tessella {

namespace {

// Past these the sample grid cannot place a picture; libpng refuses them
// before any row is decoded.
constexpr png_uint_32 kLargestSide = 65535;
// Ancillary chunks held in memory at once, and the largest one: enough for
// any profile or Exif block, not for a file made to exhaust memory.
constexpr png_uint_32 kMostChunks = 256;
constexpr png_alloc_size_t kLargestChunk = 1 << 20;
// The known chunks a cell has no use for (IHDR, PLTE, tRNS, IDAT, IEND and
// eXIf are read), five bytes each with their terminating NUL.
constexpr png_byte kUnusedChunks[] = "bKGD\0cHRM\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                     "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr std::size_t kReasonBytes = 200;

struct PngReading {
  explicit PngReading(PictureInput& input_) : input(input_), colour(input_.layout, input_.store) {}
  ~PngReading() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;

  PictureInput& input;
  TrueColourSink colour;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> row;
  char reason[kReasonBytes] = {};
};

PngReading& ReadingOf(png_structp png) { return *static_cast<PngReading*>(png_get_error_ptr(png)); }

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  PngReading& reading = ReadingOf(png);
  std::snprintf(reading.reason, sizeof reading.reason, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}  // what libpng passes over, so do we

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
  InputStream& stream = static_cast<PngReading*>(png_get_io_ptr(png))->input.stream;
  while (length > 0) {
    if (stream.next() == stream.limit() && !stream.Fill()) png_error(png, "unexpected end of file");
    const std::size_t here = std::min<std::size_t>(stream.limit() - stream.next(), length);
    std::memcpy(data, stream.next(), here);
    stream.Advance(here);
    data += here;
    length -= here;
  }
}

Orientation OrientationOf(png_structp png, png_infop info) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) return {};
  return ExifOrientation({exif, size});
}

// Palettes, small depths and tRNS to 8-bit channels; grey with alpha to RGBA
// (the sink takes grey alone, or colour with or without alpha).
PixelLayout SetTransforms(png_structp png, png_infop info) {
  const int colour_type = png_get_color_type(png, info);
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  png_set_strip_16(png);
  const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
  if (grey && ((colour_type & PNG_COLOR_MASK_ALPHA) != 0 || transparent)) png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  switch (png_get_channels(png, info)) {
    case 1: return PixelLayout::kGrey;
    case 3: return PixelLayout::kRgb;
    default: return PixelLayout::kRgba;
  }
}

// Rows into the sample lines until the picture ends or libpng fails: false
// with the reason in the reading.
bool DecodePng(PngReading& reading) {
  png_structp png = reading.png;
  png_infop info = reading.info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reading, ReadBytes);
  png_set_user_limits(png, kLargestSide, kLargestSide);
  png_set_chunk_cache_max(png, kMostChunks);
  png_set_chunk_malloc_max(png, kLargestChunk);
  // Every chunk but the ones a cell needs is passed over unread, so that no
  // chunk that claims a huge length can make the library hold it.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks,
                              static_cast<int>(sizeof kUnusedChunks / 5));
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  InputState& state = reading.input.state;
  state.all_grey = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
  const PixelLayout layout = SetTransforms(png, info);
  TrueColourSink& colour = reading.colour;
  const bool started = colour.Start(reading.input.sink, width, height, OrientationOf(png, info));
  state.width = static_cast<std::uint16_t>(colour.ShownWidth());
  state.height = static_cast<std::uint16_t>(colour.ShownHeight());
  if (reading.input.frame > 1) return true;  // a still picture has one frame
  if (!started) png_error(png, "picture of no pixels");
  colour.StartRegion({0, 0, width, height}, width, height);
  reading.row.resize(png_get_rowbytes(png, info));
  // Without libpng's interlace handling each pass comes as its own smaller
  // picture; its pixels go where the pass puts them.
  const int passes = interlaced ? 7 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
    const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    if (columns == 0 || rows == 0) continue;  // libpng leaves out empty passes
    const png_uint_32 first = interlaced ? PNG_PASS_START_COL(pass) : 0;
    const png_uint_32 step = interlaced ? 1u << PNG_PASS_COL_SHIFT(pass) : 1;
    for (png_uint_32 r = 0; r < rows; ++r) {
      png_read_row(png, reading.row.data(), nullptr);
      const png_uint_32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
      colour.TakeRow(reading.row.data(), layout, y, first, step, columns);
    }
  }
  return true;
}

}  // namespace

PictureOutcome ReadPng(PictureInput& input) {
  PngReading reading(input);
  reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, OnError, OnWarning);
  if (reading.png != nullptr) reading.info = png_create_info_struct(reading.png);
  if (reading.info == nullptr) return {Status::kPictureError, "out of memory"};
  if (DecodePng(reading)) return {};
  return {Status::kPictureError, reading.reason};
}

}  // namespace tessella
