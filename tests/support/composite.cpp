/*
 * Flattens decoded GIFs into single pictures and compares them. ComposeImages paints the frames in
 * order into two parallel arrays, one of table indices and one of colours. The two assertion
 * functions decode both files before comparing: one compares indices and so insists on equal
 * tables, the other compares colours alone. ReadPpm brings pictures from other programs into the
 * same RgbPicture form, so CountDifferingPixels can take either kind.
 */
#include "tests/support/composite.h"

#include <algorithm>
#include <fstream>

namespace testing_support {
namespace {

std::string Where(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Touches `failure` only when decoding fails, so callers may start it as a success and return it
// only after an empty result.
std::optional<GifImage> Decode(const std::string& path, testing::AssertionResult* failure) {
  std::string error;
  std::optional<GifImage> image = DecodeWithGiflib(path, &error);
  if (!image) *failure = testing::AssertionFailure() << "giflib cannot read " << path << ": " << error;
  return image;
}

}  // namespace

Composite ComposeImages(const GifImage& image) {
  Composite screen;
  screen.width = image.width;
  screen.height = image.height;
  const std::size_t area = static_cast<std::size_t>(image.width) * image.height;
  // An index past the end of the table gives black; with an empty table that is the result for
  // each index.
  const auto colour = [](const std::vector<Rgb>& table, int i) {
    return i < static_cast<int>(table.size()) ? table[i] : Rgb{};
  };
  // The background goes in first, so pixels that no frame covers keep it.
  screen.index.assign(area, static_cast<std::uint8_t>(image.background));
  screen.rgb.assign(area, colour(image.global_colors, image.background));
  for (const GifFrame& frame : image.frames) {
    // A frame's own table replaces the global one for that frame only; the next frame chooses
    // afresh.
    const std::vector<Rgb>& table = frame.local_colors.empty() ? image.global_colors : frame.local_colors;
    screen.local_tables = screen.local_tables || !frame.local_colors.empty();
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const int sx = frame.left + x, sy = frame.top + y;
        // Without this check a column past the right edge would land in the next row: on a screen
        // 10 wide, x = 10 in row 0 has offset 10, which is the first pixel of row 1.
        if (sx >= image.width || sy >= image.height) continue;  // drawn off the screen
        // Rows lie one after another: on a screen 10 wide, (3, 2) is at 2 * 10 + 3 = 23. The cast
        // comes first so that the product is computed in size_t.
        const std::size_t at = static_cast<std::size_t>(sy) * image.width + sx;
        screen.index[at] = frame.at(x, y);
        screen.rgb[at] = colour(table, frame.at(x, y));
      }
    }
  }
  return screen;
}

RgbPicture ColoursOf(const Composite& composite) {
  return {composite.width, composite.height, composite.rgb};
}

std::optional<RgbPicture> CompositeColours(const std::string& path, std::string* error) {
  const std::optional<GifImage> image = DecodeWithGiflib(path, error);
  if (!image) return std::nullopt;
  return ColoursOf(ComposeImages(*image));
}

// Pictures of different shape are never compared pixel by pixel: 4x4 against 2x10 gives max(16,
// 20) = 20. With equal sizes, both pixel vectors must hold width * height entries, because the
// loop indexes `b` by the length of `a`.
long CountDifferingPixels(const RgbPicture& a, const RgbPicture& b) {
  if (a.width != b.width || a.height != b.height) {
    return std::max(static_cast<long>(a.width) * a.height, static_cast<long>(b.width) * b.height);
  }
  long differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return differing;
}

