// The PNG, JPEG and WebP readers against an independent expectation: Pillow's
// decode of the whole picture, its Exif orientation applied, alpha on white,
// area-averaged to the sample grid (tests/support/area_average.py). The cell
// is looked at where it is still exact, in the sample lines the reader leaves
// (their sums over their counts), before any reduction to the palette. Cases:
// a table written by ImageMagick, Pillow and cjpeg, and the public pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/picture_format.h"
#include "tests/support/layout.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_lines.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;
using namespace testing_support;

namespace {

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";
const std::string kPictures = std::string(CORPORA_DIR) + "/pictures";

// The default sheet's cell: 640 x 480 in 3 x 3.
Layout CellLayout(bool colour) {
  return testing_support::LayoutOf({.grey_bits = colour ? 0 : 8});
}

struct ReadCell {
  PictureOutcome outcome;
  std::vector<std::uint8_t> averages;  // 3 bytes a sample pixel in colour, 1 in grey
  std::uint16_t width = 0;             // as the caption shows it
  std::uint16_t height = 0;
  bool grey_mark = false;
  bool anything = false;               // some pixel landed
};

// A file through its reader into the sample lines, and their averages.
ReadCell Read(const std::string& file, std::uint16_t frame, bool colour,
              std::size_t far_budget = host::kNoBudget) {
  const Layout layout = CellLayout(colour);
  SampleLines lines(layout, far_budget);
  InputState state;
  LineSink sink(layout, state, lines.store);
  ReadCell cell;
  std::FILE* opened = std::fopen(file.c_str(), "rb");
  if (opened == nullptr) {
    ADD_FAILURE() << "cannot open " << file;
    return cell;
  }
  {
    InputStream stream(opened);
    PictureInput input{stream, state, sink, lines.store, layout, frame};
    cell.outcome = ReadPicture(RecogniseFormat(stream), input);
  }
  std::fclose(opened);
  cell.width = state.width;
  cell.height = state.height;
  cell.grey_mark = state.all_grey;
  const int planes = colour ? 3 : 1;
  const int offsets[3] = {layout.red_offset, layout.green_offset, layout.blue_offset};
  for (int y = 0; y < layout.sample_height; ++y) {
    const PixelSum* line = lines.store.MapLine(y);
    for (int x = 0; x < layout.sample_width; ++x) {
      const PixelSum count = line[x];
      cell.anything = cell.anything || count != 0;
      for (int c = 0; c < planes; ++c) {
        cell.averages.push_back(
            static_cast<std::uint8_t>(count == 0 ? 255 : line[offsets[c] + x] / count));
      }
    }
  }
  return cell;
}

// How far a cell is from its expectation, channel by channel.
struct Difference {
  double mean[3] = {};
  int largest[3] = {};
};

Difference Compare(const std::vector<std::uint8_t>& cell, const std::string& expected, int planes) {
  Difference difference;
  const std::size_t pixels = cell.size() / planes;
  for (std::size_t i = 0; i < cell.size() && i < expected.size(); ++i) {
    const int c = static_cast<int>(i % planes);
    const int apart = std::abs(int{cell[i]} - int{static_cast<std::uint8_t>(expected[i])});
    difference.mean[c] += apart;
    difference.largest[c] = std::max(difference.largest[c], apart);
  }
  for (double& mean : difference.mean) mean /= static_cast<double>(pixels);
  return difference;
}

std::string Text(const Difference& d, int planes) {
  std::ostringstream text;
  for (int c = 0; c < planes; ++c) text << (c ? " " : "") << d.mean[c] << "/" << d.largest[c];
  return text.str();
}

struct PictureCase {
  std::string file;
  std::uint16_t frame = 0;
  bool exact = false;  // lossless and read whole: the same pixels, the alpha's rounding apart
  bool grey = false;
};

// Pillow's expectations of a list of cases at both outputs, in `folder`.
bool Expect(const std::vector<PictureCase>& cases, const std::string& folder, std::string& error) {
  std::ofstream listing(folder + "/list.tsv");
  for (const PictureCase& c : cases) listing << c.file << '\t' << c.frame << '\n';
  listing.close();
  const Layout layout = CellLayout(true);
  ProgramRun run = Command({kPython, TESSELLA_SOURCE_DIR "/tests/support/area_average.py",
                            std::to_string(layout.sample_width), std::to_string(layout.sample_height),
                            folder + "/list.tsv", folder});
  run.deadline = std::chrono::minutes(5);
  const ProgramResult result = Run(run);
  error = result.err;
  return result.status == 0;
}

// The reader's cell of each case against Pillow's, colour and grey: exact
// cases to within the rounding of alpha, the others within 2 levels on
// average in every channel; the size shown is Pillow's.
void CheckAgainstPillow(const std::vector<PictureCase>& cases, const std::string& folder,
                        bool verbose) {
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const PictureCase& c = cases[n];
    SCOPED_TRACE(c.file + " frame " + std::to_string(c.frame));
    const std::string expected = folder + "/" + std::to_string(n);
    if (fs::exists(expected + ".none")) continue;  // Pillow cannot read it
    const ReadCell colour = Read(c.file, c.frame, true);
    if (colour.outcome.status != Status::kOk) continue;  // told apart by the corrupt-file tests
    std::ifstream size_file(expected + ".size");
    unsigned width = 0, height = 0;
    size_file >> width >> height;
    EXPECT_EQ(colour.width, width);
    EXPECT_EQ(colour.height, height);
    const Difference in_colour = Compare(colour.averages, ReadFile(expected + ".rgb"), 3);
    const ReadCell grey = Read(c.file, c.frame, false);
    const Difference in_grey = Compare(grey.averages, ReadFile(expected + ".grey"), 1);
    if (verbose) {
      std::printf("%-60s %s | %s\n", fs::path(c.file).filename().c_str(), Text(in_colour, 3).c_str(),
                  Text(in_grey, 1).c_str());
    }
    for (int ch = 0; ch < 3; ++ch) {
      if (c.exact) {
        EXPECT_LE(in_colour.largest[ch], 1) << "channel " << ch;
      } else {
        EXPECT_LE(in_colour.mean[ch], 2.0) << "channel " << ch;
      }
    }
    if (c.exact) {
      EXPECT_LE(in_grey.largest[0], 1);
    } else {
      EXPECT_LE(in_grey.mean[0], 2.0);
    }
  }
}

