/*
 * Converts between GIF bytes and GifImage through giflib, and builds small pictures for tests.
 * Both directions work in memory: giflib calls back into a reader or a writer that finds its
 * string through UserData, and the path versions only add file access around that. Decoding copies
 * everything out before giflib's handle is closed, so a GifImage owns its data. Failure is
 * reported as nullopt when reading and as an empty string when encoding.
 */
#include "tests/support/gif_files.h"

#include <gif_lib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace testing_support {
namespace {

// giflib has no text for some of its codes.
std::string ErrorText(int code) {
  const char* text = GifErrorString(code);
  // The null test matters because a std::string cannot be built from a null pointer.
  return text ? text : "giflib error " + std::to_string(code);
}

std::vector<Rgb> Colors(const ColorMapObject* map) {
  std::vector<Rgb> colors;
  if (map == nullptr) return colors;
  for (int i = 0; i < map->ColorCount; ++i) {
    colors.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  }
  return colors;
}

ColorMapObject* MakeMap(const std::vector<Rgb>& colors) {
  if (colors.empty()) return nullptr;
  // giflib accepts only power-of-two table sizes, so 5 colours become 8 entries, the last three
  // black.
  int count = 2;
  while (count < static_cast<int>(colors.size())) count *= 2;
  std::vector<GifColorType> entries(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < colors.size(); ++i) {
    entries[i] = {colors[i].r, colors[i].g, colors[i].b};
  }
  return GifMakeMapObject(count, entries.data());
}

// Holds a pointer, not a copy: the string must outlive the giflib handle that reads from it.
struct MemoryReader {
  const std::string* bytes;
  std::size_t at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t left = reader->bytes->size() - reader->at;
  // Near the end this hands over fewer bytes than asked, finally 0, which giflib treats as a
  // failed read. That is how a truncated file ends in an error and not in a read past the string.
  const std::size_t n = std::min(left, static_cast<std::size_t>(count));
  std::memcpy(out, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

// Takes over `gif` and closes it on every path, so the caller must not use it again. A null handle
// means the open failed, and only then does `open_error` count.
std::optional<GifImage> Slurp(GifFileType* gif, int open_error, std::string* error) {
  if (gif == nullptr) {
    if (error) *error = ErrorText(open_error);
    return std::nullopt;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // The error code lives in the handle, so it is read before the close frees it.
    if (error) *error = ErrorText(gif->Error);
    int ignored;
    DGifCloseFile(gif, &ignored);
    return std::nullopt;
  }
  GifImage image;
  image.width = gif->SWidth;
  image.height = gif->SHeight;
  image.background = gif->SBackGroundColor;
  image.color_resolution = gif->SColorResolution;
  image.global_colors = Colors(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    GifFrame frame;
    frame.left = saved.ImageDesc.Left;
    frame.top = saved.ImageDesc.Top;
    frame.width = saved.ImageDesc.Width;
    frame.height = saved.ImageDesc.Height;
    frame.interlaced = saved.ImageDesc.Interlace;
    frame.local_colors = Colors(saved.ImageDesc.ColorMap);
    const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
    // RasterBits has one byte per pixel, and DGifSlurp has already put interlaced rows back in
    // order, so pixels run top to bottom either way.
    frame.pixels.assign(saved.RasterBits, saved.RasterBits + count);
    image.frames.push_back(std::move(frame));
  }
  int ignored;
  DGifCloseFile(gif, &ignored);
  return image;
}

int WriteToString(GifFileType* gif, const GifByteType* bytes, int count) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes),
                                                    static_cast<std::size_t>(count));
  // Returning the full count tells giflib that the write succeeded; a smaller number would count
  // as an error.
  return count;
}

bool Put(GifFileType* gif, const GifImage& image) {
  ColorMapObject* global = MakeMap(image.global_colors);
  int resolution = image.color_resolution > 0 ? image.color_resolution : 8;
  bool ok = EGifPutScreenDesc(gif, image.width, image.height, resolution, image.background,
                              global) == GIF_OK;
  // giflib keeps its own copy of the table, so this one is freed whether or not the call worked; a
  // null map is fine here.
  GifFreeMapObject(global);
  for (const GifFrame& frame : image.frames) {
    if (!ok) break;
    ColorMapObject* local = MakeMap(frame.local_colors);
    ok = EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                          frame.interlaced, local) == GIF_OK;
    GifFreeMapObject(local);
    if (!ok) break;
    // giflib takes the rows in file order, which for an interlaced image is pass order.
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    // EGifPutLine takes a row it may write to, while the frame is const, so each row is copied
    // here first. `pixels` must hold width * height bytes, as no size is checked.
    std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
    auto put_row = [&](int y) {
      std::memcpy(row.data(), frame.pixels.data() + static_cast<std::size_t>(y) * frame.width,
                  row.size());
      return EGifPutLine(gif, row.data(), frame.width) == GIF_OK;
    };
    if (frame.interlaced) {
      // The four passes for a height of 10 write rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
      for (int p = 0; p < 4 && ok; ++p) {
        for (int y = kStart[p]; y < frame.height && ok; y += kStep[p]) ok = put_row(y);
      }
    } else {
      for (int y = 0; y < frame.height && ok; ++y) ok = put_row(y);
    }
  }
  return ok;
}

}  // namespace

std::optional<GifImage> DecodeWithGiflib(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeBytesWithGiflib(bytes, error);
}

std::optional<GifImage> DecodeBytesWithGiflib(const std::string& bytes, std::string* error) {
  // The reader can live on the stack because Slurp closes the handle before it returns.
  MemoryReader reader{&bytes};
  int open_error = 0;
  auto image = Slurp(DGifOpen(&reader, ReadFromMemory, &open_error), open_error, error);
  // The version as the header gives it (giflib reports its own guess).
  if (image && bytes.size() >= 6) image->version = bytes.substr(3, 3);
  return image;
}

bool WriteWithGiflib(const std::string& path, const GifImage& image) {
  const std::string bytes = EncodeWithGiflib(image);
  // Encoding comes before the file is opened, so a picture that cannot be encoded leaves an
  // existing file untouched.
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string EncodeWithGiflib(const GifImage& image) {
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteToString, &error);
  if (gif == nullptr) return {};
  // Must come before Put, whose screen descriptor call writes the header. Any version but "87a"
  // asks for 89a.
  EGifSetGifVersion(gif, image.version != "87a");
  const bool ok = Put(gif, image);
  int close_error = 0;
  // Closing writes the trailer, so `bytes` is complete only after it. It is tested first so that
  // the handle is released even when Put failed.
  if (EGifCloseFile(gif, &close_error) != GIF_OK || !ok) return {};
  return bytes;
}

std::string SmallGif(int width, int height, Rgb background, Rgb square) {
  GifImage image;
  image.width = width;
  image.height = height;
  image.global_colors = {background, square};
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  // The square spans the middle half, with integer division: an 8x8 picture gets rows and columns
  // 2 to 5. At a width or height of 1 there is no square.
  for (int y = height / 4; y < 3 * height / 4; ++y) {
    for (int x = width / 4; x < 3 * width / 4; ++x) frame.pixels[static_cast<std::size_t>(y) * width + x] = 1;
  }
  image.frames.push_back(frame);
  return EncodeWithGiflib(image);
}

GifImage OneColourGif(int width, int height, Rgb colour) {
  GifImage image;
  image.width = width;
  image.height = height;
  // Every pixel is index 0; the other three entries are in the table but not drawn.
  image.global_colors = {colour, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  image.frames.push_back(frame);
  return image;
}

}  // namespace testing_support
