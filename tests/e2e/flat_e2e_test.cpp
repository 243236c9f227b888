// /FLAT end to end: every sheet one image covering its screen, pixel for pixel
// what the multi-image sheet of the same names shows when its images are drawn
// over the background, with the same messages; read back by giflib, Pillow and
// ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/composite.h"
#include "tests/support/gif_files.h"
#include "tests/support/pillow_view.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// The sample pictures' paths, sorted, and names for `count` cells taken from
// them in turn (a name may come many times: each time is a cell).
std::vector<std::string> Samples(const ts::ScratchDir& dir) {
  // The status is checked with EXPECT because gtest's ASSERT macros need a function that returns
  // void: a generator that fails is recorded here and the code below still runs.
  const ts::ProgramResult made = ts::Run(ts::Command({SAMPLEGEN_BINARY, dir / "samples"}));
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "samples")) names.push_back(entry.path().string());
  // Directory iteration has no set order; sorting fixes which picture lands in which cell.
  std::sort(names.begin(), names.end());
  return names;
}

// The samples are reused in a cycle: with 3 samples and a count of 5 the cells take samples 0, 1,
// 2, 0, 1. The list must not be empty, since its size is the divisor.
std::string Names(const std::vector<std::string>& samples, int count, const std::string& extra = {}) {
  std::string names;
  for (int i = 0; i < count; ++i) {
    names += samples[static_cast<std::size_t>(i) % samples.size()] + "\n";
    // The extra names go in as they are, so they must bring their own line ends; with a count
    // below 2 they are never added.
    if (i == 1) names += extra;  // after the second cell
  }
  return names;
}

// Bare file names, without their folder, so that the lists of two folders can be compared
// directly.
std::vector<std::string> SheetsIn(const std::string& directory) {
  std::vector<std::string> sheets;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".gif") sheets.push_back(entry.path().filename().string());
  }
  std::sort(sheets.begin(), sheets.end());
  return sheets;
}

struct FlatCase {
  const char* what;
  std::vector<std::string> options;
  int cells;
  std::string extra_names = {};  // names among the cells that give none
  // Expected size of the sheet, used only by the checks: a case that passes /WIDTH or /HEIGHT must
  // repeat the values here.
  int width = 640, height = 480;
};

