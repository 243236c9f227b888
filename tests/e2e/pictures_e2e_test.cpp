// What a person sees in the cells: colours, backgrounds, dither and how close
// the thumbnails come to an exact area average of their inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::DecodeWithGiflib;
using testing_support::GifBuilder;
using testing_support::GifFrame;
using testing_support::GifImage;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::Rgb;
using testing_support::ScratchDir;

const std::string kBinary = TESSELLA_BINARY;

struct Lut {
  std::string bytes;
  Rgb entry(int i) const {
    return {std::uint8_t(bytes[3 * i]), std::uint8_t(bytes[3 * i + 1]),
            std::uint8_t(bytes[3 * i + 2])};
  }
  int lookup(Rgb c) const {
    return std::uint8_t(bytes[768 + (c.r >> 3) * 1024 + (c.g >> 3) * 32 + (c.b >> 3)]);
  }
};

Lut BuiltLut() {
  return {ReadFile(std::filesystem::path(kBinary).parent_path() / "tessella.lut")};
}

ProgramResult Tessella(const ScratchDir& dir, const std::vector<std::string>& args,
                       const std::string& names, std::map<std::string, std::string> env = {}) {
  return testing_support::RunTessella(dir.path(), args, names, std::move(env));
}

// The picture area of a default cell (210 x 148 at column 1, row 1).
struct Picture {
  int width = 210, height = 148;
  const GifFrame* cell = nullptr;
  int at(int x, int y) const { return cell->at(x + 1, y + 1); }
};

GifImage Flat(int width, int height, std::vector<Rgb> colors, int index, int background) {
  GifImage image;
  image.width = width;
  image.height = height;
  image.background = background;
  image.global_colors = std::move(colors);
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<std::size_t>(width) * height, std::uint8_t(index));
  image.frames.push_back(frame);
  return image;
}

// Palette entries that the table maps their own colour to: a flat area of such
// a colour leaves no error to diffuse.
std::vector<int> FixedPoints(const Lut& lut) {
  std::vector<int> points;
  for (int i = 0; i < 256; ++i) {
    if (lut.lookup(lut.entry(i)) == i) points.push_back(i);
  }
  return points;
}

TEST(Pictures, AFlatColourIsItsPaletteEntryEverywhere) {
  const Lut lut = BuiltLut();
  const std::vector<int> points = FixedPoints(lut);
  ASSERT_GE(points.size(), 100u);
  ScratchDir dir;
  std::string names;
  const std::vector<int> chosen = {points[1], points[points.size() / 3], points[points.size() / 2],
                                   points.back()};
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const Rgb colour = lut.entry(chosen[k]);
    // Not the shape of the cell: the margins show the background, the same colour.
    testing_support::WriteWithGiflib(dir / ("flat" + std::to_string(k) + ".gif"),
                                     Flat(300, 100, {colour, {1, 2, 3}}, 0, 0));
    names += "flat" + std::to_string(k) + " ";
  }
  const ProgramResult r = Tessella(dir, {"s"}, names);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto sheet = DecodeWithGiflib(dir / "s.gif");
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->frames.size(), chosen.size());
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    Picture picture{210, 148, &sheet->frames[k]};
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        ASSERT_EQ(picture.at(x, y), chosen[k]) << "cell " << k << " at " << x << "," << y;
      }
    }
  }
}

// An image with no pixel data at all: its cell is the background colour.
TEST(Pictures, AnImageThatTouchesNoPixelShowsTheBackground) {
  const Lut lut = BuiltLut();
  const int entry = FixedPoints(lut).at(7);
  const Rgb bg = lut.entry(entry);
  GifBuilder gif;
  gif.Screen(64, 48, {{250, 250, 250}, bg}, 1)  // 2 colours, background 1
      .Image(0, 0, 64, 48)                      // the whole screen
      .Raw({0x02, 0x01, 0x0c, 0x00})            // code size 2; one byte: clear (4) then end (5)
      .Trailer();
  ScratchDir dir;
  dir.Write("empty.gif", gif.String());
  const ProgramResult r = Tessella(dir, {"s"}, "empty.gif");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Processing:  empty.gif...Done\n"), std::string::npos) << r.out;
  const auto sheet = DecodeWithGiflib(dir / "s.gif");
  ASSERT_TRUE(sheet);
  Picture picture{210, 148, &sheet->frames.at(0)};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) ASSERT_EQ(picture.at(x, y), entry) << x << "," << y;
  }
}

// A fine black-and-white checkerboard halved in each direction averages to 127
// everywhere; the grey ramp's checkerboard dither then decides each pixel.
struct DitherCase {
  int bits;
  int even, odd;  // shades where x + y is even and odd
};

class GreyDither : public testing::TestWithParam<DitherCase> {};

TEST_P(GreyDither, IsExact) {
  GifImage image;
  image.width = 420;  // with 296 rows: exactly twice the default picture area
  image.height = 296;
  image.global_colors = {{0, 0, 0}, {90, 90, 90}};  // the brighter entry counts as white
  GifFrame frame;
  frame.width = 420;
  frame.height = 296;
  for (int y = 0; y < 296; ++y) {
    for (int x = 0; x < 420; ++x) frame.pixels.push_back(std::uint8_t((x + y) % 2));
  }
  image.frames.push_back(frame);
  ScratchDir dir;
  testing_support::WriteWithGiflib(dir / "check.gif", image);
  const ProgramResult r = Tessella(dir, {"s", "/GREY=" + std::to_string(GetParam().bits)}, "check");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto sheet = DecodeWithGiflib(dir / "s.gif");
  ASSERT_TRUE(sheet);
  Picture picture{210, 148, &sheet->frames.at(0)};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      ASSERT_EQ(picture.at(x, y), (x + y) % 2 ? GetParam().odd : GetParam().even) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shades, GreyDither,
                         testing::Values(DitherCase{1, 1, 0},     // 127 + 64 and 127 + 0 of 2
                                         DitherCase{2, 2, 1},     // 127 + 32 of 4
                                         DitherCase{3, 4, 3},     // 127 + 16 of 8
                                         DitherCase{8, 127, 127}));

