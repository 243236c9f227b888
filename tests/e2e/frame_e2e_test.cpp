// /FRAME=n on GIFs written by ImageMagick, gifsicle and Pillow: the cell shows
// the n-th image alone, as a browser shows it on a white page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/animations.h"
#include "tests/support/composite.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace ts = testing_support;

const ts::Rgb kWhite{255, 255, 255};
// Cells of the default sheet: a frame of 213 x 160, the picture from column 1
// and row 1 (its caption below).
constexpr int kPictureLeft = 1, kPictureTop = 1, kSampleWidth = 210, kSampleHeight = 148;

struct Sheet {
  std::string bytes;  // the whole file
  std::string path;   // a copy of it that outlives the run
};

// `gif` as the only cell of a sheet, under one input name whatever its own, so
// that the captions of different files agree.
Sheet SheetOf(const ts::ScratchDir& keep, const std::string& gif,
              std::vector<std::string> options) {
  static int runs = 0;
  ts::ScratchDir dir;
  dir.Write("in.gif", ts::ReadFile(gif));
  options.insert(options.begin(), "sheet");
  const ts::ProgramResult result = ts::RunTessella(dir.path(), options, "in.gif\n");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  Sheet sheet;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "sheet.gif" || name == "SHEET.GIF") {
      sheet.bytes = ts::ReadFile(entry.path().string());
    }
  }
  EXPECT_FALSE(sheet.bytes.empty()) << "no sheet written";
  sheet.path = keep.Write("sheet" + std::to_string(++runs) + ".gif", sheet.bytes);
  return sheet;
}

std::vector<ts::Animation> Fixtures(const ts::ScratchDir& dir) {
  std::string error;
  std::vector<ts::Animation> animations = ts::MakeAnimations(dir.path(), &error);
  EXPECT_FALSE(animations.empty()) << error;
  return animations;
}

// A table of 256 entries: `colours` first, the rest black.
std::vector<ts::Rgb> FullTable(std::vector<ts::Rgb> colours) {
  colours.resize(256, ts::Rgb{});
  return colours;
}

// A PPM as one opaque image covering its whole screen, written by giflib.
std::string OpaqueGif(const ts::ScratchDir& dir, const std::string& ppm, const std::string& name) {
  std::string error;
  const auto picture = ts::ReadPpm(ppm, &error);
  EXPECT_TRUE(picture) << error;
  if (!picture) return {};
  ts::GifImage image;
  image.width = picture->width;
  image.height = picture->height;
  std::vector<ts::Rgb> colours;
  ts::GifFrame frame;
  frame.width = picture->width;
  frame.height = picture->height;
  for (const ts::Rgb& pixel : picture->pixels) {
    std::size_t at = 0;
    while (at < colours.size() && !(colours[at] == pixel)) ++at;
    if (at == colours.size()) colours.push_back(pixel);
    frame.pixels.push_back(static_cast<std::uint8_t>(at));
  }
  EXPECT_LE(colours.size(), 256u);
  image.global_colors = FullTable(colours);
  image.frames.push_back(frame);
  const std::string path = dir / name;
  EXPECT_TRUE(ts::WriteWithGiflib(path, image));
  return path;
}

// The colours of the first cell's picture area, row by row.
std::vector<ts::Rgb> PictureColours(const Sheet& sheet) {
  std::string error;
  const auto colours = ts::CompositeColours(sheet.path, &error);
  EXPECT_TRUE(colours) << error;
  if (!colours) return {};
  std::vector<ts::Rgb> picture;
  for (int y = 0; y < kSampleHeight; ++y) {
    for (int x = 0; x < kSampleWidth; ++x) {
      picture.push_back(colours->at(kPictureLeft + x, kPictureTop + y));
    }
  }
  return picture;
}

// The first image alone, whether it comes first of many or by itself, gives
// the same sheet, byte for byte, in colour and grey; the other images of an
// animation made a different cell before.
TEST(Frame, FirstFrameIsTheCellOfTheFirstImageAlone) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, {"/GREY=8"}, {"/GREY=2"}}) {
      std::vector<std::string> options = more;
      options.push_back("/FRAME=1");
      SCOPED_TRACE(a.name + (more.empty() ? "" : " " + more[0]));
      const Sheet first = SheetOf(dir, a.path, options);
      EXPECT_EQ(first.bytes, SheetOf(dir, a.first_path, options).bytes);
      // (In grey, each of these images' one colour is its table's brightest: the same grey.)
      if (a.images > 1 && more.empty()) {
        EXPECT_NE(first.bytes, SheetOf(dir, a.path, more).bytes);
      }
    }
  }
}