bool ToolsPresent() {
  return fs::exists(kPython) && fs::exists("/usr/bin/convert") && fs::exists("/usr/bin/cjpeg") &&
         Run(Command({kPython, "-c", "import PIL, numpy"})).status == 0;
}

class MadePictures : public ::testing::Test {
 protected:
  // Made from a public picture: without the corpora, or the tools, skipped.
  static bool CanMake() { return ToolsPresent() && fs::exists(kSource); }
  static void SetUpTestSuite() {
    if (!CanMake()) return;
    folder_ = new ScratchDir;
    ProgramRun make = Command({kPython, TESSELLA_SOURCE_DIR "/tests/support/make_pictures.py",
                               folder_->path(), kSource});
    make.deadline = std::chrono::minutes(5);
    const ProgramResult made = testing_support::Run(make);
    ASSERT_EQ(made.status, 0) << made.err;
    std::ifstream listing(folder_->path() + "/cases.tsv");
    cases_ = new std::vector<PictureCase>;
    for (std::string line; std::getline(listing, line);) {
      std::istringstream fields(line);
      PictureCase c;
      std::string tolerance;
      int grey = 0;
      fields >> c.file >> c.frame >> tolerance >> grey;
      c.file = folder_->path() + "/" + c.file;
      c.exact = tolerance == "exact";
      c.grey = grey != 0;
      cases_->push_back(c);
    }
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete folder_;
    cases_ = nullptr;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!CanMake()) GTEST_SKIP() << "needs Pillow, numpy, ImageMagick, cjpeg and " << kSource;
    ASSERT_NE(cases_, nullptr);
  }
  static const std::vector<PictureCase>& cases() { return *cases_; }
  static std::string Made(const std::string& name) { return folder_->path() + "/" + name; }

 private:
  static inline const std::string kSource = kPictures + "/wuffs/test/data/harvesters.png";
  static inline ScratchDir* folder_ = nullptr;
  static inline std::vector<PictureCase>* cases_ = nullptr;
};

