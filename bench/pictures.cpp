/*
 * Computes a synthetic picture pixel by pixel from hashed coordinates and encodes it through
 * giflib, either into a string or to a path. No state is carried between pixels, so rows can be
 * made in any order and come out the same on each run. Both writers open a giflib handle and pass
 * it to WriteImage, which makes one row at a time in stored order and closes the handle. Palette
 * and pixel code share one index layout and must change together.
 */
#include "bench/pictures.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>

namespace bench {
namespace {

// Unsigned arithmetic wraps by definition, so the same inputs give the same bits on any platform.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Value noise on a lattice of `cell` pixels, bilinear between lattice points: 0 to 255.
int Noise(int x, int y, int cell, std::uint32_t seed) {
  // With cell 4, x = 5 lies in lattice column 1 at offset 1, so columns 1 and 2 weigh 3 and 1.
  const int gx = x / cell, gy = y / cell;
  const int fx = x % cell, fy = y % cell;
  auto corner = [&](int dx, int dy) {
    return static_cast<int>(Hash(static_cast<std::uint32_t>(gx + dx),
                                 static_cast<std::uint32_t>(gy + dy), seed) & 0xFF);
  };
  const int top = corner(0, 0) * (cell - fx) + corner(1, 0) * fx;
  const int bottom = corner(0, 1) * (cell - fx) + corner(1, 1) * fx;
  return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

// Octaves scaled to the picture, so every size shows the same kind of scene.
int Fractal(int x, int y, int size, std::uint32_t seed) {
  int sum = 0, weight = 0;
  int cell = std::max(4, size / 4);
  // A size of 640 gives cells 160, 53, 17 and 5 with weights 8, 4, 2 and 1. A small picture stops
  // early, but the first cell is at least 4, so weight is never zero.
  for (int amplitude = 8; amplitude >= 1 && cell >= 2; amplitude /= 2, cell /= 3) {
    sum += amplitude * Noise(x, y, cell, seed + static_cast<std::uint32_t>(amplitude));
    weight += amplitude;
  }
  return sum / weight;
}

// Grain of a photograph and the quantiser's dither, -range to +range.
int Grain(int x, int y, std::uint32_t seed, int range) {
  // The remainder becomes signed before range is taken off: with range 20, a hash of 50 leaves 9
  // and gives -11.
  return static_cast<int>(Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed) %
                          static_cast<std::uint32_t>(2 * range + 1)) -
         range;
}

// Grain can push value past either end, hence the clamp: 270 at 8 levels scales to 8 and becomes
// 7.
int Level(int value, int levels) { return std::clamp(value * levels / 256, 0, levels - 1); }

}  // namespace

std::vector<Colour> PhotoPalette(int colours) {
  std::vector<Colour> palette(static_cast<std::size_t>(colours));
  for (int i = 0; i < colours; ++i) {
    Colour& c = palette[static_cast<std::size_t>(i)];
    if (colours == 256) {  // 3-3-2 bits of red, green, blue
      c.r = static_cast<std::uint8_t>((i >> 5) * 255 / 7);
      c.g = static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7);
      c.b = static_cast<std::uint8_t>((i & 3) * 255 / 3);
    } else {  // a ramp from dark blue to pale yellow
      // Four colours give t = 0, 85, 170 and 255. The divisor requires at least two colours.
      const int t = i * 255 / (colours - 1);
      c.r = static_cast<std::uint8_t>(t);
      c.g = static_cast<std::uint8_t>(t * 9 / 10);
      c.b = static_cast<std::uint8_t>(255 - t / 2);
    }
  }
  return palette;
}

void PhotoRow(int width, int height, int y, int colours, std::uint8_t* row) {
  // The noise scale depends on both dimensions, so all rows of one picture need the same width and
  // height.
  const int size = std::max(width, height);
  for (int x = 0; x < width; ++x) {
    const int v = Fractal(x, y, size, 1);
    if (colours == 256) {
      const int w = Fractal(x, y, size, 7);
      const int r = Level(v + Grain(x, y, 11, 20), 8);
      const int g = Level((v + w) / 2 + Grain(x, y, 12, 20), 8);
      const int b = Level(w + Grain(x, y, 13, 36), 4);
      // The levels stay within 7, 7 and 3, so the fields cannot overlap and match the bits
      // PhotoPalette unpacks.
      row[x] = static_cast<std::uint8_t>(r << 5 | g << 2 | b);
    } else {
      row[x] = static_cast<std::uint8_t>(Level(v + Grain(x, y, 11, 40), colours));
    }
  }
}

std::vector<int> StoredRowOrder(int height, bool interlaced) {
  std::vector<int> order;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // Ten rows come out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: each row once.
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  }
  return order;
}

namespace {

// giflib takes a return value other than count as a failed write.
int AppendToString(GifFileType* gif, const GifByteType* bytes, int count) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes),
                                                   static_cast<std::size_t>(count));
  return count;
}

// Takes over the open handle and closes it on failure too, so callers must not use it afterwards.
bool WriteImage(GifFileType* gif, int width, int height, int colours, bool interlaced) {
  const std::vector<Colour> palette = PhotoPalette(colours);
  std::vector<GifColorType> table(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) table[i] = {palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(colours, table.data());
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
  std::vector<GifPixelType> row(static_cast<std::size_t>(width));
  // The interlaced flag only marks the descriptor; giflib does not reorder lines, so they must
  // arrive in stored order.
  for (int y : StoredRowOrder(height, interlaced)) {
    if (!ok) break;
    PhotoRow(width, height, y, colours, row.data());
    ok = EGifPutLine(gif, row.data(), width) == GIF_OK;
  }
  GifFreeMapObject(map);
  int error = 0;
  // Closing comes before the test of ok, so an earlier failure cannot skip it.
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

}  // namespace

std::string PhotoGif(int width, int height, int colours, bool interlaced) {
  std::string bytes;
  int error = 0;
  // giflib keeps the address of bytes as UserData, so the string must stay in place until
  // WriteImage has closed the handle.
  GifFileType* gif = EGifOpen(&bytes, AppendToString, &error);
  if (gif == nullptr || !WriteImage(gif, width, height, colours, interlaced)) return {};
  return bytes;
}

bool WritePhotoGif(const std::string& path, int width, int height, int colours, bool interlaced) {
  int error = 0;
  // Passing false lets an existing file be overwritten.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  return gif != nullptr && WriteImage(gif, width, height, colours, interlaced);
}

std::size_t ImageDataOffset(const std::string& gif) {
  const auto byte = [&gif](std::size_t at) { return static_cast<std::uint8_t>(gif[at]); };
  std::size_t at = 13;
  // The low three bits n mean 2^(n+1) entries of three bytes: n = 7 adds 768, moving from 13 to
  // 781.
  if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);
  while (byte(at) == 0x21) {  // extensions: label, then sub-blocks
    at += 2;
    while (byte(at) != 0) at += byte(at) + 1u;
    ++at;
  }
  const std::uint8_t packed = byte(at + 9);
  at += 10;
  if (packed & 0x80) at += 3u << ((packed & 7) + 1);
  return at;
}

}  // namespace bench
