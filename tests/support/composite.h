// What a GIF shows when its images are drawn in order over its background, and
// checks that one file shows the same as another, read with giflib.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gif_files.h"

namespace testing_support {

struct RgbPicture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // rows top to bottom
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The logical screen after every image is drawn in order over the background
// index (extensions are not read: sheets have none). `index` is the pixel's
// index in the table that drew it; `rgb` its colour (black with no table).
struct Composite {
  int width = 0, height = 0;
  std::vector<std::uint8_t> index;
  std::vector<Rgb> rgb;
  bool local_tables = false;  // some image drew with its own table
};

Composite ComposeImages(const GifImage& image);
RgbPicture ColoursOf(const Composite& composite);
// The colours of a file's composite; nullopt (and `error` set) when giflib cannot read it.
std::optional<RgbPicture> CompositeColours(const std::string& path, std::string* error = nullptr);

// Pixels whose colours differ; every pixel of the larger one when the sizes differ.
long CountDifferingPixels(const RgbPicture& a, const RgbPicture& b);

// A binary PPM (P6, maxval 255), as Pillow and ImageMagick write it.
std::optional<RgbPicture> ReadPpm(const std::string& path, std::string* error = nullptr);

// `flat` holds one image covering its whole screen, with the same screen,
// background index and global table as `sheet`, and every index equal to the
// composite of `sheet`'s images.
testing::AssertionResult FlatEqualsComposite(const std::string& flat_path, const std::string& sheet_path);
// The composites of both files have the same size and colours, pixel for pixel
// (for files from encoders that may reorder or requantize the table).
testing::AssertionResult SameColoursAsComposite(const std::string& path, const std::string& sheet_path);

}  // namespace testing_support