// Every image k of every file, sampled with /FRAME=k, gives the cell of that
// image cut out alone by gifsicle ('#k-1': screen, position, table and its
// Graphic Control Extension kept): the images before it leave no trace.
TEST(Frame, EveryImageIsTheCellOfThatImageAlone) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    for (int k = 2; k <= a.images; ++k) {
      SCOPED_TRACE(a.name + " image " + std::to_string(k));
      const std::string alone = dir / (a.name + "-" + std::to_string(k) + ".gif");
      const std::string image = "#" + std::to_string(k - 1);
      const ts::ProgramResult cut =
          ts::Run(ts::Command({"/usr/bin/gifsicle", "--no-warnings", a.path, image, "-o", alone}));
      ASSERT_EQ(cut.status, 0) << cut.err;
      const std::string frame = "/FRAME=" + std::to_string(k);
      EXPECT_EQ(SheetOf(dir, a.path, {frame}).bytes, SheetOf(dir, alone, {"/FRAME=1"}).bytes);
    }
  }
}

// The cell is the browser's view of the first image on white: the same cell
// as that view written as an opaque picture. The margins around the screen
// are white too.
TEST(Frame, TransparentAndUncoveredPixelsAreWhite) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    SCOPED_TRACE(a.name);
    const std::string view = OpaqueGif(dir, a.first_view, a.name + "-view.gif");
    const Sheet sheet = SheetOf(dir, a.path, {"/FRAME=1"});
    EXPECT_EQ(sheet.bytes, SheetOf(dir, view, {"/FRAME=1"}).bytes);
    // Every fixture's screen is smaller than the cell: its top-left corner is margin.
    const std::vector<ts::Rgb> picture = PictureColours(sheet);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.front(), kWhite);
    EXPECT_EQ(picture.back(), kWhite);
  }
}

// Past the last image: a white cell and the caption of a file with no image
// (the grey mark, no error mark), whatever the file's images were.
TEST(Frame, PastTheLastImageIsAWhiteCell) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    SCOPED_TRACE(a.name);
    const auto image = ts::DecodeWithGiflib(a.path);
    ASSERT_TRUE(image);
    // The same screen with no image in it.
    std::string no_image = "GIF89a";
    for (int value : {image->width, image->height}) {
      no_image += static_cast<char>(value & 0xFF);
      no_image += static_cast<char>(value >> 8);
    }
    no_image += std::string(3, '\0') + ";";
    const std::string empty = dir.Write(a.name + "-empty.gif", no_image);
    const Sheet expected = SheetOf(dir, empty, {"/FRAME=1"});
    for (const std::string& frame : {std::to_string(a.images + 1), std::string("65535")}) {
      const Sheet sheet = SheetOf(dir, a.path, {"/FRAME=" + frame});
      EXPECT_EQ(sheet.bytes, expected.bytes) << frame;
      const std::vector<ts::Rgb> picture = PictureColours(sheet);
      EXPECT_EQ(picture, std::vector<ts::Rgb>(kSampleWidth * kSampleHeight, kWhite));
    }
  }
}

// A one-image file with no transparency gives the cell it gives without the
// option, but for white where no pixel landed: the two agree once its
// background colour is white.
TEST(Frame, OneOpaqueImageIsItsCellOnWhite) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  int checked = 0;
  for (const ts::Animation& a : Fixtures(dir)) {
    if (a.first_transparent >= 0) continue;
    SCOPED_TRACE(a.name);
    auto image = ts::DecodeWithGiflib(a.first_path);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->frames.size(), 1u);
    ASSERT_LE(image->global_colors.size(), 255u);
    const int white = static_cast<int>(image->global_colors.size());
    std::vector<ts::Rgb> table = image->global_colors;
    table.push_back(kWhite);
    image->global_colors = FullTable(table);
    image->background = white;
    const std::string on_white = dir / (a.name + "-on-white.gif");
    ASSERT_TRUE(ts::WriteWithGiflib(on_white, *image));
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"/GREY=8"}}) {
      std::vector<std::string> options = more;
      options.push_back("/FRAME=1");
      EXPECT_EQ(SheetOf(dir, on_white, more).bytes, SheetOf(dir, on_white, options).bytes);
    }
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

// Without the option, or with /FRAME=0, every image is summed as before.
TEST(Frame, ZeroSumsEveryImage) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(SheetOf(dir, a.path, {}).bytes, SheetOf(dir, a.path, {"/FRAME=0"}).bytes);
  }
}

}  // namespace