// CIELAB from sRGB (D65), for a colour difference a viewer would see.
struct Lab {
  double l, a, b;
};

Lab ToLab(double r, double g, double b) {
  auto linear = [](double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double R = linear(r), G = linear(g), B = linear(b);
  const double x = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
  const double y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  const double z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double DeltaE(const Lab& p, const Lab& q) {
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

// The exact area average of a one-image file in the default picture area:
// input column i falls into column start + (i + 1) * to / from, row j on row
// top + j * to / from, every pixel at full weight.
struct Average {
  std::vector<double> sum[3];
  std::vector<int> count;
};

Average AreaAverage(const GifImage& image) {
  const int sw = 210, sh = 148;
  const GifFrame& f = image.frames.at(0);
  long to = sh, from = image.height;
  if (long(image.height) * sw < long(image.width) * sh) {
    to = sw;
    from = image.width;
  }
  if (to > from) to = from;
  const long margin_left = (sw - to * image.width / from) / 2;
  const long margin_top = (sh - to * image.height / from) / 2;
  Average avg;
  for (auto& s : avg.sum) s.assign(sw * sh, 0.0);
  avg.count.assign(sw * sh, 0);
  const std::vector<Rgb>& colours = f.local_colors.empty() ? image.global_colors : f.local_colors;
  for (int j = 0; j < f.height; ++j) {
    const long y = margin_top + (to * f.top / from) + long(j) * to / from;
    if (y >= sh) continue;
    for (int i = 0; i < f.width; ++i) {
      const long x = std::min<long>(margin_left + to * f.left / from + (long(i) + 1) * to / from, sw - 1);
      const Rgb c = colours.at(f.at(i, j));
      const std::size_t k = static_cast<std::size_t>(y * sw + x);
      avg.sum[0][k] += c.r;
      avg.sum[1][k] += c.g;
      avg.sum[2][k] += c.b;
      ++avg.count[k];
    }
  }
  return avg;
}

// Error diffusion trades exactness per pixel for the right mean; compared over
// 3 x 3 neighbourhoods (what the eye blends), the cells stay close to the truth.
TEST(Pictures, CellsStayCloseToAnExactAreaAverage) {
  ScratchDir dir;
  const ProgramResult made =
      testing_support::Run(testing_support::Command({SAMPLEGEN_BINARY, dir / "samples"}));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> files = {"mandelbrot", "landscape", "sunset", "plasma",
                                          "grey_clouds", "rainbow87a", "julia16"};
  std::string names;
  for (const auto& f : files) names += "samples/" + f + " ";
  const ProgramResult r = Tessella(dir, {"sheet01"}, names);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Lut lut = BuiltLut();
  std::vector<GifFrame> cells;
  for (const char* sheet_name : {"sheet01.gif"}) {
    const auto sheet = DecodeWithGiflib(dir / sheet_name);
    ASSERT_TRUE(sheet);
    cells = sheet->frames;
  }
  ASSERT_EQ(cells.size(), files.size());
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto input = DecodeWithGiflib(dir / ("samples/" + files[n] + ".gif"));
    ASSERT_TRUE(input);
    const Average avg = AreaAverage(*input);
    double pixel_total = 0, blended_total = 0;
    int pixels = 0, blended = 0;
    for (int y = 0; y < 148; ++y) {
      for (int x = 0; x < 210; ++x) {
        const std::size_t k = static_cast<std::size_t>(y * 210 + x);
        if (avg.count[k] == 0) continue;
        const Rgb out = lut.entry(cells[n].at(x + 1, y + 1));
        const double c = avg.count[k];
        pixel_total += DeltaE(ToLab(out.r, out.g, out.b),
                              ToLab(avg.sum[0][k] / c, avg.sum[1][k] / c, avg.sum[2][k] / c));
        ++pixels;
        if (x == 0 || y == 0 || x == 209 || y == 147) continue;
        double mine[3] = {0, 0, 0}, truth[3] = {0, 0, 0};
        int m = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::size_t q = static_cast<std::size_t>((y + dy) * 210 + x + dx);
            if (avg.count[q] == 0) continue;
            const Rgb o = lut.entry(cells[n].at(x + dx + 1, y + dy + 1));
            mine[0] += o.r, mine[1] += o.g, mine[2] += o.b;
            for (int ch = 0; ch < 3; ++ch) truth[ch] += avg.sum[ch][q] / avg.count[q];
            ++m;
          }
        }
        if (m != 9) continue;
        blended_total += DeltaE(ToLab(mine[0] / 9, mine[1] / 9, mine[2] / 9),
                                ToLab(truth[0] / 9, truth[1] / 9, truth[2] / 9));
        ++blended;
      }
    }
    ASSERT_GT(pixels, 0);
    const double per_pixel = pixel_total / pixels, per_area = blended_total / blended;
    RecordProperty(files[n] + "_mean_delta_e", std::to_string(per_pixel));
    RecordProperty(files[n] + "_mean_delta_e_3x3", std::to_string(per_area));
    std::printf("%-12s mean dE76 per pixel %.2f, over 3x3 %.2f (%d pixels)\n", files[n].c_str(),
                per_pixel, per_area, pixels);
    EXPECT_LT(per_pixel, 16.0) << files[n];
    EXPECT_LT(per_area, 4.0) << files[n];
  }
}

}  // namespace
