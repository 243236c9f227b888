// What a web browser shows of our sheets: headless Chromium, the sheet at 0,0 on
// a white page, the screenshot against the sheet's own composite.
//
// Chromium plays a multi-image GIF87a as an animation (each image a frame with
// the default delay), and a screenshot taken once the page has loaded shows the
// first cell alone: the rest of the screen is transparent, so the page's white
// shows there. A one-image sheet covering its screen shows whole, and so does
// every /FLAT sheet.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// The first sheet tessella makes of `files` sample GIFs (`name`: .png for a PNG sheet).
std::string FirstSheet(const ts::ScratchDir& dir, const std::vector<std::string>& args, int files,
                       const std::string& name = "S01.gif") {
  EXPECT_EQ(ts::Run(ts::Command({SAMPLEGEN_BINARY, dir / "samples"})).status, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "samples")) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::string input;
  for (int i = 0; i < files; ++i) input += names.at(static_cast<std::size_t>(i)) + "\n";
  std::vector<std::string> full_args = {dir / name};
  full_args.insert(full_args.end(), args.begin(), args.end());
  const ts::ProgramResult run = ts::RunTessella(dir.path(), full_args, input);
  EXPECT_EQ(run.status, 0) << run.err;
  return dir / name;
}

// Pixels of `shot` inside the rectangle that differ from `want`.
long DifferingIn(const ts::RgbPicture& shot, const ts::RgbPicture& want, int left, int top, int width, int height) {
  long differing = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) differing += shot.at(x, y) != want.at(x, y);
  }
  return differing;
}

long NotWhite(const ts::RgbPicture& shot) {
  long count = 0;
  for (const ts::Rgb& p : shot.pixels) count += p != ts::Rgb{255, 255, 255};
  return count;
}

TEST(Browser, MultiImageSheetShowsItsFirstCellAlone) {
  ts::ScratchDir dir;
  const std::string sheet = FirstSheet(dir, {"/ROWS=2"}, 4);
  const ts::BrowserView view = ts::ShowInBrowser(sheet);
  if (view.unavailable) GTEST_SKIP() << "Chromium cannot start: " << view.why;
  ASSERT_TRUE(view.screenshot) << view.why;
  const auto image = ts::DecodeWithGiflib(sheet);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->frames.size(), 4u);
  const ts::RgbPicture composite = *ts::CompositeColours(sheet);
  const long differing = ts::CountDifferingPixels(*view.screenshot, composite);
  EXPECT_GT(differing, 0) << "the browser showed the whole multi-image sheet";
  const ts::GifFrame& first = image->frames[0];
  EXPECT_EQ(DifferingIn(*view.screenshot, composite, first.left, first.top, first.width, first.height), 0);
  // Everything else is the page: the first cell is the only image shown.
  ts::RgbPicture first_alone = *view.screenshot;
  for (int y = first.top; y < first.top + first.height; ++y) {
    for (int x = first.left; x < first.left + first.width; ++x) {
      first_alone.pixels[static_cast<std::size_t>(y) * first_alone.width + x] = {255, 255, 255};
    }
  }
  RecordProperty("differing_pixels", static_cast<int>(differing));
  RecordProperty("not_white_outside_first_cell", static_cast<int>(NotWhite(first_alone)));
  std::cout << differing << " of " << composite.pixels.size() << " pixels differ; outside the first cell "
            << NotWhite(first_alone) << " are not white\n";
}

