// The decoder copies strings from its window of recent output: lines wider
// than what the window keeps, and tables that stay full or grow while their
// strings leave the window, must decode to exactly the pixels giflib reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_stream.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"

using namespace tessella;

namespace {

namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

class Lines : public LineConsumer {
 public:
  Status TakeLine(const std::uint8_t* row, int count) override {
    pixels.insert(pixels.end(), row, row + count);
    lengths.push_back(count);
    return Status::kOk;
  }
  Bytes pixels;
  std::vector<int> lengths;
};

// Bands of four colours with sparse specks: long strings, a table that fills quickly.
Bytes Picture(int width, int height, int colours) {
  Bytes pixels(static_cast<std::size_t>(width) * height);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int band = (x / 37 + y / 11) % colours;
      const bool speck = (noise >> 16) % 23 == 0;
      pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(speck ? (noise >> 8) % colours : band);
    }
  }
  return pixels;
}

// GIF LZW with one clear code at the start and none after: once the table is
// full, codes stay 12 bits wide and every later string comes from old entries.
Bytes EncodeWithoutClears(const Bytes& pixels, int min_size) {
  ts::CodeWriter writer(min_size);
  int size = min_size + 1;
  auto put = [&](int code) { writer.Put(code, size); };
  const int clear = 1 << min_size;
  int next = clear + 2;
  std::map<int, int> table;  // prefix << 8 | pixel -> code
  put(clear);
  int prefix = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const int key = prefix << 8 | pixels[i];
    if (const auto found = table.find(key); found != table.end()) {
      prefix = found->second;
      continue;
    }
    put(prefix);
    if (next < 4096) {
      table[key] = next++;
      if (next > (1 << size) && size < 12) ++size;
    }
    prefix = pixels[i];
  }
  put(prefix);
  put(clear + 1);
  return writer.ImageData();
}

// The image data in a whole file of one image, for giflib.
std::string GifFile(int width, int height, int colours, const Bytes& image_data) {
  std::vector<ts::Rgb> table(std::size_t{2} << ts::TableSizeBits(static_cast<std::size_t>(colours)));
  for (std::size_t i = 0; i < table.size(); ++i) table[i].r = static_cast<std::uint8_t>(i * 60);
  return ts::OneImageFile(static_cast<unsigned>(width), static_cast<unsigned>(height), table, image_data)
      .String();
}

struct Decoded {
  Status status = Status::kOk;
  int bad_codes = 0;
  Lines lines;
};

Decoded DecodeWithOurs(std::span<const std::uint8_t> image_data, int width) {
  Decoded out;
  auto state = std::make_unique<LzwDecoder>();
  host::Heap heap;
  InputStream stream(image_data);
  out.status = DecodeImage(*state, stream, heap, out.lines, width);
  out.bad_codes = state->bad_code_count;
  return out;
}

struct Case {
  const char* name;
  int width, height, colours;
  bool clears;  // giflib's encoder (clears when full) or one that never clears
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowTest, DecodesAsGiflibDoes) {
  const Case& c = GetParam();
  const Bytes pixels = Picture(c.width, c.height, c.colours);
  std::string gif;
  if (c.clears) {
    ts::GifImage image;
    image.width = c.width;
    image.height = c.height;
    for (int i = 0; i < c.colours; ++i) {
      image.global_colors.push_back({static_cast<std::uint8_t>(i), 0, 0});
    }
    ts::GifFrame frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.pixels = pixels;
    image.frames.push_back(frame);
    gif = ts::EncodeWithGiflib(image);
  } else {
    gif = GifFile(c.width, c.height, c.colours, EncodeWithoutClears(pixels, c.colours > 4 ? 8 : 2));
  }
  ASSERT_FALSE(gif.empty());

  std::string error;
  const auto reference = ts::DecodeBytesWithGiflib(gif, &error);
  ASSERT_TRUE(reference.has_value()) << error;
  ASSERT_EQ(reference->frames.at(0).pixels, pixels) << "the test's own encoding is wrong";

  // The image data starts after the screen, the table and the image descriptor.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(gif.data());
  std::size_t at = 13 + 3u * (2u << (bytes[10] & 7));
  at += 10 + ((bytes[at + 9] & 0x80) ? 3u * (2u << (bytes[at + 9] & 7)) : 0u);
  const Decoded ours = DecodeWithOurs({bytes + at, gif.size() - at}, c.width);
  EXPECT_EQ(ours.status, Status::kOk);
  EXPECT_EQ(ours.bad_codes, 0);
  EXPECT_EQ(ours.lines.lengths, std::vector<int>(static_cast<std::size_t>(c.height), c.width));
  EXPECT_TRUE(ours.lines.pixels == pixels) << "pixels differ from giflib's";
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, WindowTest,
    ::testing::Values(
        // Lines wider than the part of the window a slide keeps.
        Case{"Wide40000", 40000, 6, 256, true}, Case{"Widest65535", 65535, 3, 4, true},
        // Tables that stay full while the output runs far past the window.
        Case{"FullTable4Colours", 1200, 500, 4, false},
        Case{"FullTable256Colours", 900, 700, 256, false},
        Case{"Clears4Colours", 1200, 500, 4, true},
        // Tables that grow while the output runs past the window: their
        // strings are expanded through the table after they left it.
        Case{"LongTables2Colours", 4000, 300, 2, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