// Each case runs the program twice on the same names, with and without /FLAT, and takes the
// multi-image run as the reference for messages, sheet names and pixels. The giflib checks always
// run; those of Pillow and ImageMagick only where the tool is found.
TEST(FlatSheets, AreTheCompositeOfTheMultiImageSheets) {
  const bool have_pillow = ts::Run(ts::Command({"/usr/bin/python3", "-c", "import PIL"})).status == 0;
  const bool have_magick = fs::exists("/usr/bin/identify");
  const FlatCase cases[] = {
      {"a full colour sheet", {"/ROWS=3"}, 9},
      {"one cell of nine", {"/ROWS=3"}, 1},
      {"a full sheet and a second one partly filled", {"/ROWS=3"}, 13},
      {"a row of cells cut short in grey", {"/ROWS=5", "/GREY=4"}, 7},
      {"one bit grey", {"/ROWS=2", "/GREY=1"}, 3},
      {"one cell a sheet", {"/ROWS=1", "/GREY=8"}, 3},
      {"24 rows, a full sheet and part of the next", {"/ROWS=24"}, 600},
      {"24 rows of grey, a few cells", {"/ROWS=24", "/GREY=2"}, 30},
      {"gaps at the right and bottom, sharpened",
       {"/ROWS=4", "/WIDTH=650", "/HEIGHT=487", "/SHARPEN"}, 11, {}, 650, 487},
      {"a wide sheet of 2048 x 2048", {"/ROWS=2", "/WIDTH=2048", "/HEIGHT=2048", "/GREY=6"}, 3, {}, 2048,
       2048},
      {"names that give no cell", {"/ROWS=2"}, 5, "missing.gif\nnotes.txt\n"},
      {"first frames only", {"/ROWS=3", "/FRAME=1", "/GREY=3"}, 10},
      {"second frames: white cells for files of one image", {"/ROWS=4", "/FRAME=2"}, 6},
      {"more columns than rows, a row cut short", {"/ROWS=2", "/COLUMNS=5"}, 13},
      {"one column", {"/COLUMNS=1", "/GREY=5"}, 4},
      {"fewer columns than rows, gaps at both edges",
       {"/ROWS=7", "/COLUMNS=3", "/WIDTH=700", "/HEIGHT=500"}, 25, {}, 700, 500},
      {"32 columns of a row", {"/ROWS=1", "/COLUMNS=32", "/GREY=1"}, 33},
  };
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case keeps one case's sheets out of the next one's listing.
    ts::ScratchDir dir;
    const std::vector<std::string> samples = Samples(dir);
    const std::string names = Names(samples, c.cells, c.extra_names);
    std::vector<std::string> args = {"s001"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> flat_args = args;
    flat_args.push_back("/FLAT");
    // Both runs write sheets of the same names, so each needs its own folder. The text file is put
    // in both, so that the name notes.txt finds a file that is no picture, while missing.gif finds
    // none.
    for (const char* folder : {"multi", "flat"}) {
      fs::create_directory(dir / folder);
      dir.Write(std::string(folder) + "/notes.txt", "not a picture");
    }
    const ts::ProgramResult multi = ts::RunTessella(dir / "multi", args, names);
    const ts::ProgramResult flat = ts::RunTessella(dir / "flat", flat_args, names);
    ASSERT_EQ(multi.status, 0) << multi.err;
    // The same messages, and the same sheets under the same numbers.
    EXPECT_EQ(flat.status, multi.status);
    EXPECT_EQ(flat.out, multi.out);
    EXPECT_EQ(flat.err, multi.err);
    const std::vector<std::string> sheets = SheetsIn(dir / "multi");
    // Two empty lists would compare equal and leave the loop below with nothing to check.
    ASSERT_FALSE(sheets.empty());
    ASSERT_EQ(SheetsIn(dir / "flat"), sheets);

    std::vector<std::string> flat_paths;
    // One line for each sheet, in the order of the paths handed to Pillow: frame count, width and
    // height, such as "1 640 480".
    std::string one_frame_each;
    for (const std::string& sheet : sheets) {
      SCOPED_TRACE(sheet);
      const std::string flat_path = dir / ("flat/" + sheet);
      flat_paths.push_back(flat_path);
      one_frame_each += "1 " + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
      EXPECT_TRUE(ts::FlatEqualsComposite(flat_path, dir / ("multi/" + sheet)));
      const auto image = ts::DecodeWithGiflib(flat_path);
      ASSERT_TRUE(image);
      ASSERT_EQ(image->frames.size(), 1u);
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      EXPECT_EQ(ts::ReadFile(flat_path).substr(0, 6), "GIF87a");
      if (have_magick) {
        const ts::ProgramResult identify = ts::Run(ts::Command({"/usr/bin/identify", flat_path}));
        EXPECT_EQ(identify.status, 0) << identify.err;
        // identify prints a line for each image in the file, so a single line means a single
        // image.
        EXPECT_EQ(ts::Lines(identify.out).size(), 1u) << identify.out;
        // The spaces on both sides make the size a whole word: 640x480 does not match inside
        // 1640x480 or 640x480+0+0.
        EXPECT_NE(identify.out.find(" " + std::to_string(c.width) + "x" + std::to_string(c.height) + " "),
                  std::string::npos)
            << identify.out;
      }
    }
    if (have_pillow) {
      // An image object without the n_frames attribute counts as one frame.
      EXPECT_EQ(ts::PillowView(flat_paths, "getattr(im, 'n_frames', 1)"), one_frame_each);
    }
  }
}

}  // namespace