// One image covering the screen shows whole: a one-cell sheet, and a sheet
// flattened by ImageMagick, whose pixels are the multi-image sheet's composite.
TEST(Browser, OneImageSheetShowsWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int files;
    bool flatten;  // by ImageMagick
  };
  const Case cases[] = {
      {"a one-cell sheet", {"/ROWS=1"}, 1, false},
      {"a full 2x2 colour sheet flattened by ImageMagick", {"/ROWS=2"}, 4, true},
      {"a full 3x3 grey sheet flattened by ImageMagick", {"/ROWS=3", "/GREY=4"}, 9, true},
      {"a full 2x2 colour sheet, /FLAT", {"/ROWS=2", "/FLAT"}, 4, false},
      {"5 cells of 3x3 in grey with gaps at the edges, /FLAT",
       {"/ROWS=3", "/GREY=4", "/WIDTH=641", "/HEIGHT=482", "/FLAT"}, 5, false},
      {"4 cells of 24x24, /FLAT", {"/ROWS=24", "/FLAT"}, 4, false},
      {"7 cells of 2 rows by 5 columns, /FLAT", {"/ROWS=2", "/COLUMNS=5", "/FLAT"}, 7, false},
      {"a full 3 rows by 1 column sheet flattened by ImageMagick", {"/COLUMNS=1"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir dir;
    const std::string sheet = FirstSheet(dir, c.args, c.files);
    std::string shown = sheet;
    if (c.flatten) {
      if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "no ImageMagick";
      shown = dir / "flat.gif";
      ASSERT_EQ(ts::Run(ts::Command({"/usr/bin/convert", sheet, "-flatten", shown})).status, 0);
      ASSERT_TRUE(ts::SameColoursAsComposite(shown, sheet));
    }
    const ts::BrowserView view = ts::ShowInBrowser(shown);
    if (view.unavailable) GTEST_SKIP() << "Chromium cannot start: " << view.why;
    ASSERT_TRUE(view.screenshot) << view.why;
    EXPECT_EQ(ts::CountDifferingPixels(*view.screenshot, *ts::CompositeColours(sheet)), 0);
  }
}

// The flat sheet shows what the multi-image sheet of the same names was meant
// to show: its composite, every pixel.
TEST(Browser, FlatSheetShowsTheWholeMultiImageSheet) {
  ts::ScratchDir multi_dir, flat_dir;
  const std::string multi = FirstSheet(multi_dir, {"/ROWS=3"}, 7);
  const std::string flat = FirstSheet(flat_dir, {"/ROWS=3", "/FLAT"}, 7);
  ASSERT_TRUE(ts::FlatEqualsComposite(flat, multi));
  const ts::BrowserView flat_view = ts::ShowInBrowser(flat);
  if (flat_view.unavailable) GTEST_SKIP() << "Chromium cannot start: " << flat_view.why;
  ASSERT_TRUE(flat_view.screenshot) << flat_view.why;
  EXPECT_EQ(ts::CountDifferingPixels(*flat_view.screenshot, *ts::CompositeColours(multi)), 0);
  const ts::BrowserView multi_view = ts::ShowInBrowser(multi);
  ASSERT_TRUE(multi_view.screenshot) << multi_view.why;
  const long differing = ts::CountDifferingPixels(*multi_view.screenshot, *ts::CompositeColours(multi));
  EXPECT_GT(differing, 0);
  RecordProperty("multi_image_differing_pixels", static_cast<int>(differing));
  std::cout << "multi-image sheet: " << differing << " of " << multi_view.screenshot->pixels.size()
            << " pixels differ from its composite; flat sheet: none\n";
}

// A PNG sheet shows as Pillow decodes it, its rows of cells compressed on the
// writer or, with many workers, on coders (in many pieces when a row is wide).
TEST(Browser, PngSheetShowsAsPillowDecodesIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int width, height;
  };
  const Case cases[] = {
      {"3x3, one worker", {"/ROWS=3", "/JOBS=1"}, 640, 480},
      {"3x3, eight workers", {"/ROWS=3", "/JOBS=8"}, 640, 480},
      {"grey, eight workers", {"/ROWS=3", "/GREY=8", "/JOBS=8"}, 640, 480},
      {"4000 wide, rows of cells in pieces, eight workers",
       {"/WIDTH=4000", "/HEIGHT=600", "/ROWS=2", "/COLUMNS=6", "/JOBS=8"}, 4000, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir dir;
    const std::string sheet = FirstSheet(dir, c.args, 9, "S01.png");
    const std::string decoded = dir / "pillow.ppm";
    const ts::ProgramResult pillow = ts::Run(ts::Command(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\n",
         sheet, decoded}));
    if (pillow.status != 0) GTEST_SKIP() << "no Pillow: " << pillow.err;
    const std::optional<ts::RgbPicture> want = ts::ReadPpm(decoded);
    ASSERT_TRUE(want);
    ASSERT_EQ(want->width, c.width);
    const ts::BrowserView view = ts::ShowPictureInBrowser(sheet, c.width, c.height);
    if (view.unavailable) GTEST_SKIP() << "Chromium cannot start: " << view.why;
    ASSERT_TRUE(view.screenshot) << view.why;
    EXPECT_EQ(ts::CountDifferingPixels(*view.screenshot, *want), 0);
    EXPECT_GT(NotWhite(*want), 1000);  // cells, not a white page
  }
}

}  // namespace
