// Photo-like pictures for the benchmarks: smooth fractal noise with fine grain,
// reduced to 4 or 256 colours with a dither, as a quantised photograph looks to
// an LZW coder. Each row can be made on its own, so any size can be written a
// row at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The palette of a picture of `colours` entries (4 or 256).
std::vector<Colour> PhotoPalette(int colours);

// Row y of a width x height picture of `colours` colours, as palette indices.
void PhotoRow(int width, int height, int y, int colours, std::uint8_t* row);

// The rows of an image in the order a GIF stores them (interlaced or not).
std::vector<int> StoredRowOrder(int height, bool interlaced);

// A whole GIF89a file of one photo-like image, encoded by giflib.
std::string PhotoGif(int width, int height, int colours, bool interlaced);

// The same, written to `path` a row at a time; false on failure.
bool WritePhotoGif(const std::string& path, int width, int height, int colours, bool interlaced);

// Where the image data of a one-image GIF begins (its minimum code size byte).
std::size_t ImageDataOffset(const std::string& gif);

}  // namespace bench
