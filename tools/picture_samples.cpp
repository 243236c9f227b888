// The true-colour samples of the demo, `samplegen --pictures <dir>`: a photo
// and a portrait photo turned by its Exif orientation (JPEG), a drawing on a
// transparent page (PNG), and a picture for the web with and without alpha
// (WebP), each written by its own library from one smooth escape-time picture.
#include "tools/picture_samples.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Pixels lie row by row from the top with no padding, so pixel (x, y) starts at byte (y * width +
// x) * channels. `channels` is 3 or 4, and the writers work out their row pitch from that.
struct Rgba {
  int width, height, channels;
  std::vector<std::uint8_t> bytes;
};

// A Julia set coloured smoothly by its escape time, on a blue ground.
Rgba Render(int width, int height, int channels) {
  Rgba picture{width, height, channels, std::vector<std::uint8_t>(std::size_t(width) * height * channels)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The picture spans -1.6..1.6 across and -1.2..1.2 down, so only a 4:3 size keeps the figure
      // undistorted.
      double zx = 3.2 * (x - width / 2.0) / width, zy = 2.4 * (y - height / 2.0) / height;
      int n = 0;
      for (; n < 200 && zx * zx + zy * zy < 16; ++n) {
        // The new real part waits in `t` because the next line still needs the old `zx`.
        const double t = zx * zx - zy * zy - 0.8;
        zy = 2 * zx * zy + 0.156;
        zx = t;
      }
      // Subtracting the double logarithm turns the whole step count into a continuous one and so
      // avoids colour bands. An escaped point has a squared radius of at least 16, which keeps
      // both logarithms defined; a point that reaches 200 steps gets level 0.
      const double level = n >= 200 ? 0 : n + 1 - std::log2(std::log2(zx * zx + zy * zy) / 2);
      std::uint8_t* p = &picture.bytes[(std::size_t(y) * width + x) * channels];
      // Centre and swing keep the sines inside a byte: 0..254 for red and green, 70..250 for blue,
      // so the casts can't overflow.
      p[0] = static_cast<std::uint8_t>(127 + 127 * std::sin(level * 0.21));
      p[1] = static_cast<std::uint8_t>(127 + 127 * std::sin(level * 0.13 + 2));
      p[2] = static_cast<std::uint8_t>(160 + 90 * std::sin(level * 0.08 + 4));
      if (channels == 4) {
        // The page: clear outside a disc, its edge soft.
        const double r = std::hypot(x - width / 2.0, y - height / 2.0) / (height / 2.0);
        // Alpha is full up to r = 0.85 and zero from r = 1.1; at r = 1 it is 255 * 0.1 * 4 = 102.
        // The colour bytes are not multiplied by it.
        p[3] = static_cast<std::uint8_t>(std::clamp(255 * (1.1 - r) * 4, 0.0, 255.0));
      }
    }
  }
  return picture;
}

// Takes three-channel pictures only, as the row pitch is fixed at width * 3. Orientation 1 means
// upright and writes no Exif.
bool WriteJpeg(const std::string& path, const Rgba& picture, int orientation) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler is set before the compressor is created, since creation may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space set above and would overwrite a quality chosen
  // earlier, hence this order.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (orientation != 1) {
    // Exif with one entry in its first directory: the orientation.
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,
                                 0, 0, 0, 0};
    // libjpeg accepts extra markers only after the start of compression and before the first
    // scanline.
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<std::uint8_t> row(std::size_t(picture.width) * 3);
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* from = &picture.bytes[std::size_t(info.next_scanline) * picture.width * 3];
    // The copy is needed because JSAMPROW points to non-const samples while the picture is const.
    row.assign(from, from + row.size());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffered bytes may reach the disk only at the close, so its result decides success.
  return std::fclose(file) == 0;
}

// Needs four channels. The row stride of 0 tells libpng that the rows are tightly packed.
bool WritePng(const std::string& path, const Rgba& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.bytes.data(), 0, nullptr) != 0;
}

bool WriteWebp(const std::string& path, const Rgba& picture) {
  std::uint8_t* encoded = nullptr;
  const std::size_t size =
      picture.channels == 4
          ? WebPEncodeRGBA(picture.bytes.data(), picture.width, picture.height, picture.width * 4, 80, &encoded)
          : WebPEncodeRGB(picture.bytes.data(), picture.width, picture.height, picture.width * 3, 80, &encoded);
  // An encoder failure gives size 0; the file is then not opened, so no empty one is left behind.
  std::FILE* file = size == 0 ? nullptr : std::fopen(path.c_str(), "wb");
  const bool written = file != nullptr && std::fwrite(encoded, 1, size, file) == size;
  WebPFree(encoded);
  // The close stands before `written` in the condition so that the file is closed even after a
  // short write.
  return file != nullptr && std::fclose(file) == 0 && written;
}

}  // namespace

bool WritePictureSamples(const std::filesystem::path& dir) {
  const Rgba photo = Render(1600, 1200, 3);
  const Rgba portrait = Render(1200, 900, 3);
  const Rgba drawing = Render(800, 600, 4);
  const Rgba web = Render(1024, 768, 3);
  struct Written {
    const char* name;
    bool ok;
    int width, height;
  };
  // Each sample is attempted before any result is looked at, so one failure doesn't stop the later
  // writes; the loop below reports the first. The sizes are those seen by a viewer: the portrait
  // is stored 1200x900, and orientation 6 turns it to 900x1200.
  const Written written[] = {
      {"photo.jpeg", WriteJpeg(dir / "photo.jpeg", photo, 1), 1600, 1200},
      {"portrait.jpeg", WriteJpeg(dir / "portrait.jpeg", portrait, 6), 900, 1200},
      {"drawing.png", WritePng(dir / "drawing.png", drawing), 800, 600},
      {"web.webp", WriteWebp(dir / "web.webp", web), 1024, 768},
      {"web-alpha.webp", WriteWebp(dir / "web-alpha.webp", drawing), 800, 600},
  };
  for (const Written& w : written) {
    if (!w.ok) {
      std::fprintf(stderr, "samplegen: can't write %s\n", (dir / w.name).c_str());
      return false;
    }
    std::printf("%s %dx%d\n", (dir / w.name).c_str(), w.width, w.height);
  }
  return true;
}
