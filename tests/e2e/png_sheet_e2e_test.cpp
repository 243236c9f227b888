// PNG sheets end to end: each sheet one 8-bit RGB (or grey) image, read back by
// libpng, Pillow and ImageMagick; every cell's picture the averaged colours as
// they are, in linear light by default; the same messages, numbering and
// failures as GIF sheets; /DPI as pHYs.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/pillow_view.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// A PNG as libpng reads it: its header and its pixels as 8-bit RGB.
struct ReadPng {
  int width = 0, height = 0;
  int colour_type = -1, bit_depth = 0;
  std::optional<png_uint_32> per_metre;  // pHYs, when written in metres, x equal to y
  std::vector<std::uint8_t> rgb;
  ts::Rgb at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

std::optional<ReadPng> ReadWithLibpng(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadPng result;
  std::vector<std::uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return std::nullopt;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  result.colour_type = png_get_color_type(png, info);
  result.bit_depth = png_get_bit_depth(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER && x == y) {
    result.per_metre = x;
  }
  if (result.colour_type == PNG_COLOR_TYPE_GRAY) png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  for (int r = 0; r < result.height; ++r) {
    png_read_row(png, row.data(), nullptr);
    result.rgb.insert(result.rgb.end(), row.begin(), row.end());
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

bool HavePillow() { return ts::Run(ts::Command({"/usr/bin/python3", "-c", "import PIL"})).status == 0; }

// Black and white pixels alternating.
ts::GifImage Checkerboard(int width, int height) {
  ts::GifImage image = ts::OneColourGif(width, height, {0, 0, 0});
  image.global_colors = {{0, 0, 0}, {255, 255, 255}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.frames[0].pixels[static_cast<std::size_t>(y) * width + x] = (x + y) & 1;
  }
  return image;
}

// Cell k's colour: distinct from every other cell's, white and the frame's grey.
ts::Rgb CellColour(int k) {
  return {static_cast<std::uint8_t>(20 + 37 * k % 200), static_cast<std::uint8_t>(60 + 53 * k % 150),
          static_cast<std::uint8_t>(10 + 71 * k % 230)};
}

std::vector<std::string> PngsIn(const std::string& directory) {
  std::vector<std::string> sheets;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".png") sheets.push_back(entry.path().filename().string());
  }
  std::sort(sheets.begin(), sheets.end());
  return sheets;
}

int Grey(ts::Rgb c) { return (c.r + c.g + c.b) / 3; }

struct SheetCase {
  const char* what;
  std::vector<std::string> options;
  int cells;
  int width = 640, height = 480, rows = 3, columns = 3, grey_bits = 0;
  std::string extra_names = {};  // names among the cells that give none
};

TEST(PngSheets, HoldEveryCellsColoursReadBackByLibpngPillowAndImageMagick) {
  const bool have_pillow = HavePillow();
  const bool have_magick = fs::exists("/usr/bin/identify");
  const SheetCase cases[] = {
      {"a full colour sheet", {}, 9},
      {"one cell of nine", {}, 1},
      {"a full sheet and a second one partly filled", {}, 13},
      {"without linear light", {"/LINEAR=0"}, 4},
      {"one cell a sheet", {"/ROWS=1"}, 2, 640, 480, 1, 1},
      {"24 rows, part of a sheet", {"/ROWS=24", "/WIDTH=1200", "/HEIGHT=960"}, 30, 1200, 960, 24, 24},
      {"more columns than rows, a row cut short", {"/ROWS=2", "/COLUMNS=5"}, 13, 640, 480, 2, 5},
      {"gaps at the right and bottom", {"/ROWS=4", "/WIDTH=650", "/HEIGHT=487"}, 6, 650, 487, 4, 4},
      {"names that give no cell", {"/ROWS=2"}, 5, 640, 480, 2, 2, 0, "missing.gif\nnotes.txt\n"},
      {"one bit grey", {"/GREY=1"}, 3, 640, 480, 3, 3, 1},
      {"four bits grey, linear light off", {"/GREY=4", "/LINEAR=0"}, 5, 640, 480, 3, 3, 4},
      {"eight bits grey", {"/GREY=8", "/ROWS=2"}, 5, 640, 480, 2, 2, 8},
      {"wider than a GIF sheet may be", {"/ROWS=2", "/WIDTH=4000", "/HEIGHT=600"}, 3, 4000, 600, 2, 2},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir dir;
    dir.Write("notes.txt", "not a picture");
    const int framed_width = c.width / c.columns, framed_height = c.height / c.rows;
    const int sample_width = framed_width - 3, sample_height = framed_height - 12;
    std::string names;
    for (int k = 0; k < c.cells; ++k) {
      const std::string name = "cell" + std::to_string(k) + ".gif";
      // The sample area's size: the picture covers it, unshrunk.
      ASSERT_TRUE(ts::WriteWithGiflib(dir / name, ts::OneColourGif(sample_width, sample_height, CellColour(k))));
      names += name + "\n";
      if (k == 1) names += c.extra_names;
    }
    std::vector<std::string> args = {"s001.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ts::ProgramResult run = ts::RunTessella(dir.path(), args, names);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const int per_sheet = c.rows * c.columns;
    const int sheets_wanted = (c.cells + per_sheet - 1) / per_sheet;
    const std::vector<std::string> sheets = PngsIn(dir.path());
    ASSERT_EQ(static_cast<int>(sheets.size()), sheets_wanted);
    // "Done" once for each cell, and each sheet created.
    std::size_t done = 0;
    for (std::size_t at = run.out.find("Done"); at != std::string::npos; at = run.out.find("Done", at + 1)) ++done;
    EXPECT_EQ(static_cast<int>(done), c.cells);
    std::vector<std::string> paths;
    std::string pillow_wanted;
    for (int s = 0; s < sheets_wanted; ++s) {
      const std::string sheet = "s00" + std::to_string(s + 1) + ".png";
      SCOPED_TRACE(sheet);
      EXPECT_EQ(sheets[static_cast<std::size_t>(s)], sheet);
      EXPECT_NE(run.out.find("Created output file:  s00" + std::to_string(s + 1) + ".png"), std::string::npos);
      paths.push_back(dir / sheet);
      pillow_wanted += std::string(c.grey_bits ? "L " : "RGB ") + std::to_string(c.width) + " " +
                       std::to_string(c.height) + "\n";
      const std::optional<ReadPng> png = ReadWithLibpng(dir / sheet);
      ASSERT_TRUE(png);
      EXPECT_EQ(png->width, c.width);
      EXPECT_EQ(png->height, c.height);
      EXPECT_EQ(png->bit_depth, 8);
      EXPECT_EQ(png->colour_type, c.grey_bits ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
      EXPECT_FALSE(png->per_metre);
      // The grey ramp of the sheet: n bits, levels i * 255 / (2^n - 1).
      std::vector<int> ramp;
      for (int i = 0; c.grey_bits != 0 && i < (1 << c.grey_bits); ++i) ramp.push_back(i * 255 / ((1 << c.grey_bits) - 1));
      for (int place = 0; place < per_sheet; ++place) {
        const int k = s * per_sheet + place;
        const int left = place % c.columns * framed_width, top = place / c.columns * framed_height;
        // The picture, inside its one-pixel border, and a pixel of the frame.
        const ts::Rgb border = png->at(left, top);
        if (k >= c.cells) {
          EXPECT_EQ(border, (ts::Rgb{255, 255, 255})) << "unfilled cell " << place;
          continue;
        }
        // The frame's mid grey, the ramp's level nearest it for grey sheets.
        const int frame = c.grey_bits ? ramp[(1u << c.grey_bits) * 128 / 255] : 128;
        EXPECT_EQ(Grey(border), frame) << "cell " << k;
        const ts::Rgb want = CellColour(k);
        int off = 0;
        for (int y = 0; y < sample_height; ++y) {
          for (int x = 0; x < sample_width; ++x) {
            const ts::Rgb got = png->at(left + 1 + x, top + 1 + y);
            if (c.grey_bits == 0) {
              off += !(got == want);
              continue;
            }
            // Dithered between the two levels of the ramp around the colour's grey.
            const int g = Grey(want);
            const auto above = std::lower_bound(ramp.begin(), ramp.end(), g);
            const bool near = got.r == got.g && got.g == got.b &&
                              (got.r == *above || (above != ramp.begin() && got.r == *(above - 1)));
            off += !near;
          }
        }
        EXPECT_EQ(off, 0) << "cell " << k;
      }
      // The rest of the sheet beyond the cells is white.
      if (c.width > c.columns * framed_width) {
        EXPECT_EQ(png->at(c.width - 1, 0), (ts::Rgb{255, 255, 255}));
      }
      if (have_magick) {
        const ts::ProgramResult identify = ts::Run(ts::Command({"/usr/bin/identify", dir / sheet}));
        EXPECT_EQ(identify.status, 0) << identify.err;
        EXPECT_NE(identify.out.find("PNG " + std::to_string(c.width) + "x" + std::to_string(c.height) + " "),
                  std::string::npos)
            << identify.out;
      }
    }
    if (have_pillow) {
      EXPECT_EQ(ts::PillowView(paths, "im.mode"), pillow_wanted);
    }
  }
}

// A fine black and white pattern averages to the grey it looks like: 188 in
// linear light, 128 without.
TEST(PngSheets, AverageInLinearLight) {
  struct LightCase {
    const char* what;
    std::vector<std::string> options;
    int level;
  };
  const LightCase cases[] = {
      {"PNG sheet, its default", {}, 188},
      {"PNG sheet, /LINEAR=0", {"/LINEAR=0"}, 128},
      {"grey PNG sheet", {"/GREY=8"}, 188},
  };
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir dir;
    // 840 x 592 into the 210 x 148 picture of a default cell: 4 x 4 input pixels a sample pixel.
    ASSERT_TRUE(ts::WriteWithGiflib(dir / "checks.gif", Checkerboard(840, 592)));
    std::vector<std::string> args = {"s.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ts::ProgramResult run = ts::RunTessella(dir.path(), args, "checks.gif\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<ReadPng> png = ReadWithLibpng(dir / "s.png");
    ASSERT_TRUE(png);
    int off = 0;
    // The inside of the picture: the pixels of its edges gather fewer input pixels.
    for (int y = 2; y < 148; ++y) {
      for (int x = 2; x < 210; ++x) off += !(png->at(x, y) == ts::Rgb{std::uint8_t(c.level), std::uint8_t(c.level), std::uint8_t(c.level)});
    }
    EXPECT_EQ(off, 0) << "at 100,100: " << int(png->at(100, 100).r);
  }
}

// The public test pictures: a checkerboard beside a flat grey of 128, and red to
// blue gradients, shrunk four times, against numpy's average in linear light of
// Pillow's decode.
TEST(PngSheets, ThePublicGammaPicturesAverageInLinearLight) {
  if (!HavePillow()) GTEST_SKIP() << "no Pillow";
  const std::string folder = std::string(CORPORA_DIR) + "/pictures/wuffs/test/data/";
  const char* pictures[] = {"checkerboard.gamma1dot0.png", "checkerboard.gamma2dot2.png",
                            "red-blue-gradient.gamma1dot0.png", "red-blue-gradient.gamma2dot2.png",
                            "red-blue-gradient.gamma1dot8.png"};
  for (const char* picture : pictures) {
    SCOPED_TRACE(picture);
    const std::string path = folder + picture;
    if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
    ts::ScratchDir dir;
    // Cells of 67 x 76: a picture area of 64 x 64, a quarter of a 256 x 256 picture a side.
    const ts::ProgramResult run =
        ts::RunTessella(dir.path(), {"s.png", "/ROWS=1", "/WIDTH=67", "/HEIGHT=76"}, path + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const ts::ProgramResult expected = ts::Run(ts::Command(
        {"/usr/bin/python3", "-c",
         "import sys\nimport numpy as np\nfrom PIL import Image\n"
         "im = Image.open(sys.argv[1]).convert('RGB')\n"
         "w, h = im.size\n"
         "a = np.asarray(im, dtype=np.float64) / 255\n"
         "lin = np.where(a <= 0.04045, a / 12.92, ((a + 0.055) / 1.055) ** 2.4)\n"
         "k = w // 64\n"
         "m = lin.reshape(64, k, 64, k, 3).mean(axis=(1, 3))\n"
         "e = np.where(m <= 0.0031308, m * 12.92, 1.055 * m ** (1 / 2.4) - 0.055)\n"
         "sys.stdout.buffer.write(np.rint(e * 255).astype(np.uint8).tobytes())\n",
         path}));
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(expected.out.size(), 64u * 64u * 3u);
    const std::optional<ReadPng> png = ReadWithLibpng(dir / "s.png");
    ASSERT_TRUE(png);
    int worst = 0;
    for (int y = 1; y < 63; ++y) {
      for (int x = 1; x < 63; ++x) {
        const ts::Rgb got = png->at(1 + x, 1 + y);
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * 64 + x);
        const int want[3] = {std::uint8_t(expected.out[i]), std::uint8_t(expected.out[i + 1]),
                             std::uint8_t(expected.out[i + 2])};
        worst = std::max({worst, std::abs(got.r - want[0]), std::abs(got.g - want[1]), std::abs(got.b - want[2])});
      }
    }
    // The picture is read at five times the sample grid, not whole: a level or two off at most.
    EXPECT_LE(worst, 2);
  }
}

TEST(PngSheets, DpiIsWrittenAsPhys) {
  struct DpiCase {
    std::vector<std::string> options;
    std::optional<png_uint_32> per_metre;
    const char* pillow_dpi;  // as Pillow reports it, rounded
  };
  const DpiCase cases[] = {
      {{"/DPI=300", "/WIDTH=2480", "/HEIGHT=3508", "/ROWS=6", "/COLUMNS=4"}, 11811, "300 300"},
      {{"/DPI=72"}, 2835, "72 72"},
      {{"/DPI=0"}, std::nullopt, "none"},
  };
  for (const DpiCase& c : cases) {
    SCOPED_TRACE(c.options.front());
    ts::ScratchDir dir;
    ASSERT_TRUE(ts::WriteWithGiflib(dir / "a.gif", ts::OneColourGif(40, 30, {200, 100, 50})));
    std::vector<std::string> args = {"s.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ts::ProgramResult run = ts::RunTessella(dir.path(), args, "a.gif\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<ReadPng> png = ReadWithLibpng(dir / "s.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->per_metre, c.per_metre);
    if (!HavePillow()) continue;
    const ts::ProgramResult pillow = ts::Run(ts::Command(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nd = Image.open(sys.argv[1]).info.get('dpi')\n"
         "print(' '.join(str(round(v)) for v in d) if d else 'none')\n",
         dir / "s.png"}));
    EXPECT_EQ(pillow.out, std::string(c.pillow_dpi) + "\n");
  }
}

// Numbering, the end of the names, an empty sheet, failures to open and to
// write, and a break: as for GIF sheets, the sheet whole or absent.
TEST(PngSheets, EndAndFailAsGifSheetsDo) {
  ts::ScratchDir dir;
  ASSERT_TRUE(ts::WriteWithGiflib(dir / "a.gif", ts::OneColourGif(300, 200, {10, 200, 30})));
  {
    SCOPED_TRACE("a full sheet whose name has no number");
    const ts::ProgramResult run = ts::RunTessella(dir.path(), {"full.png", "/ROWS=1"}, "a.gif a.gif\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Output file is full and new file name can't be generated."), std::string::npos)
        << run.out;
    EXPECT_TRUE(ReadWithLibpng(dir / "full.png"));
  }
  {
    SCOPED_TRACE("no cell at all");
    const ts::ProgramResult run = ts::RunTessella(dir.path(), {"empty.png"}, "missing.gif\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Removed empty output file:  empty.png"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir / "empty.png"));
  }
  {
    SCOPED_TRACE("a folder that is not there");
    const ts::ProgramResult run = ts::RunTessella(dir.path(), {"nowhere/s.png"}, "a.gif\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Can't open output file, nowhere/s.png"), std::string::npos) << run.err;
  }
  {
    SCOPED_TRACE("a file size limit: the write fails, nothing is left");
    ts::ProgramRun limited = ts::TessellaRun(dir.path(), {"big.png", "/ROWS=1", "/WIDTH=2000", "/HEIGHT=2000"}, "a.gif\n");
    limited.file_size_limit = 3000;
    const ts::ProgramResult run = ts::Run(limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Can't write output file, big.png"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "big.png"));
    EXPECT_TRUE(ts::TemporariesLeft(dir.path()).empty());
  }
  // With eight workers the rows of cells are compressed on coders.
  for (const char* jobs : {"/JOBS=1", "/JOBS=8"}) {
    SCOPED_TRACE(std::string("a break: the sheet so far, whole, ") + jobs);
    fs::remove(dir / "broken001.png");
    ts::ProgramRun run = ts::TessellaRun(dir.path(), {"broken001.png", "/ROWS=2", jobs}, "a.gif\na.gif\na.gif\n");
    run.stdin_mode = ts::Input::Pipe;
    ts::Program program(run);
    program.ReadUntil("Done\nProcessing:  a.gif...Done\nProcessing:  a.gif...Done\n");
    program.Signal(SIGINT);
    program.CloseInput();
    const ts::ProgramResult result = program.Wait();
    const std::optional<ReadPng> png = ReadWithLibpng(dir / "broken001.png");
    ASSERT_TRUE(png) << result.out << result.err;
    EXPECT_EQ(png->height, 480);
    // Three cells, the fourth white.
    EXPECT_EQ(png->at(100, 100), (ts::Rgb{10, 200, 30}));
    EXPECT_EQ(png->at(420, 100), (ts::Rgb{10, 200, 30}));
    EXPECT_EQ(png->at(100, 340), (ts::Rgb{10, 200, 30}));
    EXPECT_EQ(png->at(420, 340), (ts::Rgb{255, 255, 255}));
  }
}

// Grey levels of the inside of a default cell's picture (columns and rows 2 to
// 209 and 2 to 147) on the flat GIF sheet of `gif`, and how many there are of each.
std::map<int, int> GifCellLevels(const ts::ScratchDir& dir, const std::string& gif,
                                 std::vector<std::string> options) {
  dir.Write("in.gif", gif);
  options.insert(options.begin(), "s.gif");
  options.push_back("/FLAT");
  options.push_back("/GREY=8");
  const ts::ProgramResult run = ts::RunTessella(dir.path(), options, "in.gif\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto sheet = ts::DecodeWithGiflib(dir / "s.gif");
  std::map<int, int> levels;
  if (!sheet) return levels;
  for (int y = 3; y < 148; ++y) {
    for (int x = 3; x < 210; ++x) ++levels[sheet->frames[0].at(x, y)];
  }
  return levels;
}

// GIF sheets: /LINEAR averages in linear light; under /FRAME a transparent
// pixel counts as white and an image is clipped to its logical screen.
TEST(GifSheets, TakeLinearLightAndShowTransparencyAsWhiteUnderFrame) {
  const std::vector<ts::Rgb> black_white = {{0, 0, 0}, {255, 255, 255}};
  std::vector<std::uint8_t> alternating, halves;
  for (int y = 0; y < 592; ++y) {
    for (int x = 0; x < 840; ++x) alternating.push_back(static_cast<std::uint8_t>((x + y) & 1));
  }
  for (int y = 0; y < 592; ++y) {
    for (int x = 0; x < 1680; ++x) halves.push_back(x < 840 ? 0 : 1);
  }
  ts::GifBuilder checks;
  checks.Screen(840, 592, black_white).Image(0, 0, 840, 592).Pixels(alternating).Trailer();
  // The white pixels transparent: black alone is opaque.
  ts::GifBuilder holes;
  holes.Screen(840, 592, black_white).GraphicControl(1, 0, 1).Image(0, 0, 840, 592).Pixels(alternating).Trailer();
  // Twice as wide as its screen: black on the screen, white past its right edge.
  ts::GifBuilder wide;
  wide.Screen(840, 592, black_white).Image(0, 0, 1680, 592).Pixels(halves).Trailer();
  struct Case {
    const char* what;
    const ts::GifBuilder& gif;
    std::vector<std::string> options;
    int level;
  };
  const Case cases[] = {
      {"a checkerboard", checks, {}, 127},
      {"a checkerboard in linear light", checks, {"/LINEAR"}, 188},
      {"transparent pixels under /FRAME count as white", holes, {"/FRAME=1"}, 127},
      {"the same in linear light", holes, {"/FRAME=1", "/LINEAR"}, 188},
      {"an image past its screen, clipped", wide, {"/FRAME=1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir dir;
    const std::map<int, int> levels = GifCellLevels(dir, c.gif.String(), c.options);
    ASSERT_EQ(levels.size(), 1u) << "levels: " << levels.begin()->first << " ... " << levels.rbegin()->first;
    EXPECT_EQ(levels.begin()->first, c.level);
  }
}

// Sample lines paged to a file, one worker or many (whose coders compress the
// rows of cells apart): the same sheets, byte for byte.
TEST(PngSheets, AreTheSamePagedAndWithAnyWorkers) {
  ts::ScratchDir dir;
  ASSERT_EQ(ts::Run(ts::Command({SAMPLEGEN_BINARY, dir / "samples"})).status, 0);
  std::string names;
  for (const auto& entry : fs::directory_iterator(dir / "samples")) names += entry.path().string() + "\n";
  const std::string pictures = std::string(CORPORA_DIR) + "/pictures/wuffs/test/data/";
  for (const char* picture : {"bricks-color.png", "bricks-gray.png", "hippopotamus.masked.png"}) {
    if (fs::exists(pictures + picture)) names += pictures + picture + "\n";
  }
  struct Run {
    const char* folder;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
  };
  const Run runs[] = {{"default", {}, {}},
                      {"paged", {}, {{"TESSELLA_FAR_LIMIT", "32768"}}},
                      {"one-worker", {"/JOBS=1"}, {}},
                      {"seven-workers", {"/JOBS=7"}, {}}};
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"/GREY=3", "/SHARPEN"}, {"/LINEAR=0", "/FRAME=0"},
        // rows of cells wider than a piece of the image data: each in many pieces
        {"/WIDTH=16384", "/HEIGHT=600", "/ROWS=2", "/COLUMNS=6"}}) {
    std::vector<std::string> first;
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(run.folder) + (options.empty() ? "" : " " + options.front()));
      const std::string folder = dir / run.folder;
      fs::remove_all(folder);
      fs::create_directory(folder);
      std::vector<std::string> args = {"s001.png"};
      args.insert(args.end(), options.begin(), options.end());
      args.insert(args.end(), run.options.begin(), run.options.end());
      const ts::ProgramResult result = ts::RunTessella(folder, args, names, run.env);
      ASSERT_EQ(result.status, 0) << result.err;
      std::vector<std::string> sheets;
      for (const std::string& sheet : PngsIn(folder)) sheets.push_back(ts::ReadFile(folder + "/" + sheet));
      ASSERT_FALSE(sheets.empty());
      if (first.empty()) {
        first = sheets;
      } else {
        EXPECT_TRUE(sheets == first);
      }
    }
  }
}

// A colour PNG sheet needs no look-up table: a run with none beside it works.
TEST(PngSheets, NeedNoLookUpTable) {
  ts::ScratchDir dir;
  ASSERT_TRUE(ts::WriteWithGiflib(dir / "a.gif", ts::OneColourGif(30, 20, {10, 200, 30})));
  const ts::ProgramResult gif = ts::RunTessella(dir.path(), {"s.gif", "/LUT=none.lut"}, "a.gif\n");
  EXPECT_EQ(gif.status, 1);
  const ts::ProgramResult png = ts::RunTessella(dir.path(), {"s.png", "/LUT=none.lut"}, "a.gif\n");
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(ReadWithLibpng(dir / "s.png"));
}

}  // namespace
