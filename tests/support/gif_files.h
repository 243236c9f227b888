// GIFs read and written by giflib, an independent codec, for checking ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<Rgb> local_colors;      // empty: none
  std::vector<std::uint8_t> pixels;   // width * height indexes, rows top to bottom
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct GifImage {
  int width = 0, height = 0;
  int background = 0;
  int color_resolution = 0;
  std::vector<Rgb> global_colors;     // empty: none
  std::vector<GifFrame> frames;
  std::string version;                // "87a" or "89a"
};

// Decodes a whole file with DGifSlurp; nullopt (and `error` set) when giflib fails.
std::optional<GifImage> DecodeWithGiflib(const std::string& path, std::string* error = nullptr);
std::optional<GifImage> DecodeBytesWithGiflib(const std::string& bytes, std::string* error = nullptr);

// Writes a GIF with giflib's encoder (frames in `frames` order); true on success.
bool WriteWithGiflib(const std::string& path, const GifImage& image);
// The same, into memory.
std::string EncodeWithGiflib(const GifImage& image);

// A small picture made by giflib: a square of `square` over the middle half of
// each side, `background` around it (black and white unless given).
std::string SmallGif(int width, int height, Rgb background = {0, 0, 0}, Rgb square = {255, 255, 255});

// A picture of one colour, `width` x `height`; its table holds white too, so
// that its grey level is (r + g + b) / 3.
GifImage OneColourGif(int width, int height, Rgb colour);

}  // namespace testing_support
