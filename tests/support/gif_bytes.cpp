/*
 * Assembles GIF files and LZW code streams byte by byte, without checking that the result is
 * valid, so broken files can be made as well as good ones. CodeWriter packs codes into a bit
 * stream while following the table a decoder would build, and its output is then cut into
 * sub-blocks. GifBuilder appends in call order, so the caller goes from screen to images to
 * trailer.
 */
#include "tests/support/gif_bytes.h"

#include <algorithm>
#include <cctype>

namespace testing_support {

Bytes BytesFromHex(std::string_view text, bool* whole) {
  Bytes bytes;
  std::string digits;
  bool comment = false;
  for (const char c : text) {
    if (c == '\n') comment = false;
    if (c == '#') comment = true;
    // Skipping all but hex digits lets a pair span spaces and line ends: "4 7" gives 0x47. A last
    // digit without a partner is dropped.
    if (comment || !std::isxdigit(static_cast<unsigned char>(c))) continue;
    digits.push_back(c);
    if (digits.size() == 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  if (whole != nullptr) *whole = digits.empty();
  return bytes;
}

Bytes SubBlocks(std::span<const std::uint8_t> data, std::size_t block, bool terminator) {
  Bytes out;
  // `block` must be 1 to 255: zero would never advance, and more would not fit the length byte.
  // 600 bytes at 255 become blocks of 255, 255 and 90.
  for (std::size_t at = 0; at < data.size(); at += block) {
    const std::size_t n = std::min(block, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

CodeWriter::CodeWriter(int min_code_size) : min_code_size_(min_code_size) { ResetTable(); }

void CodeWriter::ResetTable() {
  width_ = min_code_size_ + 1;
  // The clear and end codes take the two slots after the pixel values: for a minimum size of 2
  // they are 4 and 5, so entries start at 6.
  slot_ = clear_code() + 2;
  first_ = true;
}

void CodeWriter::Put(int code, int width) {
  for (int bit = 0; bit < width; ++bit) {
    // bit_ at 0 means the last byte is full or none exists yet. Codes 4 and 5 at 3 bits each share
    // one byte, 0x2C.
    if (bit_ == 0) bytes_.push_back(0);
    if ((code >> bit) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1 << bit_));
    bit_ = (bit_ + 1) % 8;
  }
}

void CodeWriter::Code(int code) {
  // Written before the table changes, so a clear code still goes out at the old width.
  Put(code, width_);
  if (code == clear_code()) {
    ResetTable();
  } else if (first_) {
    first_ = false;
  } else if (slot_ < 4096) {
    ++slot_;
    // With a minimum size of 2, the third code after a clear brings slot_ to 8, so the fourth is
    // written with 4 bits.
    if (slot_ >= (1 << width_) && width_ < 12) ++width_;
  }
}

Bytes CodeWriter::ImageData(std::size_t block, bool terminator) const {
  Bytes out{static_cast<std::uint8_t>(min_code_size_)};
  const Bytes blocks = SubBlocks(bytes_, block, terminator);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

Bytes PixelsAsCodes(std::span<const std::uint8_t> pixels, int min_code_size) {
  CodeWriter writer(min_code_size);
  // Needs a min_code_size of at least 2, as 1 would make the run 0 and the modulo below invalid.
  // With 2, the decoder's next slot stops at 7, still within 3 bits.
  const std::size_t run = static_cast<std::size_t>(writer.clear_code() - 2);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % run == 0) writer.Clear();
    writer.Raw(pixels[i]);
  }
  writer.End();
  return writer.ImageData();
}

std::uint8_t TableSizeBits(std::size_t entries) {
  std::uint8_t bits = 0;
  while ((2u << bits) < entries) ++bits;
  return bits;
}

GifBuilder& GifBuilder::Raw(std::span<const std::uint8_t> more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

GifBuilder& GifBuilder::Raw(std::string_view more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

GifBuilder& GifBuilder::Word(unsigned value) {
  return Raw({static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)});
}

GifBuilder& GifBuilder::Header(std::string_view version) { return Raw("GIF").Raw(version); }

GifBuilder& GifBuilder::Screen(unsigned width, unsigned height, const std::vector<Rgb>& table,
                               std::uint8_t background, std::string_view version,
                               int colour_resolution) {
  Header(version).Word(width).Word(height);
  // Three bits hold the resolution minus one: 8 with a 256-entry table gives 0x70 | 0x80 | 7 =
  // 0xF7.
  std::uint8_t packed = static_cast<std::uint8_t>(((colour_resolution - 1) & 7) << 4);
  if (!table.empty()) packed = static_cast<std::uint8_t>(packed | 0x80 | TableSizeBits(table.size()));
  Raw({packed, background, 0});
  return Table(table);
}

GifBuilder& GifBuilder::Table(const std::vector<Rgb>& table) {
  // No padding up to the declared size: 3 colours are declared as 4, but only 9 bytes follow.
  for (const Rgb& c : table) Raw({c.r, c.g, c.b});
  return *this;
}

GifBuilder& GifBuilder::Image(unsigned left, unsigned top, unsigned width, unsigned height,
                              const std::vector<Rgb>& local, std::uint8_t flags) {
  Raw({0x2C}).Word(left).Word(top).Word(width).Word(height);
  const std::uint8_t table = local.empty() ? 0 : static_cast<std::uint8_t>(0x80 | TableSizeBits(local.size()));
  Raw({static_cast<std::uint8_t>(table | flags)});
  return Table(local);
}

GifBuilder& GifBuilder::Extension(std::uint8_t label, std::span<const std::uint8_t> data) {
  return Raw({0x21, label}).Raw(SubBlocks(data));
}

GifBuilder& GifBuilder::GraphicControl(std::uint8_t flags, unsigned delay, std::uint8_t transparent) {
  const std::uint8_t data[] = {flags, static_cast<std::uint8_t>(delay & 0xFF),
                               static_cast<std::uint8_t>((delay >> 8) & 0xFF), transparent};
  return Extension(0xF9, data);
}

GifBuilder& GifBuilder::Comment(std::string_view text) {
  return Extension(0xFE, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

GifBuilder OneImageFile(unsigned width, unsigned height, const std::vector<Rgb>& table,
                        std::span<const std::uint8_t> image_data, std::string_view version,
                        int colour_resolution) {
  GifBuilder gif;
  gif.Screen(width, height, table, 0, version, colour_resolution).Image(0, 0, width, height);
  gif.Raw(image_data).Trailer();
  return gif;
}

std::vector<Rgb> Greys(int count) {
  std::vector<Rgb> table;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    table.push_back({v, v, v});
  }
  return table;
}

std::string WrapInGif(int bits, int width, int height, std::span<const std::uint8_t> sub_blocks) {
  // GIF allows no minimum code size below 2, so 1-bit pixels get 2 here while their table keeps
  // two entries.
  Bytes image_data{static_cast<std::uint8_t>(std::max(bits, 2))};
  image_data.insert(image_data.end(), sub_blocks.begin(), sub_blocks.end());
  image_data.push_back(0);
  return OneImageFile(static_cast<unsigned>(width), static_cast<unsigned>(height), Greys(1 << bits),
                      image_data, "87a", bits)
      .String();
}

}  // namespace testing_support
