// The flat-sheet checker: a one-image file equals the composite of a
// multi-image sheet, and the checker sees a single wrong pixel or table entry.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/composite.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// Absolute path, so PATH plays no part; the ImageMagick test skips itself when nothing exists
// here.
const char kConvert[] = "/usr/bin/convert";

// Sample GIFs and the sheets tessella makes of them in `dir`.
std::vector<std::string> Sheets(const ts::ScratchDir& dir, const std::vector<std::string>& args, int files) {
  // EXPECT rather than ASSERT: gtest's ASSERT macros need a function returning void, and this one
  // returns the sheets.
  EXPECT_EQ(ts::Run(ts::Command({SAMPLEGEN_BINARY, dir / "samples"})).status, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "samples")) names.push_back(entry.path().string());
  // Directory iteration has no specified order; sorting makes the same samples come first on each
  // run.
  std::sort(names.begin(), names.end());
  // The min stops resize from padding the list with empty names when there are fewer samples than
  // asked for.
  names.resize(std::min<std::size_t>(names.size(), static_cast<std::size_t>(files)));
  std::string input;
  for (const std::string& name : names) input += name + "\n";
  std::vector<std::string> full_args = {dir / "S01"};
  full_args.insert(full_args.end(), args.begin(), args.end());
  const ts::ProgramResult run = ts::RunTessella(dir.path(), full_args, input);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sheets;
  // Counts S01.gif, S02.gif and so on up to the first missing number, so the result is empty if no
  // sheet was made.
  for (int n = 1; fs::exists(dir / ("S0" + std::to_string(n) + ".gif")); ++n) {
    sheets.push_back(dir / ("S0" + std::to_string(n) + ".gif"));
  }
  return sheets;
}

// The composite written back as one image with the sheet's screen and table.
ts::GifImage FlatOf(const ts::GifImage& sheet) {
  const ts::Composite composite = ts::ComposeImages(sheet);
  // Copying the whole sheet keeps its screen size, colour table and background index; only the
  // frames are replaced below.
  ts::GifImage flat = sheet;
  flat.frames.assign(1, ts::GifFrame{});
  flat.frames[0].width = sheet.width;
  flat.frames[0].height = sheet.height;
  flat.frames[0].pixels = composite.index;
  return flat;
}

std::string ColourName(const ts::Rgb& c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct SheetCase {
  const char* what;
  std::vector<std::string> args;
  int files;
};

// The rows alone also set the columns: 7 files at /ROWS=2 fill one sheet of 4 cells and leave 3
// for a second. With /COLUMNS=5 a sheet holds 10, so 13 files split into 10 and 3.
const SheetCase kSheets[] = {
    {"colour, 2 rows, the last sheet partly filled", {"/ROWS=2"}, 7},
    {"grey, 3 rows, one full sheet", {"/ROWS=3", "/GREY=4"}, 9},
    {"colour, one cell", {"/ROWS=1"}, 1},
    {"colour, 2 rows of 5 columns, the last sheet partly filled", {"/ROWS=2", "/COLUMNS=5"}, 13},
    {"grey, 4 rows of 1 column", {"/ROWS=4", "/COLUMNS=1", "/GREY=3"}, 5},
    {"grey 1 bit, 4 rows, few cells", {"/ROWS=4", "/GREY=1", "/WIDTH=200", "/HEIGHT=160"}, 3},
};

// What ImageMagick composites (-flatten over the sheet's background colour) is our composite.
TEST(Composite, ImageMagickFlattensSheetsToTheComposite) {
  if (!fs::exists(kConvert)) GTEST_SKIP() << "no ImageMagick";
  for (const SheetCase& c : kSheets) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, since Sheets finds its results by name and would also pick up
    // sheets left by an earlier case.
    ts::ScratchDir dir;
    const std::vector<std::string> sheets = Sheets(dir, c.args, c.files);
    // With no sheets the loop below would check nothing and still pass.
    ASSERT_FALSE(sheets.empty());
    for (const std::string& sheet : sheets) {
      const auto image = ts::DecodeWithGiflib(sheet);
      ASSERT_TRUE(image);
      const std::string flat = sheet + "-flat.gif";
      // -background is a setting that -flatten reads, so it has to come first. at() throws if the
      // background index lies outside the table.
      ASSERT_EQ(ts::Run(ts::Command({kConvert, sheet, "-background", ColourName(image->global_colors.at(image->background)),
                          "-flatten", flat})).status, 0);
      const auto flattened = ts::DecodeWithGiflib(flat);
      ASSERT_TRUE(flattened);
      EXPECT_EQ(flattened->frames.size(), 1u);
      // Compared by colour, not by index, because ImageMagick may write a colour table of its own.
      EXPECT_TRUE(ts::SameColoursAsComposite(flat, sheet)) << sheet;
    }
  }
}

