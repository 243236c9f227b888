// GIF files built byte by byte, for tests that need exactly the bytes they name:
// odd headers, short tables, hand-packed code streams, broken sub-blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/gif_files.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a file written as hex digit pairs, '#' starting a comment that
// runs to the line end (the files of tests/data/bad). `whole`, when given,
// tells whether no digit was left without its pair.
Bytes BytesFromHex(std::string_view text, bool* whole = nullptr);

// Data cut into sub-blocks of `block` bytes (the last one shorter), each led by
// its length, and the zero-length terminator when asked for.
Bytes SubBlocks(std::span<const std::uint8_t> data, std::size_t block = 255, bool terminator = true);

// LZW codes packed as a GIF decoder reads them: least significant bit first.
// Code() follows the decoder's table: no entry for the first code after a clear,
// one entry for every later code, one bit more each time the next slot reaches
// the current width's limit, 12 bits at most. Put() writes a code at a width of
// the caller's choosing and leaves the table alone.
class CodeWriter {
 public:
  explicit CodeWriter(int min_code_size);

  void Put(int code, int width);
  void Code(int code);       // at the current width; the clear code resets the table
  void Clear() { Code(clear_code()); }
  void Raw(int code) { Put(code, width_); }  // at the current width, table untouched
  void End() { Raw(end_code()); }

  int min_code_size() const { return min_code_size_; }
  int clear_code() const { return 1 << min_code_size_; }
  int end_code() const { return clear_code() + 1; }
  int width() const { return width_; }
  int slot() const { return slot_; }  // the code of the next table entry

  // The packed codes, a partly filled last byte included.
  const Bytes& Packed() const { return bytes_; }
  // The image data: minimum code size, the codes in sub-blocks, the terminator.
  Bytes ImageData(std::size_t block = 255, bool terminator = true) const;

 private:
  void ResetTable();

  int min_code_size_;
  int width_ = 0, slot_ = 0;
  bool first_ = true;
  int bit_ = 0;  // bits used in the last byte
  Bytes bytes_;
};

// Image data in which every pixel is its own code: a clear code comes every
// clear - 2 pixels, so codes never grow past the first width.
Bytes PixelsAsCodes(std::span<const std::uint8_t> pixels, int min_code_size);

// The packed field's size bits for a table of `entries` (2 to 256): the smallest
// n with 2 << n >= entries.
std::uint8_t TableSizeBits(std::size_t entries);

// A GIF file, block by block. Every call appends to `bytes`.
struct GifBuilder {
  GifBuilder& Raw(std::span<const std::uint8_t> more);
  GifBuilder& Raw(std::initializer_list<std::uint8_t> more) { return Raw(std::span(more.begin(), more.size())); }
  GifBuilder& Raw(std::string_view more);
  GifBuilder& Word(unsigned value);  // 16 bits, low byte first

  // "GIF" and the version.
  GifBuilder& Header(std::string_view version = "89a");
  // The header and the logical screen descriptor with its global table (none
  // when empty); the packed field's resolution bits say `colour_resolution`.
  GifBuilder& Screen(unsigned width, unsigned height, const std::vector<Rgb>& table = {},
                     std::uint8_t background = 0, std::string_view version = "89a",
                     int colour_resolution = 1);
  GifBuilder& Table(const std::vector<Rgb>& table);
  // An image descriptor and its local table; `flags` adds bits such as 0x40 (interlaced).
  GifBuilder& Image(unsigned left, unsigned top, unsigned width, unsigned height,
                    const std::vector<Rgb>& local = {}, std::uint8_t flags = 0);
  // An extension: introducer, label, the data in sub-blocks, terminator.
  GifBuilder& Extension(std::uint8_t label, std::span<const std::uint8_t> data);
  GifBuilder& GraphicControl(std::uint8_t flags, unsigned delay, std::uint8_t transparent);
  GifBuilder& Comment(std::string_view text);
  GifBuilder& Codes(const CodeWriter& writer, std::size_t block = 255) { return Raw(writer.ImageData(block)); }
  GifBuilder& Pixels(const Bytes& pixels, int min_code_size = 2) {
    return Raw(PixelsAsCodes(pixels, min_code_size));
  }
  GifBuilder& Trailer() { return Raw({0x3B}); }

  std::string String() const { return std::string(bytes.begin(), bytes.end()); }
  Bytes bytes;
};

// A whole file of one image covering the screen: the global table `table`, the
// image data as given (minimum code size, sub-blocks, terminator), the trailer.
GifBuilder OneImageFile(unsigned width, unsigned height, const std::vector<Rgb>& table,
                        std::span<const std::uint8_t> image_data, std::string_view version = "89a",
                        int colour_resolution = 1);

// `count` table entries, entry i being (i, i, i).
std::vector<Rgb> Greys(int count);

// A GIF87a of one `width` x `height` image over a grey table of 2^`bits`
// entries, around the sub-blocks an encoder wrote: the minimum code size for
// `bits` goes in front and the terminator after, for giflib to decode.
std::string WrapInGif(int bits, int width, int height, std::span<const std::uint8_t> sub_blocks);

}  // namespace testing_support