TEST_F(MadePictures, EveryCellIsPillowsAreaAverage) {
  ScratchDir expectations;
  std::string error;
  ASSERT_TRUE(Expect(cases(), expectations.path(), error)) << error;
  for (const PictureCase& c : cases()) {
    const ReadCell cell = Read(c.file, c.frame, true);
    EXPECT_EQ(cell.outcome.status, Status::kOk) << c.file << ": " << cell.outcome.reason;
    EXPECT_EQ(cell.grey_mark, c.grey) << c.file;
  }
  CheckAgainstPillow(cases(), expectations.path(), std::getenv("TESSELLA_SHOW_DIFFERENCES") != nullptr);
}

// Paged sample lines hold the same sums as lines of their own.
TEST_F(MadePictures, PagedLinesHoldTheSameCell) {
  for (const char* name : {"turned6.jpeg", "rgba16-interlaced.png", "alpha-lossy.webp"}) {
    const ReadCell whole = Read(Made(name), 0, true);
    const ReadCell paged = Read(Made(name), 0, true, 0);
    EXPECT_EQ(whole.averages, paged.averages) << name;
  }
}

// A still picture has one frame: a later one is a white cell of the picture's size.
TEST_F(MadePictures, AFramePastTheLastIsAWhiteCell) {
  for (const char* name : {"rgb8.png", "photo-420.jpeg", "photo-lossy.webp", "animated.webp"}) {
    const ReadCell cell = Read(Made(name), name == std::string("animated.webp") ? 4 : 2, true);
    EXPECT_EQ(cell.outcome.status, Status::kOk) << name;
    EXPECT_FALSE(cell.anything) << name;
    EXPECT_EQ(cell.width, 601) << name;
    EXPECT_EQ(cell.height, 401) << name;
  }
}

// A file cut short keeps what was decoded before the cut, and says why.
TEST_F(MadePictures, ACutFileKeepsWhatWasDecoded) {
  ScratchDir cut;
  for (const char* name : {"rgb8.png", "rgb8-interlaced.png", "photo-420.jpeg",
                           "photo-progressive.jpeg", "photo-lossy.webp", "photo-lossless.webp"}) {
    const std::string bytes = ReadFile(Made(name));
    const std::string file = cut.Write(name, bytes.substr(0, bytes.size() * 6 / 10));
    const ReadCell cell = Read(file, 0, true);
    EXPECT_EQ(cell.outcome.status, Status::kPictureError) << name;
    EXPECT_FALSE(cell.outcome.reason.empty()) << name;
    EXPECT_TRUE(cell.anything) << name;
  }
}