std::optional<RgbPicture> ReadPpm(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  RgbPicture picture;
  in >> magic >> picture.width >> picture.height >> maxval;
  in.get();  // the one white space before the samples
  // A header with nothing behind it ends here too, since get() at the end of the file puts the
  // stream in a failed state. Positive sizes are required before they are used to compute the
  // buffer length.
  if (!in || magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0) {
    if (error) *error = path + " is not an 8-bit binary PPM";
    return std::nullopt;
  }
  std::string samples(static_cast<std::size_t>(picture.width) * picture.height * 3, '\0');
  // A read that gets fewer bytes than asked for fails the stream; bytes after the last sample are
  // ignored.
  if (!in.read(samples.data(), static_cast<std::streamsize>(samples.size()))) {
    if (error) *error = path + " is cut short";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < samples.size(); i += 3) {
    // char may be signed, so the cast is what turns a stored -1 back into 255.
    picture.pixels.push_back({static_cast<std::uint8_t>(samples[i]), static_cast<std::uint8_t>(samples[i + 1]),
                              static_cast<std::uint8_t>(samples[i + 2])});
  }
  return picture;
}

testing::AssertionResult FlatEqualsComposite(const std::string& flat_path, const std::string& sheet_path) {
  testing::AssertionResult failure = testing::AssertionSuccess();
  const std::optional<GifImage> flat = Decode(flat_path, &failure);
  if (!flat) return failure;
  const std::optional<GifImage> sheet = Decode(sheet_path, &failure);
  if (!sheet) return failure;
  // The order of these checks matters: frames[0] may be read only once the count is known to be 1,
  // and the pixel loop relies on the image and both screens having one size.
  if (flat->frames.size() != 1) return testing::AssertionFailure() << flat_path << " has " << flat->frames.size() << " images";
  const GifFrame& image = flat->frames[0];
  if (image.left != 0 || image.top != 0 || image.width != flat->width || image.height != flat->height) {
    return testing::AssertionFailure() << "its image is " << image.width << "x" << image.height << " at "
                                       << Where(image.left, image.top) << " on a " << flat->width << "x"
                                       << flat->height << " screen";
  }
  if (flat->width != sheet->width || flat->height != sheet->height || flat->background != sheet->background) {
    return testing::AssertionFailure() << "screen " << flat->width << "x" << flat->height << " background "
                                       << flat->background << ", the sheet's " << sheet->width << "x"
                                       << sheet->height << " background " << sheet->background;
  }
  // Equal indices mean equal colours only if both files use the same table, so the tables are
  // settled before the pixels.
  if (flat->global_colors != sheet->global_colors || !image.local_colors.empty()) {
    return testing::AssertionFailure() << "the colour tables differ";
  }
  const Composite composite = ComposeImages(*sheet);
  // With a local table in the sheet, its indices would no longer all refer to the global table
  // compared above.
  if (composite.local_tables) return testing::AssertionFailure() << sheet_path << " has local tables";
  long differing = 0;
  std::string first;
  for (int y = 0; y < flat->height; ++y) {
    for (int x = 0; x < flat->width; ++x) {
      const int want = composite.index[static_cast<std::size_t>(y) * flat->width + x];
      if (image.at(x, y) == want) continue;
      // The old count is tested, so `first` keeps the first mismatch in row order while the count
      // goes on.
      if (differing++ == 0) {
        first = Where(x, y) + " is " + std::to_string(image.at(x, y)) + ", not " + std::to_string(want);
      }
    }
  }
  if (differing > 0) return testing::AssertionFailure() << differing << " indices differ; the first at " << first;
  return testing::AssertionSuccess();
}

testing::AssertionResult SameColoursAsComposite(const std::string& path, const std::string& sheet_path) {
  testing::AssertionResult failure = testing::AssertionSuccess();
  const std::optional<GifImage> other = Decode(path, &failure);
  if (!other) return failure;
  const std::optional<GifImage> sheet = Decode(sheet_path, &failure);
  if (!sheet) return failure;
  // Screens of different size fail here as well, as the count is then the area of the larger one.
  const long differing = CountDifferingPixels(ColoursOf(ComposeImages(*other)), ColoursOf(ComposeImages(*sheet)));
  if (differing > 0) return testing::AssertionFailure() << differing << " pixels differ in colour";
  return testing::AssertionSuccess();
}

}  // namespace testing_support