TEST(Composite, FlatSheetWithTheSheetsTableEqualsItsComposite) {
  for (const SheetCase& c : kSheets) {
    SCOPED_TRACE(c.what);
    ts::ScratchDir dir;
    for (const std::string& sheet : Sheets(dir, c.args, c.files)) {
      const auto image = ts::DecodeWithGiflib(sheet);
      ASSERT_TRUE(image);
      ASSERT_TRUE(ts::WriteWithGiflib(sheet + "-flat.gif", FlatOf(*image)));
      EXPECT_TRUE(ts::FlatEqualsComposite(sheet + "-flat.gif", sheet)) << sheet;
    }
  }
}

// Every way a flat sheet can be wrong is seen.
TEST(Composite, FlatCheckerSeesEveryFault) {
  ts::ScratchDir dir;
  // Three files on a sheet of 2 x 2 cells leave the fourth cell unfilled, which the last-pixel
  // fault below relies on.
  const std::string sheet = Sheets(dir, {"/ROWS=2"}, 3).at(0);
  const auto image = ts::DecodeWithGiflib(sheet);
  ASSERT_TRUE(image);
  const ts::GifImage good = FlatOf(*image);
  const int last = static_cast<int>(good.frames[0].pixels.size()) - 1;
  struct Fault {
    const char* what;
    std::function<void(ts::GifImage&)> spoil;
  };
  // Flipping the lowest bit always gives a different value, and the smallest change: 6 becomes 7,
  // 7 becomes 6.
  const Fault faults[] = {
      {"one index changed", [](ts::GifImage& g) { g.frames[0].pixels[12345] ^= 1; }},
      {"the last pixel, an unfilled cell, not the background", [last](ts::GifImage& g) { g.frames[0].pixels[last] ^= 1; }},
      {"one table entry changed", [](ts::GifImage& g) { g.global_colors[7].g ^= 1; }},
      {"another background index", [](ts::GifImage& g) { g.background ^= 1; }},
      {"the image one row short", [](ts::GifImage& g) {
         // Height and pixels shrink together, so the frame stays consistent and can still be
         // written; the screen keeps its full height.
         g.frames[0].height -= 1;
         g.frames[0].pixels.resize(g.frames[0].pixels.size() - g.width);
       }},
      {"two images", [](ts::GifImage& g) { g.frames.push_back(g.frames[0]); }},
  };
  // The unspoilt sheet has to pass first, or the rejections below would prove nothing about the
  // faults.
  ASSERT_TRUE(ts::WriteWithGiflib(dir / "good.gif", good));
  EXPECT_TRUE(ts::FlatEqualsComposite(dir / "good.gif", sheet));
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    // Each fault starts from a new copy, so every rejection is due to one fault alone.
    ts::GifImage spoilt = good;
    fault.spoil(spoilt);
    ASSERT_TRUE(ts::WriteWithGiflib(dir / "spoilt.gif", spoilt));
    EXPECT_FALSE(ts::FlatEqualsComposite(dir / "spoilt.gif", sheet));
  }
  // The multi-image sheet is not flat itself.
  EXPECT_FALSE(ts::FlatEqualsComposite(sheet, sheet));
  // A colour comparison sees a changed pixel too.
  ts::GifImage recoloured = good;
  // The new index always differs from the old: 0 becomes 255, and any other, say 17, becomes 0.
  recoloured.frames[0].pixels[0] = static_cast<std::uint8_t>(recoloured.frames[0].pixels[0] == 0 ? 255 : 0);
  ASSERT_TRUE(ts::WriteWithGiflib(dir / "recoloured.gif", recoloured));
  EXPECT_FALSE(ts::SameColoursAsComposite(dir / "recoloured.gif", sheet));
}

}  // namespace