// A picture the library would hold whole beyond its budget is refused with
// its size and need before any of it is decoded: a progressive JPEG's
// coefficients, a lossless WebP, the alpha of a lossy one.
TEST(LargePictures, AreRefusedWithTheirSizeAndNeed) {
  if (!ToolsPresent()) GTEST_SKIP() << "needs Pillow";
  ScratchDir folder;
  const char kMake[] = R"(
import sys
from PIL import Image
out = sys.argv[1]
Image.new("RGB", (6000, 4000), (90, 120, 200)).save(out + "/progressive.jpeg", progressive=True)
Image.new("RGB", (4100, 4100), (90, 120, 200)).save(out + "/lossless.webp", lossless=True, method=0)
Image.new("RGBA", (4100, 4100), (90, 120, 200, 128)).save(out + "/alpha.webp", quality=10, method=0)
)";
  ProgramRun make = Command({kPython, "-c", kMake, folder.path()});
  make.deadline = std::chrono::minutes(2);
  const ProgramResult made = testing_support::Run(make);
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* file;
    const char* reason;  // how it begins
  };
  const Case cases[] = {
      {"progressive.jpeg", "6000x4000 in several scans needs "},
      {"lossless.webp", "4100x4100 lossless needs 65664K for it, more than the 65536K allowed"},
      {"alpha.webp", "4100x4100 with alpha needs 16416K for it, more than the 16384K allowed"},
  };
  for (const Case& c : cases) {
    const ReadCell cell = Read(folder.path() + "/" + c.file, 0, true);
    EXPECT_EQ(cell.outcome.status, Status::kPictureTooLarge) << c.file;
    EXPECT_EQ(cell.outcome.reason.rfind(c.reason, 0), 0u) << c.file << ": " << cell.outcome.reason;
    EXPECT_FALSE(cell.anything) << c.file;
  }
}

// Every PNG, JPEG and WebP of the public pictures that Pillow reads whole.
TEST(PublicPictures, EveryCellIsPillowsAreaAverage) {
  if (!ToolsPresent() || !fs::is_directory(kPictures)) GTEST_SKIP() << "needs the pictures and Pillow";
  std::vector<PictureCase> cases;
  for (const auto& entry : fs::recursive_directory_iterator(kPictures)) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().string();
    if (file.find("/crashers/") != std::string::npos) continue;  // the corrupt-file tests' own
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    if (opened == nullptr) continue;
    InputStream stream(opened);
    const PictureFormat format = RecogniseFormat(stream);
    std::fclose(opened);
    if (format == PictureFormat::kUnknown || format == PictureFormat::kGif) continue;
    cases.push_back({file, 0, format == PictureFormat::kPng, false});
  }
  std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  ASSERT_GT(cases.size(), 200u);
  ScratchDir expectations;
  std::string error;
  ASSERT_TRUE(Expect(cases, expectations.path(), error)) << error;
  CheckAgainstPillow(cases, expectations.path(), std::getenv("TESSELLA_SHOW_DIFFERENCES") != nullptr);
}

// Corrupt and cut files of every format: a status with the library's reason,
// never a crash or a hang. The PngSuite's x*.png must be refused.
TEST(PublicPictures, CorruptFilesGiveTheirReason) {
  if (!fs::is_directory(kPictures)) GTEST_SKIP() << "needs the public pictures";
  std::vector<std::string> corrupt;
  for (const auto& entry : fs::recursive_directory_iterator(kPictures)) {
    const std::string name = entry.path().filename().string();
    const std::string file = entry.path().string();
    const bool suite_corrupt = file.find("/images/") != std::string::npos && name[0] == 'x' &&
                               entry.path().extension() == ".png";
    const bool cut = name.find(".truncated.") != std::string::npos &&
                     name.find("decoded-by") == std::string::npos;
    if (entry.is_regular_file() && (suite_corrupt || cut)) corrupt.push_back(file);
  }
  ASSERT_GT(corrupt.size(), 10u);
  for (const std::string& file : corrupt) {
    const ReadCell cell = Read(file, 0, true);
    // xcrn0g04.png and xlfn0g04.png have their signature mangled: not a PNG at all.
    if (cell.outcome.status == Status::kNotGif) continue;
    EXPECT_EQ(cell.outcome.status, Status::kPictureError) << file;
    EXPECT_FALSE(cell.outcome.reason.empty()) << file;
    EXPECT_EQ(cell.outcome.reason.find('\n'), std::string::npos) << file;
  }
  for (const auto& entry : fs::recursive_directory_iterator(kPictures)) {
    if (entry.is_regular_file() && entry.path().string().find("/crashers/") != std::string::npos) {
      Read(entry.path().string(), 0, true);  // no crash, no hang
    }
  }
}

}  // namespace
